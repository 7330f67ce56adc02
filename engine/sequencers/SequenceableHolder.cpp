/*
 * Registers a holder only when a runtime cast shows the element is also a SequenceableRegistry.
 */
#include "engine/sequencers/SequenceableHolder.h"

#include "engine/element/Element.h"

namespace qel
{

void SequenceableHolder::RegisterWith(SequenceableHolder& holder, Element& element)
{
    if (auto* registry = dynamic_cast<SequenceableRegistry*>(&element))
        registry->RegisterHolder(holder);
}

} // namespace qel
