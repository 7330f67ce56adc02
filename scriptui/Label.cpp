/*
 * Models a text label whose properties the script sets and the view shows. A new text posts a
 * value update, while the style setters request a full refresh, in which ApplyToView sets font,
 * editing, scale, alignment and text again. In the other direction a user's edit arrives in
 * HandleViewAction, which stores it and runs the change callback. Text is passed through Cut
 * before it is stored, whether it comes from the name, the script or the user.
 */
#include "scriptui/Label.h"

#include <string>

#include "scriptui/JuceLabel.h"
#include "scriptui/LuaStack.h"
#include "scriptui/ScriptResources.h"
#include "scriptui/ScriptUIApi.h"
#include "scriptui/Utf8Text.h"
#include "scriptui/WidgetManager.h"
#include "ui/widgets/QelLookAndFeel.h"

namespace qel::ScriptUI
{

namespace
{
// Answers value itself when CutUtf8 leaves its size unchanged. Otherwise the result is copied into
// a string of its own, since cut is only a view and owns no bytes.
String Cut(const String& value)
{
    const std::string_view bytes(value.CStr(), value.GetLength());
    const std::string_view cut = CutUtf8(bytes);
    return cut.size() == bytes.size() ? value : String(std::string(cut));
}
} // namespace

// The name doubles as the first text, cut in the same way as a later one.
Label::Label(const String& name) : Widget(name), text(Cut(name))
{
    SetShowLabel(false);
    SetSize(110, 20);
}

void Label::SetText(const String& value)
{
    text.Set(Cut(value));
    // A value update skips the style part of ApplyToView, so changing the text does not load the
    // font again.
    PostUpdate(UpdateKind::Value);
}

void Label::SetAlign(const String& value)
{
    align.Set(value);
    RequestRefresh();
}

void Label::SetFontSize(float value)
{
    fontSize.store(value, std::memory_order_relaxed);
    RequestRefresh();
}

void Label::SetFont(const String& value)
{
    font.Set(value);
    RequestRefresh();
}

void Label::SetEditable(bool value)
{
    editable.store(value, std::memory_order_relaxed);
    RequestRefresh();
}

void Label::SetMinimumHorizontalScale(float value)
{
    minimumScale.store(value, std::memory_order_relaxed);
    RequestRefresh();
}

// Maps an alignment name to JUCE flags by searching the table in order. The plain side names
// centre along the other axis: "left" is left and vertically centred, while "topLeft" is the
// corner. A name that is not in the table, such as "middle" or an empty one, gives the same result
// as "left".
juce::Justification Label::JustificationOf(const String& name)
{
    static const std::pair<const char*, int> table[] = {
        { "centred", juce::Justification::centred },       { "left", juce::Justification::centredLeft },
        { "right", juce::Justification::centredRight },    { "top", juce::Justification::centredTop },
        { "bottom", juce::Justification::centredBottom },  { "topLeft", juce::Justification::topLeft },
        { "topRight", juce::Justification::topRight },     { "bottomLeft", juce::Justification::bottomLeft },
        { "bottomRight", juce::Justification::bottomRight },
    };
    for (const auto& [key, flags] : table)
        if (name == String(key))
            return juce::Justification(flags);
    return juce::Justification::centredLeft;
}

std::shared_ptr<WidgetWrapper> Label::CreateView(EngineProxy&, const String&)
{
    auto label = std::make_shared<JuceLabel>(GetText().ToJuce());
    // The view keeps this as a raw pointer, so the model has to outlive any edit made in it. Until
    // the pointer is set, textWasEdited stores an edit but posts nothing.
    label->SetModel(this);
    return MakeView(GetCaption(), label);
}

void Label::ApplyToView(WidgetWrapper& view, const UpdateRecord& record)
{
    Widget::ApplyToView(view, record);
    // The label sits inside the wrapper, so the cast is made on the inner component rather than on
    // the view itself.
    auto* label = dynamic_cast<JuceLabel*>(view.GetInner());
    if (label == nullptr || record.kind != UpdateKind::Refresh)
        return;

    auto* look = dynamic_cast<QelLookAndFeel*>(&label->getLookAndFeel());
    // The 14 point size of the fallback font has no lasting effect, because setHeight below
    // replaces it.
    juce::Font f = look != nullptr ? look->getDefaultFont() : juce::Font(14.0f);
    // The script's font takes over only if a name is set, the widget has an owner and the face
    // loads; otherwise the default font chosen above stays.
    if (const String name = GetFont(); ! name.IsEmpty() && GetOwner() != nullptr)
        if (auto face = ScriptResources(GetOwner()->GetProcessor()).LoadScriptFont(name))
            f = juce::Font(face);
    f.setHeight(GetFontSize());
    label->setFont(f);
    // An editable label opens its editor on a single click. The last argument keeps what was typed
    // when the focus is lost instead of discarding it.
    label->setEditable(IsEditable(), false, false);
    label->setMinimumHorizontalScale(GetMinimumHorizontalScale());
    label->setJustificationType(JustificationOf(GetAlign()));
    // A full refresh stands in for text updates that did not fit into a full queue, so it shows
    // the current text too.
    label->setText(GetText().ToJuce(), juce::dontSendNotification);
}

void Label::ApplyValueToView(const UpdateRecord&, WidgetWrapper& view)
{
    // Set without notification, so that a text coming from the model is not announced to the
    // label's listeners as a change.
    if (auto* label = dynamic_cast<JuceLabel*>(view.GetInner()))
        label->setText(GetText().ToJuce(), juce::dontSendNotification);
}

void Label::HandleViewAction(const ChangeRecord&, WidgetWrapper& view)
{
    // The script may switch editing off while an edit is still on its way; such an edit is dropped
    // and the callback does not run.
    if (! IsEditable())
        return;
    // Stored directly rather than through SetText, which would post an update back to the view the
    // text came from.
    if (auto* label = dynamic_cast<JuceLabel*>(view.GetInner()))
        text.Set(Cut(label->GetEditedText()));
    // Called after the text is stored, so that a callback reading it gets the new one.
    CallChanged();
}

void Label::PushToLua(lua_State* L)
{
    lua::Stack<Label*>::Push(L, this);
}

namespace
{
Label* MakeLabel(lua_State* L, String name)
{
    return AdoptWidget(L, std::make_shared<Label>(name));
}

// With the colour id as a template argument, one getter and one setter serve all four colour
// properties, and each instantiation is still a plain function that Property can take.
template <std::int32_t Id> String GetColourOf(Label& l) { return l.GetColour(Id); }
template <std::int32_t Id> void SetColourOf(Label& l, String c) { l.SetColour(Id, c); }
String Text(Label& l) { return l.GetText(); }
void SetText(Label& l, String t) { l.SetText(t); }
String Align(Label& l) { return l.GetAlign(); }
void SetAlign(Label& l, String a) { l.SetAlign(a); }
float FontSize(Label& l) { return l.GetFontSize(); }
void SetFontSize(Label& l, float s) { l.SetFontSize(s); }
String Font(Label& l) { return l.GetFont(); }
void SetFont(Label& l, String f) { l.SetFont(f); }
bool Editable(Label& l) { return l.IsEditable(); }
void SetEditable(Label& l, bool e) { l.SetEditable(e); }
float Scale(Label& l) { return l.GetMinimumHorizontalScale(); }
void SetScale(Label& l, float s) { l.SetMinimumHorizontalScale(s); }
} // namespace

// Registers the class with Widget as its base, then the global "_Label" that creates an instance
// from a name.
void RegisterLabels(lua_State* L)
{
    lua::Class<Label, Widget>(L, "Label")
        .Property("text", &Text, &SetText)
        .Property("align", &Align, &SetAlign)
        .Property("fontSize", &FontSize, &SetFontSize)
        .Property("font", &Font, &SetFont)
        .Property("editable", &Editable, &SetEditable)
        .Property("minimumHorizontalScale", &Scale, &SetScale)
        .Property("backgroundColour", &GetColourOf<Label::kBackgroundColourId>,
                  &SetColourOf<Label::kBackgroundColourId>)
        .Property("textColour", &GetColourOf<Label::kTextColourId>, &SetColourOf<Label::kTextColourId>)
        .Property("backgroundColourWhenEditing", &GetColourOf<Label::kBackgroundWhenEditingColourId>,
                  &SetColourOf<Label::kBackgroundWhenEditingColourId>)
        .Property("textColourWhenEditing", &GetColourOf<Label::kTextWhenEditingColourId>,
                  &SetColourOf<Label::kTextWhenEditingColourId>)
        .Commit();
    lua::DefGlobal(L, "_Label", &MakeLabel);
}

} // namespace qel::ScriptUI
