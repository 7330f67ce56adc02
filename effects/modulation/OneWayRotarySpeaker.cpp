/*
 * Simulates a rotating speaker by reading four delay lines at two distances that change with an
 * LFO-driven rotor point. The element binds four floats to its state, and the audio code loads
 * them once per block, so a change is heard from the next block on. The state owns the rotor LFO
 * and the lines; Prepare has to allocate the lines before any sound is processed, and until then
 * the input passes unchanged. Ids are registered once and shared by the constructor, the generic
 * id mapping and the reading of old documents.
 */
#include "effects/modulation/OneWayRotarySpeaker.h"

#include "effects/modulation/ModulationEffectParameters.h"
#include "engine/element/BlockArena.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>

QEL_REGISTER_ELEMENT(OneWayRotarySpeaker, &qel::ElementTypeRegistration::CreateNamed<qel::OneWayRotarySpeaker>)

namespace qel
{

namespace
{
using modulation_parameters::RegisterFloat;

OneWayRotarySpeaker::Ids RegisterOneWayParameters()
{
    OneWayRotarySpeaker::Ids ids{};
    ids.speed = RegisterFloat("Speed", "Speed", 0.0f, 20.0f, ParameterUnit::Hertz, 1.57f);
    ids.depth = RegisterFloat("Depth", "Depth", 0.01f, 1.0f, ParameterUnit::PercentNormalized, 0.27f);
    ids.micDistance = RegisterFloat("MicDistance", "Mic Distance", 1.1f, 20.0f, ParameterUnit::Generic, 1.1f);
    ids.mix = RegisterFloat("Mix", "Mix", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 1.0f);
    return ids;
}

// Calling GetIds() from a namespace-scope initialiser registers the parameters during static
// initialisation instead of when the first speaker is built.
[[maybe_unused]] const OneWayRotarySpeaker::Ids& oneWayIdsRegisteredAtStart = OneWayRotarySpeaker::GetIds();
} // namespace

//==================================================================================================

OneWayRotarySpeakerState::OneWayRotarySpeakerState(const OneWayRotarySpeakerState& other) noexcept
    : ProcessingElementState(other), speed(other.speed), depth(other.depth), micDistance(other.micDistance),
      mix(other.mix), lfo(other.lfo)
{
}

ElementState* OneWayRotarySpeakerState::CloneInto(BlockArena& target) const
{
    auto* clone = CloneStateInto(target, *this);
    // The copy constructor copies neither arena nor lines, so the clone starts with a null arena.
    // It must be set before the clone's Prepare, which would otherwise allocate from the heap.
    clone->arena = &target;
    return clone;
}

void OneWayRotarySpeakerState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    lines.Allocate(4, sampleRate, arena);
    // A new LFO puts the rotor back at its start. The sample rate has to follow this assignment,
    // which would overwrite it; the increment comes from ProcessAudio at the start of each block.
    lfo = LFOHelper();
    lfo.SetSampleRate(sampleRate);
}

void OneWayRotarySpeakerState::Reset() noexcept
{
    lines.Clear();
}

//==================================================================================================

const OneWayRotarySpeaker::Ids& OneWayRotarySpeaker::GetIds()
{
    // The function-local static runs the registration once, whichever caller arrives first.
    static const Ids ids = RegisterOneWayParameters();
    return ids;
}

OneWayRotarySpeaker::OneWayRotarySpeaker(const String& instanceName)
    : StateFloatElement("OneWayRotarySpeaker", instanceName)
{
    SetStates(std::make_unique<OneWayRotarySpeakerState>(*this), std::make_unique<OneWayRotarySpeakerState>(*this));
    SetDisplayType("Rotary Simple");
    const Ids& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    // Joins a registered description to a setter and getter pair on this element. GetIds() is
    // called above so that FindFloat has a description to return for each id.
    const auto bind = [&](std::uint32_t id, auto setter, auto getter)
    { return MakeParameterInfo(*registry.FindFloat(id), *this, setter, getter); };
    using S = OneWayRotarySpeakerState;
    using E = OneWayRotarySpeaker;
    ParameterInfoList<float> floats;
    floats.push_back(bind(ids.speed, &E::Set<&S::speed>, &E::Get<&S::speed>));
    floats.push_back(bind(ids.depth, &E::Set<&S::depth>, &E::Get<&S::depth>));
    floats.push_back(bind(ids.micDistance, &E::Set<&S::micDistance>, &E::Get<&S::micDistance>));
    floats.push_back(bind(ids.mix, &E::Set<&S::mix>, &E::Get<&S::mix>));
    AddParameters("OneWayRotarySpeaker", std::move(floats));
}

