#include "effects/filters/FxFilter.h"

#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <cmath>

QEL_REGISTER_ELEMENT(FxFilter, &qel::ElementTypeRegistration::CreateNamed<qel::FxFilter>)

namespace qel
{

namespace
{
[[maybe_unused]] const auto& fxFilterIdsRegisteredAtStart = FxFilter::Ids();

constexpr int fxKnobCurveMapping = 2;

std::uint32_t RegisterFxKnob(const char* name, const char* displayName, float min, float max, ParameterUnit unit)
{
    ParameterDescription<float> description(name, min, max, unit, 0, nullptr, ParameterAccess::ReadWrite,
                                            ParameterScope::State, 0.0f);
    description.SetDisplayName(displayName);
    return ParameterRegistry::GetInstance().RegisterFloat(description);
}

FxFilter::ParameterIds RegisterFxFilterParameters()
{
    FxFilter::ParameterIds ids {};
    ids.lowFreq = RegisterFxKnob("LowFreq", "Low Freq", -1.0f, 0.0f, ParameterUnit::QelFilter);
    ids.highFreq = RegisterFxKnob("HighFreq", "High Freq", 0.0f, 1.0f, ParameterUnit::QelFilter);
    ids.lowQ = RegisterFxKnob("LowQ", "Low Q", 0.0f, 1.0f, ParameterUnit::Generic);
    ids.highQ = RegisterFxKnob("HighQ", "High Q", 0.0f, 1.0f, ParameterUnit::Generic);
    return ids;
}

/** A non-finite sample in a block means one entered the sections' memories. */
[[nodiscard]] bool FxBlockIsFinite(const float* buffer, std::uint32_t count) noexcept
{
    float sum = 0.0f;
    for (std::uint32_t i = 0; i < count; ++i)
        sum += buffer[i] * 0.0f;
    return sum == 0.0f;
}
} // namespace

FxFilterState::FxFilterState(ProcessingElement& owner) noexcept : FilterEffectState(owner)
{
    lowpass.SetMode(fxKnobCurveMapping);
    highpass.SetMode(fxKnobCurveMapping);
}

void FxFilterState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    FilterEffectState::Prepare(blockSize, sampleRate);
    Restart(GetOutputChannelCount(0), sampleRate);
}

void FxFilterState::Restart(std::uint32_t channels, float sampleRate) noexcept
{
    filteredChannels = std::min(channels, FilterEffectState::maxChannels);
    lowpass.Prepare(filteredChannels, sampleRate);
    highpass.Prepare(filteredChannels, sampleRate);
}

const FxFilter::ParameterIds& FxFilter::Ids()
{
    static const ParameterIds ids = RegisterFxFilterParameters();
    return ids;
}

FxFilter::FxFilter(const String& instanceName)
    : FilterEffect("FxFilter", instanceName, KeyTracking::none, LegacyFreq::asRead)
{
    SetStates(std::make_unique<FxFilterState>(*this), std::make_unique<FxFilterState>(*this));
    const auto& ids = Ids();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.lowFreq), *this, &FxFilter::SetLowFreq,
                                       &FxFilter::GetLowFreq));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.highFreq), *this, &FxFilter::SetHighFreq,
                                       &FxFilter::GetHighFreq));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.lowQ), *this, &FxFilter::SetLowQ, &FxFilter::GetLowQ));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.highQ), *this, &FxFilter::SetHighQ,
                                       &FxFilter::GetHighQ));
    AddParameters("FxFilter", std::move(floats), {}, {});
    SetGenericIds({ ids.lowFreq, ids.lowQ, ids.highFreq, ids.highQ });
}

void FxFilter::SetLowFreq(FxFilterState& state, float value) noexcept
{
    state.lowPosition.Store(value);
    state.dirty.Raise();
}

void FxFilter::SetHighFreq(FxFilterState& state, float value) noexcept
{
    state.highPosition.Store(value);
    state.dirty.Raise();
}

void FxFilter::SetLowQ(FxFilterState& state, float value) noexcept
{
    state.lowResonance.Store(value);
    state.dirty.Raise();
}

void FxFilter::SetHighQ(FxFilterState& state, float value) noexcept
{
    state.highResonance.Store(value);
    state.dirty.Raise();
}

std::uint32_t FxFilter::GetTailSamples() const noexcept
{
    return static_cast<std::uint32_t>(GetSampleRate() * 0.1f);
}

void FxFilter::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                            float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<FxFilterState&>(base);
    // The filters run exactly the bus's channels: a layout that changed since Prepare starts them
    // afresh at its width.
    const std::uint32_t count = std::min(GetChannelCount(), FilterEffectState::maxChannels);
    if (count != state.filteredChannels)
        state.Restart(count, GetSampleRate());
    if (state.dirty.Take())
    {
        state.lowpass.SetFrequency(state.lowPosition.Load());
        state.lowpass.SetQ(state.lowResonance.Load());
        state.highpass.SetFrequency(state.highPosition.Load());
        state.highpass.SetQ(state.highResonance.Load());
    }
    state.lowpass.Process(channels, numFrames);
    state.highpass.Process(channels, numFrames);
    // A non-finite sample must not stay in the recursion: both filters start afresh (their
    // positions and resonances kept), as after a Prepare.
    for (std::uint32_t c = 0; c < count; ++c)
        if (! FxBlockIsFinite(channels[c], numFrames))
        {
            state.Restart(count, GetSampleRate());
            break;
        }
}

} // namespace qel
