/*
 * Collects the registration entries of sixteen effects in one list and passes it to RegisterAll
 * together with the caller's factory. The entries are declared by macro, so no effect's own header
 * is needed here. RegisterDynamicsElementTypes has to run before anything asks that factory for
 * one of these types.
 */
#include "effects/dynamics/DynamicsElementTypes.h"

#include "engine/parameters/ElementTypeRegistration.h"

// Each name declared here is taken by address below as a member of element_types, so a new effect
// needs a line here and another in the list.
QEL_DECLARE_ELEMENT(Gain)
QEL_DECLARE_ELEMENT(GainMatrix)
QEL_DECLARE_ELEMENT(EffectRack)
QEL_DECLARE_ELEMENT(FeedbackMachine)
QEL_DECLARE_ELEMENT(PhaseMeter)
QEL_DECLARE_ELEMENT(SpectrumAnalyzer)
QEL_DECLARE_ELEMENT(Tuner)
QEL_DECLARE_ELEMENT(CompExp)
QEL_DECLARE_ELEMENT(Compressor)
QEL_DECLARE_ELEMENT(Gate)
QEL_DECLARE_ELEMENT(BrickwallLimiter)
QEL_DECLARE_ELEMENT(Limiter)
QEL_DECLARE_ELEMENT(Maximizer)
QEL_DECLARE_ELEMENT(ThreeBandComp)
QEL_DECLARE_ELEMENT(ThreeBandLimiter)
QEL_DECLARE_ELEMENT(QELMastering)

void qel::RegisterDynamicsElementTypes(ElementFactory& factory)
{
    // Naming an entry here also gives the linker a reference to the object file that defines it;
    // in a static library, an object file nothing refers to is left out.
    ElementTypeRegistration::RegisterAll(factory, {
                                                      &element_types::Gain,
                                                      &element_types::CompExp,
                                                      &element_types::Compressor,
                                                      &element_types::Gate,
                                                      &element_types::BrickwallLimiter,
                                                      &element_types::Limiter,
                                                      &element_types::Maximizer,
                                                      &element_types::ThreeBandComp,
                                                      &element_types::ThreeBandLimiter,
                                                      &element_types::QELMastering,
                                                      &element_types::GainMatrix,
                                                      &element_types::EffectRack,
                                                      &element_types::FeedbackMachine,
                                                      &element_types::PhaseMeter,
                                                      &element_types::SpectrumAnalyzer,
                                                      &element_types::Tuner,
                                                  });
}
