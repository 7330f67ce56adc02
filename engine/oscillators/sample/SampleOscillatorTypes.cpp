#include "engine/oscillators/sample/SampleOscillatorTypes.h"

#include "engine/oscillators/sample/Loop.h"
#include "engine/oscillators/sample/WavetableCollection.h"
#include "engine/parameters/ElementTypeRegistration.h"

QEL_DECLARE_ELEMENT(SamplePlayer)
QEL_DECLARE_ELEMENT(PluckOscillator)

void qel::RegisterSampleOscillatorTypes(ElementFactory& factory)
{
    ElementTypeRegistration::RegisterAll(factory, { &element_types::SamplePlayer });
    ElementTypeRegistration::RegisterAll(factory, { &element_types::PluckOscillator });
    // Samples read their tempo and meter from stored loop data from now on.
    LooperScooper::Loop::InstallLoopDataParser();
    InstallWavetableCollection();
}
