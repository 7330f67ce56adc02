/*
 * Hands the factory an explicit list of the nine synth element types when
 * RegisterSynthElementTypes is called. A new type needs both a declaration and an entry in that
 * list.
 */
#include "engine/synth/SynthElementTypes.h"

#include "engine/parameters/ElementTypeRegistration.h"

QEL_DECLARE_ELEMENT(Synth)
QEL_DECLARE_ELEMENT(PartsGroup)
QEL_DECLARE_ELEMENT(Part)
QEL_DECLARE_ELEMENT(Program)
QEL_DECLARE_ELEMENT(Layer)
QEL_DECLARE_ELEMENT(Keygroup)
QEL_DECLARE_ELEMENT(AuxEffect)
QEL_DECLARE_ELEMENT(BusRouter)
QEL_DECLARE_ELEMENT(SamplingUnit)

void qel::RegisterSynthElementTypes(ElementFactory& factory)
{
    ElementTypeRegistration::RegisterAll(factory, { &element_types::Synth, &element_types::PartsGroup, &element_types::Part, &element_types::Program, &element_types::Layer, &element_types::Keygroup, &element_types::AuxEffect, &element_types::BusRouter, &element_types::SamplingUnit });
}
