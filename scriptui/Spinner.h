#pragma once

#include <atomic>

#include <lua.hpp>

#include "scriptui/SharedProperty.h"
#include "scriptui/ValueWidget.h"

namespace qel::ScriptUI
{

/** A number field the user drags (Lua "FloatSpinner" and "IntSpinner"), 110 x 20: the name label
    on the left, the value text on the right, over one processor parameter. */
template <typename T>
class Spinner : public ValueWidget<T>
{
public:
    static constexpr std::int32_t kBackgroundColourId = 0x1000280;
    static constexpr std::int32_t kTextColourId = 0x1000281;

    Spinner(const String& name, T value, T minimum, T maximum);

    [[nodiscard]] String GetBackgroundImage() const noexcept { return backgroundImage.Get(); }
    [[nodiscard]] float GetFontSize() const noexcept { return fontSize.load(std::memory_order_relaxed); }
    [[nodiscard]] String GetFont() const noexcept { return font.Get(); }
    [[nodiscard]] String GetAlign() const noexcept { return align.Get(); }
    [[nodiscard]] bool GetHitTestOnlyOnText() const noexcept { return hitTestOnlyOnText.load(std::memory_order_relaxed); }
    [[nodiscard]] float GetMinimumHorizontalScale() const noexcept { return minimumScale.load(std::memory_order_relaxed); }

    void SetBackgroundImage(const String& path);
    void SetFontSize(float size);
    void SetFont(const String& name);
    void SetAlign(const String& name);
    void SetHitTestOnlyOnText(bool on);
    void SetMinimumHorizontalScale(float scale);

    /** The text justification of an alignment name; anything unknown is centred. */
    [[nodiscard]] static juce::Justification JustificationOf(const String& align);

    void ApplyToView(WidgetWrapper& view, const UpdateRecord& record) override;
    std::shared_ptr<WidgetWrapper> CreateView(EngineProxy& proxy, const String& elementPath) override;
    void NotifyChanged() override { this->CallChanged(); }
    void PushToLua(lua_State* L) override;

private:
    SharedProperty<String> backgroundImage;
    std::atomic<float> fontSize { 14.0f };
    SharedProperty<String> font;
    SharedProperty<String> align;
    std::atomic<bool> hitTestOnlyOnText { true };
    std::atomic<float> minimumScale { 0.7f };
};

extern template class Spinner<float>;
extern template class Spinner<int>;

/** "FloatSpinner", "IntSpinner", "_FloatSpinner" and "_IntSpinner". */
void RegisterSpinners(lua_State* L);

} // namespace qel::ScriptUI
