#pragma once

#include <lua.hpp>

#include "script/BoundedStringLibrary.h"

namespace qel
{

/** Replaces the functions of the state's table library with forms that count their work through
    charge: sort four instructions a comparison, insert and remove three for each element they
    move (charged before they move them), concat four an element, one for each 16 bytes it copies
    and a number's conversion as tostring's, maxn four an entry, foreach and foreachi two an
    element besides what their function runs. Results and messages are those of Lua 5.1.
    Loading thread; allocates. */
void InstallBoundedTableFunctions(lua_State* L, InstructionCharge charge);

} // namespace qel
