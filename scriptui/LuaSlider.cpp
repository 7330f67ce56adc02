/*
 * Implements a linear slider that a script creates and that controls one processor parameter, in a
 * float and an int variant. The image setters store a path, and for a strip a frame count, then
 * request a refresh; the values sit in SharedProperty and atomic members. ApplyToView reads them
 * back on a Refresh record and hands them to the ParamSlider inside the view that CreateView made.
 * RegisterSliders gives both variants their Lua class and factory function.
 */
#include "scriptui/LuaSlider.h"

#include "scriptui/LuaStack.h"
#include "scriptui/ScriptResources.h"
#include "scriptui/ScriptUIApi.h"
#include "scriptui/UISlider.h"
#include "scriptui/WidgetManager.h"
#include "ui/widgets/ParamSlider.h"

namespace qel::ScriptUI
{

template <typename T>
LuaSlider<T>::LuaSlider(const String& name, T value, T minimum, T maximum, bool vertical)
    : ValueWidget<T>(name, value, minimum, maximum), horizontal(! vertical)
{
    // The size is chosen from the orientation once; horizontal is const, so CreateView passes the
    // same orientation for the whole life of the widget.
    if (vertical)
        this->SetSize(55, 95);
    else
        this->SetSize(110, 45);
}

template <typename T>
void LuaSlider<T>::SetBackgroundImage(const String& path)
{
    // Just the path is kept here; the image itself is loaded in ApplyToView.
    backgroundImage.Set(path);
    this->RequestRefresh();
}

template <typename T>
void LuaSlider<T>::SetHandleImage(const String& path)
{
    handleImage.Set(path);
    this->RequestRefresh();
}

template <typename T>
void LuaSlider<T>::SetStripImage(const String& path, int frames)
{
    stripImage.Set(path);
    // A negative count is stored as 0, so that -1 keeps meaning "no count was given yet". After
    // SetStripImage(path, -5), GetStripFrames returns 0 rather than an empty optional.
    stripFrames.store(frames < 0 ? 0 : frames, std::memory_order_relaxed);
    this->RequestRefresh();
}

template <typename T>
std::optional<int> LuaSlider<T>::GetStripFrames() const noexcept
{
    const int frames = stripFrames.load(std::memory_order_relaxed);
    return frames >= 0 ? std::optional<int>(frames) : std::nullopt;
}

template <typename T>
std::shared_ptr<WidgetWrapper> LuaSlider<T>::CreateView(EngineProxy& proxy, const String& elementPath)
{
    return MakeView<UISlider>(this->GetCaption(), proxy, elementPath, this->GetParamId(), horizontal);
}

template <typename T>
void LuaSlider<T>::ApplyToView(WidgetWrapper& view, const UpdateRecord& record)
{
    // The base class gets the record whatever its kind; the slider's own settings below are
    // applied for Refresh alone.
    ValueWidget<T>::ApplyToView(view, record);
    auto* slider = dynamic_cast<UISlider*>(&view);
    if (slider == nullptr || record.kind != UpdateKind::Refresh)
        return;
    ParamSlider& control = slider->GetControl();
    control.setBubbleOnHover(this->GetShowPopupDisplay());
    // Bind again so that a range the script changed reaches the control.
    control.SetParameter(control.GetPath(), control.GetParameterIndex());

    // The owner leads to the processor that script images are loaded for. Without an owner the
    // images are left alone, though the popup setting and the parameter binding above have already
    // been applied.
    WidgetManager* owner = this->GetOwner();
    if (owner == nullptr)
        return;
    const ScriptResources resources(owner->GetProcessor());
    const String strip = GetStripImage();
    // A strip needs both a path and a frame count. With "s.png" and 31 frames this branch is taken
    // and the handle and background are not looked at; with an empty path the handle is tried
    // next.
    if (const auto frames = GetStripFrames(); ! strip.IsEmpty() && frames)
    {
        // A missing strip does not fall back to the handle and background images.
        const juce::Image image = resources.LoadScriptImage(strip);
        if (image.isValid())
        {
            control.setFilmstripImage(image, *frames, 1);
            control.setSliderStyle(horizontal ? juce::Slider::LinearHorizontal : juce::Slider::LinearVertical);
        }
        return;
    }
    // The background depends on the handle: it is loaded only after a valid handle image, so a
    // background path on its own changes nothing here.
    if (const String handle = GetHandleImage(); ! handle.IsEmpty())
    {
        const juce::Image image = resources.LoadScriptImage(handle);
        if (image.isValid())
        {
            control.setHandleImage(image);
            if (const String background = GetBackgroundImage(); ! background.IsEmpty())
                if (const juce::Image back = resources.LoadScriptImage(background); back.isValid())
                    control.setBackgroundImage(back);
        }
    }
}

template <typename T>
void LuaSlider<T>::PushToLua(lua_State* L)
{
    // T is part of the pushed pointer type, so the script receives a float or int slider and not
    // the common base.
    lua::Stack<LuaSlider<T>*>::Push(L, this);
}

// The member templates are defined in this .cpp and the header declares these two instantiations
// extern, so a further value type needs a line here and one in the header.
template class LuaSlider<float>;
template class LuaSlider<int>;

namespace
{
template <typename T>
LuaSlider<T>* MakeSlider(lua_State* L, String name, T value, T minimum, T maximum, bool vertical)
{
    return AdoptWidget(L, std::make_shared<LuaSlider<T>>(name, value, minimum, maximum, vertical));
}

// The colour id is a template argument, so one template yields a separate plain function per
// colour, with no id left to pass at run time.
template <typename T, std::int32_t Id> String GetColourOf(LuaSlider<T>& s) { return s.GetColour(Id); }
template <typename T, std::int32_t Id> void SetColourOf(LuaSlider<T>& s, String c) { s.SetColour(Id, c); }
template <typename T> String Background(LuaSlider<T>& s) { return s.GetBackgroundImage(); }
template <typename T> void SetBackground(LuaSlider<T>& s, String p) { s.SetBackgroundImage(p); }
template <typename T> String Handle(LuaSlider<T>& s) { return s.GetHandleImage(); }
template <typename T> void SetHandle(LuaSlider<T>& s, String p) { s.SetHandleImage(p); }
template <typename T> void SetStrip(LuaSlider<T>& s, String p, int frames) { s.SetStripImage(p, frames); }

template <typename T>
void RegisterSlider(lua_State* L, const char* className, const char* factory)
{
    using S = LuaSlider<T>;
    // The Lua base is ValueWidget<T>, so the two slider classes inherit from different bases. The
    // strip is a method because it takes two values, and it has no matching getter here.
    lua::Class<S, ValueWidget<T>>(L, className)
        .Property("backgroundColour", &GetColourOf<T, S::kBackgroundColourId>,
                  &SetColourOf<T, S::kBackgroundColourId>)
        .Property("thumbColour", &GetColourOf<T, S::kThumbColourId>, &SetColourOf<T, S::kThumbColourId>)
        .Property("fillColour", &GetColourOf<T, S::kFillColourId>, &SetColourOf<T, S::kFillColourId>)
        .Property("trackColour", &GetColourOf<T, S::kTrackColourId>, &SetColourOf<T, S::kTrackColourId>)
        .Property("backgroundImage", &Background<T>, &SetBackground<T>)
        .Property("handleImage", &Handle<T>, &SetHandle<T>)
        .Def("setStripImage", &SetStrip<T>)
        .Commit();
    lua::DefGlobal(L, factory, &MakeSlider<T>);
}
} // namespace

void RegisterSliders(lua_State* L)
{
    RegisterSlider<float>(L, "FloatSlider", "_FloatSlider");
    RegisterSlider<int>(L, "IntSlider", "_IntSlider");
}

} // namespace qel::ScriptUI
