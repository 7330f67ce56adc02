#include "effects/filters/BrickwallFilter.h"

#include "dsp/BilinearDesigns.h"
#include "effects/filters/FilterParameters.h"
#include "effects/support/SampleChecks.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <cstring>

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
    for (auto& section : cascades[channel])
        section.Reset();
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
    DesignButterworth(order, type, design, state.freq.Load() / rate); // clamps below half the rate
    const auto sections = static_cast<std::uint32_t>(std::min<std::size_t>(design.size(), BrickwallFilterState::maxSections));
    // A new type is another cascade (the zeros move from z = -1 to z = 1): its sections start
    // from rest, as a low-pass's memories of a high-pass ring tens of times louder than the
    // signal in them. A new slope keeps the sections that remain (at low frequencies their states
    // hold nearly the same signal), a new frequency all of them.
    const bool restructured = type != state.designedType;
    state.designedType = type;
    // Every channel a layout can have, so a bus attached after Prepare finds its sections designed.
    for (std::uint32_t c = 0; c < FilterEffectState::maxChannels; ++c)
    {
        auto& cascade = state.cascades[c];
        for (std::uint32_t s = restructured ? 0 : state.sectionCount; s < sections; ++s)
            cascade[s] = BiquadSection {};
        for (std::uint32_t s = 0; s < sections; ++s)
            cascade[s].SetCoefficients(design[s]);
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
                cascade[s].Process(buffer, numFrames);
            if (! IsFiniteBlock(buffer, numFrames))
                state.ResetChannel(c);
            continue;
        }
        std::memcpy(copy, buffer, numFrames * sizeof(float));
        float* const filtered = bypassed ? copy : buffer;
        const float* const dry = bypassed ? buffer : copy;
        for (std::uint32_t s = 0; s < sections; ++s)
            cascade[s].Process(filtered, numFrames);
        if (! IsFiniteBlock(filtered, numFrames))
            state.ResetChannel(c);
        if (fade != nullptr)
            for (std::uint32_t i = 0; i < numFrames; ++i)
                buffer[i] = dry[i] + fade[i] * (filtered[i] - dry[i]);
    }
}

} // namespace qel
