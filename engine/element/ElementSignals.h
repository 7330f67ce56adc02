#pragma once

#include "engine/element/ElementProperty.h"
#include "foundation/AsyncSignal.h"
#include "foundation/SignalN.h"
#include "foundation/String.h"

namespace qel
{

class Element;

/** The change signals of one element, created whole when something first asks for them
    (Element::GetSignals) and destroyed with the element. An element nobody listens to has none,
    and its emitters then do nothing.

    Every signal except parameterChangedAsync runs its slots at once on the emitting thread;
    parameterChangedAsync delivers on the message thread a little later (and never for an element
    destroyed meanwhile). Building the block readies that delivery channel.

    Thread safety: built, connected and destroyed on the message thread; see each signal for
    emission.
*/
struct ElementSignals
{
    /** The element's modified bit was set or cleared. */
    SignalN<dummy_mutex, Element*> modified;

    /** The element is being destroyed (emitted once). */
    SignalN<dummy_mutex, Element*> destroyed;

    /** (this element, the child) after insertion. */
    SignalN<dummy_mutex, Element*, Element*> childAdded;

    /** (this element, the child) after removal; the child may be destroyed right after. */
    SignalN<dummy_mutex, Element*, Element*> childRemoved;

    /** (this element, alias name) for a new alias. */
    SignalN<dummy_mutex, Element*, const String&> aliasAdded;

    /** (this element, alias name) for a changed target, and for every alias pointing at it. */
    SignalN<dummy_mutex, Element*, const String&> aliasChanged;

    /** (key, new value); a value without valid bit means the property was removed. */
    SignalN<dummy_mutex, const String&, const ElementProperty&> propertyChanged;

    /** (element, parameter id), delivered on the message thread. */
    AsyncSignal<const Element&, unsigned int> parameterChangedAsync;

    /** (element, parameter id), delivered at once on the calling thread. */
    SignalN<dummy_mutex, const Element&, unsigned int> parameterChanged;
};

} // namespace qel
