#pragma once

#include <ostream>
#include <span>

namespace qel
{

class ElementFactory;

/** A program's check of the element types it builds. Every type of the table that has a creator
    in the factory is created once and must report its own type name; every name of mustBuild (a
    type or an old name) must be creatable and give an element of its current type name, so a type
    that drops out of a program's registration is noticed. Writes one line per fault and then
    "N of 148 element types built" to report. True when nothing failed. Message thread, may
    allocate. */
bool CheckElementTypes(const ElementFactory& factory, std::span<const char* const> mustBuild, std::ostream& report);

} // namespace qel
