#pragma once

#include <atomic>
#include <optional>

#include <lua.hpp>

#include "scriptui/SharedProperty.h"
#include "scriptui/ValueWidget.h"

namespace qel::ScriptUI
{

/** A rotary control over one processor parameter (Lua "FloatKnob" and "IntKnob"), 110 x 45: the
    knob on the left, the name label above the value label on its right. A film strip may replace
    the rotary drawing. The value travels through the parameter both ways; the style reaches the
    view by full refreshes. */
template <typename T>
class Knob : public ValueWidget<T>
{
public:
    static constexpr std::int32_t kFillColourId = 0x1001311;
    static constexpr std::int32_t kOutlineColourId = 0x1001312;

    Knob(const String& name, T value, T minimum, T maximum);

    [[nodiscard]] String GetStripImage() const noexcept { return stripImage.Get(); }
    /** "stripImage": the path; the frame count becomes absent (the control derives it). */
    void SetStripImage(const String& path);
    /** setStripImage(path, frames): frames below 2 count as 1. */
    void SetStripImage(const String& path, int frames);
    /** The frame count given with setStripImage, if any. */
    [[nodiscard]] std::optional<int> GetStripFrames() const noexcept;

    [[nodiscard]] bool GetShowValue() const noexcept { return showValue.load(std::memory_order_relaxed); }
    void SetShowValue(bool show);

    void ApplyToView(WidgetWrapper& view, const UpdateRecord& record) override;
    std::shared_ptr<WidgetWrapper> CreateView(EngineProxy& proxy, const String& elementPath) override;
    void NotifyChanged() override { this->CallChanged(); }
    void PushToLua(lua_State* L) override;

private:
    SharedProperty<String> stripImage;
    std::atomic<int> stripFrames { 0 }; // 0: absent
    std::atomic<bool> showValue { true };
};

extern template class Knob<float>;
extern template class Knob<int>;

/** "FloatKnob", "IntKnob", "_FloatKnob" and "_IntKnob". */
void RegisterKnobs(lua_State* L);

} // namespace qel::ScriptUI
