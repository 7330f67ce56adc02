/*
 * Shows the path of open items in a tree as list columns standing side by side. A click or key in
 * a column ends in a deferred selection step, which closes the open items of that column, opens
 * the chosen one and so marks the view. The view's own asynchronous update then lets the content
 * walk from the root along the selected items, keeping, creating or dropping columns on the way.
 * Columns hold plain pointers to their items and rely on the item's deleted signal to clear them.
 * Sizes, colours and scroll bar settings travel the other way, from the view through the content
 * to the columns.
 */
#include "ui/views/ColumnView.h"

#include <algorithm>

#include "foundation/Trackable.h"
#include "ui/views/ColumnViewLookAndFeelMethods.h"

namespace
{

// Shared by the view, the content and Rebuild, so that new and existing columns take the same set
// of scroll bar colours.
constexpr int columnViewScrollBarColourIds[] = { juce::ScrollBar::backgroundColourId, juce::ScrollBar::thumbColourId,
                                                 juce::ScrollBar::trackColourId };
constexpr int columnViewTypeAheadMilliseconds = 500;

} // namespace

/** The viewport of a column view: keeps its content exactly as tall as the visible area. (The
    visible area's height, not getViewHeight: that is the visible part of the content, 0 for a
    content not sized yet.) */
class ColumnViewport : public juce::Viewport
{
public:
    ColumnViewport() : juce::Viewport(juce::String()) {}

    void resized() override
    {
        // The base class goes first because it works out the visible area that
        // getMaximumVisibleHeight reports below.
        juce::Viewport::resized();
        if (auto* viewed = getViewedComponent())
            viewed->setSize(viewed->getWidth(), getMaximumVisibleHeight());
    }

    void visibleAreaChanged(const juce::Rectangle<int>&) override
    {
        // The height check ends the recursion: resizing the content can report a changed visible
        // area again, but by then the heights agree.
        if (auto* viewed = getViewedComponent(); viewed != nullptr && viewed->getHeight() != getMaximumVisibleHeight())
            resized();
    }
};

