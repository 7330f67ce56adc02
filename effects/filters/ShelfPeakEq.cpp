#include "effects/filters/ShelfPeakEq.h"

#include "dsp/ShelvingDesigns.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/XmlAttributes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

QEL_REGISTER_ELEMENT(ThreeBandEq, &qel::ElementTypeRegistration::CreateNamed<qel::ThreeBandEq>)
QEL_REGISTER_ELEMENT(TwoBandEq, &qel::ElementTypeRegistration::CreateNamed<qel::TwoBandEq>)

namespace qel
{

namespace
{
[[maybe_unused]] const auto& threeBandIdsRegisteredAtStart = ThreeBandEq::Ids();
[[maybe_unused]] const auto& twoBandIdsRegisteredAtStart = TwoBandEq::Ids();

std::uint32_t RegisterEqValue(const char* name, const char* displayName, float min, float max, float defaultValue,
                              ParameterUnit unit)
{
    ParameterDescription<float> description(name, min, max, unit, 0, nullptr, ParameterAccess::ReadWrite,
                                            ParameterScope::State, defaultValue);
    description.SetDisplayName(displayName);
    return ParameterRegistry::GetInstance().RegisterFloat(description);
}

ThreeBandEq::ParameterIds RegisterThreeBandParameters()
{
    ThreeBandEq::ParameterIds ids {};
    ids.lowGain = RegisterEqValue("LowGain", "Low Gain", -24.0f, 24.0f, 0.0f, ParameterUnit::Decibels);
    ids.midFreq = RegisterEqValue("MidFreq", "Mid Freq", 120.0f, 12000.0f, 2500.0f, ParameterUnit::Hertz);
    ids.midGain = RegisterEqValue("MidGain", "Mid Gain", -18.0f, 18.0f, 0.0f, ParameterUnit::Decibels);
    ids.midQ = RegisterEqValue("MidQ", "Mid Q", 0.0f, 1.0f, 0.0f, ParameterUnit::Generic);
    ids.highGain = RegisterEqValue("HighGain", "High Gain", -24.0f, 24.0f, 0.0f, ParameterUnit::Decibels);
    return ids;
}

TwoBandEq::ParameterIds RegisterTwoBandParameters()
{
    TwoBandEq::ParameterIds ids {};
    ids.lowFreq = RegisterEqValue("LowFreq", "Low Freq", 20.0f, 1200.0f, 80.0f, ParameterUnit::Hertz);
    ids.lowGain = RegisterEqValue("LowGain", "Low Gain", -24.0f, 24.0f, 0.0f, ParameterUnit::Decibels);
    ids.highFreq = RegisterEqValue("HighFreq", "High Freq", 4000.0f, 20000.0f, 10000.0f, ParameterUnit::Hertz);
    ids.highGain = RegisterEqValue("HighGain", "High Gain", -24.0f, 24.0f, 0.0f, ParameterUnit::Decibels);
    return ids;
}

/** A non-finite output sample means one entered the histories. */
[[nodiscard]] bool EqBlockIsFinite(const float* buffer, std::uint32_t count) noexcept
{
    float sum = 0.0f;
    for (std::uint32_t i = 0; i < count; ++i)
        sum += buffer[i] * 0.0f;
    return sum == 0.0f;
}
} // namespace

void EqBiquadBand::Design(float sampleRate) noexcept
{
    if (! (sampleRate > 0.0f))
        return;
    const double rate = sampleRate;
    const double f = FilterEffect::LimitToDesignRange(frequency.Load(), sampleRate);
    const double g = ClampForUse(gain.Load(), -60.0f, 60.0f);
    const double width = 1.0 + 8.0 * ClampForUse(q.Load(), 0.0f, 1.0f);
    BiquadDesign d;
    if (kind == Kind::peak)
        DesignPeakingBiquad(d, rate, f, g, width / 2.0);
    else
    {
        // The cookbook shelf with the bandwidth term 2 sqrt(A) sin(w) / (1 + 8q) (the shelves' q
        // stays 0): in the slope form, S = (A^2 + 1) / ((A - 1)^2 + 4A / (1 + 8q)^2), which is
        // (A^2 + 1) / (A + 1)^2 for A = 10^(g/40).
        const double a = std::pow(10.0, g / 40.0);
        const double slope = (a * a + 1.0) / ((a - 1.0) * (a - 1.0) + 4.0 * a / (width * width));
        if (kind == Kind::lowShelf)
            DesignLowShelf(d, rate, f, g, slope);
        else
            DesignHighShelf(d, rate, f, g, slope);
    }
    section = SvfFromBiquad(ToCoeffs(d), 2.0 * std::numbers::pi * f / rate);
}

ShelfPeakEqState::ShelfPeakEqState(ProcessingElement& owner, bool withPeak) noexcept
    : FilterEffectState(owner), hasPeak(withPeak)
{
}

void ShelfPeakEqState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    FilterEffectState::Prepare(blockSize, sampleRate);
    Update();
}

