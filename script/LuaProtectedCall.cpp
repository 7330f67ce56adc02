// The one way the engine enters a script's Lua state.
//
// Lua raises its errors (a failing metamethod, a memory error of a plain push) with longjmp to the
// innermost protected call; without one it calls the panic function and the process exits. So
// every engine entry runs as one C function under lua_cpcall, and inside it under lua_pcall with a
// message handler that turns any error value into text. C++ exceptions of the entry's body are
// caught inside the body's own frame and raised again as Lua errors: none ever crosses Lua's C
// frames.

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "script/LuaManager.h"
#include "script/ScriptLog.h"

namespace qel
{

namespace luaprotected
{

struct Entry
{
    LuaManager::ProtectedBody body;
    void* data;
    char failure[256];
};

// Message handler of the outer call: the error value as text, whatever it was.
int ErrorText(lua_State* L)
{
    switch (lua_type(L, 1))
    {
        case LUA_TSTRING: lua_settop(L, 1); break;
        case LUA_TNUMBER: lua_pushstring(L, lua_tostring(L, 1)); break;
        default: lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1)); break;
    }
    return 1;
}

int RunBody(lua_State* L)
{
    auto& entry = *static_cast<Entry*>(lua_touserdata(L, 1));
    lua_pop(L, 1);
    bool raised = false;
    bool failed = false;
    try
    {
        entry.body(L, entry.data);
    }
    catch (const lua::Error&)
    {
        raised = true; // its message lies on top
    }
    catch (const std::exception& error)
    {
        failed = true;
        std::snprintf(entry.failure, sizeof(entry.failure), "%s", error.what());
    }
    catch (...)
    {
        failed = true;
        std::snprintf(entry.failure, sizeof(entry.failure), "%s", "unknown exception");
    }
    if (failed)
        lua_pushstring(L, entry.failure);
    if (raised || failed)
        return lua_error(L);
    return 0;
}

int RunEntry(lua_State* L)
{
    void* entry = lua_touserdata(L, 1);
    lua_settop(L, 0);
    lua_pushcfunction(L, &ErrorText);
    lua_pushcfunction(L, &RunBody);
    lua_pushlightuserdata(L, entry);
    if (lua_pcall(L, 1, 0, 1) != 0)
        return lua_error(L);
    return 0;
}

// Reached only by a Lua error outside every protected call, which the engine never makes. The
// state cannot be entered again and returning would exit the process without a word: say what
// happened, then stop here.
int Panic(lua_State* L)
{
    const char* text = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "error object is not a string";
    char line[320];
    std::snprintf(line, sizeof(line), "unprotected error in the script host: %s", text);
    ScriptLog::Append(line);
    std::abort();
}

} // namespace luaprotected

void LuaManager::ProtectedCall(lua_State* L, ProtectedBody body, void* data)
{
    luaprotected::Entry entry { body, data, {} };
    if (lua_cpcall(L, &luaprotected::RunEntry, &entry) != 0)
        throw lua::Error(L);
}

void LuaManager::InstallPanicHandler(lua_State* L) noexcept
{
    lua_atpanic(L, &luaprotected::Panic);
}

} // namespace qel
