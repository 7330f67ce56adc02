#include "effects/filters/TiltFilter.h"

#include "effects/filters/FilterParameters.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <cmath>

QEL_REGISTER_ELEMENT(Tilt, &qel::ElementTypeRegistration::CreateNamed<qel::TiltFilter>)

namespace qel
{

namespace
{
[[maybe_unused]] const std::uint32_t tiltRegisteredAtStart = TiltFilter::TiltId();

[[nodiscard]] bool TiltBlockIsFinite(const float* buffer, std::uint32_t count) noexcept
{
    float sum = 0.0f;
    for (std::uint32_t i = 0; i < count; ++i)
        sum += buffer[i] * 0.0f;
    return sum == 0.0f;
}
} // namespace

void TiltFilterState::Reset() noexcept
{
    for (auto& section : sections)
        section.Reset();
}

std::uint32_t TiltFilter::TiltId()
{
    static const std::uint32_t id = ParameterRegistry::GetInstance().RegisterFloat(
        ParameterDescription<float>("Tilt", -6.0f, 6.0f, ParameterUnit::Decibels, 0, nullptr,
                                    ParameterAccess::ReadWrite, ParameterScope::State, 0.0f));
    return id;
}

TiltFilter::TiltFilter(const String& instanceName)
    : FilterEffect("Tilt", instanceName, KeyTracking::none, LegacyFreq::asRead)
{
    SetStates(std::make_unique<TiltFilterState>(*this), std::make_unique<TiltFilterState>(*this));
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    floats.push_back(MakeFreqInfo());
    floats.push_back(MakeParameterInfo(*registry.FindFloat(TiltId()), *this, &TiltFilter::SetTilt, &TiltFilter::GetTilt));
    AddParameters("Tilt", std::move(floats), {}, {});
    SetGenericIds({ TiltId(), RegisterFilterParameters().freq });
}

void TiltFilter::SetTilt(TiltFilterState& state, float value) noexcept
{
    state.tilt.Store(value);
    state.dirty.Raise();
}

std::uint32_t TiltFilter::GetTailSamples() const noexcept
{
    return static_cast<std::uint32_t>(GetSampleRate());
}

void TiltFilter::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                              float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<TiltFilterState&>(base);
    const float rate = GetSampleRate();
    if (state.dirty.Take() && rate > 0.0f)
    {
        const double c = std::pow(10.0, double(ClampForUse(state.tilt.Load(), -6.0f, 6.0f)) * 0.05);
        // The shelf keeps the pivot below half the rate.
        const FirstOrderCoeffs coefficients = DesignFirstOrderShelf(state.freq.Load() / rate, 1.0 / c, c);
        for (auto& section : state.sections)
            section.SetCoefficients(coefficients);
    }
    const std::uint32_t count = std::min(GetChannelCount(), FilterEffectState::maxChannels);
    for (std::uint32_t c = 0; c < count; ++c)
    {
        state.sections[c].Process(channels[c], numFrames);
        if (! TiltBlockIsFinite(channels[c], numFrames))
            state.sections[c].Reset();
    }
}

} // namespace qel
