#pragma once

#include <map>
#include <memory>
#include <vector>

#include "engine/element/ElementProperty.h"
#include "engine/element/Error.h"
#include "foundation/String.h"

namespace qel
{

class Element;

/** The parts of an element that most elements never need, created on first use
    (Element::GetExtras) and owned by the element.

    Thread safety: message thread (or the loading thread of a tree not yet attached), under the
    tree lock once the element is in the engine's tree.
*/
struct ElementExtras
{
    /** Alias name -> the path or pattern it stands for; a target may itself be an alias. */
    std::map<String, String> aliases;

    /** The element's mapper children in insertion order; not owned (each is also a child). */
    std::vector<Element*> mappers;

    /** Errors waiting for a parent (or, at the engine root, for a listener), oldest first. A
        vector: a deque takes a 512-byte block as it is made, and every keygroup has extras for
        its alias while errors are rare. */
    std::vector<std::unique_ptr<Error>> storedErrors;

    /** Key -> property, in key order. */
    std::map<String, ElementProperty> properties;
};

} // namespace qel
