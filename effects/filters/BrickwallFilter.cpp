#include "effects/filters/BrickwallFilter.h"

#include "dsp/BilinearDesigns.h"
#include "dsp/Crossover.h"
#include "dsp/DesignFrequency.h"
#include "effects/filters/FilterParameters.h"
#include "effects/support/SampleChecks.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <cstring>
#include <numbers>

QEL_REGISTER_ELEMENT(BrickwallFilter, &qel::ElementTypeRegistration::CreateNamed<qel::BrickwallFilter>)

namespace qel
{

namespace
{
[[maybe_unused]] const auto& brickwallIdsRegisteredAtStart = BrickwallFilter::Ids();

[[nodiscard]] unsigned OrderOfSlope(int slope) noexcept
{
    return slope == 0 ? 4u : slope == 1 ? 8u : 16u;
}

BrickwallFilter::ParameterIds RegisterBrickwallParameters()
{
    BrickwallFilter::ParameterIds ids {};
    ids.type = RegisterNamedIntParameter("Type", 0, { "LP", "HP" });
    ids.slope = RegisterNamedIntParameter("Slope", 2, { "24db", "48db", "96db" });
    ids.softBypass = ParameterRegistry::GetInstance().RegisterBool(ParameterDescription<bool>("SoftBypass", false));
    return ids;
}
} // namespace

void BrickwallFilterState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    FilterEffectState::Prepare(blockSize, sampleRate);
    static_cast<BrickwallFilter&>(GetProcessingElement()).UpdateCoefficients(*this);
}

void BrickwallFilterState::Reset() noexcept
{
    const std::uint32_t count = std::min(GetOutputChannelCount(0), maxChannels);
    for (std::uint32_t c = 0; c < count; ++c)
        ResetChannel(c);
}

void BrickwallFilterState::ResetChannel(std::uint32_t channel) noexcept
{
    cascades[channel].fill({});
}

const BrickwallFilter::ParameterIds& BrickwallFilter::Ids()
{
    static const ParameterIds ids = RegisterBrickwallParameters();
    return ids;
}

BrickwallFilter::BrickwallFilter(const String& instanceName)
    : FilterEffect("BrickwallFilter", instanceName, KeyTracking::none, LegacyFreq::asRead)
{
    design.reserve(BrickwallFilterState::maxSections);
    SetStates(std::make_unique<BrickwallFilterState>(*this), std::make_unique<BrickwallFilterState>(*this));
    const auto& ids = Ids();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    floats.push_back(MakeFreqInfo());
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.softBypass), *this, &BrickwallFilter::SetSoftBypass,
                                      &BrickwallFilter::GetSoftBypass));
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.type), *this, &BrickwallFilter::SetType,
                                     &BrickwallFilter::GetType));
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.slope), *this, &BrickwallFilter::SetSlope,
                                     &BrickwallFilter::GetSlope));
    AddParameters("BrickwallFilter", std::move(floats), std::move(bools), std::move(ints));
    SetGenericIds({ RegisterFilterParameters().freq, ids.type, ids.slope, ids.softBypass });
}

void BrickwallFilter::SetType(BrickwallFilterState& state, int value) noexcept
{
    state.type.Store(value);
    state.dirty.Raise();
}

void BrickwallFilter::SetSlope(BrickwallFilterState& state, int value) noexcept
{
    state.slope.Store(value);
    state.dirty.Raise();
}

void BrickwallFilter::SetSoftBypass(BrickwallFilterState& state, bool value) noexcept
{
    state.softBypass.Store(value);
    state.bypassChanged.Raise();
}

std::uint32_t BrickwallFilter::GetTailSamples() const noexcept
{
    return static_cast<std::uint32_t>(GetSampleRate());
}

