/*
 * Implements a script button that triggers an action and holds no value. A push from a script
 * posts a Value update and, if asked, runs the script's changed callback; an action coming from
 * the view runs the same callback through HandleViewAction. Appearance is stored in the widget and
 * copied to the JucePushButton in ApplyToView when a Refresh record arrives. The end of the code
 * exposes the class, its properties and a factory to Lua.
 */
#include "scriptui/PushButton.h"

#include "scriptui/ButtonLook.h"
#include "scriptui/JucePushButton.h"
#include "scriptui/LuaStack.h"
#include "scriptui/ScriptUIApi.h"
#include "scriptui/WidgetWrapper.h"

namespace qel::ScriptUI
{

PushButton::PushButton(const String& name) : ButtonFace(name)
{
}

// The update is posted in either case, before the callback runs, so push(false) still reaches the
// view while the script's callback stays silent.
void PushButton::Push(bool callChanged)
{
    PostUpdate(UpdateKind::Value);
    if (callChanged)
        CallChanged();
}

void PushButton::SetDragPath(const String& path)
{
    dragPath.Set(path);
    RequestRefresh();
}

// Sets only the caption, tooltip and images. Drag path, mouse-down flag and font are applied by
// the Refresh branch of ApplyToView, so a new property that needs the control belongs there as
// well.
std::shared_ptr<WidgetWrapper> PushButton::CreateView(EngineProxy&, const String&)
{
    auto button = std::make_shared<JucePushButton>(GetCaption().ToJuce(), *this);
    button->setTooltip(GetTooltip().ToJuce());
    // The empty last path stands where OnOffButton passes its over-pressed image; this class has
    // no such image.
    ButtonLook::ApplyImages(*button, *this, GetNormalImage(), GetPressedImage(), GetOverImage(), String());
    return MakeView(GetCaption(), button);
}

void PushButton::ApplyToView(WidgetWrapper& view, const UpdateRecord& record)
{
    Widget::ApplyToView(view, record);
    auto* button = dynamic_cast<JucePushButton*>(view.GetInner());
    if (button == nullptr)
        return;
    // A changed name touches only the text, so images and font are not prepared again for it.
    if (record.kind == UpdateKind::DisplayName)
    {
        button->SetText(GetCaption());
        button->repaint();
        return;
    }
    if (record.kind != UpdateKind::Refresh)
        return;
    ButtonLook::ApplyImages(*button, *this, GetNormalImage(), GetPressedImage(), GetOverImage(), String());
    button->SetDragPath(GetDragPath());
    button->setTriggeredOnMouseDown(IsTriggeredOnMouseDown());
    // The font is taken again at each Refresh, so a change made by a script shows on the existing
    // view, unlike in OnOffButton. When MakeFont returns nothing, the button's font settings are
    // left as they are.
    if (const auto f = ButtonLook::MakeFont(*button, *this, GetFont(), GetFontSize()))
    {
        button->customFont = *f;
        button->useCustomFont = true;
    }
    button->repaint();
}

// There is no value to copy from the record, so the button only flashes to make the push visible.
void PushButton::ApplyValueToView(const UpdateRecord&, WidgetWrapper& view)
{
    if (auto* button = dynamic_cast<JucePushButton*>(view.GetInner()))
        button->Flash();
}

// Neither argument is needed, because the action carries no value. No Value update is posted here,
// so an action from the view does not cause a flash by way of Push.
void PushButton::HandleViewAction(const ChangeRecord&, WidgetWrapper&)
{
    CallChanged();
}

void PushButton::PushToLua(lua_State* L)
{
    lua::Stack<PushButton*>::Push(L, this);
}

namespace
{
namespace pushbutton
{
// The widget is passed on as a shared pointer; the pointer returned to the script does not own it.
PushButton* Make(lua_State* L, String name)
{
    return AdoptWidget(L, std::make_shared<PushButton>(name));
}

// One function per colour id is generated from these templates, since Property is given a getter
// and a setter that take no id.
template <std::int32_t Id> String GetColourOf(PushButton& b) { return b.GetColour(Id); }
template <std::int32_t Id> void SetColourOf(PushButton& b, String c) { b.SetColour(Id, c); }
void Push(PushButton& b, bool callChanged) { b.Push(callChanged); }
String Normal(PushButton& b) { return b.GetNormalImage(); }
void SetNormal(PushButton& b, String p) { b.SetNormalImage(p); }
String Pressed(PushButton& b) { return b.GetPressedImage(); }
void SetPressed(PushButton& b, String p) { b.SetPressedImage(p); }
String Over(PushButton& b) { return b.GetOverImage(); }
void SetOver(PushButton& b, String p) { b.SetOverImage(p); }
String Drag(PushButton& b) { return b.GetDragPath(); }
// Uses the widget's setter, so the new path is followed by the refresh that hands it to the
// control.
void SetDrag(PushButton& b, String p) { b.SetDragPath(p); }
bool OnDown(PushButton& b) { return b.IsTriggeredOnMouseDown(); }
void SetOnDown(PushButton& b, bool on) { b.SetTriggeredOnMouseDown(on); }
float FontSize(PushButton& b) { return b.GetFontSize(); }
void SetFontSize(PushButton& b, float s) { b.SetFontSize(s); }
String Font(PushButton& b) { return b.GetFont(); }
void SetFont(PushButton& b, String f) { b.SetFont(f); }
} // namespace pushbutton
} // namespace

void RegisterPushButtons(lua_State* L)
{
    // The class is known as "PushButton", while scripts create one with the separate global
    // "_PushButton". Names in this table are what scripts use, so renaming one breaks them;
    // "dragAndDropFilepath" maps to the drag path.
    lua::Class<PushButton, Widget>(L, "PushButton")
        .Def("push", &pushbutton::Push)
        .Property("normalImage", &pushbutton::Normal, &pushbutton::SetNormal)
        .Property("pressedImage", &pushbutton::Pressed, &pushbutton::SetPressed)
        .Property("overImage", &pushbutton::Over, &pushbutton::SetOver)
        .Property("dragAndDropFilepath", &pushbutton::Drag, &pushbutton::SetDrag)
        .Property("triggeredOnMouseDown", &pushbutton::OnDown, &pushbutton::SetOnDown)
        .Property("fontSize", &pushbutton::FontSize, &pushbutton::SetFontSize)
        .Property("font", &pushbutton::Font, &pushbutton::SetFont)
        .Property("backgroundColourOff", &pushbutton::GetColourOf<PushButton::kBackgroundOffColourId>,
                  &pushbutton::SetColourOf<PushButton::kBackgroundOffColourId>)
        .Property("backgroundColourOn", &pushbutton::GetColourOf<PushButton::kBackgroundOnColourId>,
                  &pushbutton::SetColourOf<PushButton::kBackgroundOnColourId>)
        .Property("textColourOff", &pushbutton::GetColourOf<PushButton::kTextOffColourId>,
                  &pushbutton::SetColourOf<PushButton::kTextOffColourId>)
        .Property("textColourOn", &pushbutton::GetColourOf<PushButton::kTextOnColourId>,
                  &pushbutton::SetColourOf<PushButton::kTextOnColourId>)
        .Commit();
    lua::DefGlobal(L, "_PushButton", &pushbutton::Make);
}

} // namespace qel::ScriptUI
