#pragma once

#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "scriptui/Widget.h"

namespace qel::ScriptUI
{

/** A widget holding child widgets: each new child is placed on the panel's grid. Draws a
    background colour (id 0x4000001) or a background image. Children are owned by the widget
    manager. */
class Panel : public Widget
{
public:
    static constexpr std::int32_t kBackgroundColourId = 0x4000001;
    static constexpr int kDefaultWidth = 350;
    static constexpr int kDefaultHeight = 95;

    explicit Panel(const String& name);

    /** "panel + widget": places the widget on the grid (FindGridPosition), moves it there and
        appends it. */
    void AddChild(Widget& child);
    /** Script thread only (the page reads a copy while it builds). */
    [[nodiscard]] std::vector<Widget*> GetChildren() const { return children; }

    [[nodiscard]] String GetBackgroundImage() const noexcept { return backgroundImage.Get(); }
    void SetBackgroundImage(const String& path); // no comparison, refresh

    /** The top-left corner for a new child of size (w, h) among the existing child rectangles:
        the first free cell of the grid of 6 columns (x = 120 c + 5, y = 25 r + 5) whose right
        edge stays within 720. A child wider than 715 goes to x = 5 below every child. */
    [[nodiscard]] static juce::Point<int> FindGridPosition(const std::vector<juce::Rectangle<int>>& taken, int w, int h);

    /** The extent of the children: right and bottom edge of their union plus 5; (5, 5) with
        none. */
    [[nodiscard]] juce::Point<int> GetChildrenExtent() const;

    /** Fields a script stored on the panel that are no members of its class (script thread). */
    [[nodiscard]] LuaReference& GetScriptFields() noexcept { return scriptFields; }

    void ApplyToView(WidgetWrapper& view, const UpdateRecord& record) override;
    std::shared_ptr<WidgetWrapper> CreateView(EngineProxy& proxy, const String& elementPath) override;
    void PushToLua(lua_State* L) override;

private:
    std::vector<Widget*> children;
    SharedProperty<String> backgroundImage;
    LuaReference scriptFields;
};

} // namespace qel::ScriptUI