void BrickwallFilter::UpdateCoefficients(BrickwallFilterState& state) noexcept
{
    if (! state.dirty.Take())
        return;
    const float rate = GetSampleRate();
    if (! (rate > 0.0f))
        return;
    const unsigned order = OrderOfSlope(state.slope.Load());
    const int type = state.type.Load() == 0 ? 0 : kButterworthHighpass;
    const float cutoff = state.freq.Load() / rate;
    DesignButterworth(order, type, design, cutoff); // clamps below half the rate
    const double w = 2.0 * std::numbers::pi * ClampDesignFrequency(double(cutoff));
    const auto sections = static_cast<std::uint32_t>(std::min<std::size_t>(design.size(), BrickwallFilterState::maxSections));
    // The sections run as state-variable filters of the Butterworth biquads' responses, whose
    // states keep their meaning under a new design; as single-precision direct forms, a new
    // setting every 16 frames met their memories as a swing up to 513 times the loudest held at
    // 8 kHz. A new type is another cascade (the zeros move from z = -1 to z = 1), a section the
    // last design did not have holds nothing, and a cut-off moved an octave or more meets states
    // another response shaped: those start from rest. A new slope keeps the sections that remain
    // (at low frequencies their states hold nearly the same signal), a nearer cut-off all of them.
    const bool restructured = type != state.designedType;
    state.designedType = type;
    for (std::uint32_t s = 0; s < sections; ++s)
    {
        const SvfCoeffs next = SvfFromBiquad(design[s], w);
        // Every channel a layout can have, so a bus attached after Prepare finds its sections at rest.
        if (restructured || s >= state.sectionCount || ! EdgeWithinAnOctave(state.sections[s].g, next.g))
            for (auto& cascade : state.cascades)
                cascade[s] = {};
        state.sections[s] = next;
    }
    state.sectionCount = sections;
}

void BrickwallFilter::ApplySoftBypass(BrickwallFilterState& state) const noexcept
{
    if (! state.bypassChanged.Take())
        return;
    const float target = state.softBypass.Load() ? 0.0f : 1.0f;
    if (IsPrepared() && (state.ramp.IsRamping() || state.processed))
        state.ramp.SetTarget(static_cast<int>(GetSampleRate() * 0.1f), target);
    else
        state.ramp.Init(target);
}

void BrickwallFilter::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                                   float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<BrickwallFilterState&>(base);
    UpdateCoefficients(state);
    ApplySoftBypass(state);
    state.processed = true;

    BlockArena& scratch = context.GetBlockArena();
    const ScopedArenaPosition keep(scratch);
    float* fade = nullptr;
    if (state.ramp.IsRamping())
    {
        fade = scratch.AllocateArray<float>(numFrames);
        if (fade != nullptr)
            state.ramp.Fill(fade, static_cast<int>(numFrames));
    }
    const bool bypassed = state.ramp.GetEnd() == 0.0f;
    const std::uint32_t count = std::min(GetChannelCount(), FilterEffectState::maxChannels);
    const std::uint32_t sections = state.sectionCount;
    for (std::uint32_t c = 0; c < count; ++c)
    {
        auto& cascade = state.cascades[c];
        float* const buffer = channels[c];
        float* const copy = (fade != nullptr || bypassed) ? scratch.AllocateArray<float>(numFrames) : nullptr;
        if (copy == nullptr)
        {
            // Plain filtering (or, without scratch room, filtering without the crossfade).
            for (std::uint32_t s = 0; s < sections; ++s)
                ProcessSvf(state.sections[s], cascade[s].s1, cascade[s].s2, buffer, numFrames);
            if (! IsFiniteBlock(buffer, numFrames))
                state.ResetChannel(c);
            continue;
        }
        std::memcpy(copy, buffer, numFrames * sizeof(float));
        float* const filtered = bypassed ? copy : buffer;
        const float* const dry = bypassed ? buffer : copy;
        for (std::uint32_t s = 0; s < sections; ++s)
            ProcessSvf(state.sections[s], cascade[s].s1, cascade[s].s2, filtered, numFrames);
        if (! IsFiniteBlock(filtered, numFrames))
            state.ResetChannel(c);
        if (fade != nullptr)
            for (std::uint32_t i = 0; i < numFrames; ++i)
                buffer[i] = dry[i] + fade[i] * (filtered[i] - dry[i]);
    }
}

} // namespace qel
