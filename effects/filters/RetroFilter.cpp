#include "effects/filters/RetroFilter.h"

#include "effects/filters/FilterParameters.h"
#include "effects/support/EffectTail.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/XmlAttributes.h"

#include <algorithm>
#include <cmath>

QEL_REGISTER_ELEMENT(Retro, &qel::ElementTypeRegistration::CreateNamed<qel::RetroFilter>)

namespace qel
{

namespace
{
[[maybe_unused]] const std::uint32_t retroModeRegisteredAtStart = RetroFilter::ModeId();

struct RetroCoefficients
{
    double k, p, resonanceGain;
};

[[nodiscard]] RetroCoefficients RetroDesign(const FilterEffectState& state, float rate) noexcept
{
    float f = state.GetTrackedFrequency() * 1.78f / rate;
    f = f > 0.0f ? std::min(f, 0.5f) : 0.0f;
    const double q = 1.0 - f;
    const double p = f + 0.8 * f * q;
    const float resonance = ClampForUse(state.q.Load(), 0.0f, 1.0f) * 0.95f;
    return { 2.0 * p - 1.0, p, resonance * (1.0 + 0.5 * q * (5.6 * q * q + f)) };
}

constexpr double retroMaxTailSeconds = 3.0;

struct RetroStep
{
    double t, b3, b4;
};

template <bool Clip>
[[nodiscard]] RetroStep RunStages(RetroFilterState::Stages& s, double x, const RetroCoefficients& c) noexcept
{
    const double t = x - c.resonanceGain * s.b4;
    const double b1 = (t + s.b0) * c.p - c.k * s.b1;
    const double b2 = (b1 + s.b1) * c.p - c.k * s.b2;
    const double b3 = (b2 + s.b2) * c.p - c.k * s.b3;
    double u = (b3 + s.b3) * c.p - c.k * s.b4;
    if constexpr (Clip)
        u = u + u * u * (-0.166667 * u);
    s = { t, b1, b2, b3, u };
    return { t, b3, u };
}
} // namespace

void RetroFilterState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    FilterEffectState::Prepare(blockSize, sampleRate);
    Reset();
    static_cast<RetroFilter&>(GetProcessingElement()).UpdateCoefficients(*this);
}

std::uint32_t RetroFilter::ModeId()
{
    static const std::uint32_t id = RegisterNamedIntParameter("Mode", 0, { "LP", "HP", "BP" });
    return id;
}

RetroFilter::RetroFilter(const String& instanceName)
    : FilterEffect("Retro", instanceName, KeyTracking::followsNote, LegacyFreq::missingIs20Hz)
{
    SetStates(std::make_unique<RetroFilterState>(*this), std::make_unique<RetroFilterState>(*this));
    const auto& ids = RegisterFilterParameters();
    ParameterInfoList<float> floats = MakeFreqQKeyTrackingInfos();
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*ParameterRegistry::GetInstance().FindInt(ModeId()), *this, &RetroFilter::SetMode,
                                     &RetroFilter::GetMode));
    AddParameters("Retro", std::move(floats), {}, std::move(ints));
    SetGenericIds({ ModeId(), ids.freq, ids.q, ids.keyTracking });
}

void RetroFilter::SetMode(RetroFilterState& state, int value) noexcept
{
    state.mode.Store(value);
    state.dirty.Raise();
}

std::uint32_t RetroFilter::GetTailSamples() const noexcept
{
    const auto* state = static_cast<const FilterEffectState*>(GetSharedState());
    const float rate = GetSampleRate();
    if (state == nullptr || ! (rate > 0.0f))
        return 0;
    const RetroCoefficients c = RetroDesign(*state, rate);
    RetroFilterState::Stages stages;
    double input = 1.0;
    const auto step = [&] {
        const double out = RunStages<false>(stages, input, c).b4;
        input = 0.0;
        return out;
    };
    return MeasureDecaySamples(step, 1.0, rate, retroMaxTailSeconds);
}

bool RetroFilter::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    FilterEffect::ReadProperties(xml, version);
    if (version == ElementLoadContext::legacyLayout)
        if (const auto mode = XmlGetOptionalInt(&xml, "RetroMode"))
            SetIntParameter(ModeId(), *mode);
    return true;
}

void RetroFilter::UpdateCoefficients(RetroFilterState& state) const noexcept
{
    state.dirty.Take();
    const float rate = GetSampleRate();
    if (! (rate > 0.0f))
        return;
    const RetroCoefficients c = RetroDesign(state, rate);
    state.k = c.k;
    state.p = c.p;
    state.resonanceGain = c.resonanceGain;
}

void RetroFilter::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                               float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<RetroFilterState&>(base);
    if (state.dirty.IsRaised())
        UpdateCoefficients(state);
    const RetroCoefficients c { state.k, state.p, state.resonanceGain };
    const int mode = std::clamp(state.mode.Load(), 0, 2);
    const std::uint32_t count = std::min(GetChannelCount(), FilterEffectState::maxChannels);
    for (std::uint32_t ch = 0; ch < count; ++ch)
    {
        auto& stages = state.stages[ch];
        float* const buffer = channels[ch];
        for (std::uint32_t i = 0; i < numFrames; ++i)
        {
            // NaN fails both comparisons and becomes 1.
            const float limited = buffer[i] <= 1.0f ? buffer[i] : 1.0f;
            const double x = limited >= -1.0f ? double(limited) : -1.0;
            const auto [t, b3, b4] = RunStages<true>(stages, x, c);
            const double y = mode == 0 ? b4 : (mode == 1 ? t - b4 : 3.0 * (b3 - b4));
            buffer[i] = static_cast<float>(y);
        }
        if (! std::isfinite(stages.b0 + stages.b1 + stages.b2 + stages.b3 + stages.b4))
            stages = {};
    }
}

void RetroFilter::ProcessIdle(RenderContext&, ProcessingElementState& base, std::uint32_t) noexcept
{
    static_cast<RetroFilterState&>(base).Reset();
}

} // namespace qel
