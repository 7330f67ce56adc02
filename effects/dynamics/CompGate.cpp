/*
 * Runs one peak-driven gain ramp as two elements, Compressor and Gate, chosen at compile time by
 * Type. Each frame finds the loudest channel's peak, compares it with the threshold, scales the
 * channels by one common factor and then advances the gain. An attack ramp leads to the target,
 * and its end starts a release ramp towards 1 for the compressor or 0 for the gate. Gain, target,
 * step and both frame counters are kept in the state, so a ramp can span several blocks.
 */
#include "effects/dynamics/CompGate.h"

#include "effects/dynamics/DynamicsSupport.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
// Serves both registrations below, so the type name picks the class; any other name gives nullptr.
std::shared_ptr<qel::Element> CreateCompGate(const qel::String& typeName)
{
    if (typeName == "Compressor")
        return std::make_shared<qel::Compressor>(qel::String());
    if (typeName == "Gate")
        return std::make_shared<qel::Gate>(qel::String());
    return nullptr;
}
} // namespace

QEL_REGISTER_ELEMENT(Compressor, &CreateCompGate)
QEL_REGISTER_ELEMENT(Gate, &CreateCompGate)

namespace qel
{
namespace
{

CompGateParameterIds RegisterCompGateParameters()
{
    CompGateParameterIds ids{};
    ids.threshold = RegisterStateFloat("Threshold", 0.0f, 1.0f, ParameterUnit::LinearGain, 0.5f);
    ids.attack = RegisterStateFloat("Attack", 0.0001f, 0.1f, ParameterUnit::Seconds, 0.02f);
    ids.release = RegisterStateFloat("Release", 0.01f, 1.0f, ParameterUnit::Seconds, 0.05f);
    ids.ratio = RegisterStateFloat("Ratio", 0.0f, 1.0f, ParameterUnit::Generic, 1.0f);
    ids.makeUp = RegisterStateFloat("MakeUp", 1.0f, 16.0f, ParameterUnit::LinearGain, 1.0f);
    ids.mix = RegisterStateFloat("Mix", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 1.0f);
    return ids;
}

// Not a template, so both element types share one static. A static inside CompGate::Ids would
// exist once per Type and register the parameters twice.
const CompGateParameterIds& SharedCompGateIds()
{
    static const CompGateParameterIds ids = RegisterCompGateParameters();
    return ids;
}

[[maybe_unused]] const CompGateParameterIds& compGateIdsRegisteredAtStart = SharedCompGateIds();

constexpr bool IsCompressor(CompGateType type) noexcept
{
    return type == CompGateType::Compressor;
}

} // namespace

template <CompGateType Type>
const CompGateParameterIds& CompGate<Type>::Ids()
{
    return SharedCompGateIds();
}

template <CompGateType Type>
CompGate<Type>::CompGate(const String& instanceName)
    : BasicProcessingElement(IsCompressor(Type) ? "Compressor" : "Gate", instanceName)
{
    SetStates(std::make_unique<State>(*this), std::make_unique<State>(*this));
    const auto& ids = Ids();
    auto& registry = ParameterRegistry::GetInstance();
    const auto bind = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter); };
    ParameterInfoList<float> floats;
    floats.push_back(bind(ids.threshold, &CompGate::Set<&State::threshold>, &CompGate::Get<&State::threshold>));
    floats.push_back(bind(ids.attack, &CompGate::Set<&State::attack>, &CompGate::Get<&State::attack>));
    floats.push_back(bind(ids.release, &CompGate::Set<&State::release>, &CompGate::Get<&State::release>));
    if constexpr (IsCompressor(Type))
    {
        floats.push_back(bind(ids.ratio, &CompGate::Set<&State::ratio>, &CompGate::Get<&State::ratio>));
        floats.push_back(bind(ids.makeUp, &CompGate::Set<&State::makeUp>, &CompGate::Get<&State::makeUp>));
    }
    floats.push_back(bind(ids.mix, &CompGate::Set<&State::mix>, &CompGate::Get<&State::mix>));
    AddParameters(IsCompressor(Type) ? "Compressor" : "Gate", std::move(floats));
}

template <CompGateType Type>
std::uint64_t CompGate<Type>::RampFrames(float rate, float seconds) noexcept
{
    // At least one frame: a length truncated to 0 would make the step 1/0. The top keeps any
    // modulated time convertible.
    const float frames = rate * seconds; // single precision: 44,100 x 0.02f is 882, not 881.99998
    // Fractions are cut: 0.0001 s at 44,100 Hz is 4.41, so 4 frames. A NaN fails the comparison
    // too and gives 1.
    return frames >= 1.0f ? static_cast<std::uint64_t>(std::min(frames, 1.0e12f)) : 1u;
}

template <CompGateType Type>
std::uint32_t CompGate<Type>::MapParameterId(std::uint32_t parameterId) const
{
    const auto& ids = Ids();
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    std::uint32_t mapped = parameterId;
    if constexpr (IsCompressor(Type))
    {
        // This order differs from the binding order in the constructor: the first generic id is
        // Ratio, not Threshold.
        const std::array<std::uint32_t, 6> targets{ids.ratio, ids.threshold, ids.attack, ids.release, ids.makeUp, ids.mix};
        mapped = MapGenericParameterId(parameterId, base, targets);
    }
    else
    {
        // Mix is not in the gate's table, so a fourth generic id goes to the base class.
        const std::array<std::uint32_t, 3> targets{ids.threshold, ids.attack, ids.release};
        mapped = MapGenericParameterId(parameterId, base, targets);
    }
    return mapped != parameterId ? mapped : BasicProcessingElement::MapParameterId(parameterId);
}

