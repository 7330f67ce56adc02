#pragma once

#include <memory>
#include <span>

#include <lua.hpp>

#include <vector>

#include "foundation/String.h"
#include "script/LuaBinding.h"
#include "scriptui/WidgetManager.h"

namespace qel::ScriptUI
{

/** Registers the classes and factory functions of one group of widget kinds into a Lua state
    (for example the buttons: "PushButton", "OnOffButton", "_PushButton", "_OnOffButton").
    Called after "Widget", "ParamWidget" and the value widget classes exist, so kinds may name
    them as bases. */
using WidgetKindRegistration = void (*)(lua_State* L);

/** Makes the script widget model visible to a script's Lua state: the classes "Widget",
    "WidgetManager", the enumerations "Mapper", "RectanglePlacement" and "Unit", "ParamWidget",
    "ValueWidgetFloat", "ValueWidgetInt", "ValueWidgetBool", then every kind group in order, then
    "Panel" and "Viewport" with "_Panel" and "_Viewport"; finally the registry entry
    "__WidgetManager" and the global "__mainPanel". The thread that builds the state, before any
    script code runs. */
void RegisterScriptUIAPI(lua_State* L, WidgetManager& manager, std::span<const WidgetKindRegistration> kinds = {});

/** The widget manager stored under "__WidgetManager" in the registry; null when there is none
    (or a script replaced it with something else). */
[[nodiscard]] WidgetManager* FindWidgetManager(lua_State* L) noexcept;

/** The common steps of every factory function: no manager gives null (Lua nil) and the widget is
    dropped; otherwise the manager adopts it (its declaration may throw, and the widget is then
    destroyed) and the plain pointer Lua sees is returned. */
template <typename W>
W* AdoptWidget(lua_State* L, std::shared_ptr<W> widget)
{
    WidgetManager* manager = FindWidgetManager(L);
    if (manager == nullptr)
        return nullptr;
    W* raw = widget.get();
    manager->AddWidget(widget);
    return raw;
}

/** The Lua class of a widget kind's metatable, to add metamethods after a class is committed:
    pushes registry[tag of T]. */
template <typename T>
void PushClassMetatable(lua_State* L)
{
    lua_pushlightuserdata(L, const_cast<char*>(&lua::ClassId<T>::tag));
    lua_rawget(L, LUA_REGISTRYINDEX);
}

/** Reads the item list of "_Menu", "_MultiStateButton" and a menu's "items": items[1], items[2]...
    while each is a string; anything but a table gives an empty list. */
[[nodiscard]] std::vector<String> ReadStringList(lua_State* L, int index);

} // namespace qel::ScriptUI
