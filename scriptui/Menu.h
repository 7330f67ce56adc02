#pragma once

#include <atomic>

#include <lua.hpp>

#include "scriptui/ItemWidget.h"
#include "scriptui/SharedProperty.h"

namespace qel::ScriptUI
{

/** A drop-down list (Lua "Menu"), 110 x 45 with its name label, over an integer parameter whose
    value 1..n selects an item. Its presentation reaches the combo box as component properties
    the script look-and-feel reads ("DisplayArrow", "MinimumHorizontalScale", "UseCustomFont",
    "CustomFont", "CustomFontSize", "menuHeight"). */
class Menu : public ItemWidget
{
public:
    static constexpr std::int32_t kTextColourId = 0x1000a00;
    static constexpr std::int32_t kBackgroundColourId = 0x1000b00;
    static constexpr std::int32_t kOutlineColourId = 0x1000c00;
    static constexpr std::int32_t kArrowColourId = 0x1000e00;
    static constexpr float kDefaultFontSize = 13.0f;

    Menu(const String& name, std::vector<String> items, int requested);

    [[nodiscard]] String GetBackgroundImage() const noexcept { return backgroundImage.Get(); }
    [[nodiscard]] String GetAlign() const noexcept { return align.Get(); }
    [[nodiscard]] String GetFont() const noexcept { return font.Get(); }
    /** The size set, or 13 while none is. */
    [[nodiscard]] float GetFontSize() const noexcept;
    [[nodiscard]] bool IsFontSizeSet() const noexcept { return fontSizeSet.load(std::memory_order_relaxed); }
    [[nodiscard]] int GetMenuHeight() const noexcept { return menuHeight.load(std::memory_order_relaxed); }
    [[nodiscard]] bool IsHierarchical() const noexcept { return hierarchical.load(std::memory_order_relaxed); }
    [[nodiscard]] bool GetDisplayArrow() const noexcept { return displayArrow.load(std::memory_order_relaxed); }
    [[nodiscard]] float GetMinimumHorizontalScale() const noexcept { return minimumScale.load(std::memory_order_relaxed); }

    void SetBackgroundImage(const String& path);
    void SetAlign(const String& name);
    void SetFont(const String& name);
    /** Above 0: stored and set; otherwise unset. */
    void SetFontSize(float size);
    void SetMenuHeight(int height);
    void SetHierarchical(bool on);
    void SetDisplayArrow(bool on);
    void SetMinimumHorizontalScale(float scale);

    void ApplyToView(WidgetWrapper& view, const UpdateRecord& record) override;
    std::shared_ptr<WidgetWrapper> CreateView(EngineProxy& proxy, const String& elementPath) override;
    void NotifyChanged() override { CallChanged(); }
    void PushToLua(lua_State* L) override;

private:
    SharedProperty<String> backgroundImage;
    SharedProperty<String> align;
    SharedProperty<String> font;
    std::atomic<float> fontSize { kDefaultFontSize };
    std::atomic<bool> fontSizeSet { false };
    std::atomic<int> menuHeight { 0 };
    std::atomic<bool> hierarchical { false };
    std::atomic<bool> displayArrow { true };
    std::atomic<float> minimumScale { 0.7f };
};

/** "Menu" and "_Menu". */
void RegisterMenus(lua_State* L);

} // namespace qel::ScriptUI
