/*
 * Places child widgets on a grid, measures the area they cover and keeps the panel's view supplied
 * with its background image. AddChild collects the rectangles of the present children, lets
 * FindGridPosition choose a corner and moves the new child there. The image travels separately:
 * the setter stores a path, and the Refresh record that follows loads it into the PanelComponent.
 */
#include "scriptui/Panel.h"

#include <algorithm>

#include "script/LuaBinding.h"
#include "scriptui/PanelComponent.h"
#include "scriptui/ScriptResources.h"
#include "scriptui/WidgetManager.h"
#include "scriptui/WidgetWrapper.h"

namespace qel::ScriptUI
{

namespace
{
// Six columns of 120 make up the page width of 720, so these three values have to change together.
constexpr int kColumns = 6;
constexpr int kColumnWidth = 120;
constexpr int kRowHeight = 25;
constexpr int kMargin = 5;
constexpr int kPageWidth = 720;
} // namespace

Panel::Panel(const String& name) : Widget(name)
{
    SetSize(kDefaultWidth, kDefaultHeight);
    SetShowLabel(false);
}

// Cells are tried row by row, from left to right. With one child of 110 x 20 at (5, 5), bottom is
// 25 and lastRow is 44 / 25 = 1; a second child of that size overlaps cell 0 and gets cell 1 at
// (125, 5).
juce::Point<int> Panel::FindGridPosition(const std::vector<juce::Rectangle<int>>& taken, int w, int h)
{
    int bottom = 0;
    for (const auto& r : taken)
        bottom = std::max(bottom, r.getBottom());
    // The row whose top lies at or below every child: a child that fits the width always fits
    // there, so the search ends by that row.
    const int lastRow = std::max(0, (bottom - kMargin + kRowHeight - 1) / kRowHeight);
    if (w <= kPageWidth - kMargin)
    {
        for (int k = 0; k < kColumns * (lastRow + 1); ++k)
        {
            const juce::Rectangle<int> candidate(kColumnWidth * (k % kColumns) + kMargin,
                                                 kRowHeight * (k / kColumns) + kMargin, w, h);
            // Wide children lose the right-hand columns: at width 350, column 3 ends at 715 and
            // fits, while column 4 would end at 835.
            if (candidate.getRight() > kPageWidth)
                continue;
            const bool free = std::none_of(taken.begin(), taken.end(),
                                           [&](const juce::Rectangle<int>& r) { return r.intersects(candidate); });
            if (free)
                return candidate.getPosition();
        }
    }
    // Too wide for any cell: at the left edge, below every child.
    return { kMargin, kRowHeight * lastRow + kMargin };
}

void Panel::AddChild(Widget& child)
{
    std::vector<juce::Rectangle<int>> taken;
    taken.reserve(children.size());
    for (const Widget* existing : children)
        taken.emplace_back(existing->GetX(), existing->GetY(), existing->GetWidth(), existing->GetHeight());
    // The size the child has now decides its place, and it joins the list only afterwards, so it
    // cannot collide with itself.
    const juce::Point<int> at = FindGridPosition(taken, child.GetWidth(), child.GetHeight());
    child.SetPosition(at.x, at.y);
    children.push_back(&child);
}

juce::Point<int> Panel::GetChildrenExtent() const
{
    if (children.empty())
        return { kMargin, kMargin };
    // The union starts from the first child's rectangle, not from the default one at the origin.
    // Children at (5, 5) sized 110 x 20 and at (125, 5) sized 350 x 95 give (480, 105).
    juce::Rectangle<int> extent;
    bool first = true;
    for (const Widget* child : children)
    {
        const juce::Rectangle<int> r(child->GetX(), child->GetY(), child->GetWidth(), child->GetHeight());
        extent = first ? r : extent.getUnion(r);
        first = false;
    }
    return { extent.getRight() + kMargin, extent.getBottom() + kMargin };
}

void Panel::SetBackgroundImage(const String& path)
{
    backgroundImage.Set(path);
    RequestRefresh();
}

void Panel::ApplyToView(WidgetWrapper& view, const UpdateRecord& record)
{
    Widget::ApplyToView(view, record);
    if (record.kind != UpdateKind::Refresh)
        return;
    const String path = GetBackgroundImage();
    auto* component = dynamic_cast<PanelComponent*>(view.GetInner());
    if (path.IsEmpty() || component == nullptr || GetOwner() == nullptr)
        return;
    // The owner was checked above because the loader needs its processor. An image that fails to
    // load leaves the current one in place, and an unchanged one causes no repaint.
    const juce::Image image = ScriptResources(GetOwner()->GetProcessor()).LoadScriptImage(path);
    if (image.isValid() && image != component->GetBackgroundImage())
        component->SetBackgroundImage(image);
}

std::shared_ptr<WidgetWrapper> Panel::CreateView(EngineProxy&, const String&)
{
    return MakeView(GetCaption(), std::make_shared<PanelComponent>());
}

void Panel::PushToLua(lua_State* L)
{
    lua::Stack<Panel*>::Push(L, this);
}

} // namespace qel::ScriptUI
