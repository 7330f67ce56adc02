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

[[nodiscard]] AnalogLadder::Coefficients RetroDesign(const FilterEffectState& state, float rate) noexcept
{
    return AnalogLadder::Design(state.GetTrackedFrequency(), state.q.Load(), rate);
}

constexpr double retroMaxTailSeconds = 3.0;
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
    // From the linear ladder's slowest poles, not by running it (5.7 ms of it at 192 kHz).
    const auto slowest = AnalogLadder::FindSlowestPoles(RetroDesign(*state, rate));
    return DecayTailSamples(slowest.radius, slowest.count, rate, retroMaxTailSeconds);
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
    const AnalogLadder::Coefficients c = RetroDesign(state, rate);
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
    const AnalogLadder::Coefficients c { state.k, state.p, state.resonanceGain };
    const int mode = std::clamp(state.mode.Load(), 0, 2);
    const std::uint32_t count = std::min(GetChannelCount(), FilterEffectState::maxChannels);
    for (std::uint32_t ch = 0; ch < count; ++ch)
    {
        auto& stages = state.stages[ch];
        float* const buffer = channels[ch];
        for (std::uint32_t i = 0; i < numFrames; ++i)
        {
            const auto step = AnalogLadder::Run<true>(stages, AnalogLadder::LimitInput(buffer[i]), c);
            buffer[i] = static_cast<float>(AnalogLadder::Output(mode, step));
        }
        if (! AnalogLadder::IsFinite(stages))
            stages = {};
    }
}

void RetroFilter::ProcessIdle(RenderContext&, ProcessingElementState& base, std::uint32_t) noexcept
{
    static_cast<RetroFilterState&>(base).Reset();
}

} // namespace qel
