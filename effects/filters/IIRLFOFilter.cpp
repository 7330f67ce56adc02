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
    state.w = w;
    state.r = r;
    state.r2 = r * r;
    state.g = 1.0f - 2.0f * r * std::cos(w) + state.r2;
}

void IIRLFOFilter::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                                float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<IIRLFOFilterState&>(base);
    if (state.dirty.IsRaised())
        UpdateCoefficients(state);
    const float g = state.g;
    const float r2 = state.r2;
    const std::uint32_t count = std::min(GetChannelCount(), FilterEffectState::maxChannels);
    const auto keep = [&state](std::uint32_t c, float y, float v) {
        const bool finite = std::isfinite(y + v);
        state.outputs[c] = finite ? y : 0.0f;
        state.steps[c] = finite ? v : 0.0f;
    };
    // Channels in pairs: the recursion is latency-bound, so two independent ones in one loop
    // take about the time of one (the same arithmetic per channel).
    std::uint32_t c = 0;
    for (; c + 1 < count; c += 2)
    {
        float y0 = state.outputs[c], v0 = state.steps[c];
        float y1 = state.outputs[c + 1], v1 = state.steps[c + 1];
        float* const first = channels[c];
        float* const second = channels[c + 1];
        for (std::uint32_t i = 0; i < numFrames; ++i)
        {
            v0 += (first[i] - y0) * g;
            v1 += (second[i] - y1) * g;
            y0 += v0;
            y1 += v1;
            first[i] = y0;
            second[i] = y1;
            v0 *= r2;
            v1 *= r2;
        }
        keep(c, y0, v0);
        keep(c + 1, y1, v1);
    }
    if (c < count)
    {
        float y = state.outputs[c];
        float v = state.steps[c];
        float* const buffer = channels[c];
        for (std::uint32_t i = 0; i < numFrames; ++i)
        {
            v += (buffer[i] - y) * g;
            y += v;
            buffer[i] = y;
            v *= r2;
        }
        keep(c, y, v);
    }
}

void IIRLFOFilter::ProcessIdle(RenderContext&, ProcessingElementState& base, std::uint32_t) noexcept
{
    static_cast<IIRLFOFilterState&>(base).Reset();
}

} // namespace qel
