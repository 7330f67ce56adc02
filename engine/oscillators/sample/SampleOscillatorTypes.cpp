#include "engine/oscillators/sample/SampleOscillatorTypes.h"

#include "engine/parameters/ElementTypeRegistration.h"

QEL_DECLARE_ELEMENT(SamplePlayer)

void qel::RegisterSampleOscillatorTypes(ElementFactory& factory)
{
    ElementTypeRegistration::RegisterAll(factory, { &element_types::SamplePlayer });
}