/** One column: the list of the children of one item. */
class ColumnViewContentColumn : public juce::ListBox,
                                public juce::ListBoxModel,
                                public qel::Trackable,
                                public juce::Timer
{
public:
    // The listed item must not be null, since its signal is connected here. The list box base gets
    // no model at first, because the model part of this object is constructed after it.
    ColumnViewContentColumn(qel::ColumnViewContentComponent& owner, qel::ColumnViewItem* listed)
        : juce::ListBox("ColumnViewContentColumn", nullptr), item(listed), content(owner),
          selectionUpdater(*this), mouseHelper(*this)
    {
        setModel(this);
        getViewport()->setScrollOnDragMode(juce::Viewport::ScrollOnDragMode::all);
        setMouseClickGrabsKeyboardFocus(true);
        item->deleted.Connect(this, &ColumnViewContentColumn::ItemDeleted);
        // The flag asks for events of nested components too: presses land on the row components
        // inside the list, not on the list itself.
        addMouseListener(&mouseHelper, true);
    }

    // Members and the model base are destroyed before the list box base, so the list must let go
    // of both pointers while they are still valid.
    ~ColumnViewContentColumn() override
    {
        removeMouseListener(&mouseHelper);
        setModel(nullptr);
    }

    [[nodiscard]] qel::ColumnViewItem* GetItem() const noexcept { return item; }

    int getNumRows() override { return item != nullptr ? item->GetNumChildren() : 0; }

    // Runs when no further character arrived in time; the next one typed starts a new search.
    void timerCallback() override
    {
        typedPrefix.clear();
        stopTimer();
    }

    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool isSelected) override
    {
        auto& view = content.GetView();
        qel::ColumnViewLookAndFeelMethods::For(view).drawColumnViewRow(view, item, row, g, width, height, isSelected);
    }

    // Covers a click on a row that is already selected, for which the list reports no selection
    // change. If it did report one as well, the updater merges the two triggers.
    void listBoxItemClicked(int row, const juce::MouseEvent& event) override
    {
        if (item == nullptr)
            return;
        // Guards the direct indexing below, which does no range check of its own.
        if (item->GetChild(row) == nullptr)
            return;
        // Held while it reacts: a click may remove the item from its parent (deleting a file).
        const auto child = item->GetChildren()[static_cast<std::size_t>(row)];
        // The reaction may also destroy this column, so safe has to be tested before item or any
        // other member is read again.
        const SafePointer<ColumnViewContentColumn> safe(this);
        child->ItemClicked(event);
        if (safe == nullptr || item == nullptr || item->IndexOfChild(child.get()) != row)
            return; // the row now shows another item: nothing to select
        selectionUpdater.Trigger(row);
    }

    // A row of -1, when nothing is selected, gives a null child and does nothing.
    void returnKeyPressed(int row) override
    {
        if (auto* child = item != nullptr ? item->GetChild(row) : nullptr)
            child->ItemActivated();
    }

    // The list also reports deselection, with -1. Ignoring it lets keyPressed of the content
    // deselect a row without closing anything.
    void selectedRowsChanged(int row) override
    {
        if (row != -1)
            selectionUpdater.Trigger(row);
    }

    void listBoxItemDoubleClicked(int row, const juce::MouseEvent& event) override
    {
        if (auto* child = item != nullptr ? item->GetChild(row) : nullptr)
            child->ItemDoubleClicked(event);
    }

    juce::var getDragSourceDescription(const juce::SparseSet<int>& rows) override
    {
        if (item == nullptr || rows.isEmpty())
            return {};
        if (auto* child = item->GetChild(rows[0]))
            return child->GetDragSourceDescription();
        return {};
    }

    // The list's own keys come first and never reach the prefix. Typing "d" and then "o" within
    // 500 ms searches for "d", then for "do"; after a longer pause the "o" starts afresh. The
    // search runs from the top, so the first matching row wins. A character that matches nothing
    // stays in the prefix until the timer clears it, and the key is passed on to the parent.
    bool keyPressed(const juce::KeyPress& key) override
    {
        if (juce::ListBox::keyPressed(key))
            return true;
        const auto character = key.getTextCharacter();
        const bool typeAhead = (character >= '0' && character <= '9') || (character >= 65 && character <= 122);
        if (! typeAhead)
            return false;
        typedPrefix += juce::String::charToString(character);
        stopTimer();
        startTimer(columnViewTypeAheadMilliseconds);
        // Without an item this is 0, so the loop below never touches a null item.
        const int rows = getNumRows();
        for (int row = 0; row < rows; ++row)
            if (item->GetChild(row)->GetName().startsWithIgnoreCase(typedPrefix))
            {
                // Selecting with notification means that a match also opens its item, just as a
                // click would.
                selectRow(row, false, true);
                return true;
            }
        return false;
    }

