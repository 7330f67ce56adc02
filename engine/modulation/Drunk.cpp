#include "engine/modulation/Drunk.h"

#include <cmath>

#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"

namespace qel
{

namespace
{
namespace ss = source_support;
using DrunkIds = Drunk::ParameterIds;

// Reflections per step before the walk is simply held at the bound: only a step many times the
// range (a speed near the top of its range at a very low rate) gets there.
constexpr int drunkMaxReflections = 16;

DrunkIds DrunkRegisterAll()
{
    DrunkIds ids;
    ids.initialValue = ss::RegisterStateFloat("InitialValue", "Initial Value", -1.0f, 1.0f, 0.0f, 0);
    ids.bias = ss::RegisterStateFloat("Bias", "Bias", -1.0f, 1.0f, 0.0f, 0);
    ids.step = ss::RegisterStateFloat("Step", "Bandwidth", 0.1f, 1000.0f, 4.0f, 7, 7, 0.0f);
    ids.rate = ss::RegisterStateFloat("Rate", "Smooth", 0.1f, 1000.0f, 100.0f, 7, 7, 0.0f);
    ids.triggerMode = ss::RegisterTriggerMode("TriggerMode", 1, 3);
    ids.bipolar = ss::RegisterElementBool("Bipolar", "Bipolar", true);
    return ids;
}

[[maybe_unused]] const DrunkIds& drunkIdsAtStart = Drunk::RegisterParameters();
} // namespace

//==================================================================================================
// State

Drunk::State::State(Drunk& owner) noexcept : ControlSignalSourceState(owner), generator(owner.NextSeed(GetId()))
{
}

ElementState* Drunk::State::CloneInto(BlockArena& arena) const
{
    State* copy = CloneStateInto(arena, *this);
    if (copy == nullptr)
        return nullptr;
    copy->direction = 1.0f;
    copy->ramp.Init(ramp.GetValue());
    copy->heldNotes = 0;
    copy->restart = false;
    copy->generator = static_cast<Drunk&>(GetOwner()).NextSeed(copy->GetId());
    return copy;
}

void Drunk::State::Release(const RenderEvent& noteEvent) noexcept
{
    ControlSignalSourceState::Release(noteEvent);
    ss::ReleaseHeldNote(heldNotes);
}

void Drunk::State::AdvanceWalk(std::uint32_t c, float sampleRate, bool bipolarRange) noexcept
{
    if (! (sampleRate > 0.0f) || ! std::isfinite(sampleRate))
        return;
    const float smoothing = std::max(smoothingFrequency, 0.1f);
    const auto rampLength = static_cast<std::uint32_t>(std::min(sampleRate / smoothing, 1.0e9f));
    const float amount = walkSpeed * static_cast<float>(c);
    const float u = ss::LcgToBipolar(ss::NextLcg(generator)) + bias;
    const float sign = u >= 0.0f ? direction : -direction;
    float h = amount * sign / sampleRate + walkValue;

    const float lower = bipolarRange ? -1.0f : 0.0f;
    for (int i = 0; i < drunkMaxReflections && ! (h >= lower && h <= 1.0f); ++i)
    {
        if (h < lower)
        {
            h = lower + std::fabs(h - lower);
            direction = -direction;
        }
        if (h > 1.0f)
        {
            h = 1.0f - std::fabs(h - 1.0f);
            direction = -direction;
        }
    }
    h = std::isfinite(h) ? std::clamp(h, lower, 1.0f) : walkValue;

    walkValue = h;
    ramp.SetTarget(static_cast<int>(std::max(rampLength, c)), h);
    ramp.Advance(static_cast<int>(c));
}

//==================================================================================================
// Element

const Drunk::ParameterIds& Drunk::RegisterParameters()
{
    static const ParameterIds ids = DrunkRegisterAll();
    return ids;
}

Drunk::Drunk(const String& instanceName) : ControlSignalSource("Drunk", instanceName, Polarity::Bipolar)
{
    SetStates(std::make_unique<State>(*this), std::make_unique<State>(*this));
    SetPerVoice(true);

    const auto& ids = RegisterParameters();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.initialValue), *this, &Drunk::SetInitialValue,
                                       &Drunk::GetInitialValue));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.step), *this, &Drunk::SetStep, &Drunk::GetStep));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.rate), *this, &Drunk::SetRate, &Drunk::GetRate));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.bias), *this, &Drunk::SetBias, &Drunk::GetBias));
    ParameterInfoList<int> ints;
    ints.push_back(
        MakeParameterInfo(*registry.FindInt(ids.triggerMode), *this, &Drunk::SetTriggerMode, &Drunk::GetTriggerMode));
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.bipolar), *this, &Drunk::SetBipolar, &Drunk::GetBipolar));
    AddParameters("Drunk", std::move(floats), std::move(bools), std::move(ints));
    ClearModifiedFlag();
}

