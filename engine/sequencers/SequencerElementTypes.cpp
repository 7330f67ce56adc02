#include "engine/sequencers/SequencerElementTypes.h"

#include "engine/parameters/ElementTypeRegistration.h"

QEL_DECLARE_ELEMENT(SequencerTrack)
QEL_DECLARE_ELEMENT(StepSequencer)

void qel::RegisterSequencerElementTypes(ElementFactory& factory)
{
    ElementTypeRegistration::RegisterAll(factory, {&element_types::SequencerTrack, &element_types::StepSequencer});
}
