// The bounded string functions of script states: a subject and a pattern (split at the first NUL)
// go through find, match, gmatch, gsub or rep, picked by the first byte. Every call must end with
// its result or a Lua error (the budget's among them) and never crash or hang.

#include "script/BoundedStringLibrary.h"

#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace
{
std::uint64_t charged = 0;
constexpr std::uint64_t kBudget = 2'000'000;

void Charge(lua_State* L, std::uint64_t instructions)
{
    charged += instructions;
    if (charged > kBudget)
        luaL_error(L, "budget");
}

lua_State* PatternState()
{
    static lua_State* state = [] {
        lua_State* L = luaL_newstate();
        for (const lua_CFunction open : { luaopen_base, luaopen_string })
        {
            lua_pushcfunction(L, open);
            lua_call(L, 0, 0);
        }
        qel::InstallBoundedStringFunctions(L, &Charge);
        return L;
    }();
    return state;
}

// (subject, pattern) on the stack at 1 and 2; runs one function under pcall.
int Run(lua_State* L)
{
    const int which = static_cast<int>(lua_tointeger(L, lua_upvalueindex(1)));
    lua_getglobal(L, "string");
    static const char* const names[] = { "find", "match", "gmatch", "gsub", "gsub", "rep" };
    lua_getfield(L, -1, names[which % 6]);
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    switch (which % 6)
    {
    case 2: // gmatch: take up to 64 matches
        lua_call(L, 2, 1);
        for (int i = 0; i < 64; ++i)
        {
            lua_pushvalue(L, -1);
            lua_call(L, 0, 1);
            const bool done = lua_isnil(L, -1);
            lua_pop(L, 1);
            if (done)
                break;
        }
        return 0;
    case 3: // gsub with a replacement text that uses the captures
        lua_pushliteral(L, "<%0%1>");
        lua_call(L, 3, 2);
        return 0;
    case 4: // gsub with a function that answers its first capture
        lua_getglobal(L, "tostring");
        lua_call(L, 3, 2);
        return 0;
    case 5: // rep: the pattern's length as the count
        lua_pop(L, 1);
        lua_pushinteger(L, static_cast<lua_Integer>(lua_objlen(L, 2)) * 997);
        lua_call(L, 2, 1);
        return 0;
    default:
        lua_pushinteger(L, (which >> 3) % 5 - 2);
        lua_call(L, 3, LUA_MULTRET);
        return 0;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;
    const std::size_t subjectLength = ::strnlen(text, length);
    const std::size_t patternStart = subjectLength < length ? subjectLength + 1 : length;

    lua_State* L = PatternState();
    charged = 0;
    lua_pushinteger(L, data[0]);
    lua_pushcclosure(L, &Run, 1);
    lua_pushlstring(L, text, subjectLength);
    lua_pushlstring(L, text + patternStart, length - patternStart);
    lua_pcall(L, 2, 0, 0);
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