void Drunk::SetInitialValue(State& s, float v) noexcept
{
    if (std::isfinite(v))
        s.initialValue = v;
}

void Drunk::SetStep(State& s, float v) noexcept
{
    if (std::isfinite(v))
        s.walkSpeed = v;
}

void Drunk::SetRate(State& s, float v) noexcept
{
    if (std::isfinite(v))
        s.smoothingFrequency = v;
}

void Drunk::SetBias(State& s, float v) noexcept
{
    if (std::isfinite(v))
        s.bias = v;
}

void Drunk::SetTriggerMode(int mode)
{
    triggerMode = std::clamp(mode, 0, 2);
    SetPerVoice(triggerMode == 1);
}

void Drunk::SetBipolar(bool on) noexcept
{
    bipolar = on;
    SetPolarity(on ? Polarity::Bipolar : Polarity::Unipolar);
}

void Drunk::SetRandomSeed(std::uint64_t seed) noexcept
{
    seeds.Fix(seed);
    auto& shared = static_cast<State&>(*GetSharedState());
    shared.generator = seeds.Next(shared.GetId());
}

std::uint32_t Drunk::MapParameterId(std::uint32_t parameterId) const
{
    const auto& ids = RegisterParameters();
    const std::uint32_t positional[] = {ids.initialValue, ids.step, ids.rate, ids.bias, ids.bipolar, ids.triggerMode};
    return source_support::MapPositionalId(parameterId, positional);
}

void Drunk::TriggerVoice(RenderContext& context, const RenderEvent& noteEvent, std::uint32_t startOffset)
{
    ControlSignalSource::TriggerVoice(context, noteEvent, startOffset);
    if (ElementState* base = GetStateFor(context))
        ss::RequestRestartForNote(context, static_cast<State&>(*base), triggerMode, noteEvent);
}

void Drunk::ComputeSignal(RenderContext& context, ControlSignalSourceState& base, std::uint32_t numFrames,
                          bool) noexcept
{
    auto& state = static_cast<State&>(base);
    state.previousConstant = state.constant;
    state.constant = false;
    if (state.restart)
    {
        const float value = bipolar || state.initialValue > 0.0f ? state.initialValue : 0.0f;
        state.walkValue = value;
        state.ramp.Init(value);
        state.restart = false;
    }

    const float rate = GetSampleRate();
    float* const out = state.GetValuePointer(context);
    std::uint32_t i = 0;
    for (std::uint32_t done = 0; done < numFrames; ++i)
    {
        const std::uint32_t c = std::min<std::uint32_t>(numFrames - done, 32);
        out[i] = state.ramp.GetValue();
        state.AdvanceWalk(c, rate, bipolar);
        state.ramp.Init(state.ramp.GetValue());
        done += c;
    }
    const float previous = i > 0 ? out[i - 1] : state.ramp.GetValue();
    const auto pad = static_cast<float>((0u - numFrames) & 31u);
    out[i] = previous + (state.ramp.GetValue() - previous) * 32.0f / (32.0f - pad);
}

} // namespace qel

QEL_REGISTER_ELEMENT(Drunk, &qel::ElementTypeRegistration::CreateNamed<qel::Drunk>)
