#include "engine/events/EventElementTypes.h"

#include "engine/parameters/ElementTypeRegistration.h"

QEL_DECLARE_ELEMENT(Arpeggiator)
QEL_DECLARE_ELEMENT(MicroTuner)
QEL_DECLARE_ELEMENT(Dimension)
QEL_DECLARE_ELEMENT(MidiPlayer)
QEL_DECLARE_ELEMENT(Groove)

void qel::RegisterEventElementTypes(ElementFactory& factory)
{
    ElementTypeRegistration::RegisterAll(factory, {&element_types::Arpeggiator, &element_types::MicroTuner, &element_types::Dimension,
                                                   &element_types::MidiPlayer, &element_types::Groove});
}
