#pragma once

#include <lua.hpp>

namespace qel::ScriptUI
{

/** A Lua value kept alive in the registry of its state: a widget's callbacks ("changed",
    "pathSelected"...). Assigning releases the previous value.

    Thread safety: the script thread (the thread running the state) only. */
class LuaReference
{
public:
    static constexpr int kNone = -2;

    LuaReference() = default;
    ~LuaReference() { Release(); }
    LuaReference(const LuaReference&) = delete;
    LuaReference& operator=(const LuaReference&) = delete;

    /** Keeps the value at the stack index (nil releases). */
    void Assign(lua_State* L, int index)
    {
        Release();
        if (lua_isnil(L, index))
            return;
        lua_pushvalue(L, index);
        reference = luaL_ref(L, LUA_REGISTRYINDEX);
        state = L;
    }

    void Release() noexcept
    {
        if (state != nullptr && reference != kNone)
            luaL_unref(state, LUA_REGISTRYINDEX, reference);
        state = nullptr;
        reference = kNone;
    }

    /** Pushes the value, or nil when none is held. */
    void Push(lua_State* L) const
    {
        if (state == nullptr || reference == kNone)
            lua_pushnil(L);
        else
            lua_rawgeti(L, LUA_REGISTRYINDEX, reference);
    }

    [[nodiscard]] bool IsSet() const noexcept { return state != nullptr && reference != kNone; }
    [[nodiscard]] lua_State* GetState() const noexcept { return state; }

    /** True when the value is a function. */
    [[nodiscard]] bool IsFunction() const
    {
        if (! IsSet())
            return false;
        Push(state);
        const bool function = lua_type(state, -1) == LUA_TFUNCTION;
        lua_pop(state, 1);
        return function;
    }

private:
    lua_State* state = nullptr;
    int reference = kNone;
};

} // namespace qel::ScriptUI
