#pragma once

#include <cstddef>

#include <lua.hpp>

namespace qel
{

/** Opens the "bit" library: operations on 64-bit integers whose results keep their low 53 bits
    (what a Lua number holds exactly). */
int OpenBitLibrary(lua_State* L);

/** Compiles Lua source text; refuses precompiled chunks ("binary chunks are not allowed").
    Returns lua_load's status with the function or the message on top. */
int LoadTextChunk(lua_State* L, const char* text, std::size_t length, const char* chunkName);

/** Replaces loadstring and load with forms that refuse precompiled chunks. */
void InstallSafeLoaders(lua_State* L);

} // namespace qel
