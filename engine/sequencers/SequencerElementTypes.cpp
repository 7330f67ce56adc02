/*
 * Declares three element types and passes their addresses to the factory in one list; a further
 * type needs both a declaration and an entry.
 */
#include "engine/sequencers/SequencerElementTypes.h"

#include "engine/parameters/ElementTypeRegistration.h"

QEL_DECLARE_ELEMENT(SequencerTrack)
QEL_DECLARE_ELEMENT(StepSequencer)
QEL_DECLARE_ELEMENT(SequenceableManager)

void qel::RegisterSequencerElementTypes(ElementFactory& factory)
{
    ElementTypeRegistration::RegisterAll(factory, {&element_types::SequencerTrack, &element_types::StepSequencer,
                                                   &element_types::SequenceableManager});
}
