/*
 * Gathers the modulation element types into one list for the factory: a declared object per type,
 * whose definition comes from the type's own source, as MultiEnvelope.cpp does with
 * QEL_REGISTER_ELEMENT.
 */
#include "engine/modulation/ModulationElementTypes.h"

#include "engine/parameters/ElementTypeRegistration.h"

QEL_DECLARE_ELEMENT(DAHDSR)
QEL_DECLARE_ELEMENT(AHD)
QEL_DECLARE_ELEMENT(MultiEnvelope)
QEL_DECLARE_ELEMENT(LFO)
QEL_DECLARE_ELEMENT(ConstantModulation)
QEL_DECLARE_ELEMENT(Drunk)
QEL_DECLARE_ELEMENT(StdRandom)
QEL_DECLARE_ELEMENT(AnalogADSR)
QEL_DECLARE_ELEMENT(AttackDecayEnv)
QEL_DECLARE_ELEMENT(StepEnvelope)
QEL_DECLARE_ELEMENT(ScriptEventModulation)
QEL_DECLARE_ELEMENT(ParametricLFO)
QEL_DECLARE_ELEMENT(MultiLFO)
QEL_DECLARE_ELEMENT(StepSequencerEnvelope)

void qel::RegisterModulationElementTypes(ElementFactory& factory)
{
    // A type needs its declaration above and its address here; a declaration alone registers
    // nothing. Sources made for "@" names, such as MidiEventModulation, are not listed.
    ElementTypeRegistration::RegisterAll(factory, { &element_types::DAHDSR, &element_types::AHD, &element_types::MultiEnvelope, &element_types::LFO,
        &element_types::ConstantModulation, &element_types::Drunk, &element_types::StdRandom,
        &element_types::AnalogADSR, &element_types::AttackDecayEnv, &element_types::StepEnvelope,
        &element_types::ScriptEventModulation, &element_types::ParametricLFO, &element_types::MultiLFO,
        &element_types::StepSequencerEnvelope });
}
