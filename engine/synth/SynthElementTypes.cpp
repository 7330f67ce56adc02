#include "engine/synth/SynthElementTypes.h"

#include "engine/parameters/ElementTypeRegistration.h"

void qel::RegisterSynthElementTypes(ElementFactory& factory)
{
    ElementTypeRegistration::RegisterAll(factory, {});
}
