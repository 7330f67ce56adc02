/*
 * Holds the style of a rotary control on the script side and carries it to the view. Setters store
 * into shared properties or atomics and request a refresh; ApplyToView later reads the values back
 * and sets up the slider, the value label and the film strip. The Lua registration for the float
 * and int variants goes through small free functions that wrap the methods.
 */
#include "scriptui/Knob.h"

#include "scriptui/LuaStack.h"
#include "scriptui/ScriptResources.h"
#include "scriptui/ScriptUIApi.h"
#include "scriptui/UIKnob.h"
#include "scriptui/WidgetManager.h"
#include "ui/widgets/ParamLabel.h"
#include "ui/widgets/ParamSlider.h"

namespace qel::ScriptUI
{

template <typename T>
Knob<T>::Knob(const String& name, T value, T minimum, T maximum) : ValueWidget<T>(name, value, minimum, maximum)
{
    this->SetSize(110, 45);
}

template <typename T>
void Knob<T>::SetStripImage(const String& path)
{
    stripImage.Set(path);
    // Zero marks the count as absent, so that a count given for an earlier strip does not carry
    // over to the new path.
    stripFrames.store(0, std::memory_order_relaxed);
    this->RequestRefresh();
}

template <typename T>
void Knob<T>::SetStripImage(const String& path, int frames)
{
    stripImage.Set(path);
    // Anything below 2 is stored as 1, which keeps 0 free to mean absent: -3, 0 and 1 all give 1,
    // while 64 stays 64.
    stripFrames.store(frames < 2 ? 1 : frames, std::memory_order_relaxed);
    this->RequestRefresh();
}

template <typename T>
std::optional<int> Knob<T>::GetStripFrames() const noexcept
{
    // Loaded once, so that the test and the answer use the same count even if the script changes
    // it in between.
    const int frames = stripFrames.load(std::memory_order_relaxed);
    return frames > 0 ? std::optional<int>(frames) : std::nullopt;
}

template <typename T>
void Knob<T>::SetShowValue(bool show)
{
    showValue.store(show, std::memory_order_relaxed);
    this->RequestRefresh();
}

template <typename T>
std::shared_ptr<WidgetWrapper> Knob<T>::CreateView(EngineProxy& proxy, const String& elementPath)
{
    return MakeView<UIKnob>(this->GetCaption(), proxy, elementPath, this->GetParamId());
}

template <typename T>
void Knob<T>::ApplyToView(WidgetWrapper& view, const UpdateRecord& record)
{
    ValueWidget<T>::ApplyToView(view, record);
    // The style is copied on a full refresh only; for any other kind of record the base class call
    // above is all that happens.
    auto* knob = dynamic_cast<UIKnob*>(&view);
    if (knob == nullptr || record.kind != UpdateKind::Refresh)
        return;

    ParamSlider& control = knob->GetControl();
    ParamLabel& valueLabel = knob->GetValueLabel();
    // The layout is redone only when the visibility flips, not on every refresh.
    if (valueLabel.isVisible() != GetShowValue())
    {
        valueLabel.setVisible(GetShowValue());
        knob->resized();
    }
    // This is the widget's own setting, which the end of the method may override. With the value
    // label shown and no strip in use the popup is switched off; with a strip in use the setting
    // stands.
    control.setBubbleOnHover(this->GetShowPopupDisplay());
    // Bind again so that a range the script changed reaches the control.
    control.SetParameter(control.GetPath(), control.GetParameterIndex());

    // Becomes true when the strip is already loaded or loads now. It stays false for an empty
    // path, a widget without an owner or an image that fails to load.
    bool stripInUse = false;
    if (const String path = GetStripImage(); ! path.IsEmpty())
    {
        // The strip is loaded once per path, not on every refresh.
        if (knob->GetStripPath() == path)
            stripInUse = true;
        else if (WidgetManager* owner = this->GetOwner())
        {
            juce::Image image = ScriptResources(owner->GetProcessor()).LoadScriptImage(path);
            if (image.isValid())
            {
                image.getProperties()->set("path", path.ToJuce());
                const auto frames = GetStripFrames();
                control.setFilmstripImage(image, frames.value_or(0), 1);
                // Recorded only once a valid image is in place, so a path that failed to load is
                // tried again at the next refresh.
                knob->SetStripPath(path);
                stripInUse = true;
            }
        }
    }
    // The value label already shows the value: no popup beside it, unless a strip hides the knob.
    if (GetShowValue() && ! stripInUse)
        control.setBubbleOnHover(false);
}

template <typename T>
void Knob<T>::PushToLua(lua_State* L)
{
    lua::Stack<Knob<T>*>::Push(L, this);
}

// The member definitions are visible in this source file only, and the header declares these two
// instantiations extern. A knob over another value type needs its own line here and in the header,
// or it will not link.
template class Knob<float>;
template class Knob<int>;

namespace
{
template <typename T>
Knob<T>* MakeKnob(lua_State* L, String name, T value, T minimum, T maximum)
{
    return AdoptWidget(L, std::make_shared<Knob<T>>(name, value, minimum, maximum));
}

template <typename T> String FillColour(Knob<T>& k) { return k.GetColour(Knob<T>::kFillColourId); }
template <typename T> void SetFillColour(Knob<T>& k, String c) { k.SetColour(Knob<T>::kFillColourId, c); }
template <typename T> String OutlineColour(Knob<T>& k) { return k.GetColour(Knob<T>::kOutlineColourId); }
template <typename T> void SetOutlineColour(Knob<T>& k, String c)
{
    k.SetColour(Knob<T>::kOutlineColourId, c);
}
template <typename T> String StripImage(Knob<T>& k) { return k.GetStripImage(); }
// SetStripImage has two overloads, so each gets a wrapper with a single signature: the property
// sets the path alone, the Lua method sets path and frame count.
template <typename T> void SetStripPath(Knob<T>& k, String path) { k.SetStripImage(path); }
template <typename T> void SetStripFrames(Knob<T>& k, String path, int frames) { k.SetStripImage(path, frames); }
template <typename T> bool ShowValue(Knob<T>& k) { return k.GetShowValue(); }
template <typename T> void SetShowValue(Knob<T>& k, bool show) { k.SetShowValue(show); }

// Binds one value type to Lua: className names the class, factory the global function that creates
// an instance.
template <typename T>
void RegisterKnob(lua_State* L, const char* className, const char* factory)
{
    lua::Class<Knob<T>, ValueWidget<T>>(L, className)
        .Property("stripImage", &StripImage<T>, &SetStripPath<T>)
        .Def("setStripImage", &SetStripFrames<T>)
        .Property("fillColour", &FillColour<T>, &SetFillColour<T>)
        .Property("outlineColour", &OutlineColour<T>, &SetOutlineColour<T>)
        .Property("showValue", &ShowValue<T>, &SetShowValue<T>)
        .Commit();
    lua::DefGlobal(L, factory, &MakeKnob<T>);
}
} // namespace

void RegisterKnobs(lua_State* L)
{
    RegisterKnob<float>(L, "FloatKnob", "_FloatKnob");
    RegisterKnob<int>(L, "IntKnob", "_IntKnob");
}

} // namespace qel::ScriptUI
