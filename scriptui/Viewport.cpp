#include "scriptui/Viewport.h"

#include "script/LuaBinding.h"
#include "scriptui/PanelComponent.h"
#include "scriptui/Panel.h"
#include "scriptui/WidgetWrapper.h"

namespace qel::ScriptUI
{

Viewport::Viewport(const String& name) : Widget(name)
{
    SetSize(Panel::kDefaultWidth, Panel::kDefaultHeight);
    SetShowLabel(false);
}

void Viewport::SetContent(Widget& widget)
{
    content.store(&widget, std::memory_order_release);
    RequestRefresh();
}

std::shared_ptr<WidgetWrapper> Viewport::CreateView(EngineProxy&, const String&)
{
    return MakeView(GetCaption(), std::make_shared<ViewportComponent>());
}

void Viewport::PushToLua(lua_State* L)
{
    lua::Stack<Viewport*>::Push(L, this);
}

} // namespace qel::ScriptUI
