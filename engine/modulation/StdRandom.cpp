#include "engine/modulation/StdRandom.h"

#include <cmath>
#include <numbers>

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
using StdRandomIds = StdRandom::ParameterIds;

constexpr std::uint32_t stdRandomModulus = 2147483647u; // 2^31 - 1
constexpr float stdRandomRestartDeviation = 0.33333334f;

StdRandomIds StdRandomRegisterAll()
{
    StdRandomIds ids;
    ids.rate = ss::RegisterStateFloat("Rate", "Rate", 0.0f, 1000.0f, 1.0f, 7, 7, 0.01f);
    ids.triggerMode = ss::RegisterTriggerMode("TriggerMode", 1, 3);
    ids.depth = ss::RegisterStateFloat("Depth", "Depth", 0.0f, 1.0f, 1.0f, 2);
    ids.bipolar = ss::RegisterElementBool("Bipolar", "Bipolar", true);
    ids.randomStart = ss::RegisterElementBool("RandomStart", "RandomStart", false);
    return ids;
}

[[maybe_unused]] const StdRandomIds& stdRandomIdsAtStart = StdRandom::RegisterParameters();

// x / (1 + x^8)^(1/8): below 1 in magnitude for every x.
float StdRandomLimit(float x) noexcept
{
    const float x2 = x * x;
    const float x4 = x2 * x2;
    return x / std::sqrt(std::sqrt(std::sqrt(1.0f + x4 * x4)));
}

// The per-step coefficient exp(-2 pi rate c / sr); a rate below 0 counts as 0 (hold), and so does
// a rate of the element that is not positive.
float StdRandomCoefficient(float rate, std::uint32_t frames, float sampleRate) noexcept
{
    if (! (rate > 0.0f) || ! (sampleRate > 0.0f) || frames == 0)
        return 1.0f;
    return static_cast<float>(std::exp(static_cast<double>(rate) * -6.283185307179586 /
                                       (static_cast<double>(sampleRate) / static_cast<double>(frames))));
}

void StdRandomFilter(float g, float x, float& stage1, float& stage2) noexcept
{
    const float g2 = g * g;
    stage1 = g * stage1 + std::sqrt(1.0f - g2) * x;
    stage2 = g * stage2 + (1.0f - g2) * stage1 / std::sqrt(g2 + 1.0f);
}
} // namespace

//==================================================================================================
// Gaussian

void StdRandom::Gaussian::Seed(std::uint64_t seed) noexcept
{
    generator = static_cast<std::uint32_t>(seed % stdRandomModulus);
    if (generator == 0)
        generator = 1;
}

float StdRandom::Gaussian::NextUniform() noexcept
{
    // Schrage's method: 48271 x mod (2^31 - 1) without overflow.
    constexpr std::uint32_t a = 48271, q = stdRandomModulus / a, r = stdRandomModulus % a;
    const std::uint32_t hi = generator / q;
    const std::uint32_t lo = generator % q;
    const std::int64_t t = static_cast<std::int64_t>(a) * lo - static_cast<std::int64_t>(r) * hi;
    generator = static_cast<std::uint32_t>(t > 0 ? t : t + stdRandomModulus);
    return static_cast<float>(generator - 1) * 0x1p-30f - 1.0f;
}

float StdRandom::Gaussian::Draw() noexcept
{
    if (savedValid)
    {
        savedValid = false;
        return mean + deviation * saved;
    }
    float u = 0.0f, v = 0.0f, s = 0.0f;
    do
    {
        u = NextUniform();
        v = NextUniform();
        s = u * u + v * v;
    } while (! (s > 0.0f && s <= 1.0f));
    const float f = std::sqrt(-2.0f * std::log(s) / s);
    saved = f * v;
    savedValid = true;
    return mean + deviation * (f * u);
}

//==================================================================================================
// State

ElementState* StdRandom::State::CloneInto(BlockArena& arena) const
{
    State* copy = CloneStateInto(arena, *this);
    if (copy == nullptr)
        return nullptr;
    copy->heldNotes = 0;
    copy->restart = false;
    copy->noise = Gaussian();
    copy->stage1 = 0.0f;
    copy->stage2 = 0.0f;
    return copy;
}

void StdRandom::State::Release(const RenderEvent& noteEvent) noexcept
{
    ControlSignalSourceState::Release(noteEvent);
    ss::ReleaseHeldNote(heldNotes);
}

//==================================================================================================
// Element

