#include "scriptui/AudioMeterScript.h"

#include "engine/element/Element.h"
#include "script/ElementApi.h"
#include "scriptui/LuaStack.h"
#include "scriptui/ScriptResources.h"
#include "scriptui/ScriptUIApi.h"
#include "scriptui/WidgetManager.h"
#include "scriptui/WidgetWrapper.h"
#include "ui/views/AudioMeter.h"

namespace qel::ScriptUI
{

AudioMeterScript::AudioMeterScript(const String& name, const String& path, bool isVertical, std::uint32_t busIndex,
                                   bool useTap)
    : Widget(name), elementPath(path), vertical(isVertical), bus(busIndex), tap(useTap)
{
    SetShowLabel(false);
}

void AudioMeterScript::SetDisplayScale(bool on)
{
    displayScale.store(on, std::memory_order_relaxed);
    RequestRefresh();
}

void AudioMeterScript::SetDisplayAsMono(bool on)
{
    displayAsMono.store(on, std::memory_order_relaxed);
    RequestRefresh();
}

std::optional<int> AudioMeterScript::GetStripFrames() const noexcept
{
    const int frames = stripFrames.load(std::memory_order_relaxed);
    return frames >= 0 ? std::optional<int>(frames) : std::nullopt;
}

void AudioMeterScript::SetStripImage(const String& path, int frames)
{
    stripImage.Set(path);
    stripFrames.store(frames < 0 ? 0 : frames, std::memory_order_relaxed);
    RequestRefresh();
}

std::shared_ptr<WidgetWrapper> AudioMeterScript::CreateView(EngineProxy& proxy, const String&)
{
    // Bound to the metered element, not to the page's.
    auto meter = std::make_shared<AudioMeter>(proxy, elementPath, vertical ? 0 : 1, static_cast<int>(bus), tap);
    return MakeView(GetCaption(), meter);
}

void AudioMeterScript::ApplyToView(WidgetWrapper& view, const UpdateRecord& record)
{
    Widget::ApplyToView(view, record);
    auto* meter = dynamic_cast<AudioMeter*>(view.GetInner());
    if (meter == nullptr || record.kind != UpdateKind::Refresh)
        return;
    meter->SetShowScale(GetDisplayScale());
    meter->SetSingleMeter(GetDisplayAsMono());
    if (const auto frames = GetStripFrames(); frames.has_value() && ! GetStripImage().IsEmpty() && GetOwner() != nullptr)
        if (const juce::Image strip = ScriptResources(GetOwner()->GetProcessor()).LoadScriptImage(GetStripImage());
            strip.isValid())
            meter->SetImage(strip, *frames);
}

void AudioMeterScript::PushToLua(lua_State* L)
{
    lua::Stack<AudioMeterScript*>::Push(L, this);
}

namespace
{
namespace audiometer
{
AudioMeterScript* Make(lua_State* L, String name, lua::Value element, bool vertical, int bus, bool tap)
{
    Element* target = lua_isnil(L, element.index) ? nullptr : ToElement(L, element.index);
    const String path = target != nullptr ? target->GetPath() : String();
    return AdoptWidget(L, std::make_shared<AudioMeterScript>(name, path, vertical,
                                                             static_cast<std::uint32_t>(bus < 0 ? 0 : bus), tap));
}
template <std::int32_t Id> String GetColourOf(AudioMeterScript& m) { return m.GetColour(Id); }
template <std::int32_t Id> void SetColourOf(AudioMeterScript& m, String c) { m.SetColour(Id, c); }
bool Scale(AudioMeterScript& m) { return m.GetDisplayScale(); }
void SetScale(AudioMeterScript& m, bool on) { m.SetDisplayScale(on); }
bool Mono(AudioMeterScript& m) { return m.GetDisplayAsMono(); }
void SetMono(AudioMeterScript& m, bool on) { m.SetDisplayAsMono(on); }
void Strip(AudioMeterScript& m, String path, int frames) { m.SetStripImage(path, frames); }
} // namespace audiometer
} // namespace

void RegisterAudioMeters(lua_State* L)
{
    using M = AudioMeterScript;
    lua::Class<M, Widget>(L, "AudioMeter")
        .Property("displayScale", &audiometer::Scale, &audiometer::SetScale)
        .Property("displayAsMono", &audiometer::Mono, &audiometer::SetMono)
        .Def("setStripImage", &audiometer::Strip)
        .Property("backgroundColour", &audiometer::GetColourOf<M::kBackgroundColourId>,
                  &audiometer::SetColourOf<M::kBackgroundColourId>)
        .Property("foregroundColour", &audiometer::GetColourOf<M::kForegroundColourId>,
                  &audiometer::SetColourOf<M::kForegroundColourId>)
        .Property("textColour", &audiometer::GetColourOf<M::kTextColourId>, &audiometer::SetColourOf<M::kTextColourId>)
        .Property("overColour", &audiometer::GetColourOf<M::kOverColourId>, &audiometer::SetColourOf<M::kOverColourId>)
        .Property("0dBColour", &audiometer::GetColourOf<M::k0dBColourId>, &audiometer::SetColourOf<M::k0dBColourId>)
        .Property("3dBColour", &audiometer::GetColourOf<M::k3dBColourId>, &audiometer::SetColourOf<M::k3dBColourId>)
        .Property("6dBColour", &audiometer::GetColourOf<M::k6dBColourId>, &audiometer::SetColourOf<M::k6dBColourId>)
        .Property("10dBColour", &audiometer::GetColourOf<M::k10dBColourId>, &audiometer::SetColourOf<M::k10dBColourId>)
        .Commit();
    lua::DefGlobal(L, "_AudioMeter", &audiometer::Make);
}

} // namespace qel::ScriptUI
