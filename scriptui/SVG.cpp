/*
 * Shows an SVG drawing in a script widget and exposes its path and placement to Lua. The setters
 * store a changed value and request a refresh; when the page applies a Refresh record, the drawing
 * is loaded again and fitted to the widget's current size. Loading goes through the owner's
 * processor, so a widget without an owner has no drawing.
 */
#include "scriptui/SVG.h"

#include "scriptui/LuaStack.h"
#include "scriptui/ScriptResources.h"
#include "scriptui/ScriptUIApi.h"
#include "scriptui/WidgetManager.h"
#include "scriptui/WidgetWrapper.h"

namespace qel::ScriptUI
{

SVG::SVG(const String& name) : Widget(name)
{
    SetShowLabel(false);
}

void SVG::SetSVG(const String& path)
{
    if (path == GetSVG())
        return;
    svg.Set(path);
    RequestRefresh();
}

void SVG::SetPlacement(int flags)
{
    if (flags == GetPlacement())
        return;
    placement.store(flags, std::memory_order_relaxed);
    RequestRefresh();
}

std::shared_ptr<juce::Drawable> SVG::Load() const
{
    if (GetOwner() == nullptr)
        return nullptr;
    return ScriptResources(GetOwner()->GetProcessor()).LoadScriptSVG(GetSVG());
}

std::shared_ptr<WidgetWrapper> SVG::CreateView(EngineProxy&, const String&)
{
    return MakeView(GetCaption(), Load());
}

void SVG::ApplyToView(WidgetWrapper& view, const UpdateRecord& record)
{
    Widget::ApplyToView(view, record);
    // Only a Refresh reloads the drawing; other kinds end with the base class's handling, so a
    // change of alpha or position does not load the file again.
    if (record.kind != UpdateKind::Refresh)
        return;
    std::shared_ptr<juce::Drawable> drawable = Load();
    view.SetInner(drawable);
    view.setSize(GetWidth(), GetHeight());
    // A missing drawing or a widget without area (0 x 0 until the script sizes it) gets no
    // transform, as nothing can be fitted into an empty rectangle.
    if (drawable != nullptr && GetWidth() > 0 && GetHeight() > 0)
        drawable->setTransformToFit(juce::Rectangle<float>(0.0f, 0.0f, static_cast<float>(GetWidth()),
                                                           static_cast<float>(GetHeight())),
                                    juce::RectanglePlacement(GetPlacement()));
}

void SVG::PushToLua(lua_State* L)
{
    lua::Stack<SVG*>::Push(L, this);
}

namespace
{
namespace svg
{
SVG* Make(lua_State* L, String name)
{
    return AdoptWidget(L, std::make_shared<SVG>(name));
}
String File(SVG& s) { return s.GetSVG(); }
void SetFile(SVG& s, String p) { s.SetSVG(p); }
int Placement(SVG& s) { return s.GetPlacement(); }
void SetPlacement(SVG& s, int flags) { s.SetPlacement(flags); }
} // namespace svg
} // namespace

void RegisterSVGs(lua_State* L)
{
    lua::Class<SVG, Widget>(L, "SVG")
        .Property("svg", &svg::File, &svg::SetFile)
        .Property("rectanglePlacement", &svg::Placement, &svg::SetPlacement)
        .Commit();
    lua::DefGlobal(L, "_SVG", &svg::Make);
}

} // namespace qel::ScriptUI