std::uint32_t OneWayRotarySpeaker::MapParameterId(std::uint32_t parameterId) const
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    const Ids& ids = GetIds();
    // The position in this array is the generic number, so base + 2 means micDistance. Reordering
    // it would send existing generic ids to other parameters.
    const std::uint32_t generic[] = {ids.speed, ids.depth, ids.micDistance, ids.mix};
    // The 4 has to match the array's length. An id below base is rejected before the subtraction
    // can wrap.
    if (parameterId >= base && parameterId - base < 4)
        return generic[parameterId - base];
    return BasicProcessingElement::MapParameterId(parameterId);
}

bool OneWayRotarySpeaker::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    BasicProcessingElement::ReadProperties(xml, version);
    // Only the old layout needs the extra names. They are applied after the base read, so they win
    // where both set a value.
    if (version != ElementLoadContext::legacyLayout)
        return true;
    const Ids& ids = GetIds();
    modulation_parameters::ReadLegacyWetMix(*this, xml, ids.mix);
    const std::pair<const char*, std::uint32_t> legacy[] = {{"OneWayRotarySpeakerSpeed", ids.speed},
                                                            {"OneWayRotarySpeakerDepth", ids.depth},
                                                            {"OneWayRotarySpeakerDistance", ids.micDistance}};
    // Values are passed on as read, and a missing attribute changes nothing. ProcessAudio clamps
    // depth, distance and mix itself.
    for (const auto& [name, id] : legacy)
    {
        float value = 0.0f;
        if (xml.QueryFloatAttribute(name, &value) == tinyxml2::XML_SUCCESS)
            SetFloatParameter(id, value);
    }
    return true;
}

void OneWayRotarySpeaker::ProcessAudio(RenderContext&, ProcessingElementState& base, std::uint32_t numFrames,
                                       float* const* channels, std::uint8_t*) noexcept
{
    auto& state = static_cast<OneWayRotarySpeakerState&>(base);
    // Done before the early return, so the rotor speed stays current even in a block that is
    // passed through.
    state.lfo.SetPhaseIncrement(LFOHelper::ComputeIncrement(state.speed.Load(), state.lfo.GetSampleRate()));
    if (GetChannelCount() != 2 || numFrames == 0 || !state.lines.IsReady())
        return;
    const double fs = GetSampleRate();
    // Delay in samples per unit of distance: at 48000 Hz and depth 0.27, k is about 38.1.
    const double k = fs * std::clamp(static_cast<double>(state.depth.Load()), 0.01, 1.0) / 340.0;
    // The lower limit of 1.1 keeps p.c + distance above 0 for p.c down to -1.
    const double distance = std::clamp(static_cast<double>(state.micDistance.Load()), 1.1, 20.0);
    const float wet = std::clamp(state.mix.Load(), 0.0f, 1.0f);
    const float dry = 1.0f - wet;
    RotorLines& lines = state.lines;
    float* left = channels[0];
    float* right = channels[1];
    for (std::uint32_t j = 0; j < numFrames; ++j)
    {
        // A NaN or infinity counts as 0, since once written to a line it would return at the
        // delayed read. The copies a and b also keep the dry input, because the outputs overwrite
        // the same buffers.
        const float a = std::isfinite(left[j]) ? left[j] : 0.0f;
        const float b = std::isfinite(right[j]) ? right[j] : 0.0f;
        const RotorPoint p = NextRotorPoint(state.lfo);
        // For p.s = 0, p.c = 1 and distance 1.1 both paths are sqrt(1 + 2.1 * 2.1), about 2.33, or
        // 89 samples with k = 38.1. With p.s and p.c within -1 to 1, the longest delay is about
        // 0.062 fs, well inside lines of half a second.
        const double tl = std::sqrt((p.s + 1.0) * (p.s + 1.0) + (p.c + distance) * (p.c + distance)) * k;
        const double tr = std::sqrt((1.0 - p.s) * (1.0 - p.s) + (p.c + distance) * (p.c + distance)) * k;
        const float r00 = lines.Read(0, tl), r01 = lines.Read(1, tr), r10 = lines.Read(2, tr), r11 = lines.Read(3, tl);
        lines.Write(0, a);
        lines.Write(1, b);
        lines.Write(2, a);
        lines.Write(3, b);
        // One step moves all four lines, so it comes after the last write of the frame.
        lines.Advance();
        // The two reads add at full gain: 0.5 from each gives 1.0 at mix 1.
        left[j] = (r00 + r01) * wet + a * dry;
        right[j] = (r10 + r11) * wet + b * dry;
    }
}

} // namespace qel
