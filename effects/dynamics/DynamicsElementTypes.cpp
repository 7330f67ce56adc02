#include "effects/dynamics/DynamicsElementTypes.h"

#include "engine/parameters/ElementTypeRegistration.h"

QEL_DECLARE_ELEMENT(Gain)
QEL_DECLARE_ELEMENT(CompExp)

void qel::RegisterDynamicsElementTypes(ElementFactory& factory)
{
    ElementTypeRegistration::RegisterAll(factory, { &element_types::Gain, &element_types::CompExp });
}
