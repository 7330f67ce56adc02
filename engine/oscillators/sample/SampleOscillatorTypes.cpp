#include "engine/oscillators/sample/SampleOscillatorTypes.h"

#include "engine/parameters/ElementTypeRegistration.h"

void qel::RegisterSampleOscillatorTypes(ElementFactory& factory)
{
    ElementTypeRegistration::RegisterAll(factory, {});
}
