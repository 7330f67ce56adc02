#include "engine/modulation/ModulationElementTypes.h"

#include "engine/parameters/ElementTypeRegistration.h"

void qel::RegisterModulationElementTypes(ElementFactory& factory)
{
    ElementTypeRegistration::RegisterAll(factory, {});
}
