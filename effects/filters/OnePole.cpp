#include "effects/filters/OnePole.h"

#include "effects/filters/FilterParameters.h"
#include "effects/support/EffectTail.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <cmath>

QEL_REGISTER_ELEMENT(OnePole, &qel::ElementTypeRegistration::CreateNamed<qel::OnePole>)

namespace qel
{

namespace
{
[[maybe_unused]] const std::uint32_t onePoleModeRegisteredAtStart = OnePole::ModeId();

[[nodiscard]] double OnePoleDesign(float trackedFrequency, float rate) noexcept
{
    const double f = OnePole::LimitToDesignRange(trackedFrequency, rate);
    return std::exp(-6.283185307179586 * f / rate);
}
} // namespace

void OnePoleState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    FilterEffectState::Prepare(blockSize, sampleRate);
    Reset();
}

std::uint32_t OnePole::ModeId()
{
    static const std::uint32_t id = RegisterNamedIntParameter("Mode", 0, { "Lowpass", "Highpass" });
    return id;
}

OnePole::OnePole(const String& instanceName)
    : FilterEffect("OnePole", instanceName, KeyTracking::followsNote, LegacyFreq::asRead)
{
    SetStates(std::make_unique<OnePoleState>(*this), std::make_unique<OnePoleState>(*this));
    const auto& ids = RegisterFilterParameters();
    ParameterInfoList<float> floats;
    floats.push_back(MakeFreqInfo());
    floats.push_back(MakeKeyTrackingInfo());
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*ParameterRegistry::GetInstance().FindInt(ModeId()), *this, &OnePole::SetMode,
                                     &OnePole::GetMode));
    AddParameters("OnePole", std::move(floats), {}, std::move(ints));
    SetGenericIds({ ids.freq, ids.keyTracking, ModeId() });
}

std::uint32_t OnePole::GetTailSamples() const noexcept
{
    const auto* state = static_cast<const OnePoleState*>(GetSharedState());
    const float rate = GetSampleRate();
    if (state == nullptr || ! (rate > 0.0f))
        return 0;
    return DecayTailSamples(OnePoleDesign(state->GetTrackedFrequency(), rate), 1, rate);
}

void OnePole::UpdateCoefficient(OnePoleState& state) const noexcept
{
    state.dirty.Take();
    const float rate = GetSampleRate();
    if (rate > 0.0f)
        state.a = static_cast<float>(OnePoleDesign(state.GetTrackedFrequency(), rate));
}

void OnePole::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                           float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<OnePoleState&>(base);
    if (state.dirty.IsRaised())
        UpdateCoefficient(state);
    const float g = 1.0f - state.a;
    const bool lowpass = state.mode.Load() == 0;
    const std::uint32_t count = std::min(GetChannelCount(), FilterEffectState::maxChannels);
    for (std::uint32_t c = 0; c < count; ++c)
    {
        float y = state.memories[c];
        float* const buffer = channels[c];
        if (lowpass)
            for (std::uint32_t i = 0; i < numFrames; ++i)
                buffer[i] = y = (buffer[i] - y) * g + y;
        else
            for (std::uint32_t i = 0; i < numFrames; ++i)
            {
                const float x = buffer[i];
                y = (x - y) * g + y;
                buffer[i] = x - y;
            }
        state.memories[c] = std::isfinite(y) ? y : 0.0f;
    }
}

void OnePole::ProcessIdle(RenderContext&, ProcessingElementState& base, std::uint32_t) noexcept
{
    // The tail has run out: what is left in the memories is below hearing and must not come back
    // as a step when sound returns.
    static_cast<OnePoleState&>(base).Reset();
}

} // namespace qel
