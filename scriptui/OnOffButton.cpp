/*
 * Connects a script-side toggle with the control drawn for it. The image setter stores its path in
 * the widget and asks for a refresh; CreateView builds a ParamOnOffButton bound to the widget's
 * parameter, and ApplyToView later carries update records to that control. Clicks are not handled
 * here, since the control writes the parameter itself. The last part binds the class to Lua
 * through plain accessor functions, a property table and a global factory.
 */
#include "scriptui/OnOffButton.h"

#include "scriptui/ButtonLook.h"
#include "scriptui/LuaStack.h"
#include "scriptui/ParamOnOffButton.h"
#include "scriptui/PushButton.h"
#include "scriptui/ScriptUIApi.h"
#include "scriptui/WidgetWrapper.h"

namespace qel::ScriptUI
{

OnOffButton::OnOffButton(const String& name, bool value) : ButtonFace(name, value, false, true)
{
}

void OnOffButton::SetOverPressedImage(const String& path)
{
    overPressedImage.Set(path);
    RequestRefresh();
}

// Used both when the view is made and on every Refresh. It does nothing when the inner control is
// not a ParamOnOffButton. The over-pressed path counts only together with an over image: with
// overImage empty and overPressedImage "b.png", an empty path is passed on.
void OnOffButton::ApplyImages(WidgetWrapper& view) const
{
    if (auto* button = dynamic_cast<ParamOnOffButton*>(view.GetInner()))
        ButtonLook::ApplyImages(*button, *this, GetNormalImage(), GetPressedImage(), GetOverImage(),
                                GetOverImage().IsEmpty() ? String() : GetOverPressedImage());
}

std::shared_ptr<WidgetWrapper> OnOffButton::CreateView(EngineProxy& proxy, const String& elementPath)
{
    auto view = MakeView(GetCaption());
    auto button = std::make_shared<ParamOnOffButton>(proxy, elementPath, GetParamId());
    button->SetStyle(qel::Button::Text);
    button->SetText(GetCaption());
    button->setTooltip(GetTooltip().ToJuce());
    // The font is built once, here; a later change shows when the page is built again.
    if (const auto f = ButtonLook::MakeFont(*button, *this, GetFont(), GetFontSize()))
    {
        button->customFont = *f;
        button->useCustomFont = true;
    }
    // The button must be in the view before ApplyImages runs, because that method finds it through
    // GetInner(); in the other order the cast would not reach this button and it would start
    // without images.
    view->SetInner(button);
    ApplyImages(*view);
    return view;
}

// The base handles the record first, whatever its kind. Only DisplayName and Refresh need more
// work on the button; other kinds end with the base call.
void OnOffButton::ApplyToView(WidgetWrapper& view, const UpdateRecord& record)
{
    ValueWidget<bool>::ApplyToView(view, record);
    auto* button = dynamic_cast<ParamOnOffButton*>(view.GetInner());
    if (button == nullptr)
        return;
    if (record.kind == UpdateKind::DisplayName)
    {
        button->SetText(GetCaption());
        button->repaint();
    }
    else if (record.kind == UpdateKind::Refresh)
    {
        // The mouse-down flag reaches the control here and not in CreateView, so it takes effect
        // with a Refresh record.
        button->setTriggeredOnMouseDown(IsTriggeredOnMouseDown());
        ApplyImages(view);
    }
}

void OnOffButton::PushToLua(lua_State* L)
{
    lua::Stack<OnOffButton*>::Push(L, this);
}

namespace
{
namespace onoffbutton
{
// The new widget is handed over as a shared pointer, and the script gets back a plain pointer that
// does not own it.
OnOffButton* Make(lua_State* L, String name, bool value)
{
    return AdoptWidget(L, std::make_shared<OnOffButton>(name, value));
}

// The colour id is a template argument, so each id yields its own plain function whose address can
// be given to Property without any captured state.
template <std::int32_t Id> String GetColourOf(OnOffButton& b) { return b.GetColour(Id); }
template <std::int32_t Id> void SetColourOf(OnOffButton& b, String c) { b.SetColour(Id, c); }
String Normal(OnOffButton& b) { return b.GetNormalImage(); }
void SetNormal(OnOffButton& b, String p) { b.SetNormalImage(p); }
String Pressed(OnOffButton& b) { return b.GetPressedImage(); }
void SetPressed(OnOffButton& b, String p) { b.SetPressedImage(p); }
String Over(OnOffButton& b) { return b.GetOverImage(); }
void SetOver(OnOffButton& b, String p) { b.SetOverImage(p); }
String OverPressed(OnOffButton& b) { return b.GetOverPressedImage(); }
// Goes through the widget's setter, so an assignment in a script also requests the refresh that
// shows the new image.
void SetOverPressed(OnOffButton& b, String p) { b.SetOverPressedImage(p); }
bool OnDown(OnOffButton& b) { return b.IsTriggeredOnMouseDown(); }
void SetOnDown(OnOffButton& b, bool on) { b.SetTriggeredOnMouseDown(on); }
float FontSize(OnOffButton& b) { return b.GetFontSize(); }
void SetFontSize(OnOffButton& b, float s) { b.SetFontSize(s); }
String Font(OnOffButton& b) { return b.GetFont(); }
void SetFont(OnOffButton& b, String f) { b.SetFont(f); }
} // namespace onoffbutton
} // namespace

void RegisterOnOffButtons(lua_State* L)
{
    // The colour ids are those of PushButton, so both kinds of button store their colours under
    // the same ids. A change to an id there changes this class too.
    lua::Class<OnOffButton, ValueWidget<bool>>(L, "OnOffButton")
        .Property("normalImage", &onoffbutton::Normal, &onoffbutton::SetNormal)
        .Property("pressedImage", &onoffbutton::Pressed, &onoffbutton::SetPressed)
        .Property("overImage", &onoffbutton::Over, &onoffbutton::SetOver)
        .Property("overPressedImage", &onoffbutton::OverPressed, &onoffbutton::SetOverPressed)
        .Property("triggeredOnMouseDown", &onoffbutton::OnDown, &onoffbutton::SetOnDown)
        .Property("fontSize", &onoffbutton::FontSize, &onoffbutton::SetFontSize)
        .Property("font", &onoffbutton::Font, &onoffbutton::SetFont)
        .Property("backgroundColourOff", &onoffbutton::GetColourOf<PushButton::kBackgroundOffColourId>,
                  &onoffbutton::SetColourOf<PushButton::kBackgroundOffColourId>)
        .Property("backgroundColourOn", &onoffbutton::GetColourOf<PushButton::kBackgroundOnColourId>,
                  &onoffbutton::SetColourOf<PushButton::kBackgroundOnColourId>)
        .Property("textColourOff", &onoffbutton::GetColourOf<PushButton::kTextOffColourId>,
                  &onoffbutton::SetColourOf<PushButton::kTextOffColourId>)
        .Property("textColourOn", &onoffbutton::GetColourOf<PushButton::kTextOnColourId>,
                  &onoffbutton::SetColourOf<PushButton::kTextOnColourId>)
        .Commit();
    lua::DefGlobal(L, "_OnOffButton", &onoffbutton::Make);
}

} // namespace qel::ScriptUI
