#pragma once

#include <atomic>

#include <lua.hpp>

#include "scriptui/SharedProperty.h"
#include "scriptui/ValueWidget.h"

namespace qel::ScriptUI
{

/** A toggle over a Boolean processor parameter (Lua "OnOffButton"), 110 x 20 without a name
    label; a click toggles the parameter and the script's "changed" runs at the next block. Up to
    four state images may replace the text. The font is taken when the view is made. */
class OnOffButton : public ValueWidget<bool>
{
public:
    OnOffButton(const String& name, bool value);

    [[nodiscard]] String GetNormalImage() const noexcept { return normalImage.Get(); }
    [[nodiscard]] String GetPressedImage() const noexcept { return pressedImage.Get(); }
    [[nodiscard]] String GetOverImage() const noexcept { return overImage.Get(); }
    [[nodiscard]] String GetOverPressedImage() const noexcept { return overPressedImage.Get(); }
    [[nodiscard]] bool IsTriggeredOnMouseDown() const noexcept { return onMouseDown.load(std::memory_order_relaxed); }
    [[nodiscard]] float GetFontSize() const noexcept { return fontSize.load(std::memory_order_relaxed); }
    [[nodiscard]] String GetFont() const noexcept { return font.Get(); }

    void SetNormalImage(const String& path);
    void SetPressedImage(const String& path);
    void SetOverImage(const String& path);
    void SetOverPressedImage(const String& path);
    void SetTriggeredOnMouseDown(bool on);
    void SetFontSize(float size);
    void SetFont(const String& name);

    void ApplyToView(WidgetWrapper& view, const UpdateRecord& record) override;
    std::shared_ptr<WidgetWrapper> CreateView(EngineProxy& proxy, const String& elementPath) override;
    void NotifyChanged() override { CallChanged(); }
    void PushToLua(lua_State* L) override;

private:
    void ApplyImages(WidgetWrapper& view) const;

    SharedProperty<String> normalImage;
    SharedProperty<String> pressedImage;
    SharedProperty<String> overImage;
    SharedProperty<String> overPressedImage;
    std::atomic<bool> onMouseDown { false };
    std::atomic<float> fontSize { 0.0f };
    SharedProperty<String> font;
};

/** "OnOffButton" and "_OnOffButton". */
void RegisterOnOffButtons(lua_State* L);

} // namespace qel::ScriptUI
