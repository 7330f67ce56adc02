#include "engine/element/ElementModelTypes.h"

#include "engine/parameters/ElementTypeRegistration.h"

QEL_DECLARE_ELEMENT(Engine)

void qel::RegisterElementModelTypes(ElementFactory& factory)
{
    ElementTypeRegistration::RegisterAll(factory, { &element_types::Engine });
}
