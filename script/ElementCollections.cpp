// The child collections a script reads of an element (inserts, layers, keygroups, ...): a live
// view of one ordered child list, holding the element weakly. Lua sees a userdata of a global class
// (Inserts, Layers, ...) with a length, indexing from 1, and __pairs/__ipairs for the framework's
// pairs and ipairs (Lua 5.1 itself ignores those two metamethods).

#include <array>
#include <limits>
#include <memory>
#include <new>

#include "engine/element/ControlSignalSource.h"
#include "engine/element/EventProcessor.h"
#include "engine/element/ProcessingElement.h"
#include "engine/element/SignalConnection.h"
#include "script/ElementApi.h"
#include "script/LuaBinding.h"

namespace qel
{

namespace elementcollections
{
struct Collection
{
    const char* className;
    const char* property;
    const char* error;
    const ScriptChildList* (*list)();
};

// Lists of the element model, which the script host reads directly.
const ScriptChildList* ModulationsList()
{
    static const ScriptChildList list =
        MakeScriptChildList<ProcessingElement, &ProcessingElement::GetControlSignalSources>();
    return &list;
}

const ScriptChildList* EventProcessorsList()
{
    static const ScriptChildList list = MakeScriptChildList<ProcessingElement, &ProcessingElement::GetEventProcessors>();
    return &list;
}

const ScriptChildList* ConnectionsList()
{
    static const ScriptChildList list = MakeScriptChildList<ControlSignalSource, &ControlSignalSource::GetAllConnections>();
    return &list;
}

// In the order the classes are registered.
const std::array<Collection, 10> collections { {
    { "Inserts", "inserts", "this Element doesn't have inserts", [] { return &GetScriptElementHooks().inserts; } },
    { "Auxs", "auxs", "this Element doesn't have auxs", [] { return &GetScriptElementHooks().auxs; } },
    { "EventProcessors", "eventProcessors", "this Element doesn't have event processors", &EventProcessorsList },
    { "BasicSynthElements", "synthChildren", "this Element doesn't have sub elements",
      [] { return &GetScriptElementHooks().synthChildren; } },
    { "Sends", "sends", "this Element doesn't have sends", [] { return &GetScriptElementHooks().sends; } },
    { "Layers", "layers", "this Element doesn't have layers", [] { return &GetScriptElementHooks().layers; } },
    { "Keygroups", "keygroups", "this Element doesn't have keygroups", [] { return &GetScriptElementHooks().keygroups; } },
    { "Oscillators", "oscillators", "this Element doesn't have oscillators",
      [] { return &GetScriptElementHooks().oscillators; } },
    { "Connections", "connections", "this Element doesn't have connections", &ConnectionsList },
    { "Modulations", "mods", "this Element doesn't have modulations", &ModulationsList },
} };

// Registry keys of the collection metatables.
constexpr std::array<char, collections.size()> metatableKeys {};
// Key present in every collection metatable (a light userdata no script can make).
constexpr char collectionMarker = 0;

struct CollectionValue
{
    std::weak_ptr<Element> owner;
    void* target = nullptr; // dereferenced only while the owner lives
    const ScriptChildList* list = nullptr;

    [[nodiscard]] std::size_t Count() const noexcept
    {
        return owner.expired() || target == nullptr ? 0 : list->count(target);
    }

