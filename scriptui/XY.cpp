/*
 * Connects a two-axis pad to two processor parameters chosen by name. The setters store text and
 * request a refresh; CreateView turns the names into ids, and ApplyToView loads the handle image.
 * The functions at the end expose these accessors to Lua as properties and let scripts create and
 * adopt a pad.
 */
#include "scriptui/XY.h"

#include "script/ScriptProcessor.h"
#include "scriptui/LuaStack.h"
#include "scriptui/ParamXY.h"
#include "scriptui/ScriptResources.h"
#include "scriptui/ScriptUIApi.h"
#include "scriptui/WidgetManager.h"
#include "scriptui/WidgetWrapper.h"

namespace qel::ScriptUI
{

XY::XY(const String& name, const String& x, const String& y) : Widget(name), paramX(x), paramY(y)
{
    SetShowLabel(false);
}

void XY::SetParamX(const String& name)
{
    if (name == GetParamX())
        return;
    paramX.Set(name);
    RequestRefresh();
}

void XY::SetParamY(const String& name)
{
    if (name == GetParamY())
        return;
    paramY.Set(name);
    RequestRefresh();
}

void XY::SetHandleImage(const String& path)
{
    if (path == GetHandleImage())
        return;
    // Stored before the refresh is requested, so the update that follows reads the new path.
    handleImage.Set(path);
    RequestRefresh();
}

std::shared_ptr<WidgetWrapper> XY::CreateView(EngineProxy& proxy, const String& elementPath)
{
    // Both ids stay 0 when no manager has adopted the widget, and the pad is still built.
    unsigned idX = 0, idY = 0;
    if (WidgetManager* owner = GetOwner())
    {
        idX = owner->GetProcessor().GetParameterIdByName(GetParamX().CStr());
        idY = owner->GetProcessor().GetParameterIdByName(GetParamY().CStr());
    }
    return MakeView(GetCaption(), std::make_shared<ParamXY>(proxy, elementPath, idX, idY));
}

void XY::ApplyToView(WidgetWrapper& view, const UpdateRecord& record)
{
    // The base class sees every record first. The code below it handles Refresh alone, so other
    // updates do not load the image again.
    Widget::ApplyToView(view, record);
    auto* xy = dynamic_cast<ParamXY*>(view.GetInner());
    if (xy == nullptr || record.kind != UpdateKind::Refresh)
        return;
    juce::Image handle;
    if (const String path = GetHandleImage(); ! path.IsEmpty() && GetOwner() != nullptr)
        handle = ScriptResources(GetOwner()->GetProcessor()).LoadScriptImage(path);
    // Runs for an empty path too: the null image then replaces a handle image set earlier.
    xy->GetPad().SetHandleImage(handle);
}

void XY::PushToLua(lua_State* L)
{
    lua::Stack<XY*>::Push(L, this);
}

namespace
{
namespace xypad
{
XY* Make(lua_State* L, String name, String x, String y)
{
    return AdoptWidget(L, std::make_shared<XY>(name, x, y));
}
// The colour id is a template argument, so each colour gets a plain function whose address can be
// passed to Property without any captured state.
template <std::int32_t Id> String GetColourOf(XY& w) { return w.GetColour(Id); }
template <std::int32_t Id> void SetColourOf(XY& w, String c) { w.SetColour(Id, c); }
String ParamX(XY& w) { return w.GetParamX(); }
void SetParamX(XY& w, String n) { w.SetParamX(n); }
String ParamY(XY& w) { return w.GetParamY(); }
void SetParamY(XY& w, String n) { w.SetParamY(n); }
String Handle(XY& w) { return w.GetHandleImage(); }
void SetHandle(XY& w, String p) { w.SetHandleImage(p); }
} // namespace xypad
} // namespace

void RegisterXYs(lua_State* L)
{
    lua::Class<XY, Widget>(L, "XY")
        .Property("paramX", &xypad::ParamX, &xypad::SetParamX)
        .Property("paramY", &xypad::ParamY, &xypad::SetParamY)
        .Property("handleImage", &xypad::Handle, &xypad::SetHandle)
        .Property("backgroundColour", &xypad::GetColourOf<XY::kBackgroundColourId>,
                  &xypad::SetColourOf<XY::kBackgroundColourId>)
        .Property("handleColour", &xypad::GetColourOf<XY::kHandleColourId>, &xypad::SetColourOf<XY::kHandleColourId>)
        .Commit();
    lua::DefGlobal(L, "_XY", &xypad::Make);
}

} // namespace qel::ScriptUI
