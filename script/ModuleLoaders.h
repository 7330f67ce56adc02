#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <lua.hpp>

namespace qel
{

/** Process-wide registry of Lua modules held as text (the built-in script framework). The texts
    are not copied: they must live as long as the process. Registration happens on the first
    script set-up, before any searcher runs; lookups take no lock. False when the name exists. */
bool RegisterMemoryModule(const char* name, const char* text, std::size_t length);

/** Extra search entries placed in front of every script search path; empty unless set. */
std::vector<std::string>& LuaSearchPaths();

/** Registry field holding the module search path the host set (LuaManager::SetPackagePaths). */
inline constexpr const char* kModulePathKey = "__qelModulePath";

/** Installs the module searchers of a script state, replacing Lua's own:
    1. LuaMemoryLoader.loader: the registered texts, looked up by the literal name, first, so a
       file can never replace a built-in module;
    2. package.preload, except for "qel." names;
    3. ResourceLoader.loader: files along the host's search path (kModulePathKey; package.path
       is ignored, so a script cannot point it elsewhere) through the engine's file system, never
       for "qel." names and never while the script runs inside an audio block (a require there
       would read files on the audio thread).
    Lua's native-file and C-library searchers are not installed. */
void InstallModuleLoaders(lua_State* L);

} // namespace qel
