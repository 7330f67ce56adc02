/*
 * Keeps a tree of nodes in step with the view that shows it. Each change to the children or the
 * selected flag is made first and then reported through MarkView, which does nothing while no view
 * is attached.
 */
#include "ui/views/ColumnViewItem.h"

#include <algorithm>

#include "ui/views/ColumnView.h"

namespace qel
{

ColumnViewItem::~ColumnViewItem()
{
    // Children go first, so those not shared elsewhere emit deleted before this item does.
    children.clear();
    MarkView();
    deleted();
}

ColumnViewItem* ColumnViewItem::GetChild(int index) const noexcept
{
    if (index < 0 || index >= GetNumChildren())
        return nullptr;
    return children[static_cast<std::size_t>(index)].get();
}

int ColumnViewItem::IndexOfChild(const ColumnViewItem* child) const noexcept
{
    const auto found = std::find_if(children.begin(), children.end(),
                                    [child](const auto& entry) { return entry.get() == child; });
    return found == children.end() ? -1 : static_cast<int>(found - children.begin());
}

void ColumnViewItem::AddChild(ColumnViewItem* child)
{
    if (child == nullptr)
        return;
    // View and parent are set before SelectionChanged runs below, so the callback can use both.
    child->SetViewOfSubtree(view);
    child->parent = this;
    children.emplace_back(child);
    MarkView();
    // A child selected before it was added is told again, now that it has its place in the tree.
    if (child->selected)
        child->SelectionChanged(true);
}

void ColumnViewItem::RemoveChild(ColumnViewItem* child)
{
    const int index = IndexOfChild(child);
    if (index >= 0)
    {
        // Released outside the list, so that a destructor reading the list sees it consistent.
        const auto released = children[static_cast<std::size_t>(index)];
        children.erase(children.begin() + index);
    }
    MarkView();
}

void ColumnViewItem::RemoveAllChildren()
{
    std::vector<std::shared_ptr<ColumnViewItem>> released;
    // Child destructors that read the list find it already empty.
    released.swap(children);
    released.clear();
    MarkView();
}

void ColumnViewItem::Select()
{
    if (selected)
        return;
    selected = true;
    MarkView();
    SelectionChanged(true);
}

void ColumnViewItem::Deselect()
{
    if (! selected)
        return;
    selected = false;
    MarkView();
    SelectionChanged(false);
}

void ColumnViewItem::MarkView()
{
    if (view != nullptr)
        view->Mark();
}

void ColumnViewItem::SetViewOfSubtree(ColumnView* newView)
{
    view = newView;
    for (const auto& child : children)
        child->SetViewOfSubtree(newView);
}

} // namespace qel
