#include "script/LuaClass.h"

#include <cstring>
#include <utility>

namespace qel::lua
{

namespace luaclass
{
// Registry keys of the two metatables, and the hidden keys of a members table. Light userdata
// keys cannot be made by scripts, so no script member can hide or replace them.
char classMetaKey = 0;
char instanceMetaKey = 0;
char nameKey = 0;  // class members: the class name
char baseKey = 0;  // class members: the base class
char classKey = 0; // instance members: the instance's class

constexpr int kChainLimit = 64;

void PushKey(lua_State* L, const char& key)
{
    lua_pushlightuserdata(L, const_cast<char*>(&key));
}

bool HasMetatable(lua_State* L, int index, const char& key)
{
    if (lua_type(L, index) != LUA_TUSERDATA || lua_getmetatable(L, index) == 0)
        return false;
    PushKey(L, key);
    lua_rawget(L, LUA_REGISTRYINDEX);
    const bool same = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return same;
}

bool IsClass(lua_State* L, int index)
{
    return HasMetatable(L, index, classMetaKey);
}
bool IsInstance(lua_State* L, int index)
{
    return HasMetatable(L, index, instanceMetaKey);
}

// Pushes members[key] of the members table at index, without metamethods.
void RawField(lua_State* L, int members, const char& key)
{
    PushKey(L, key);
    lua_rawget(L, members);
}

// Pushes the class of the instance at index.
void PushClassOf(lua_State* L, int instance)
{
    lua_getfenv(L, instance);
    RawField(L, lua_gettop(L), classKey);
    lua_remove(L, -2);
}

const char* ClassName(lua_State* L, int cls)
{
    lua_getfenv(L, cls);
    RawField(L, lua_gettop(L), nameKey);
    const char* name = lua_tostring(L, -1); // kept alive by the members table
    lua_pop(L, 2);
    return name != nullptr ? name : "?";
}

const char* KeyText(lua_State* L, int key)
{
    const char* text =
        lua_type(L, key) == LUA_TSTRING || lua_type(L, key) == LUA_TNUMBER ? lua_tostring(L, key) : nullptr;
    return text != nullptr ? text : "?";
}

// Pushes the member of the instance at index under the key at keyIndex: its own value, else its
// class's.
void PushMember(lua_State* L, int instance, int keyIndex)
{
    lua_getfenv(L, instance);
    lua_pushvalue(L, keyIndex);
    lua_rawget(L, -2);
    if (! lua_isnil(L, -1))
    {
        lua_remove(L, -2);
        return;
    }
    lua_pop(L, 1);
    RawField(L, lua_gettop(L), classKey);
    lua_getfenv(L, -1);
    lua_pushvalue(L, keyIndex);
    lua_rawget(L, -2);
    lua_replace(L, -4);
    lua_pop(L, 2);
}

// A property is this function closed over its getter and setter; the function itself is never
// meant to run.
int PropertyTag(lua_State* L)
{
    return luaL_error(L, "a property cannot be called");
}

bool IsProperty(lua_State* L, int index)
{
    return lua_tocfunction(L, index) == &PropertyTag;
}

int MakeProperty(lua_State* L)
{
    const int count = lua_gettop(L);
    if (count == 0 || count > 2)
        return luaL_error(L, "property() takes a getter and an optional setter");
    if (count == 1)
        lua_pushnil(L);
    lua_pushcclosure(L, &PropertyTag, 2);
    return 1;
}

// ---- Instances ----

int InstanceIndex(lua_State* L)
{
    PushMember(L, 1, 2);
    if (IsProperty(L, -1))
    {
        lua_getupvalue(L, -1, 1);
        lua_pushvalue(L, 1);
        lua_call(L, 1, 1);
    }
    return 1;
}

int InstanceNewIndex(lua_State* L)
{
    PushMember(L, 1, 2);
    if (IsProperty(L, -1))
    {
        lua_getupvalue(L, -1, 2);
        if (lua_isnil(L, -1))
            return luaL_error(L, "property '%s' is read only", KeyText(L, 2));
        lua_pushvalue(L, 1);
        lua_pushvalue(L, 3);
        lua_call(L, 2, 0);
        return 0;
    }
    lua_getfenv(L, 1);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_rawset(L, -3);
    return 0;
}

enum class Operands
{
    binary, // either operand's class may define it; both are passed
    unary,  // the operand alone is passed
    call,   // the called instance defines it; every argument is passed
};

// Upvalues: the operator's member name and its Operands.
int DispatchOperator(lua_State* L)
{
    const auto operands = static_cast<Operands>(lua_tointeger(L, lua_upvalueindex(2)));
    const int count = lua_gettop(L);
    const int candidates = operands == Operands::binary ? 2 : 1;
    for (int i = 1; i <= candidates && i <= count; ++i)
    {
        if (! IsInstance(L, i))
            continue;
        PushMember(L, i, lua_upvalueindex(1));
        if (lua_isnil(L, -1))
        {
            lua_pop(L, 1);
            continue;
        }
        lua_insert(L, 1);
        if (operands == Operands::unary)
            lua_settop(L, 2);
        if (operands == Operands::call)
        {
            lua_call(L, count, LUA_MULTRET);
            return lua_gettop(L);
        }
        lua_call(L, lua_gettop(L) - 1, 1);
        return 1;
    }
    lua_settop(L, 0);
    lua_pushliteral(L, "No such operator defined");
    return lua_error(L);
}

// ---- Classes ----

int ClassIndex(lua_State* L)
{
    lua_getfenv(L, 1);
    lua_pushvalue(L, 2);
    lua_rawget(L, -2);
    if (lua_isnil(L, -1))
        return luaL_error(L, "no static '%s' in class '%s'", KeyText(L, 2), ClassName(L, 1));
    return 1;
}

int ClassNewIndex(lua_State* L)
{
    lua_getfenv(L, 1);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_rawset(L, -3);
    return 0;
}

// Pushes a new instance of the class at index, without running a constructor.
void PushNewInstance(lua_State* L, int cls)
{
    lua_newuserdata(L, 0);
    PushKey(L, instanceMetaKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_setmetatable(L, -2);
    lua_createtable(L, 0, 1);
    PushKey(L, classKey);
    lua_pushvalue(L, cls);
    lua_rawset(L, -3);
    lua_setfenv(L, -2);
}

// __call of a class: a new instance, constructed by the class's own __init with the arguments.
int Construct(lua_State* L)
{
    const int arguments = lua_gettop(L) - 1;
    PushNewInstance(L, 1);
    lua_insert(L, 2); // class, instance, arguments...
    lua_getfenv(L, 1);
    lua_pushliteral(L, "__init");
    lua_rawget(L, -2);
    lua_remove(L, -2);
    if (! lua_isnil(L, -1))
    {
        lua_insert(L, 3);
        lua_pushvalue(L, 2);
        lua_insert(L, 4); // class, instance, __init, instance, arguments...
        lua_call(L, arguments + 1, 0);
    }
    lua_settop(L, 2);
    return 1;
}

// The function `class 'Name'` returns: deriving from a base copies the base's members, all but
// its constructor, and records the base for super().
int Derive(lua_State* L)
{
    if (! IsClass(L, 1))
    {
        lua_pushliteral(L, "expected class to derive from or a newline");
        return lua_error(L);
    }
    if (lua_rawequal(L, 1, lua_upvalueindex(1)) != 0)
        return luaL_error(L, "class '%s' cannot derive from itself", ClassName(L, 1));
    lua_getfenv(L, lua_upvalueindex(1));
    const int derived = lua_gettop(L);
    lua_getfenv(L, 1);
    const int base = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, base) != 0)
    {
        const bool hidden = lua_type(L, -2) == LUA_TLIGHTUSERDATA;
        const bool constructor = lua_type(L, -2) == LUA_TSTRING && std::strcmp(lua_tostring(L, -2), "__init") == 0;
        if (hidden || constructor)
        {
            lua_pop(L, 1);
            continue;
        }
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, derived);
    }
    PushKey(L, baseKey);
    lua_pushvalue(L, 1);
    lua_rawset(L, derived);
    return 0;
}

