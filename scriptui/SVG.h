#pragma once

#include <atomic>

#include <juce_gui_basics/juce_gui_basics.h>
#include <lua.hpp>

#include "scriptui/SharedProperty.h"
#include "scriptui/Widget.h"

namespace qel::ScriptUI
{

/** A vector drawing from an SVG file of the script's resources (Lua "SVG"), fitted into the
    widget with a rectangle placement (default 292). Without a name label; 0 x 0 until the script
    sizes it. */
class SVG : public Widget
{
public:
    static constexpr int kDefaultPlacement = 292;

    explicit SVG(const String& name);

    [[nodiscard]] String GetSVG() const noexcept { return svg.Get(); }
    /** Stores and refreshes only when the path differs. */
    void SetSVG(const String& path);
    [[nodiscard]] int GetPlacement() const noexcept { return placement.load(std::memory_order_relaxed); }
    /** Stores and refreshes only when the flags differ. */
    void SetPlacement(int flags);

    void ApplyToView(WidgetWrapper& view, const UpdateRecord& record) override;
    std::shared_ptr<WidgetWrapper> CreateView(EngineProxy& proxy, const String& elementPath) override;
    void PushToLua(lua_State* L) override;

private:
    [[nodiscard]] std::shared_ptr<juce::Drawable> Load() const;

    std::atomic<int> placement { kDefaultPlacement };
    SharedProperty<String> svg;
};

/** "SVG" and "_SVG". */
void RegisterSVGs(lua_State* L);

} // namespace qel::ScriptUI