    /** The entry at a 1-based position; null outside the list and for an empty slot. */
    [[nodiscard]] Element* At(lua_Number position) const noexcept
    {
        const std::size_t count = Count();
        if (! (position >= 1.0) || position >= static_cast<lua_Number>(count) + 1.0)
            return nullptr;
        return list->at(target, static_cast<std::size_t>(position) - 1);
    }
};

// The collection at argument 1; any other value raises the binding's overload error (the member
// functions can be read off a collection and called with anything).
CollectionValue& Self(lua_State* L) noexcept
{
    bool isCollection = false;
    if (lua_type(L, 1) == LUA_TUSERDATA && lua_getmetatable(L, 1))
    {
        lua_pushlightuserdata(L, const_cast<char*>(&collectionMarker));
        lua_rawget(L, -2);
        isCollection = lua_toboolean(L, -1) != 0;
        lua_pop(L, 2);
    }
    if (! isCollection)
    {
        lua_pushliteral(L, "No matching overload found, candidates:\n(Collection&)");
        lua_error(L);
    }
    return *static_cast<CollectionValue*>(lua_touserdata(L, 1));
}

int Count(lua_State* L) noexcept
{
    lua_pushnumber(L, static_cast<lua_Number>(Self(L).Count()));
    return 1;
}

// Numbers convert to int by truncation toward zero, as the binding converts them.
lua_Number TruncatedIndex(lua_State* L, int index) noexcept
{
    const lua_Number n = lua_tonumber(L, index);
    if (! (n > static_cast<lua_Number>(std::numeric_limits<int>::min()) && n < static_cast<lua_Number>(std::numeric_limits<int>::max())))
        return 0;
    return static_cast<lua_Number>(static_cast<int>(n));
}

int Get(lua_State* L) noexcept
{
    PushElement(L, Self(L).At(TruncatedIndex(L, 2)));
    return 1;
}

int Step(lua_State* L) noexcept
{
    const CollectionValue& self = Self(L);
    const lua_Number previous = TruncatedIndex(L, 2);
    if (self.owner.expired() || previous < 0 || previous + 1 > static_cast<lua_Number>(self.Count()))
        return 0;
    lua_pushnumber(L, previous + 1);
    PushElement(L, self.At(previous + 1));
    return 2;
}

// Leaves an empty collection behind, so a second call releases nothing.
int Gc(lua_State* L) noexcept
{
    CollectionValue& self = Self(L);
    self.owner.reset();
    self.target = nullptr;
    return 0;
}

// __index(collection, key), upvalues: members, class name. Member names first, then positions;
// any other key matches no signature of the binding's __index(int).
int Index(lua_State* L) noexcept
{
    if (lua_type(L, 2) == LUA_TSTRING)
    {
        lua_pushvalue(L, 2);
        lua_rawget(L, lua_upvalueindex(1));
        if (! lua_isnil(L, -1))
            return 1;
        lua_pop(L, 1);
    }
    if (lua_type(L, 2) == LUA_TNUMBER)
        return Get(L);
    lua_pushfstring(L, "No matching overload found, candidates:\n__index(%s&, int)",
                    lua_tostring(L, lua_upvalueindex(2)));
    return lua_error(L);
}

void RegisterClass(lua_State* L, std::size_t which)
{
    const Collection& c = collections[which];
    lua_newtable(L); // members, reachable by name as the binding's class members are
    const int members = lua_gettop(L);
    elementapi::SetFunctions(L, members,
                             { { "__len", &Count }, { "__index", &Get }, { "__pairs", &Step }, { "__ipairs", &Step } });

    lua_pushlightuserdata(L, const_cast<char*>(&metatableKeys[which]));
    lua_newtable(L);
    lua_pushstring(L, c.className);
    lua_setfield(L, -2, "__name");
    lua_pushcfunction(L, &Count);
    lua_setfield(L, -2, "__len");
    lua_pushvalue(L, members);
    lua_pushstring(L, c.className);
    lua_pushcclosure(L, &Index, 2);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, &Gc);
    lua_setfield(L, -2, "__gc");
    lua_pushlightuserdata(L, const_cast<char*>(&collectionMarker));
    lua_pushboolean(L, 1);
    lua_rawset(L, -3);
    lua::ProtectMetatable(L, -1, c.className);
    lua_rawset(L, LUA_REGISTRYINDEX);

    // The global class table: no constructor, nothing static.
    lua_newtable(L);
    elementapi::SetStaticLookup(L, c.className);
    lua_setglobal(L, c.className);
    lua_pop(L, 1);
}

// Getter of one collection property; upvalue: the collection's index.
int Property(lua_State* L) noexcept
{
    const auto which = static_cast<std::size_t>(lua_tointeger(L, lua_upvalueindex(1)));
    const Collection& c = collections[which];
    const ScriptChildList* list = c.list();
    Element* element = ToElement(L, 1);
    void* target = element != nullptr && list->target != nullptr ? list->target(*element) : nullptr;
    if (target == nullptr)
        elementapi::RaiseRuntimeError(L, c.error);

    void* memory = lua_newuserdata(L, sizeof(CollectionValue));
    new (memory) CollectionValue { element->weak_from_this(), target, list };
    lua_pushlightuserdata(L, const_cast<char*>(&metatableKeys[which]));
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_setmetatable(L, -2);
    return 1;
}
} // namespace elementcollections

namespace elementapi
{
void RegisterCollections(lua_State* L)
{
    for (std::size_t i = 0; i < elementcollections::collections.size(); ++i)
        elementcollections::RegisterClass(L, i);
}

void AddCollectionMembers(lua_State* L, const MemberTables& members)
{
    for (std::size_t i = 0; i < elementcollections::collections.size(); ++i)
    {
        lua_pushinteger(L, static_cast<lua_Integer>(i));
        lua_pushcclosure(L, &elementcollections::Property, 1);
        lua_setfield(L, members.getters, elementcollections::collections[i].property);
    }
}
} // namespace elementapi

} // namespace qel
