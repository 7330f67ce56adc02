#include "engine/modulation/AttackDecayEnv.h"

#include <algorithm>
#include <cmath>

#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/modulation/SourceSupport.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"

namespace qel
{

namespace
{
using AdIds = AttackDecayEnv::ParameterIds;

AdIds AdRegisterAll()
{
    AdIds ids;
    ids.attack = source_support::RegisterStateFloat("Attack", "Attack", 0.0f, 1.0f, 0.1f, 2);
    ids.decayTime = source_support::RegisterStateFloat("DecayTime", "Decay Time", 0.001f, 10.0f, 0.3f, 3, 6, 0.0f);
    return ids;
}

[[maybe_unused]] const AdIds& adIdsAtStart = AttackDecayEnv::RegisterParameters();

float AdPower32(float x) noexcept
{
    for (int i = 0; i < 5; ++i)
        x *= x;
    return x;
}
} // namespace

void AttackDecayEnv::State::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ControlSignalSourceState::Prepare(blockSize, sampleRate);
    attackComponent = 0.0f;
    decayComponent = 0.0f;
    static_cast<AttackDecayEnv&>(GetOwner()).UpdateCoefficients(*this, true);
}

const AttackDecayEnv::ParameterIds& AttackDecayEnv::RegisterParameters()
{
    static const ParameterIds ids = AdRegisterAll();
    return ids;
}

AttackDecayEnv::AttackDecayEnv(const String& instanceName)
    : ControlSignalSource("AttackDecayEnv", instanceName, Polarity::Unipolar)
{
    SetStates(std::make_unique<State>(*this), std::make_unique<State>(*this));
    SetPerVoice(true);
    const auto& ids = RegisterParameters();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(ids.attack), *this, &AttackDecayEnv::SetAttack, &AttackDecayEnv::GetAttack));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.decayTime), *this, &AttackDecayEnv::SetDecayTime,
                                       &AttackDecayEnv::GetDecayTime));
    SetDisplayName("Attack Decay");
    AddParameters("AttackDecayEnv", std::move(floats));
    ClearModifiedFlag();
}

void AttackDecayEnv::SetAttack(State& s, float v) noexcept
{
    s.attack = v;
    if (IsPrepared())
        UpdateCoefficients(s, false);
}

void AttackDecayEnv::SetDecayTime(State& s, float v) noexcept
{
    s.decayTime = v;
    if (IsPrepared())
        UpdateCoefficients(s, false);
}

void AttackDecayEnv::UpdateCoefficients(State& state, bool outright) const noexcept
{
    const double sr = GetSampleRate();
    const float ta = std::clamp(state.attack, 0.01f, 0.99f) * state.decayTime;
    const auto a = static_cast<float>(ta > 0.0f && sr > 0.0 ? std::exp(-3.0 / (static_cast<double>(ta) * sr)) : 0.0);
    const auto f = static_cast<float>(state.decayTime > 0.0f && sr > 0.0
                                          ? std::exp(-3.0 / (static_cast<double>(state.decayTime) * sr))
                                          : 0.0);
    float g = 1.0f;
    if (ta != 0.0f && ta != state.decayTime && a > 0.0f && f > 0.0f && a < 1.0f && f < 1.0f)
    {
        const float t = std::log(std::log(a) / std::log(f)) / std::log(f / a);
        const float peak = std::pow(f, t) - std::pow(a, t);
        g = peak > 0.0f && std::isfinite(peak) ? 1.0f / peak : 1.0f;
    }
    state.normalisation = outright ? g : std::min(g, state.normalisation);
    state.attackFactor = AdPower32(a);
    state.decayFactor = AdPower32(f);
}

std::uint32_t AttackDecayEnv::MapParameterId(std::uint32_t parameterId) const
{
    const auto& ids = RegisterParameters();
    const std::uint32_t positional[] = {ids.attack, ids.decayTime};
    return source_support::MapPositionalId(parameterId, positional);
}

void AttackDecayEnv::TriggerVoice(RenderContext& context, const RenderEvent& noteEvent, std::uint32_t startOffset)
{
    ControlSignalSource::TriggerVoice(context, noteEvent, startOffset);
    if (ElementState* base = GetStateFor(context))
    {
        auto& state = static_cast<State&>(*base);
        state.attackComponent = 1.0f;
        state.decayComponent = 1.0f;
        UpdateCoefficients(state, false);
    }
}

void AttackDecayEnv::ComputeSignal(RenderContext& context, ControlSignalSourceState& base, std::uint32_t numFrames,
                                   bool) noexcept
{
    auto& state = static_cast<State&>(base);
    state.previousConstant = state.constant;
    state.constant = false;
    float* const out = state.GetValuePointer(context);
    const float g = state.normalisation;
    std::uint32_t i = 0;
    for (std::uint32_t done = 0; done < numFrames; ++i)
    {
        const std::uint32_t f = std::min<std::uint32_t>(numFrames - done, 32);
        out[i] = (state.decayComponent - state.attackComponent) * g;
        if (f == 32)
        {
            state.attackComponent *= state.attackFactor;
            state.decayComponent *= state.decayFactor;
        }
        else
        {
            const float e = static_cast<float>(f) / 32.0f;
            state.attackComponent *= std::pow(state.attackFactor, e);
            state.decayComponent *= std::pow(state.decayFactor, e);
        }
        done += f;
    }
    const float value = (state.decayComponent - state.attackComponent) * g;
    const auto lastLength = static_cast<float>(32 - ((0u - numFrames) & 31u));
    out[i] = out[i - 1] + (value - out[i - 1]) * 32.0f / lastLength;
    if (static_cast<double>(value) < 0.00001)
        state.Finish();
}

} // namespace qel

QEL_REGISTER_ELEMENT(AttackDecayEnv, &qel::ElementTypeRegistration::CreateNamed<qel::AttackDecayEnv>)
