/*
 * Hands the factory the registration entries of both units, which the declarations below make
 * visible here.
 */
#include "engine/units/UnitElementTypes.h"

#include "engine/parameters/ElementTypeRegistration.h"

QEL_DECLARE_ELEMENT(Metronome)
QEL_DECLARE_ELEMENT(SamplePlayback)

void qel::RegisterUnitElementTypes(ElementFactory& factory)
{
    ElementTypeRegistration::RegisterAll(factory, {&element_types::Metronome, &element_types::SamplePlayback});
}
