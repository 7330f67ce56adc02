#pragma once

#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/SignalN.h"

namespace qel
{

class ColumnView;

/** One node of the tree a ColumnView browses. An item that can be opened (MightContainSubItems)
    becomes selected when its row is chosen; a selected item is open and its children form the
    next column. Item classes supply names, widths, drawing and reactions to clicks.

    A parent owns its children: releasing the last pointer to a child deletes it, so closing a
    folder (Deselect, which item classes answer by RemoveAllChildren) deletes its whole subtree.
    Changes only mark the view; the columns follow at its next asynchronous update.

    Thread safety: message thread only. */
class ColumnViewItem
{
public:
    ColumnViewItem() = default;
    /** Releases the children, marks the view and emits deleted. */
    virtual ~ColumnViewItem();

    ColumnViewItem(const ColumnViewItem&) = delete;
    ColumnViewItem& operator=(const ColumnViewItem&) = delete;

    /** True when the item can be opened; only such items become selected. */
    [[nodiscard]] virtual bool MightContainSubItems() = 0;
    /** Called after Select or Deselect changed the flag. */
    virtual void SelectionChanged(bool /*isNowSelected*/) {}
    /** -1: no preference. */
    [[nodiscard]] virtual int GetPreferredWidth() { return -1; }
    [[nodiscard]] virtual int GetItemHeight() { return 20; }
    /** Draws the row's content into (0, 0, width, height). */
    virtual void Paint(juce::Graphics&, int /*width*/, int /*height*/, bool /*isSelected*/) {}
    /** Return key on the row, and double-click by default. */
    virtual void ItemActivated() {}
    /** Called after every row selection in the item's column. */
    virtual void ItemSelected() {}
    /** Events relative to the column's list. */
    virtual void ItemMouseDown(const juce::MouseEvent&) {}
    virtual void ItemMouseUp(const juce::MouseEvent&) {}
    virtual void ItemClicked(const juce::MouseEvent&) {}
    virtual void ItemDoubleClicked(const juce::MouseEvent&) { ItemActivated(); }
    /** An empty description starts no drag. */
    [[nodiscard]] virtual juce::String GetDragSourceDescription() { return {}; }
    /** The text type-ahead search matches. */
    [[nodiscard]] virtual juce::String GetName() { return {}; }

    /** Takes ownership of child and attaches it to this item's view. */
    void AddChild(ColumnViewItem* child);
    /** Erases the child (deleting it unless shared elsewhere). */
    void RemoveChild(ColumnViewItem* child);
    void RemoveAllChildren();
    void Select();
    void Deselect();

    [[nodiscard]] ColumnView* GetView() const noexcept { return view; }
    [[nodiscard]] ColumnViewItem* GetParent() const noexcept { return parent; }
    [[nodiscard]] const std::vector<std::shared_ptr<ColumnViewItem>>& GetChildren() const noexcept { return children; }
    [[nodiscard]] int GetNumChildren() const noexcept { return static_cast<int>(children.size()); }
    /** Null for an index outside the children. */
    [[nodiscard]] ColumnViewItem* GetChild(int index) const noexcept;
    [[nodiscard]] int IndexOfChild(const ColumnViewItem* child) const noexcept;
    [[nodiscard]] bool IsSelected() const noexcept { return selected; }

    /** Emitted by the destructor. */
    SignalN<dummy_mutex> deleted;

private:
    friend class ColumnView;

    void MarkView();
    void SetViewOfSubtree(ColumnView* newView);

    ColumnView* view = nullptr;
    ColumnViewItem* parent = nullptr;
    std::vector<std::shared_ptr<ColumnViewItem>> children;
    bool selected = false;
};

} // namespace qel
