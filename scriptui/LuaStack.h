#pragma once

// Conversions of the script UI's value types for the Lua binding (script/LuaBinding.h).

#include <array>
#include <vector>
#include <cmath>
#include <cstring>
#include <string>
#include <limits>

#include "foundation/String.h"
#include "script/LuaBinding.h"
#include "scriptui/LuaReference.h"

namespace qel::ScriptUI
{

/** A table of up to four integers ({w, h}, {x, y}, {x, y, w, h}) as Lua reads it. */
struct IntTable
{
    std::array<int, 4> values {};
    int count = 0;
};

/** A list of texts pushed as a new Lua table {t[1], t[2], ...}. */
struct StringTable
{
    std::vector<String> values;
};

/** A stored Lua value pushed as it is (a callback), nil when none. */
struct StoredValue
{
    const LuaReference* reference = nullptr;
};

/** A Lua number as an int the way the binding truncates it (toward zero), saturated. */
[[nodiscard]] inline int ToInt(lua_Number n) noexcept
{
    if (std::isnan(n))
        return 0;
    if (n >= static_cast<lua_Number>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (n <= static_cast<lua_Number>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(n);
}

/** Reads elements 1..count of the table at index as integers; a non-number element throws the
    binding's cast error. The caller has checked that it is a table. */
[[nodiscard]] IntTable ReadIntTable(lua_State* L, int index, int count);

} // namespace qel::ScriptUI

namespace qel::lua
{

template <>
struct Stack<qel::String>
{
    static bool Match(lua_State* L, int i) noexcept { return lua_type(L, i) == LUA_TSTRING; }
    static qel::String Get(lua_State* L, int i)
    {
        std::size_t n = 0;
        const char* s = lua_type(L, i) == LUA_TSTRING ? lua_tolstring(L, i, &n) : nullptr;
        if (s == nullptr)
            throw CastFailed();
        return qel::String(std::string(s, n));
    }
    static void Push(lua_State* L, const qel::String& v) { lua_pushlstring(L, v.CStr(), v.GetLength()); }
    static const char* Name() noexcept { return "string"; }
};

template <>
struct Stack<qel::ScriptUI::IntTable>
{
    static void Push(lua_State* L, const qel::ScriptUI::IntTable& table)
    {
        lua_createtable(L, table.count, 0);
        for (int i = 0; i < table.count; ++i)
        {
            lua_pushnumber(L, table.values[static_cast<std::size_t>(i)]);
            lua_rawseti(L, -2, i + 1);
        }
    }
};

template <>
struct Stack<qel::ScriptUI::StringTable>
{
    static void Push(lua_State* L, const qel::ScriptUI::StringTable& table)
    {
        lua_createtable(L, static_cast<int>(table.values.size()), 0);
        for (std::size_t i = 0; i < table.values.size(); ++i)
        {
            lua_pushlstring(L, table.values[i].CStr(), table.values[i].GetLength());
            lua_rawseti(L, -2, static_cast<int>(i + 1));
        }
    }
};

template <>
struct Stack<qel::ScriptUI::StoredValue>
{
    static void Push(lua_State* L, const qel::ScriptUI::StoredValue& value)
    {
        if (value.reference == nullptr)
            lua_pushnil(L);
        else
            value.reference->Push(L);
    }
};

} // namespace qel::lua