int DeclareClass(lua_State* L)
{
    if (lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TSTRING || lua_isnumber(L, 1) != 0)
    {
        lua_pushliteral(L, "invalid construct, expected class name");
        return lua_error(L);
    }
    std::size_t length = 0;
    const char* name = lua_tolstring(L, 1, &length);
    if (std::strlen(name) != length)
        return luaL_error(L, "class names cannot hold a null character");

    lua_newuserdata(L, 0);
    PushKey(L, classMetaKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_setmetatable(L, -2);
    lua_createtable(L, 0, 2);
    PushKey(L, nameKey);
    lua_pushvalue(L, 1);
    lua_rawset(L, -3);
    lua_setfenv(L, -2);

    lua_pushvalue(L, -1);
    lua_setglobal(L, name);
    lua_pushcclosure(L, &Derive, 1);
    return 1;
}

// super(...) in a constructor runs the base class's __init on the same instance: the caller's
// first local is the instance, and the class whose own __init the caller is decides the base.
int Super(lua_State* L)
{
    const int arguments = lua_gettop(L);
    lua_Debug caller;
    if (lua_getstack(L, 1, &caller) == 0 || lua_getinfo(L, "f", &caller) == 0)
        return luaL_error(L, "super() must be called in a constructor");
    const int function = lua_gettop(L);
    if (lua_getlocal(L, &caller, 1) == nullptr)
        return luaL_error(L, "super() must be called in a constructor");
    const int self = lua_gettop(L);
    if (! IsInstance(L, self))
        return luaL_error(L, "super() must be called in a constructor");

    PushClassOf(L, self);
    for (int depth = 0; depth < kChainLimit && IsClass(L, -1); ++depth)
    {
        lua_getfenv(L, -1);
        const int members = lua_gettop(L);
        lua_pushliteral(L, "__init");
        lua_rawget(L, members);
        const bool isCaller = lua_rawequal(L, -1, function) != 0;
        lua_pop(L, 1);
        RawField(L, members, baseKey);
        if (! isCaller)
        {
            lua_replace(L, -3); // walk on to the base
            lua_pop(L, 1);
            continue;
        }
        if (! IsClass(L, -1))
            return luaL_error(L, "super() called in class '%s', which has no base", ClassName(L, -3));
        lua_getfenv(L, -1);
        lua_pushliteral(L, "__init");
        lua_rawget(L, -2);
        if (lua_isnil(L, -1))
            return 0;
        lua_pushvalue(L, self);
        for (int i = 1; i <= arguments; ++i)
            lua_pushvalue(L, i);
        lua_call(L, arguments + 1, 0);
        return 0;
    }
    return luaL_error(L, "super() must be called in a constructor");
}

// Scripts see only a name in place of the metatables.
void HideMetatable(lua_State* L, int meta, const char* name)
{
    lua_createtable(L, 0, 1);
    lua_pushstring(L, name);
    lua_setfield(L, -2, "__name");
    lua_setfield(L, meta, "__metatable");
}

void MakeClassMetatable(lua_State* L)
{
    PushKey(L, classMetaKey);
    lua_createtable(L, 0, 4);
    const int meta = lua_gettop(L);
    const std::pair<const char*, lua_CFunction> functions[] = {
        {"__index", &ClassIndex}, {"__newindex", &ClassNewIndex}, {"__call", &Construct}};
    for (const auto& [name, function] : functions)
    {
        lua_pushcfunction(L, function);
        lua_setfield(L, meta, name);
    }
    HideMetatable(L, meta, "class");
    lua_rawset(L, LUA_REGISTRYINDEX);
}

void MakeInstanceMetatable(lua_State* L)
{
    PushKey(L, instanceMetaKey);
    lua_createtable(L, 0, 17);
    const int meta = lua_gettop(L);
    lua_pushcfunction(L, &InstanceIndex);
    lua_setfield(L, meta, "__index");
    lua_pushcfunction(L, &InstanceNewIndex);
    lua_setfield(L, meta, "__newindex");
    const std::pair<const char*, Operands> operators[] = {
        {"__add", Operands::binary},     {"__sub", Operands::binary}, {"__mul", Operands::binary},
        {"__div", Operands::binary},     {"__mod", Operands::binary}, {"__pow", Operands::binary},
        {"__concat", Operands::binary},  {"__eq", Operands::binary},  {"__lt", Operands::binary},
        {"__le", Operands::binary},      {"__unm", Operands::unary},  {"__len", Operands::unary},
        {"__tostring", Operands::unary}, {"__call", Operands::call},
    };
    for (const auto& [name, operands] : operators)
    {
        lua_pushstring(L, name);
        lua_pushinteger(L, static_cast<lua_Integer>(operands));
        lua_pushcclosure(L, &DispatchOperator, 2);
        lua_setfield(L, meta, name);
    }
    HideMetatable(L, meta, "class instance");
    lua_rawset(L, LUA_REGISTRYINDEX);
}
} // namespace luaclass

void OpenLuaClasses(lua_State* L)
{
    luaclass::MakeClassMetatable(L);
    luaclass::MakeInstanceMetatable(L);
    lua_pushcfunction(L, &luaclass::DeclareClass);
    lua_setglobal(L, "class");
    lua_pushcfunction(L, &luaclass::MakeProperty);
    lua_setglobal(L, "property");
    lua_pushcfunction(L, &luaclass::Super);
    lua_setglobal(L, "super");
}

} // namespace qel::lua
