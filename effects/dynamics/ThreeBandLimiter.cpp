/*
 * Builds a three-band limiter on ThreeBandFX by giving each band one BrickwallLimiter and exposing
 * its threshold, margin, release and mix as parameters of this element. Audio runs entirely
 * through the base class; the code here registers the parameters, wires them up, maps generic and
 * legacy names to them, and reports latency and tail. The order of four parameters per band
 * followed by two crossovers is shared by the constructor and MapParameterId, so change both
 * together.
 */
#include "effects/dynamics/ThreeBandLimiter.h"

#include "effects/dynamics/BrickwallLimiter.h"
#include "effects/dynamics/DynamicsSupport.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <string>

QEL_REGISTER_ELEMENT(ThreeBandLimiter, &qel::ElementTypeRegistration::CreateNamed<qel::ThreeBandLimiter>)

namespace qel
{
namespace
{

// Indexed by band, in the same order as the base class's bands.
constexpr const char* bandWords[3] = { "Low", "Mid", "High" };

std::uint32_t RegisterBandFloat(const char* name, int band, float min, float max, ParameterUnit unit,
                                float defaultValue)
{
    // The band number makes the identifier unique and the word makes the label: "Threshold" with
    // band 0 gives "Threshold0", shown as "Threshold Low".
    const std::string id = std::string(name) + std::to_string(band);
    ParameterDescription<float> description(id.c_str(), min, max, unit, 0, nullptr, ParameterAccess::ReadWrite,
                                            ParameterScope::State, defaultValue);
    description.SetDisplayName((std::string(name) + " " + bandWords[band]).c_str());
    return ParameterRegistry::GetInstance().RegisterFloat(description);
}

ThreeBandLimiterParameterIds RegisterThreeBandLimiterParameters()
{
    ThreeBandLimiterParameterIds ids{};
    for (int b = 0; b < 3; ++b)
    {
        ids.threshold[b] = RegisterBandFloat("Threshold", b, -20.0f, 0.0f, ParameterUnit::Decibels, 0.0f);
        ids.margin[b] = RegisterBandFloat("Margin", b, -5.0f, 0.0f, ParameterUnit::Decibels, 0.0f);
        ids.release[b] = RegisterBandFloat("Release", b, 10.0f, 500.0f, ParameterUnit::MilliSeconds, 100.0f);
        ids.mix[b] = RegisterBandFloat("Mix", b, 0.0f, 1.0f, ParameterUnit::PercentNormalized, 1.0f);
    }
    return ids;
}

// Forces registration during static initialisation, as for the crossover frequencies in the base.
[[maybe_unused]] const ThreeBandLimiterParameterIds& threeBandLimiterIdsRegisteredAtStart = ThreeBandLimiter::Ids();

} // namespace

const ThreeBandLimiterParameterIds& ThreeBandLimiter::Ids()
{
    static const ThreeBandLimiterParameterIds ids = RegisterThreeBandLimiterParameters();
    return ids;
}

ThreeBandLimiter::ThreeBandLimiter(const String& instanceName) : ThreeBandFX("ThreeBandLimiter", instanceName)
{
    // Comes first because AddBandProcessor writes into both states.
    InstallStates(std::make_unique<ThreeBandFXState>(*this), std::make_unique<ThreeBandFXState>(*this));
    SetDisplayType("3 Band Limiter");
    const auto& own = Ids();
    const auto& limiter = BrickwallLimiter::Ids();
    ParameterInfoList<float> floats;
    for (int b = 0; b < 3; ++b)
    {
        // The limiter has to be added before its parameters are forwarded. It is the only one in
        // its band, hence processor 0, and target b + 1 skips the post chain.
        AddBandProcessor(b, std::make_shared<BrickwallLimiter>(String(("BrickwallLimiter" + std::to_string(b)).c_str())));
        ForwardParameter(b + 1, 0, limiter.threshold, own.threshold[b], floats);
        ForwardParameter(b + 1, 0, limiter.margin, own.margin[b], floats);
        ForwardParameter(b + 1, 0, limiter.release, own.release[b], floats);
        ForwardParameter(b + 1, 0, limiter.mix, own.mix[b], floats);
    }
    AppendCrossoverParameters(floats);
    // Called once the list is complete, as the list is moved away.
    AddParameters("ThreeBandLimiter", std::move(floats));
}

std::uint32_t ThreeBandLimiter::GetLatencySamples() const noexcept
{
    // The bands run side by side, so the delay is that of one limiter, not three. All three must
    // stay equally late, or the summed bands would no longer line up.
    return BrickwallLimiter::kLatency;
}

std::uint32_t ThreeBandLimiter::MapParameterId(std::uint32_t parameterId) const
{
    const auto& own = Ids();
    std::array<std::uint32_t, 14> targets{};
    for (std::size_t b = 0; b < 3; ++b)
    {
        // Four slots per band: the margin of band 2 lands at 4 * 2 + 1 = 9, which is "Param9".
        targets[4 * b] = own.threshold[b];
        targets[4 * b + 1] = own.margin[b];
        targets[4 * b + 2] = own.release[b];
        targets[4 * b + 3] = own.mix[b];
    }
    targets[12] = ThreeBandFX::Ids().lowMidFreq;
    targets[13] = ThreeBandFX::Ids().midHighFreq;
    const std::uint32_t mapped = MapGenericParameterId(parameterId, ElementParameterIds::Get().GenericBase(), targets);
    // Goes straight to BasicProcessingElement, past ThreeBandFX, whose own numbering has
    // LowMidFreq as "Param0".
    return mapped != parameterId ? mapped : BasicProcessingElement::MapParameterId(parameterId);
}

bool ThreeBandLimiter::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    // Also sets the crossovers from a legacy layout, so only the limiter values remain to be read
    // here.
    ThreeBandFX::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return true;
    const auto& own = Ids();
    for (std::size_t b = 0; b < 3; ++b)
    {
        // There is no entry for mix, which keeps its current value. The band number is appended
        // below, giving "LimiterThres0" for the low band.
        const std::pair<std::string, std::uint32_t> legacy[] = { { "LimiterThres", own.threshold[b] },
                                                                 { "LimiterMargin", own.margin[b] },
                                                                 { "LimiterRelease", own.release[b] } };
        for (const auto& [name, id] : legacy)
            if (const auto value = ReadLegacyFloat(xml, (name + std::to_string(b)).c_str()))
                SetFloatParameter(id, *value);
    }
    return true;
}

std::uint32_t ThreeBandLimiter::GetTailSamples() const noexcept
{
    const float rate = GetSampleRate();
    // One second's worth of frames, so 48000 at 48000 Hz, and 0 while no valid rate is set.
    return rate > 0.0f ? static_cast<std::uint32_t>(rate) : 0u;
}

} // namespace qel