private:
    /** Runs the row selection once the message loop gets to it; several triggers collapse into
        one with the last row. */
    class SelectionUpdater : public juce::AsyncUpdater
    {
    public:
        explicit SelectionUpdater(ColumnViewContentColumn& owner) : column(owner) {}
        // A queued update must not run once the column is going away, as it would use the column's
        // item.
        ~SelectionUpdater() override { cancelPendingUpdate(); }

        // Remembers the item as well as the row number, because the children can shift before the
        // update runs. The pointer is weak so that a waiting selection does not keep a removed
        // item alive. A row outside the children leaves it empty.
        void Trigger(int row)
        {
            pendingRow = row;
            pendingChild.reset();
            if (auto* listed = column.GetItem(); listed != nullptr && listed->GetChild(row) != nullptr)
                pendingChild = listed->GetChildren()[static_cast<std::size_t>(row)];
            triggerAsyncUpdate();
        }

        void handleAsyncUpdate() override { column.UpdateSelection(pendingRow, pendingChild); }

    private:
        ColumnViewContentColumn& column;
        int pendingRow = -1;
        std::weak_ptr<qel::ColumnViewItem> pendingChild; // the item the row showed when chosen
    };

    /** Passes presses and releases on the rows to the row's item, relative to the list. */
    class MouseListenerHelper : public juce::MouseListener
    {
    public:
        explicit MouseListenerHelper(ColumnViewContentColumn& owner) : column(owner) {}

        void mouseDown(const juce::MouseEvent& event) override
        {
            // The event may come from a nested row component, so its coordinates are converted to
            // the list's before the row is looked up.
            const auto relative = event.getEventRelativeTo(&column);
            if (auto* child = column.ChildAtPress(relative))
                child->ItemMouseDown(relative);
        }

        void mouseUp(const juce::MouseEvent& event) override
        {
            const auto relative = event.getEventRelativeTo(&column);
            if (auto* child = column.ChildAtPress(relative))
                child->ItemMouseUp(relative);
        }

    private:
        ColumnViewContentColumn& column;
    };

    // Uses the position of the press even for a release, so a drag that ends over another row
    // still reports to the row where it began.
    [[nodiscard]] qel::ColumnViewItem* ChildAtPress(const juce::MouseEvent& relative) const
    {
        if (item == nullptr)
            return nullptr;
        return item->GetChild(getRowContainingPosition(relative.getMouseDownX(), relative.getMouseDownY()));
    }

    // Reached only through the updater, after the list has finished its own mouse or key handling,
    // so items may change the tree here. If the row no longer exists, the open children still
    // close and nothing new opens.
    void UpdateSelection(int row, const std::weak_ptr<qel::ColumnViewItem>& chosen)
    {
        if (item == nullptr)
            return;
        // A row whose item went away before the update (a deleted file) now shows another item,
        // which nobody chose.
        if (const auto shown = chosen.lock(); item->GetChild(row) != nullptr && shown.get() != item->GetChild(row))
            return;
        // Every open child closes first, so choosing the row of an open item reopens it. A
        // deselection may delete items below, never the children of this column's item.
        for (int i = 0; i < item->GetNumChildren(); ++i)
            if (auto* child = item->GetChild(i); child != nullptr && child->IsSelected())
                child->Deselect();
        if (auto* child = item->GetChild(row))
        {
            // Items that cannot be opened never get the flag, yet they still hear ItemSelected
            // below.
            if (child->MightContainSubItems() && ! child->IsSelected())
                child->Select();
            child->ItemSelected();
        }
    }

    // Called from the item's destructor. Clearing the pointer empties the list at once, and it
    // also keeps Rebuild from taking this column for that of a new item which happens to get the
    // same address.
    void ItemDeleted()
    {
        item = nullptr;
        updateContent();
    }

    qel::ColumnViewItem* item;
    qel::ColumnViewContentComponent& content;
    juce::String typedPrefix;
    SelectionUpdater selectionUpdater;
    MouseListenerHelper mouseHelper;
};

