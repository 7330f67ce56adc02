#pragma once

#include <atomic>

#include <lua.hpp>

#include "scriptui/SharedProperty.h"
#include "scriptui/Widget.h"

namespace qel::ScriptUI
{

/** A momentary button with no parameter (Lua "PushButton"), 110 x 20 without a name label. A
    click reaches the script's "changed"; push() flashes it from the script. It may show two or
    three images instead of its text, and offer a file for dragging out of the page. */
class PushButton : public Widget
{
public:
    static constexpr std::int32_t kBackgroundOffColourId = 0x1000100;
    static constexpr std::int32_t kBackgroundOnColourId = 0x1000101;
    static constexpr std::int32_t kTextOffColourId = 0x1000102;
    static constexpr std::int32_t kTextOnColourId = 0x1000103;

    explicit PushButton(const String& name);

    /** Flashes the view (update kind 1, only while a page is shown); with callChanged also calls
        "changed" at once, on this thread. */
    void Push(bool callChanged);

    [[nodiscard]] String GetNormalImage() const noexcept { return normalImage.Get(); }
    [[nodiscard]] String GetPressedImage() const noexcept { return pressedImage.Get(); }
    [[nodiscard]] String GetOverImage() const noexcept { return overImage.Get(); }
    [[nodiscard]] String GetDragPath() const noexcept { return dragPath.Get(); }
    [[nodiscard]] bool IsTriggeredOnMouseDown() const noexcept { return onMouseDown.load(std::memory_order_relaxed); }
    [[nodiscard]] float GetFontSize() const noexcept { return fontSize.load(std::memory_order_relaxed); }
    [[nodiscard]] String GetFont() const noexcept { return font.Get(); }

    void SetNormalImage(const String& path);
    void SetPressedImage(const String& path);
    void SetOverImage(const String& path);
    void SetDragPath(const String& path);
    void SetTriggeredOnMouseDown(bool on);
    void SetFontSize(float size);
    void SetFont(const String& name);

    void ApplyToView(WidgetWrapper& view, const UpdateRecord& record) override;
    void ApplyValueToView(const UpdateRecord& record, WidgetWrapper& view) override;
    void HandleViewAction(const ChangeRecord& record, WidgetWrapper& view) override;
    std::shared_ptr<WidgetWrapper> CreateView(EngineProxy& proxy, const String& elementPath) override;
    void PushToLua(lua_State* L) override;

private:
    SharedProperty<String> normalImage;
    SharedProperty<String> pressedImage;
    SharedProperty<String> overImage;
    SharedProperty<String> dragPath;
    std::atomic<bool> onMouseDown { false };
    std::atomic<float> fontSize { 0.0f };
    SharedProperty<String> font;
};

/** "PushButton" and "_PushButton". */
void RegisterPushButtons(lua_State* L);

} // namespace qel::ScriptUI
