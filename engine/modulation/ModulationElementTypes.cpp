#include "engine/modulation/ModulationElementTypes.h"

#include "engine/parameters/ElementTypeRegistration.h"

QEL_DECLARE_ELEMENT(DAHDSR)
QEL_DECLARE_ELEMENT(AHD)
QEL_DECLARE_ELEMENT(MultiEnvelope)

void qel::RegisterModulationElementTypes(ElementFactory& factory)
{
    ElementTypeRegistration::RegisterAll(factory, { &element_types::DAHDSR, &element_types::AHD, &element_types::MultiEnvelope });
}
