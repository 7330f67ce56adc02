#pragma once

#include <cstddef>

#include <lua.hpp>

#include "script/BoundedStringLibrary.h"

namespace qel
{

/** Opens the "bit" library: operations on 64-bit integers whose results keep their low 53 bits
    (what a Lua number holds exactly). */
int OpenBitLibrary(lua_State* L);

/** Compiles Lua source text; refuses precompiled chunks ("binary chunks are not allowed").
    Returns lua_load's status with the function or the message on top. */
int LoadTextChunk(lua_State* L, const char* text, std::size_t length, const char* chunkName);

/** Replaces loadstring and load with forms that refuse precompiled chunks and count the bytes
    they compile through charge (none when null), four instructions a byte and 256 a call: the
    parser runs no instruction of its own. */
void InstallSafeLoaders(lua_State* L, InstructionCharge charge = nullptr);

} // namespace qel