namespace qel
{

//==================================================================================================
// Content

ColumnViewContentComponent::ColumnViewContentComponent(ColumnView& owner, ColumnViewport& scroller)
    : view(owner), viewport(scroller)
{
}

ColumnViewContentComponent::~ColumnViewContentComponent()
{
    // Done while the other members still exist. Left to the implicit destruction, focusedColumn
    // would go before the columns, although a focus change caused by removing them writes to it.
    columns.clear();
}

juce::ListBox* ColumnViewContentComponent::GetColumn(int index) const
{
    if (index < 0 || index >= GetNumColumns())
        return nullptr;
    return columns[static_cast<std::size_t>(index)].get();
}

// Walks down from the root, one level per selected item, with x as the left edge of the next
// column. An unselected or missing root skips the loop and leaves no columns.
void ColumnViewContentComponent::Rebuild()
{
    // Taken afresh from the real keyboard focus during the walk, since the old index may point at
    // a column that is about to go.
    focusedColumn.reset();
    ColumnViewItem* parent = view.GetRootItem();
    std::size_t level = 0;
    std::size_t placed = 0;
    int x = 0;
    while (parent != nullptr && parent->IsSelected())
    {
        // A mismatch drops this column and all to its right, because those list descendants of an
        // item that is no longer on the open path. Columns to the left keep their scroll position
        // and selection.
        if (level < columns.size() && (columns[level] == nullptr || columns[level]->GetItem() != parent))
            columns.resize(level);

        ColumnViewContentColumn* column = nullptr;
        if (level >= columns.size())
        {
            // An open item without children gets no new column. One that already has a column
            // keeps it, with no rows.
            if (parent->GetNumChildren() > 0)
            {
                auto created = std::make_shared<ColumnViewContentColumn>(*this, parent);
                created->setRowHeight(view.GetRowHeight());
                created->getVerticalScrollBar().setAutoHide(false);
                created->getViewport()->setScrollBarThickness(view.GetScrollBarThickness());
                // Alpha 0 makes the list fully transparent, so the background painted by the view
                // shows through.
                created->setColour(juce::ListBox::backgroundColourId, juce::Colour(0x00ffffff));
                for (const int id : columnViewScrollBarColourIds)
                    created->getVerticalScrollBar().setColour(id, findColour(id));
                columns.push_back(created);
                addAndMakeVisible(*created);
                column = created.get();
            }
        }
        else
        {
            column = columns[level].get();
            column->updateContent();
        }

        if (column != nullptr)
        {
            if (column->hasKeyboardFocus(true))
                focusedColumn = static_cast<int>(level);
            int width = 0;
            if (const auto fixed = view.GetColumnWidth())
            {
                width = *fixed;
            }
            else
            {
                // Starting from 0 makes a preferred width of -1 harmless: children asking for 80,
                // 120 and -1 give 20 + 120 = 140, and children without any preference give 20.
                int largest = 0;
                for (const auto& child : parent->GetChildren())
                    largest = std::max(largest, child->GetPreferredWidth());
                width = 20 + largest;
            }
            column->setBounds(x, 0, width, getHeight());
            x += width;
            ++placed;
        }

        // The first selected child continues the path; without one, this level is the last.
        const auto& children = parent->GetChildren();
        const auto open = std::find_if(children.begin(), children.end(),
                                       [](const auto& child) { return child->IsSelected(); });
        if (open == children.end())
            break;
        parent = open->get();
        ++level;
    }
    // Drops columns beyond the end of the path. If three were shown and the item listed by the
    // second has just closed its open child, placed is 2 and the third goes.
    columns.resize(placed);

    // Columns of 140 and 170 make the content 310 wide. With no columns it keeps the fixed column
    // width, or 150 when none is set.
    setSize(std::max(x, view.GetColumnWidth().value_or(150)), getHeight());
    // Scrolls to the right end, so that the column opened last is visible.
    viewport.setViewPositionProportionately(1.0, 0.0);
    repaint();
}

void ColumnViewContentComponent::SelectRow(int column, int row)
{
    // A negative row only forgets the focus record; the rows selected in the columns stay as they
    // are.
    if (row < 0)
    {
        focusedColumn.reset();
        return;
    }
    auto* list = GetColumn(column);
    if (list == nullptr)
        return;
    // Recorded before the focus is grabbed, and also when the content is not showing and cannot
    // take the focus yet.
    focusedColumn = column;
    if (isShowing() || isOnDesktop())
        list->grabKeyboardFocus();
    juce::SparseSet<int> rows;
    // The range excludes its end, so row 3 is given as 3 to 4.
    rows.addRange({ row, row + 1 });
    list->setSelectedRows(rows, juce::dontSendNotification);
    list->scrollToEnsureRowIsOnscreen(row);
}

std::optional<int> ColumnViewContentComponent::FirstColumnWithFocus() const
{
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i] != nullptr && columns[i]->hasKeyboardFocus(true))
            return static_cast<int>(i);
    // The focus record stands in while the window itself has no keyboard focus; it is cleared
    // whenever the focus moves out of the columns.
    if (focusedColumn && *focusedColumn < GetNumColumns())
        return focusedColumn;
    return std::nullopt;
}

