#include "engine/oscillators/synth/SynthOscillatorTypes.h"

#include "engine/parameters/ElementTypeRegistration.h"

QEL_DECLARE_ELEMENT(MinBlepGenerator)
QEL_DECLARE_ELEMENT(DrumOscillator)

void qel::RegisterSynthOscillatorTypes(ElementFactory& factory)
{
    ElementTypeRegistration::RegisterAll(factory, { &element_types::MinBlepGenerator });
    ElementTypeRegistration::RegisterAll(factory, { &element_types::DrumOscillator });
}