const StdRandom::ParameterIds& StdRandom::RegisterParameters()
{
    static const ParameterIds ids = StdRandomRegisterAll();
    return ids;
}

StdRandom::StdRandom(const String& instanceName) : ControlSignalSource("StdRandom", instanceName, Polarity::Bipolar)
{
    SetStates(std::make_unique<State>(*this), std::make_unique<State>(*this));
    SetPerVoice(true);
    SetDisplayName("Smooth Random");

    const auto& ids = RegisterParameters();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.rate), *this, &StdRandom::SetRate, &StdRandom::GetRate));
    floats.push_back(
        MakeParameterInfo(*registry.FindFloat(ids.depth), *this, &StdRandom::SetDepth, &StdRandom::GetDepth));
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.triggerMode), *this, &StdRandom::SetTriggerMode,
                                     &StdRandom::GetTriggerMode));
    ParameterInfoList<bool> bools;
    bools.push_back(
        MakeParameterInfo(*registry.FindBool(ids.bipolar), *this, &StdRandom::SetBipolar, &StdRandom::GetBipolar));
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.randomStart), *this, &StdRandom::SetRandomStart,
                                      &StdRandom::GetRandomStart));
    AddParameters("StdRandom", std::move(floats), std::move(bools), std::move(ints));
    ClearModifiedFlag();
}

void StdRandom::SetTriggerMode(int mode)
{
    triggerMode = std::clamp(mode, 0, 2);
    SetPerVoice(triggerMode == 1);
}

void StdRandom::SetBipolar(bool on) noexcept
{
    bipolar = on;
    SetPolarity(on ? Polarity::Bipolar : Polarity::Unipolar);
}

std::uint32_t StdRandom::MapParameterId(std::uint32_t parameterId) const
{
    const auto& ids = RegisterParameters();
    const std::uint32_t positional[] = {ids.rate, ids.depth, ids.randomStart, ids.bipolar, ids.triggerMode};
    return source_support::MapPositionalId(parameterId, positional);
}

void StdRandom::TriggerVoice(RenderContext& context, const RenderEvent& noteEvent, std::uint32_t startOffset)
{
    ControlSignalSource::TriggerVoice(context, noteEvent, startOffset);
    if (ElementState* base = GetStateFor(context))
        ss::RequestRestartForNote(context, static_cast<State&>(*base), triggerMode, noteEvent);
}

void StdRandom::ComputeSignal(RenderContext& context, ControlSignalSourceState& base, std::uint32_t numFrames,
                              bool) noexcept
{
    auto& state = static_cast<State&>(base);
    state.previousConstant = state.constant;
    state.constant = false;
    if (state.restart)
    {
        state.noise = Gaussian();
        state.noise.deviation = stdRandomRestartDeviation;
        state.noise.Seed(seeds.Next(state.GetId()));
        state.stage1 = state.stage2 = randomStart ? state.noise.Draw() : 0.0f;
        state.restart = false;
    }
    // A stage that left the numbers (a rate modulated far out of range) starts again from rest.
    if (! std::isfinite(state.stage1) || ! std::isfinite(state.stage2))
        state.stage1 = state.stage2 = 0.0f;

    const float sampleRate = GetSampleRate();
    const float depth = state.depth;
    float* const out = state.GetValuePointer(context);
    std::uint32_t i = 0;
    for (std::uint32_t done = 0; done < numFrames; ++i)
    {
        const std::uint32_t c = std::min<std::uint32_t>(numFrames - done, 32);
        StdRandomFilter(StdRandomCoefficient(state.rate, c, sampleRate), state.noise.Draw(), state.stage1,
                        state.stage2);
        out[i] = depth * StdRandomLimit(state.stage2);
        done += c;
    }

    // The value at the next sub-block boundary, from a look-ahead draw that consumes nothing.
    const std::uint32_t pad = (0u - numFrames) & 31u;
    float s1 = state.stage1, s2 = state.stage2;
    if (pad != 0)
    {
        Gaussian ahead = state.noise;
        StdRandomFilter(StdRandomCoefficient(state.rate, pad, sampleRate), ahead.Draw(), s1, s2);
    }
    out[i] = depth * StdRandomLimit(s2);

    if (! bipolar)
        for (std::uint32_t j = 0; j <= i; ++j)
            out[j] = std::fabs(out[j]);
}

} // namespace qel

QEL_REGISTER_ELEMENT(StdRandom, &qel::ElementTypeRegistration::CreateNamed<qel::StdRandom>)
