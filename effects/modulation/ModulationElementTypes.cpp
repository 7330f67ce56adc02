/*
 * Passes the type objects of twenty modulation effects to the element factory in a single call.
 * The effects are reached only through the addresses of objects in element_types, so no effect
 * header is needed here. An effect's own source file names the same type in QEL_REGISTER_ELEMENT,
 * as the Phaser and OneWayRotarySpeaker sources do.
 */
#include "effects/modulation/ModulationElementTypes.h"

#include "engine/parameters/ElementTypeRegistration.h"

// Each name declared here appears again in the list below, in the same order. A new effect needs
// both entries: without the declaration the list does not compile, and without the list entry this
// call does not hand it to the factory.
QEL_DECLARE_ELEMENT(AnalogChorus)
QEL_DECLARE_ELEMENT(AnalogFlanger)
QEL_DECLARE_ELEMENT(Chorus)
QEL_DECLARE_ELEMENT(Flanger)
QEL_DECLARE_ELEMENT(Ensemble)
QEL_DECLARE_ELEMENT(Autopan)
QEL_DECLARE_ELEMENT(AutoWah)
QEL_DECLARE_ELEMENT(CrossPhaser)
QEL_DECLARE_ELEMENT(Tremolo)
QEL_DECLARE_ELEMENT(RingModulator)
QEL_DECLARE_ELEMENT(Widener)
QEL_DECLARE_ELEMENT(Phaser)
QEL_DECLARE_ELEMENT(Phasor)
QEL_DECLARE_ELEMENT(FreqShifter)
QEL_DECLARE_ELEMENT(Robotizer)
QEL_DECLARE_ELEMENT(WhiteChorus)
QEL_DECLARE_ELEMENT(TwoWayRotarySpeaker)
QEL_DECLARE_ELEMENT(OneWayRotarySpeaker)
QEL_DECLARE_ELEMENT(Rotary)
QEL_DECLARE_ELEMENT(Rotary2)

void qel::RegisterModulationEffectTypes(ElementFactory& factory)
{
    // Taking an address makes the object a link-time dependency of this function. Phaser and
    // Phasor are two separate entries, one letter apart.
    ElementTypeRegistration::RegisterAll(factory, {&element_types::AnalogChorus, &element_types::AnalogFlanger,
                                                   &element_types::Chorus, &element_types::Flanger,
                                                   &element_types::Ensemble, &element_types::Autopan,
                                                   &element_types::AutoWah, &element_types::CrossPhaser,
                                                   &element_types::Tremolo,
                                                   &element_types::RingModulator,
                                                   &element_types::Widener,
                                                   &element_types::Phaser,
                                                   &element_types::Phasor,
                                                   &element_types::FreqShifter,
                                                   &element_types::Robotizer,

                                                   &element_types::WhiteChorus,
                                                   &element_types::TwoWayRotarySpeaker,
                                                   &element_types::OneWayRotarySpeaker,
                                                   &element_types::Rotary,
                                                   &element_types::Rotary2});
}
