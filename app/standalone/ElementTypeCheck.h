#pragma once

namespace qel
{

/** The program's own check of its element types, run with "--check-element-types": every type the
    factory can create in this program is created once and must report its own type name, and
    every type and old name this program must build (the list in ElementTypeCheck.cpp) must be
    creatable. Prints the count of built types out of the table's and returns the process exit
    code (0 when nothing failed). */
int CheckElementTypes();

} // namespace qel
