#include "effects/filters/ThreeBandShelves.h"

#include "dsp/ShelvingDesigns.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/LogMapper.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>

QEL_REGISTER_ELEMENT(ThreeBandShelves, &qel::ElementTypeRegistration::CreateNamed<qel::ThreeBandShelves>)

namespace qel
{

namespace
{
[[maybe_unused]] const auto& threeBandShelvesIdsRegisteredAtStart = ThreeBandShelves::Ids();

std::uint32_t RegisterCorner(const char* name, const char* displayName, float min, float max, float defaultValue)
{
    ParameterDescription<float> description(name, min, max, ParameterUnit::Hertz, 7,
                                            std::make_shared<LogMapper>(min, max, 0.0f), ParameterAccess::ReadWrite,
                                            ParameterScope::State, defaultValue);
    description.SetDisplayName(displayName);
    return ParameterRegistry::GetInstance().RegisterFloat(description);
}

std::uint32_t RegisterShelfGain(const char* name, const char* displayName)
{
    ParameterDescription<float> description(name, -24.0f, 24.0f, ParameterUnit::Decibels, 0, nullptr,
                                            ParameterAccess::ReadWrite, ParameterScope::State, 0.0f);
    description.SetDisplayName(displayName);
    return ParameterRegistry::GetInstance().RegisterFloat(description);
}

ThreeBandShelves::ParameterIds RegisterThreeBandShelvesParameters()
{
    ThreeBandShelves::ParameterIds ids {};
    ids.freqLowMid = RegisterCorner("FreqLowMid", "Low/Mid Freq", 20.0f, 1000.0f, 200.0f);
    ids.freqMidHigh = RegisterCorner("FreqMidHigh", "Mid/High Freq", 2000.0f, 20000.0f, 4000.0f);
    ids.gainLow = RegisterShelfGain("GainLow", "Gain Low");
    ids.gainMid = RegisterShelfGain("GainMid", "Gain Mid");
    ids.gainHigh = RegisterShelfGain("GainHigh", "Gain High");
    return ids;
}

[[nodiscard]] bool ShelvesBlockIsFinite(const float* buffer, std::uint32_t count) noexcept
{
    float sum = 0.0f;
    for (std::uint32_t i = 0; i < count; ++i)
        sum += buffer[i] * 0.0f;
    return sum == 0.0f;
}
} // namespace

void ThreeBandShelvesState::Reset() noexcept
{
    for (auto& section : sections)
        section.Reset();
}

const ThreeBandShelves::ParameterIds& ThreeBandShelves::Ids()
{
    static const ParameterIds ids = RegisterThreeBandShelvesParameters();
    return ids;
}

ThreeBandShelves::ThreeBandShelves(const String& instanceName)
    : FilterEffect("ThreeBandShelves", instanceName, KeyTracking::none, LegacyFreq::asRead)
{
    SetStates(std::make_unique<ThreeBandShelvesState>(*this), std::make_unique<ThreeBandShelvesState>(*this));
    const auto& ids = Ids();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.freqLowMid), *this, &ThreeBandShelves::SetFreqLowMid,
                                       &ThreeBandShelves::GetFreqLowMid));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.freqMidHigh), *this,
                                       &ThreeBandShelves::SetFreqMidHigh, &ThreeBandShelves::GetFreqMidHigh));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.gainLow), *this, &ThreeBandShelves::SetGainLow,
                                       &ThreeBandShelves::GetGainLow));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.gainMid), *this, &ThreeBandShelves::SetGainMid,
                                       &ThreeBandShelves::GetGainMid));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.gainHigh), *this, &ThreeBandShelves::SetGainHigh,
                                       &ThreeBandShelves::GetGainHigh));
    AddParameters("ThreeBandShelves", std::move(floats), {}, {});
    SetGenericIds({ ids.gainLow, ids.freqLowMid, ids.gainMid, ids.freqMidHigh, ids.gainHigh });
}

std::uint32_t ThreeBandShelves::GetTailSamples() const noexcept
{
    return static_cast<std::uint32_t>(GetSampleRate() * 0.1f);
}

void ThreeBandShelves::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                                    float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<ThreeBandShelvesState&>(base);
    const float rate = GetSampleRate();
    if (state.dirty.Take() && rate > 0.0f)
    {
        // The first-order shelves keep their corners below half the rate.
        const BiquadCoeffs c = DesignThreeBandShelf(ClampForUse(state.gainLow.Load(), -24.0f, 24.0f),
                                                    ClampForUse(state.gainMid.Load(), -24.0f, 24.0f),
                                                    ClampForUse(state.gainHigh.Load(), -24.0f, 24.0f),
                                                    double(state.lowMid.Load()) / rate,
                                                    double(state.midHigh.Load()) / rate);
        for (auto& section : state.sections)
            section.SetCoefficients(c);
    }
    const std::uint32_t count = std::min(GetChannelCount(), FilterEffectState::maxChannels);
    for (std::uint32_t c = 0; c < count; ++c)
    {
        state.sections[c].Process(channels[c], numFrames);
        if (! ShelvesBlockIsFinite(channels[c], numFrames))
            state.sections[c].Reset();
    }
}

} // namespace qel
