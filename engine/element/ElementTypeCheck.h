#pragma once

#include "engine/parameters/ElementTypeTable.h"

#include <ostream>
#include <span>

namespace qel
{

class ElementFactory;

/** A program's check of the element types it builds: every type of the table must be created by
    the factory and report its own type name, and every old name must create an element of its
    current type, so a type that drops out of a program's registration is noticed. Writes one
    line per fault and then "N of M element types" (N created of the table's M) to report. True
    when nothing failed. Message thread, may allocate. */
bool CheckElementTypes(const ElementFactory& factory, std::span<const ElementTypeTable::Type> types,
                       std::span<const ElementTypeTable::Alias> aliases, std::ostream& report);

/** The same over the whole built-in table. */
bool CheckElementTypes(const ElementFactory& factory, std::ostream& report);

} // namespace qel
