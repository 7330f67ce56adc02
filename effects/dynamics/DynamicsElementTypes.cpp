#include "effects/dynamics/DynamicsElementTypes.h"

#include "engine/parameters/ElementTypeRegistration.h"

QEL_DECLARE_ELEMENT(Gain)
QEL_DECLARE_ELEMENT(GainMatrix)
QEL_DECLARE_ELEMENT(EffectRack)
QEL_DECLARE_ELEMENT(PhaseMeter)
QEL_DECLARE_ELEMENT(SpectrumAnalyzer)
QEL_DECLARE_ELEMENT(Tuner)

void qel::RegisterDynamicsElementTypes(ElementFactory& factory)
{
    ElementTypeRegistration::RegisterAll(factory, { &element_types::Gain });
    ElementTypeRegistration::RegisterAll(factory, { &element_types::GainMatrix });
    ElementTypeRegistration::RegisterAll(factory, { &element_types::EffectRack });
    ElementTypeRegistration::RegisterAll(factory, { &element_types::PhaseMeter, &element_types::SpectrumAnalyzer,
                                                    &element_types::Tuner });
}
