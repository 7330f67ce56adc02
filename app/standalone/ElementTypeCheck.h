#pragma once

namespace qel
{

/** The program's own check of its element types, run with "--check-element-types": every type of
    the built-in table and every old name must be creatable in this program (static registration
    that the linker could drop, or a type taken out of a library's list, shows here). Prints the
    count of created types out of the table's and returns the process exit code (0 when nothing
    failed). */
int CheckElementTypes();

} // namespace qel