// Left and right are consumed even when there is nowhere to go, so they do not reach a parent
// component.
bool ColumnViewContentComponent::keyPressed(const juce::KeyPress& key)
{
    if (key.isKeyCode(juce::KeyPress::leftKey))
    {
        const auto found = FirstColumnWithFocus();
        if (! found || *found == 0)
            return true;
        const int i = *found;
        auto* current = columns[static_cast<std::size_t>(i)].get();
        if (const int selectedRow = current->getSelectedRow(0); selectedRow >= 0)
            current->deselectRow(selectedRow);
        auto* previous = columns[static_cast<std::size_t>(i - 1)].get();
        const int r = previous->getSelectedRow(0);
        if (r >= 0)
        {
            // The list does not report selecting a row that is already selected. Deselecting first
            // forces the report, so the row's item is closed and reopened and what was open
            // further right closes.
            previous->deselectRow(r);
            previous->selectRow(r, false, true);
        }
        focusedColumn = i - 1;
        previous->grabKeyboardFocus();
        return true;
    }
    if (key.isKeyCode(juce::KeyPress::rightKey))
    {
        const auto found = FirstColumnWithFocus();
        if (! found)
        {
            if (columns.empty())
                return true;
            focusedColumn = 0;
            columns.front()->selectRow(0, false, true);
            columns.front()->grabKeyboardFocus();
            return true;
        }
        const auto next = static_cast<std::size_t>(*found) + 1;
        if (next < columns.size())
        {
            focusedColumn = static_cast<int>(next);
            columns[next]->selectRow(0, false, true);
            columns[next]->grabKeyboardFocus();
            return true;
        }
        auto* column = columns[static_cast<std::size_t>(*found)].get();
        // In the last column there is nothing to move to, so the current selection is triggered
        // again, which opens its item if it can be opened. With no selected row the call gets -1
        // and does nothing.
        column->selectedRowsChanged(column->getSelectedRow(0));
        return true;
    }
    return false;
}

void ColumnViewContentComponent::focusOfChildComponentChanged(FocusChangeType)
{
    focusedColumn.reset();
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i] != nullptr && columns[i]->hasKeyboardFocus(true))
        {
            focusedColumn = static_cast<int>(i);
            return;
        }
}

void ColumnViewContentComponent::resized()
{
    for (const auto& column : columns)
        if (column != nullptr)
            column->setSize(column->getWidth(), getHeight());
}

void ColumnViewContentComponent::colourChanged()
{
    // Reached when the view sets a colour on this component; columns created later read the same
    // colours in Rebuild.
    for (const auto& column : columns)
        if (column != nullptr)
            for (const int id : columnViewScrollBarColourIds)
                column->getVerticalScrollBar().setColour(id, findColour(id));
}

//==================================================================================================
// View

ColumnView::ColumnView()
{
    scrollBarThickness = getLookAndFeel().getDefaultScrollbarWidth();
    viewport = std::make_unique<ColumnViewport>();
    addAndMakeVisible(*viewport);
    content = new ColumnViewContentComponent(*this, *viewport);
    // The flag hands ownership to the viewport, so content stays valid exactly as long as the
    // viewport keeps it.
    viewport->setViewedComponent(content, true);
    viewport->setWantsKeyboardFocus(false);
    viewport->setScrollBarThickness(scrollBarThickness);
    viewport->setScrollOnDragMode(juce::Viewport::ScrollOnDragMode::all);
    // Hides both scroll bars but still allows scrolling in both directions without them.
    viewport->setScrollBarsShown(false, false, true, true);
    setWantsKeyboardFocus(true);
}

// The items outlive the view, so their view pointers are cleared first; otherwise a later change
// to the tree would mark a destroyed view. The viewport then goes while the view that its content
// refers to still exists.
ColumnView::~ColumnView()
{
    cancelPendingUpdate();
    if (root != nullptr)
        root->SetViewOfSubtree(nullptr);
    root = nullptr;
    viewport.reset();
}

juce::Viewport& ColumnView::GetViewport() const noexcept
{
    return *viewport;
}

