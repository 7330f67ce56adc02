#include "engine/oscillators/synth/SynthOscillatorTypes.h"

#include "engine/parameters/ElementTypeRegistration.h"

void qel::RegisterSynthOscillatorTypes(ElementFactory& factory)
{
    ElementTypeRegistration::RegisterAll(factory, {});
}
