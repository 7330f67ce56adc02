#pragma once

#include <atomic>

#include "scriptui/Widget.h"

namespace qel::ScriptUI
{

/** A widget showing one content widget in a scrollable area. */
class Viewport : public Widget
{
public:
    static constexpr std::int32_t kScrollBarBackgroundColourId = 0x1000300;
    static constexpr std::int32_t kScrollBarThumbColourId = 0x1000400;
    static constexpr std::int32_t kScrollBarTrackColourId = 0x1000401;

    explicit Viewport(const String& name);

    /** "viewport + widget": the widget becomes the content, then a refresh. */
    void SetContent(Widget& widget);
    [[nodiscard]] Widget* GetContent() const noexcept { return content.load(std::memory_order_acquire); }

    std::shared_ptr<WidgetWrapper> CreateView(EngineProxy& proxy, const String& elementPath) override;
    void PushToLua(lua_State* L) override;

private:
    std::atomic<Widget*> content { nullptr };
};

} // namespace qel::ScriptUI