template <CompGateType Type>
bool CompGate<Type>::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    BasicProcessingElement::ReadProperties(xml, version);
    if (version != ElementLoadContext::legacyLayout)
        return true;
    const auto& ids = Ids();
    const std::pair<const char*, std::uint32_t> legacy[] = {
        {"CompGateThreshold", ids.threshold}, {"CompGateAttack", ids.attack}, {"CompGateRelease", ids.release},
        {"CompGateRatio", ids.ratio},         {"CompGateMakeUp", ids.makeUp}};
    for (const auto& [name, id] : legacy)
    {
        // The gate's constructor does not bind these two, so their old values are passed over.
        if (! IsCompressor(Type) && (id == ids.ratio || id == ids.makeUp))
            continue;
        if (const auto value = ReadLegacyFloat(xml, name))
            SetFloatParameter(id, *value);
    }
    return true;
}

template <CompGateType Type>
std::uint32_t CompGate<Type>::GetTailSamples() const noexcept
{
    const float rate = GetSampleRate();
    return rate > 0.0f ? static_cast<std::uint32_t>(rate) : 0u;
}

template <CompGateType Type>
void CompGate<Type>::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                                  float* const* channels, std::uint8_t*) noexcept
{
    auto& s = static_cast<State&>(base);
    const float rate = GetSampleRate();
    const std::uint32_t count = GetChannelCount();
    const float threshold = s.threshold.Load();
    const float mix = s.mix.Load();
    const float makeUp = IsCompressor(Type) ? s.makeUp.Load() : 1.0f;
    const std::uint64_t attackFrames = RampFrames(rate, s.attack.Load());
    const std::uint64_t releaseFrames = RampFrames(rate, s.release.Load());
    const float ka = 1.0f / static_cast<float>(attackFrames);
    const float kr = 1.0f / static_cast<float>(releaseFrames);
    // Ratio runs from 1 (almost no reduction) down to 0 (limiting). With threshold 0.5 and peak 1,
    // ratio 1 gives q 0.001 and a wanted gain of 0.9995; ratio 0 gives q 1.001 and 0.4995.
    const float q = 1.001f - s.ratio.Load();

    float gain = s.gain;
    float target = s.target;
    float step = s.step;
    std::uint64_t attackLeft = s.attackLeft;
    std::uint64_t releaseLeft = s.releaseLeft;
    for (std::uint32_t i = 0; i < numFrames; ++i)
    {
        float peak = 0.0f;
        for (std::uint32_t c = 0; c < count; ++c)
            peak = std::max(peak, std::fabs(channels[c][i]));

        if (peak > threshold)
        {
            if constexpr (IsCompressor(Type))
            {
                // At threshold 0 and ratio 0 the law asks for -0.001: the gain stops at 0 rather
                // than turning the polarity over.
                const float v = std::max(((threshold - peak) * q + peak) / peak, 0.0f);
                // A new attack starts when the wanted gain is below both the current target and
                // the current gain, so a weaker peak does not disturb a deeper attack under way.
                // After an attack the target is 1, so a held level triggers again as soon as the
                // release has lifted the gain above v.
                if (v < target && v < gain)
                {
                    target = v;
                    step = std::fabs(v - gain) * ka;
                    attackLeft = attackFrames;
                    releaseLeft = 0;
                }
            }
            else
            {
                // Restarts on every frame above the threshold, with the step taken from the
                // distance still left, so the gain closes in on 1 ever more slowly. Once the peak
                // drops, the last step stays fixed and the remaining attack frames run out before
                // the release begins.
                target = 1.0f;
                step = std::fabs(1.0f - gain) * ka;
                attackLeft = attackFrames;
                releaseLeft = 0;
            }
        }

        // Uses the gain as the previous frame left it, so a peak affects the frames after it. Mix
        // 0.5, makeUp 2 and gain 0.5 give 0.5 + 0.5 = 1.
        const float f = 1.0f - mix + mix * makeUp * gain;
        for (std::uint32_t c = 0; c < count; ++c)
            channels[c][i] *= f;

        // Stands before the attack block: an attack that ends in this frame loads releaseLeft, and
        // the release takes its first step in the next one.
        if (releaseLeft > 0)
        {
            gain = IsCompressor(Type) ? gain + step : gain - step;
            if (--releaseLeft == 0)
            {
                // Lands exactly on the target, dropping the rounding error of the summed steps.
                gain = target;
                step = 0.0f;
            }
        }
        if (attackLeft > 0)
        {
            gain = IsCompressor(Type) ? gain - step : gain + step;
            if (--attackLeft == 0)
            {
                gain = target;
                const float oldTarget = target;
                target = IsCompressor(Type) ? 1.0f : 0.0f;
                // Step and length are fixed here for the whole release; a later change of Release
                // applies from the next one. From 0.5 to 1 over 2,205 frames the step is about
                // 0.000227.
                step = IsCompressor(Type) ? std::fabs(1.0f - oldTarget) * kr : std::fabs(oldTarget) * kr;
                releaseLeft = releaseFrames;
            }
        }
    }
    s.gain = gain;
    s.target = target;
    s.step = step;
    s.attackLeft = attackLeft;
    s.releaseLeft = releaseLeft;
}

// The member definitions are in this source file, so each Type used elsewhere needs its
// instantiation here to link.
template class CompGate<CompGateType::Compressor>;
template class CompGate<CompGateType::Gate>;

} // namespace qel
