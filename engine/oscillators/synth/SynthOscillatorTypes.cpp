#include "engine/oscillators/synth/SynthOscillatorTypes.h"

#include "engine/parameters/ElementTypeRegistration.h"

QEL_DECLARE_ELEMENT(MinBlepGenerator)

void qel::RegisterSynthOscillatorTypes(ElementFactory& factory)
{
    ElementTypeRegistration::RegisterAll(factory, { &element_types::MinBlepGenerator });
}