void ShelfPeakEqState::Update() noexcept
{
    if (! dirty.Take())
        return;
    const float rate = GetProcessingElement().GetSampleRate();
    lowShelf.Design(rate);
    if (hasPeak)
        peak.Design(rate);
    highShelf.Design(rate);
}

ShelfPeakEq::ShelfPeakEq(const char* typeName, const String& instanceName, bool withPeak)
    : FilterEffect(typeName, instanceName, KeyTracking::none, LegacyFreq::asRead)
{
    SetStates(std::make_unique<ShelfPeakEqState>(*this, withPeak), std::make_unique<ShelfPeakEqState>(*this, withPeak));
}

std::uint32_t ShelfPeakEq::GetTailSamples() const noexcept
{
    return static_cast<std::uint32_t>(GetSampleRate() * 0.1f);
}

void ShelfPeakEq::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                               float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<ShelfPeakEqState&>(base);
    state.Update();
    // The histories hold twelve channels: a wider output runs its first twelve.
    const std::uint32_t count = std::min(GetChannelCount(), EqBiquadBand::channelCapacity);
    for (std::uint32_t c = 0; c < count; ++c)
    {
        float* const buffer = channels[c];
        state.lowShelf.Process(c, buffer, numFrames);
        if (state.hasPeak)
            state.peak.Process(c, buffer, numFrames);
        state.highShelf.Process(c, buffer, numFrames);
        if (! EqBlockIsFinite(buffer, numFrames))
        {
            state.lowShelf.ClearChannel(c);
            state.peak.ClearChannel(c);
            state.highShelf.ClearChannel(c);
        }
    }
}

const ThreeBandEq::ParameterIds& ThreeBandEq::Ids()
{
    static const ParameterIds ids = RegisterThreeBandParameters();
    return ids;
}

ThreeBandEq::ThreeBandEq(const String& instanceName) : ShelfPeakEq("ThreeBandEq", instanceName, true)
{
    const auto& ids = Ids();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.lowGain), *this, &ShelfPeakEq::SetLowGain,
                                       &ShelfPeakEq::GetLowGain));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.midFreq), *this, &ShelfPeakEq::SetMidFreq,
                                       &ShelfPeakEq::GetMidFreq));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.midGain), *this, &ShelfPeakEq::SetMidGain,
                                       &ShelfPeakEq::GetMidGain));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.midQ), *this, &ShelfPeakEq::SetMidQ,
                                       &ShelfPeakEq::GetMidQ));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.highGain), *this, &ShelfPeakEq::SetHighGain,
                                       &ShelfPeakEq::GetHighGain));
    AddParameters("ThreeBandEq", std::move(floats), {}, {});
    SetGenericIds({ ids.lowGain, ids.midFreq, ids.midGain, ids.midQ, ids.highGain });
}

const TwoBandEq::ParameterIds& TwoBandEq::Ids()
{
    static const ParameterIds ids = RegisterTwoBandParameters();
    return ids;
}

TwoBandEq::TwoBandEq(const String& instanceName) : ShelfPeakEq("TwoBandEq", instanceName, false)
{
    const auto& ids = Ids();
    auto& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.lowFreq), *this, &ShelfPeakEq::SetLowFreq,
                                       &ShelfPeakEq::GetLowFreq));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.lowGain), *this, &ShelfPeakEq::SetLowGain,
                                       &ShelfPeakEq::GetLowGain));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.highFreq), *this, &ShelfPeakEq::SetHighFreq,
                                       &ShelfPeakEq::GetHighFreq));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.highGain), *this, &ShelfPeakEq::SetHighGain,
                                       &ShelfPeakEq::GetHighGain));
    AddParameters("TwoBandEq", std::move(floats), {}, {});
    SetGenericIds({ ids.lowFreq, ids.lowGain, ids.highFreq, ids.highGain });
}

bool TwoBandEq::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    FilterEffect::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return true;
    const auto& ids = Ids();
    const std::pair<const char*, std::uint32_t> legacy[] = {
        { "EQLowGain", ids.lowGain }, { "EQLowFreq", ids.lowFreq }, { "EQHighGain", ids.highGain },
        { "EQHighFreq", ids.highFreq }
    };
    for (const auto& [name, id] : legacy)
        if (const auto value = XmlGetOptionalFloat(&xml, name))
            SetFloatParameter(id, *value);
    return true;
}

} // namespace qel
