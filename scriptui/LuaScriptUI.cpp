/*
 * Creates a WidgetManager on the Lua state of the given LuaManager, registers the widget API with
 * the stored kind groups, and hands ownership to the caller.
 */
#include "scriptui/LuaScriptUI.h"

#include "script/LuaManager.h"
#include "scriptui/WidgetManager.h"

namespace qel::ScriptUI
{

std::unique_ptr<ScriptWidgetManager> LuaScriptUI::Bind(ScriptProcessor& processor, LuaManager& manager)
{
    lua_State* L = manager.GetState();
    auto widgets = std::make_unique<WidgetManager>(processor, L);
    RegisterScriptUIAPI(L, *widgets, kinds);
    return widgets;
}

} // namespace qel::ScriptUI
