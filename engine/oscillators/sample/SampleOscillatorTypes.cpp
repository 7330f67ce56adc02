/*
 * Hands the creators of six sample oscillators to the factory, one by one, and then installs the
 * loop data parser and the wavetable collection that go with them.
 */
#include "engine/oscillators/sample/SampleOscillatorTypes.h"

#include "engine/oscillators/sample/Loop.h"
#include "engine/oscillators/sample/WavetableCollection.h"
#include "engine/parameters/ElementTypeRegistration.h"

QEL_DECLARE_ELEMENT(SamplePlayer)
QEL_DECLARE_ELEMENT(PluckOscillator)
QEL_DECLARE_ELEMENT(GranularOscillator)
QEL_DECLARE_ELEMENT(MultiGrainOscillator)
QEL_DECLARE_ELEMENT(RavoDadOscillator)
QEL_DECLARE_ELEMENT(OmegaOscillator)

void qel::RegisterSampleOscillatorTypes(ElementFactory& factory)
{
    // Taking the address of each element_types object ties this source to the one defining it, so
    // a linker that picks objects out of a static library has to bring that source in.
    ElementTypeRegistration::RegisterAll(factory, { &element_types::SamplePlayer });
    ElementTypeRegistration::RegisterAll(factory, { &element_types::PluckOscillator });
    ElementTypeRegistration::RegisterAll(factory, { &element_types::GranularOscillator });
    ElementTypeRegistration::RegisterAll(factory, { &element_types::MultiGrainOscillator });
    ElementTypeRegistration::RegisterAll(factory, { &element_types::RavoDadOscillator });
    ElementTypeRegistration::RegisterAll(factory, { &element_types::OmegaOscillator });
    // Samples read their tempo and meter from stored loop data from now on.
    LooperScooper::Loop::InstallLoopDataParser();
    InstallWavetableCollection();
}
