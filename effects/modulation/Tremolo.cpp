/*
 * Multiplies every channel by one gain curve drawn from a sine LFO. Setters store depth and freq
 * in the state; ProcessAudio loads them per block, turns freq into Hz by the sync switch and the
 * tempo, and sets the LFO's increment from that. Prepare gives the LFO the sample rate the
 * increment is divided by, so it has to run before audio. The tempo is noted at each block because
 * SetSyncToHost converts at the last one noted.
 */
#include "effects/modulation/Tremolo.h"

#include "engine/element/BlockArena.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/MultiplicativeParameterModulation.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/VectorOps.h"

#include <tinyxml2.h>

#include <cmath>

QEL_REGISTER_ELEMENT(Tremolo, &qel::ElementTypeRegistration::CreateNamed<qel::Tremolo>)

namespace qel
{

namespace
{
constexpr float tremoloFreqMax = 20.0f;

Tremolo::Ids RegisterTremoloParameters()
{
    auto& registry = ParameterRegistry::GetInstance();
    Tremolo::Ids ids{};
    ParameterDescription<float> depth("Depth", 0.0f, 1.0f, ParameterUnit::PercentNormalized, 0, nullptr,
                                      ParameterAccess::ReadWrite, ParameterScope::State, 1.0f);
    depth.SetModulationType(std::make_shared<MultiplicativeParameterModulation>());
    ids.depth = registry.RegisterFloat(depth);
    ParameterDescription<float> freq("Freq", 0.0f, tremoloFreqMax, ParameterUnit::SyncHertz, 0, nullptr,
                                     ParameterAccess::ReadWrite, ParameterScope::State, 5.0f);
    ids.freq = registry.RegisterFloat(freq);
    return ids;
}

// Binding the reference calls GetIds during static initialisation, so registration does not wait
// for the first instance.
[[maybe_unused]] const Tremolo::Ids& tremoloIdsRegisteredAtStart = Tremolo::GetIds();
} // namespace

TremoloState::TremoloState(ProcessingElement& owner) noexcept : ProcessingElementState(owner)
{
    lfo.SetFrequency(freq.Load());
}

void TremoloState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    ProcessingElementState::Prepare(blockSize, sampleRate);
    // ProcessAudio sets the increment anew in every block, so only the rate is needed here.
    lfo.SetSampleRate(sampleRate);
}

const Tremolo::Ids& Tremolo::GetIds()
{
    // The function-local static registers once, on the first call, even when several threads
    // arrive together.
    static const Ids ids = RegisterTremoloParameters();
    return ids;
}

Tremolo::Tremolo(const String& instanceName) : BasicProcessingElement("Tremolo", instanceName)
{
    SetStates(std::make_unique<TremoloState>(*this), std::make_unique<TremoloState>(*this));
    const Ids& ids = GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    using S = TremoloState;
    ParameterInfoList<float> floats;
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.freq), *this, &Tremolo::Set<&S::freq>,
                                       &Tremolo::Get<&S::freq>));
    floats.push_back(MakeParameterInfo(*registry.FindFloat(ids.depth), *this, &Tremolo::Set<&S::depth>,
                                       &Tremolo::Get<&S::depth>));
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(GetSyncToHostParameterId()), *this, &Tremolo::SetSyncToHost,
                                      &Tremolo::GetSyncToHost));
    AddParameters("Tremolo", std::move(floats), std::move(bools), {});
}

void Tremolo::SetSyncToHost(bool value)
{
    const auto& source = *static_cast<const TremoloState*>(GetTemplateState());
    // The limits repeat the registered range of Freq, so a rate converted back from beats stays
    // inside it.
    sync.Set(*this, value, GetIds().freq, source.freq.Load(), 0.0f, tremoloFreqMax);
}

std::uint32_t Tremolo::MapParameterId(std::uint32_t parameterId) const
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    const Ids& ids = GetIds();
    // The order is what the generic ids mean: base + 0 is Freq and base + 1 is Depth, the reverse
    // of the order in Ids.
    const std::uint32_t generic[] = {ids.freq, ids.depth};
    if (parameterId >= base && parameterId - base < 2)
        return generic[parameterId - base];
    return BasicProcessingElement::MapParameterId(parameterId);
}

bool Tremolo::ReadProperties(const tinyxml2::XMLElement& xml, int version)
{
    BasicProcessingElement::ReadProperties(xml, version);
    const Ids& ids = GetIds();
    if (version == ElementLoadContext::legacyLayout)
        for (const auto& [name, id] : {std::pair{"TremoloSpeed", ids.freq}, std::pair{"TremoloDepth", ids.depth}})
        {
            float value = 0.0f;
            // An absent or unreadable attribute leaves the parameter at its present value.
            if (xml.QueryFloatAttribute(name, &value) == tinyxml2::XML_SUCCESS)
                SetFloatParameter(id, value);
        }
    return true;
}

void Tremolo::ProcessAudio(RenderContext& context, ProcessingElementState& base, std::uint32_t numFrames,
                           float* const* channels, std::uint8_t* inputSilent) noexcept
{
    auto& state = static_cast<TremoloState&>(base);
    const float tempo = context.GetMusicalContext().tempo;
    sync.NoteTempo(tempo);
    const float rate = BlockRate(state.freq.Load(), sync.IsOn(), tempo);
    LFOHelper& lfo = state.lfo;
    lfo.SetPhaseIncrement(SaturatedPhaseIncrement(rate, lfo.GetSampleRate()));
    if (inputSilent != nullptr && *inputSilent != 0)
    {
        // Scaling silence changes nothing, so the channels are left alone; the phase still moves
        // on, and sound that returns meets the LFO where it would have been.
        lfo.Advance(numFrames);
        return;
    }
    BlockArena& scratch = context.GetBlockArena();
    const ScopedArenaPosition keep(scratch);
    float* gain = scratch.AllocateArray<float>(numFrames);
    if (gain == nullptr)
    {
        // With no scratch room the block passes at unchanged gain, the phase still in step.
        lfo.Advance(numFrames);
        return;
    }
    const float depth = state.depth.Load();
    for (std::uint32_t k = 0; k < numFrames; ++k)
    {
        // With Depth 0.6 an LFO value of 1 gives a gain of 0.4, 0 gives 0.7 and -1 gives 1.
        gain[k] = std::fma(-depth, std::fma(0.5f, lfo.GetValue(), 0.5f), 1.0f);
        lfo.Advance(1);
    }
    for (std::uint32_t c = 0; c < GetChannelCount(); ++c)
        VecMul(numFrames, gain, channels[c]);
}

} // namespace qel
