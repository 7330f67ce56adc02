#pragma once

#include <atomic>

#include <lua.hpp>

#include "scriptui/ButtonFace.h"
#include "scriptui/SharedProperty.h"
#include "scriptui/Widget.h"

namespace qel::ScriptUI
{

/** A momentary button with no parameter (Lua "PushButton"), 110 x 20 without a name label. A
    click reaches the script's "changed"; push() flashes it from the script. It may show two or
    three images instead of its text, and offer a file for dragging out of the page. */
class PushButton : public ButtonFace<Widget>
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

    [[nodiscard]] String GetDragPath() const noexcept { return dragPath.Get(); }

    void SetDragPath(const String& path);

    void ApplyToView(WidgetWrapper& view, const UpdateRecord& record) override;
    void ApplyValueToView(const UpdateRecord& record, WidgetWrapper& view) override;
    void HandleViewAction(const ChangeRecord& record, WidgetWrapper& view) override;
    std::shared_ptr<WidgetWrapper> CreateView(EngineProxy& proxy, const String& elementPath) override;
    void PushToLua(lua_State* L) override;

private:
    SharedProperty<String> dragPath;
};

/** "PushButton" and "_PushButton". */
void RegisterPushButtons(lua_State* L);

} // namespace qel::ScriptUI
