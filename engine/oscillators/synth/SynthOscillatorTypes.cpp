/*
 * Registers the eight synth oscillator element types with a factory in a single call.
 */
#include "engine/oscillators/synth/SynthOscillatorTypes.h"

#include "engine/parameters/ElementTypeRegistration.h"

// A new type needs a line here and its address in the list below; declared here alone, it is not
// passed to the factory.
QEL_DECLARE_ELEMENT(MinBlepGenerator)
QEL_DECLARE_ELEMENT(MinBlepGeneratorStack)
QEL_DECLARE_ELEMENT(NoiseOscillator)
QEL_DECLARE_ELEMENT(Organ)
QEL_DECLARE_ELEMENT(DrumOscillator)
QEL_DECLARE_ELEMENT(WaveTableOscillator)
QEL_DECLARE_ELEMENT(FmOscillator)
QEL_DECLARE_ELEMENT(Additive)

void qel::RegisterSynthOscillatorTypes(ElementFactory& factory)
{
    ElementTypeRegistration::RegisterAll(factory, {
        &element_types::MinBlepGenerator,
        &element_types::MinBlepGeneratorStack,
        &element_types::NoiseOscillator,
        &element_types::Organ,
        &element_types::DrumOscillator,
        &element_types::WaveTableOscillator,
        &element_types::FmOscillator,
        &element_types::Additive,
    });
}
