#pragma once

#include <cstdint>

#include <lua.hpp>

namespace qel
{

/** Counts work a C function does against the running call's instruction budget; raises the
    budget error (does not return) when the budget is used up. */
using InstructionCharge = void (*)(lua_State* L, std::uint64_t instructions);

/** Replaces string.rep, find, match, gmatch and gsub in the state's string table (which is also
    the strings' method table) with forms that count their work through charge (gfind, Lua 5.1's
    old name of gmatch, becomes the new gmatch): the pattern
    matcher counts one instruction a matching step, rep one for each 16 bytes and repetitions it
    makes. The matcher also refuses patterns nested deeper than 200 ("pattern too complex") and
    results over 2^31 bytes ("resulting string too large"). Loading thread; allocates. */
void InstallBoundedStringFunctions(lua_State* L, InstructionCharge charge);

} // namespace qel