void ColumnView::SetRootItem(ColumnViewItem* item)
{
    if (item == root)
        return;
    // An item serves one view at a time, so the view it is attached to lets go of its whole root
    // first.
    if (item != nullptr && item->view != nullptr)
        item->view->SetRootItem(nullptr);
    if (root != nullptr)
        root->SetViewOfSubtree(nullptr);
    root = item;
    if (root != nullptr)
        root->SetViewOfSubtree(this);
    // Rebuilding directly rather than waiting removes the columns of the old root before
    // returning, so the caller may then delete it.
    rebuildPending = true;
    handleAsyncUpdate();
    if (root != nullptr)
    {
        // Deselecting first guarantees that Select changes the flag and calls
        // SelectionChanged(true), even for a root that was already open. Its column follows with
        // the next update.
        root->Deselect();
        root->Select();
    }
}

void ColumnView::SelectRow(int column, int row)
{
    // Lets SetRootItem be followed directly by SelectRow(0, 2): the root's column is created here
    // instead of being looked up too early.
    if (rebuildPending)
        handleAsyncUpdate();
    content->SelectRow(column, row);
}

void ColumnView::SetRowHeight(int height)
{
    // Rebuild applies the row height only to columns it creates, so the existing ones are updated
    // here.
    rowHeight = height;
    for (int i = 0; i < content->GetNumColumns(); ++i)
        if (auto* column = content->GetColumn(i))
            column->setRowHeight(height);
}

void ColumnView::SetScrollBarThickness(int thickness)
{
    scrollBarThickness = thickness;
    for (int i = 0; i < content->GetNumColumns(); ++i)
        if (auto* column = content->GetColumn(i))
            column->getViewport()->setScrollBarThickness(thickness);
    viewport->setScrollBarThickness(thickness);
}

void ColumnView::SetColumnWidth(int width)
{
    columnWidth = width;
    // Existing columns need no loop here, as the rebuild this leads to sets the bounds of each one
    // again.
    resized();
}

void ColumnView::Mark()
{
    rebuildPending = true;
    repaint();
    triggerAsyncUpdate();
}

// A component without its own look-and-feel inherits its parent's, so a new parent can mean a new
// default thickness.
void ColumnView::parentHierarchyChanged()
{
    lookAndFeelChanged();
}

void ColumnView::lookAndFeelChanged()
{
    SetScrollBarThickness(getLookAndFeel().getDefaultScrollbarWidth());
}

void ColumnView::paint(juce::Graphics& g)
{
    g.fillAll(FindColumnViewColour(*this, backgroundColourId));
}

bool ColumnView::keyPressed(const juce::KeyPress& key)
{
    return content->keyPressed(key);
}

void ColumnView::resized()
{
    viewport->setBounds(getLocalBounds());
    Mark();
}

void ColumnView::colourChanged()
{
    for (const int id : columnViewScrollBarColourIds)
    {
        const auto colour = findColour(id);
        viewport->getHorizontalScrollBar().setColour(id, colour);
        // Setting the colour on the content triggers its own colourChanged, which passes it on to
        // the columns.
        content->setColour(id, colour);
    }
}

void ColumnView::handleAsyncUpdate()
{
    // A rebuild forced by SetRootItem or SelectRow may leave a queued update behind, which then
    // finds nothing to do.
    if (! rebuildPending)
        return;
    // Cleared before the work, so that a Mark made during Rebuild stays pending for the next
    // update.
    rebuildPending = false;
    content->Rebuild();
}

juce::Colour FindColumnViewColour(const juce::Component& component, int colourId)
{
    // The nearest component with the colour set wins over the look-and-feel. Both are asked first
    // whether they have it, so that the fixed defaults below are reached only when neither does.
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (c->isColourSpecified(colourId))
            return c->findColour(colourId);
    if (component.getLookAndFeel().isColourSpecified(colourId))
        return component.getLookAndFeel().findColour(colourId);
    switch (colourId)
    {
        // The first byte is the alpha: 0x99 is 153 of 255, so this is black at 60 percent.
        case ColumnView::arrowColourId: return juce::Colour(0x99000000);
        case ColumnView::backgroundColourId: return juce::Colour(0xffffffff);
        default: return component.findColour(colourId, true);
    }
}

} // namespace qel
