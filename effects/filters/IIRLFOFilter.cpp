#include "effects/filters/IIRLFOFilter.h"

#include "effects/filters/FilterParameters.h"
#include "effects/support/EffectTail.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"

#include <algorithm>
#include <cmath>

QEL_REGISTER_ELEMENT(IIRLFOFilter, &qel::ElementTypeRegistration::CreateNamed<qel::IIRLFOFilter>)

namespace qel
{

namespace
{
struct PolePair
{
    float w, r;
};

[[nodiscard]] PolePair DesignPolePair(const FilterEffectState& state, float rate) noexcept
{
    const float f = FilterEffect::LimitToDesignRange(state.GetTrackedFrequency(), rate);
    const float w = f * 6.2831855f / rate;
    const float q = ClampForUse(state.q.Load(), 0.0f, 1.0f);
    return { w, 1.0f + w / (2.0f - w + 2.0f * (-12.0f * q - 1.0f - 0.5f / (w + 1.0f))) };
}

constexpr double polePairMaxTailSeconds = 3.0;
} // namespace

void IIRLFOFilterState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    FilterEffectState::Prepare(blockSize, sampleRate);
    Reset();
    static_cast<IIRLFOFilter&>(GetProcessingElement()).UpdateCoefficients(*this);
}

IIRLFOFilter::IIRLFOFilter(const String& instanceName)
    : FilterEffect("IIRLFOFilter", instanceName, KeyTracking::followsNote, LegacyFreq::missingIs20Hz)
{
    SetStates(std::make_unique<IIRLFOFilterState>(*this), std::make_unique<IIRLFOFilterState>(*this));
    const auto& ids = RegisterFilterParameters();
    ParameterInfoList<float> floats = MakeFreqQKeyTrackingInfos();
    AddParameters("IIRLFOFilter", std::move(floats));
    SetGenericIds({ ids.freq, ids.q, ids.keyTracking });
}

std::uint32_t IIRLFOFilter::GetTailSamples() const noexcept
{
    const auto* state = static_cast<const FilterEffectState*>(GetSharedState());
    const float rate = GetSampleRate();
    if (state == nullptr || ! (rate > 0.0f))
        return 0;
    return DecayTailSamples(DesignPolePair(*state, rate).r, 2, rate, polePairMaxTailSeconds);
}

void IIRLFOFilter::UpdateCoefficients(IIRLFOFilterState& state) const noexcept
{
    state.dirty.Take();
    const float rate = GetSampleRate();
    if (! (rate > 0.0f))
        return;
    const auto [w, r] = DesignPolePair(state, rate);
    const float oldW = state.w, oldR2 = state.r2, oldG = state.g;
    state.w = w;
    state.r = r;
    state.r2 = r * r;
    state.g = 1.0f - 2.0f * r * std::cos(w) + state.r2;
    // The memories carry on as the state-variable form of the response would: kept as they were,
    // they met a far design (or a new one every few frames) as a swing it multiplied, without
    // bound at 8 kHz with every parameter swapped between its ends every 16 frames.
    if (oldW > 0.0f && (state.g != oldG || state.r2 != oldR2))
    {
        const auto carry = PolePairLowpass::DesignCarry(oldG, oldR2, oldW, state.g, state.r2, w);
        for (PolePairLowpass::Channel& channel : state.channels)
            carry.Apply(channel);
    }
    state.block = PolePairLowpass::Design(state.g, state.r2);
}

void IIRLFOFilter::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                                float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<IIRLFOFilterState&>(base);
    if (state.dirty.IsRaised())
        UpdateCoefficients(state);
    const std::uint32_t count = std::min(GetChannelCount(), FilterEffectState::maxChannels);
    // Groups on the frames' place in time: a voice's calls after its first then split none.
    const std::uint64_t position = context.GetSamplePosition() + context.GetSubBlockOffset() + base.subBlockPosition;
    for (std::uint32_t c = 0; c < count; ++c)
        state.channels[c].StartAt(position);
    // Channels in pairs: two independent chains in one loop take about the time of one.
    std::uint32_t c = 0;
    for (; c + 1 < count; c += 2)
        PolePairLowpass::ProcessPair(state.block, state.channels[c], state.channels[c + 1], channels[c],
                                     channels[c + 1], numFrames);
    if (c < count)
        PolePairLowpass::Process(state.block, state.channels[c], channels[c], numFrames);
    for (c = 0; c < count; ++c)
        state.channels[c].ClearIfNotFinite();
}

void IIRLFOFilter::ProcessIdle(RenderContext&, ProcessingElementState& base, std::uint32_t) noexcept
{
    auto& state = static_cast<IIRLFOFilterState&>(base);
    state.Reset();
    // Sound that returns after the tail starts the groups on its first call, as a filter started at
    // time 0 does.
    for (PolePairLowpass::Channel& channel : state.channels)
        channel.StartAt(0);
}

} // namespace qel
