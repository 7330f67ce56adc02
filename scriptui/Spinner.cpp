#include "scriptui/Spinner.h"

#include "scriptui/Label.h"
#include "scriptui/LuaStack.h"
#include "scriptui/ScriptResources.h"
#include "scriptui/ScriptUIApi.h"
#include "scriptui/UISpinner.h"
#include "scriptui/WidgetManager.h"
#include "ui/widgets/ParamSlider.h"
#include "ui/widgets/QelLookAndFeel.h"

namespace qel::ScriptUI
{

template <typename T>
Spinner<T>::Spinner(const String& name, T value, T minimum, T maximum) : ValueWidget<T>(name, value, minimum, maximum)
{
    this->SetSize(110, 20);
}

template <typename T>
void Spinner<T>::SetBackgroundImage(const String& path)
{
    backgroundImage.Set(path);
    this->RequestRefresh();
}

template <typename T>
void Spinner<T>::SetFontSize(float size)
{
    fontSize.store(size, std::memory_order_relaxed);
    this->RequestRefresh();
}

template <typename T>
void Spinner<T>::SetFont(const String& name)
{
    font.Set(name);
    this->RequestRefresh();
}

template <typename T>
void Spinner<T>::SetAlign(const String& name)
{
    align.Set(name);
    this->RequestRefresh();
}

template <typename T>
void Spinner<T>::SetHitTestOnlyOnText(bool on)
{
    hitTestOnlyOnText.store(on, std::memory_order_relaxed);
    this->RequestRefresh();
}

template <typename T>
void Spinner<T>::SetMinimumHorizontalScale(float scale)
{
    minimumScale.store(scale, std::memory_order_relaxed);
    this->RequestRefresh();
}

template <typename T>
juce::Justification Spinner<T>::JustificationOf(const String& name)
{
    // The label's table, except that an unknown name centres the value.
    const juce::Justification found = Label::JustificationOf(name);
    if (found.getFlags() == juce::Justification::centredLeft && name != String("left"))
        return juce::Justification::centred;
    return found;
}

template <typename T>
std::shared_ptr<WidgetWrapper> Spinner<T>::CreateView(EngineProxy& proxy, const String& elementPath)
{
    return MakeView<UISpinner>(this->GetCaption(), proxy, elementPath, this->GetParamId());
}

template <typename T>
void Spinner<T>::ApplyToView(WidgetWrapper& view, const UpdateRecord& record)
{
    ValueWidget<T>::ApplyToView(view, record);
    auto* spinner = dynamic_cast<UISpinner*>(&view);
    if (spinner == nullptr)
        return;
    ParamSpinnerLabel& control = spinner->GetControl();
    juce::Label* text = control.getValueLabel();
    if (text != nullptr)
    {
        if (control.isColourSpecified(kTextColourId))
            text->setColour(juce::Label::textColourId, control.findColour(kTextColourId));
        auto* look = dynamic_cast<QelLookAndFeel*>(&control.getLookAndFeel());
        juce::Font f = look != nullptr ? look->getDefaultFont() : juce::Font(14.0f);
        if (const String name = GetFont(); ! name.IsEmpty() && this->GetOwner() != nullptr)
            if (auto face = ScriptResources(this->GetOwner()->GetProcessor()).LoadScriptFont(name))
                f = juce::Font(face);
        f.setHeight(GetFontSize());
        text->setFont(f);
        text->setMinimumHorizontalScale(GetMinimumHorizontalScale());
        text->setJustificationType(JustificationOf(GetAlign()));
    }
    control.setHitTestOnlyOnText(GetHitTestOnlyOnText());
    if (record.kind != UpdateKind::Refresh)
        return;
    // Bind again so that a range the script changed reaches the control.
    control.SetParameter(control.GetPath(), control.GetParameterIndex());
    if (const String path = GetBackgroundImage(); ! path.IsEmpty() && this->GetOwner() != nullptr)
        if (const juce::Image image = ScriptResources(this->GetOwner()->GetProcessor()).LoadScriptImage(path);
            image.isValid())
            spinner->SetBackgroundImage(image);
    spinner->resized();
}

template <typename T>
void Spinner<T>::PushToLua(lua_State* L)
{
    lua::Stack<Spinner<T>*>::Push(L, this);
}

template class Spinner<float>;
template class Spinner<int>;

namespace
{
namespace spinner
{
template <typename T>
Spinner<T>* Make(lua_State* L, String name, T value, T minimum, T maximum)
{
    return AdoptWidget(L, std::make_shared<Spinner<T>>(name, value, minimum, maximum));
}

template <typename T, std::int32_t Id> String GetColourOf(Spinner<T>& s) { return s.GetColour(Id); }
template <typename T, std::int32_t Id> void SetColourOf(Spinner<T>& s, String c) { s.SetColour(Id, c); }
template <typename T> String Background(Spinner<T>& s) { return s.GetBackgroundImage(); }
template <typename T> void SetBackground(Spinner<T>& s, String p) { s.SetBackgroundImage(p); }
template <typename T> float FontSize(Spinner<T>& s) { return s.GetFontSize(); }
template <typename T> void SetFontSize(Spinner<T>& s, float v) { s.SetFontSize(v); }
template <typename T> String Font(Spinner<T>& s) { return s.GetFont(); }
template <typename T> void SetFont(Spinner<T>& s, String f) { s.SetFont(f); }
template <typename T> String Align(Spinner<T>& s) { return s.GetAlign(); }
template <typename T> void SetAlign(Spinner<T>& s, String a) { s.SetAlign(a); }
template <typename T> bool HitTest(Spinner<T>& s) { return s.GetHitTestOnlyOnText(); }
template <typename T> void SetHitTest(Spinner<T>& s, bool on) { s.SetHitTestOnlyOnText(on); }
template <typename T> float Scale(Spinner<T>& s) { return s.GetMinimumHorizontalScale(); }
template <typename T> void SetScale(Spinner<T>& s, float v) { s.SetMinimumHorizontalScale(v); }

template <typename T>
void Register(lua_State* L, const char* className, const char* factory)
{
    using S = Spinner<T>;
    lua::Class<S, ValueWidget<T>>(L, className)
        .Property("backgroundImage", &Background<T>, &SetBackground<T>)
        .Property("fontSize", &FontSize<T>, &SetFontSize<T>)
        .Property("font", &Font<T>, &SetFont<T>)
        .Property("align", &Align<T>, &SetAlign<T>)
        .Property("hitTestOnlyOnText", &HitTest<T>, &SetHitTest<T>)
        .Property("minimumHorizontalScale", &Scale<T>, &SetScale<T>)
        .Property("backgroundColour", &GetColourOf<T, S::kBackgroundColourId>, &SetColourOf<T, S::kBackgroundColourId>)
        .Property("textColour", &GetColourOf<T, S::kTextColourId>, &SetColourOf<T, S::kTextColourId>)
        .Commit();
    lua::DefGlobal(L, factory, &Make<T>);
}
} // namespace spinner
} // namespace

void RegisterSpinners(lua_State* L)
{
    spinner::Register<float>(L, "FloatSpinner", "_FloatSpinner");
    spinner::Register<int>(L, "IntSpinner", "_IntSpinner");
}

} // namespace qel::ScriptUI
