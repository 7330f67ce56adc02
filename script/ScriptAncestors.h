#pragma once

#include "engine/element/Element.h"

namespace qel
{

/** The nearest ancestor of type T (Program, Engine, ...) of an element, or null. Under the tree
    lock when the tree may change meanwhile. */
template <typename T>
T* FindNearestAncestor(const Element& element)
{
    for (Element* e = element.GetParent(); e != nullptr; e = e->GetParent())
        if (auto* found = dynamic_cast<T*>(e))
            return found;
    return nullptr;
}

} // namespace qel
