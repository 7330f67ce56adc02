#pragma once

// The synth tree's and the oscillators' side of the element script API (ElementScriptClasses.h).
//
// The script host links only the element model, so this header is not part of its library: a
// program that links the synth tree, the oscillators and the script host includes it once and
// calls InstallSynthScriptElementHooks at start-up, beside its element-type registration.

#include <typeinfo>

#include "engine/oscillators/sample/SampleBasedOscillator.h"
#include "engine/oscillators/sample/SamplePlayer.h"
#include "engine/oscillators/synth/Oscillator.h"
#include "engine/synth/AuxEffect.h"
#include "engine/synth/BasicSynthElement.h"
#include "engine/synth/BusRouter.h"
#include "engine/synth/HasAuxEffectsInterface.h"
#include "engine/synth/HasInsertEffectsInterface.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Part.h"
#include "engine/synth/PartsGroup.h"
#include "engine/synth/Program.h"
#include "engine/synth/Synth.h"
#include "engine/synth/VoiceSource.h"
#include "script/ElementScriptClasses.h"

namespace qel
{

namespace synthscripthooks
{
template <typename T>
bool Is(const Element& element) noexcept
{
    return dynamic_cast<const T*>(&element) != nullptr;
}

inline ScriptClass ExactClass(const Element& element)
{
    const std::type_info& type = typeid(element);
    const std::pair<const std::type_info*, ScriptClass> classes[] = {
        { &typeid(Synth), ScriptClass::Synth },
        { &typeid(PartsGroup), ScriptClass::PartsGroup },
        { &typeid(Part), ScriptClass::Part },
        { &typeid(Program), ScriptClass::Program },
        { &typeid(Layer), ScriptClass::Layer },
        { &typeid(Keygroup), ScriptClass::Keygroup },
        { &typeid(VoiceSource), ScriptClass::VoiceSource },
        { &typeid(BasicSynthElement), ScriptClass::BasicSynthElement },
        { &typeid(BusRouter), ScriptClass::BusRouter },
        { &typeid(SamplePlayer), ScriptClass::SamplePlayer },
        { &typeid(SampleBasedOscillator), ScriptClass::SampleBasedOscillator },
        { &typeid(Oscillator), ScriptClass::Oscillator },
    };
    for (const auto& [candidate, kind] : classes)
        if (type == *candidate)
            return kind;
    return ScriptClass::Element;
}

inline bool IsKindOf(const Element& element, ScriptClass kind)
{
    switch (kind)
    {
    case ScriptClass::BasicSynthElement: return Is<BasicSynthElement>(element);
    case ScriptClass::Synth: return Is<Synth>(element);
    case ScriptClass::PartsGroup: return Is<PartsGroup>(element);
    case ScriptClass::Part: return Is<Part>(element);
    case ScriptClass::Program: return Is<Program>(element);
    case ScriptClass::Layer: return Is<Layer>(element);
    case ScriptClass::VoiceSource: return Is<VoiceSource>(element);
    case ScriptClass::Keygroup: return Is<Keygroup>(element);
    case ScriptClass::BusRouter: return Is<BusRouter>(element);
    case ScriptClass::Oscillator: return Is<Oscillator>(element);
    case ScriptClass::SampleBasedOscillator: return Is<SampleBasedOscillator>(element);
    case ScriptClass::SamplePlayer: return Is<SamplePlayer>(element);
    default: return false;
    }
}

inline Element* Link(const Element& element, ScriptLink which)
{
    switch (which)
    {
    case ScriptLink::Part:
        if (const auto* program = dynamic_cast<const Program*>(&element))
            return program->GetPart();
        return nullptr;
    case ScriptLink::Program:
        if (const auto* layer = dynamic_cast<const Layer*>(&element))
            return layer->GetProgram();
        if (const auto* part = dynamic_cast<const Part*>(&element))
            return part->GetProgram();
        return nullptr;
    case ScriptLink::Layer:
        if (const auto* keygroup = dynamic_cast<const Keygroup*>(&element))
            return keygroup->GetLayer();
        return nullptr;
    case ScriptLink::Keygroup:
        if (const auto* oscillator = dynamic_cast<const Oscillator*>(&element))
            return oscillator->GetKeygroup();
        return nullptr;
    }
    return nullptr;
}

inline bool DisplayName(const Element& element, String& name)
{
    if (const auto* synthElement = dynamic_cast<const BasicSynthElement*>(&element))
        name = synthElement->GetDisplayName();
    else if (const auto* oscillator = dynamic_cast<const Oscillator*>(&element))
        name = oscillator->GetDisplayName();
    else
        return false;
    return true;
}

/** A parts group's parts, or a synth's children (its parts and part groups). The target is the
    element itself; count and at look at its class again. */
inline ScriptChildList PartsList()
{
    return {
        [](Element& element) -> void* { return Is<PartsGroup>(element) || Is<Synth>(element) ? &element : nullptr; },
        [](const void* target) -> std::size_t {
            const auto* element = static_cast<const Element*>(target);
            if (const auto* group = dynamic_cast<const PartsGroup*>(element))
                return group->GetParts().size();
            return dynamic_cast<const Synth*>(element)->GetChildren().size();
        },
        [](const void* target, std::size_t index) -> Element* {
            const auto* element = static_cast<const Element*>(target);
            if (const auto* group = dynamic_cast<const PartsGroup*>(element))
                return group->GetParts()[index];
            return dynamic_cast<const Synth*>(element)->GetChildren()[index];
        },
    };
}
} // namespace synthscripthooks

/** Installs the synth tree's and the oscillators' hooks. Start-up, before the first script. */
inline void InstallSynthScriptElementHooks()
{
    namespace h = synthscripthooks;
    const BasicSynthElement::ParameterIds& synthIds = BasicSynthElement::GetParameterIds();
    const Oscillator::ParameterIds& oscillatorIds = Oscillator::ParameterIds::Get();
    static const ScriptConstant keygroupConstants[] = {
        { "Pan", synthIds.pan },
        { "Gain", synthIds.gain },
        { "Mute", synthIds.mute },
        { "MidiMute", synthIds.midiMute },
        { "Solo", synthIds.solo },
        { "TransposeOctaves", synthIds.transposeOctaves },
        { "TransposeSemiTones", synthIds.transposeSemiTones },
        { "ExclusiveGroup", synthIds.exclusiveGroup },
        { nullptr, 0 },
    };
    static const ScriptConstant oscillatorConstants[] = {
        { "Pitch", oscillatorIds.pitch },
        { "NoteTracking", oscillatorIds.noteTracking },
        { "BaseNote", oscillatorIds.baseNote },
        { "Gain", oscillatorIds.gain },
        { "CoarseTune", oscillatorIds.coarseTune },
        { "FineTune", oscillatorIds.fineTune },
        { nullptr, 0 },
    };
    static const ScriptConstant samplePlayerConstants[] = {
        { "SampleStart", SamplePlayer::ParameterIds::Get().sampleStart },
        { "SampleStartMillisecond", SampleBasedOscillator::ParameterIds::Get().sampleStartMillisecond },
        { nullptr, 0 },
    };

    ScriptElementHooks hooks;
    hooks.exactClass = &h::ExactClass;
    hooks.isKindOf = &h::IsKindOf;
    hooks.inserts = MakeScriptChildList<HasInsertEffectsInterface, &HasInsertEffectsInterface::GetInserts>();
    hooks.auxs = MakeScriptChildList<HasAuxEffectsInterface, &HasAuxEffectsInterface::GetAuxes>();
    hooks.synthChildren = MakeScriptChildList<BasicSynthElement, &BasicSynthElement::GetSynthChildren>();
    hooks.sends = MakeScriptChildList<BasicSynthElement, &BasicSynthElement::GetBusRouters>();
    hooks.layers = MakeScriptChildList<Program, &Program::GetLayers>();
    hooks.keygroups = MakeScriptChildList<Layer, &Layer::GetKeygroups>();
    hooks.oscillators = MakeScriptChildList<Keygroup, &Keygroup::GetOscillators>();
    hooks.parts = h::PartsList();
    hooks.link = &h::Link;
    hooks.displayName = &h::DisplayName;
    hooks.keygroupConstants = keygroupConstants;
    hooks.oscillatorConstants = oscillatorConstants;
    hooks.samplePlayerConstants = samplePlayerConstants;
    SetScriptElementHooks(hooks);
}

} // namespace qel
