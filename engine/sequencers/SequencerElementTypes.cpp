#include "engine/sequencers/SequencerElementTypes.h"

#include "engine/parameters/ElementTypeRegistration.h"

QEL_DECLARE_ELEMENT(SequencerTrack)

void qel::RegisterSequencerElementTypes(ElementFactory& factory)
{
    ElementTypeRegistration::RegisterAll(factory, {&element_types::SequencerTrack});
}
