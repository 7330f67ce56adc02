#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/views/ColumnViewItem.h"

class ColumnViewContentColumn;
class ColumnViewport;

namespace qel
{

class ColumnView;

/** The component inside the view's viewport: owns the columns, one per open level of the tree,
    and lays them out side by side. */
class ColumnViewContentComponent : public juce::Component
{
public:
    ColumnViewContentComponent(ColumnView& view, ColumnViewport& viewport);
    ~ColumnViewContentComponent() override;

    /** Keeps every column from the left whose level still lists the same item; columns are
        destroyed and created only from the first level that changed. */
    void Rebuild();
    /** Selects a row without notifying (nothing opens) and gives its column the focus. */
    void SelectRow(int column, int row);

    [[nodiscard]] int GetNumColumns() const noexcept { return static_cast<int>(columns.size()); }
    /** The list of one column; null outside the columns. */
    [[nodiscard]] juce::ListBox* GetColumn(int index) const;
    [[nodiscard]] std::optional<int> GetFocusedColumn() const noexcept { return focusedColumn; }
    [[nodiscard]] ColumnView& GetView() const noexcept { return view; }

    bool keyPressed(const juce::KeyPress& key) override;
    void focusOfChildComponentChanged(FocusChangeType) override;
    void resized() override;
    void colourChanged() override;

private:
    [[nodiscard]] std::optional<int> FirstColumnWithFocus() const;

    ColumnView& view;
    ColumnViewport& viewport;
    std::vector<std::shared_ptr<ColumnViewContentColumn>> columns;
    std::optional<int> focusedColumn;
};

/** A multi-column browser over a tree of ColumnViewItem: each open level is one list column,
    the columns stand left to right in a horizontally scrolling viewport. Selecting a row whose
    item can be opened opens it (its children appear in a new column to the right); selecting
    another row of the same column closes what was open there and everything right of it.

    Keyboard: the lists' own keys, type-ahead on names (characters collected for 500 ms), left
    and right arrows to move between columns.

    The root item is not owned: the caller keeps and deletes it (after detaching it with
    SetRootItem(nullptr) or destroying the view).

    Thread safety: message thread only. */
class ColumnView : public juce::Component, public juce::AsyncUpdater
{
public:
    enum ColourIds
    {
        arrowColourId = 0x20004000,
        backgroundColourId = 0x20004001,
    };

    ColumnView();
    ~ColumnView() override;

    /** Detaches the current root (not deleting it), attaches item (which may be null) and
        rebuilds at once; then deselects and selects the root so that it lists its children. */
    void SetRootItem(ColumnViewItem* item);
    [[nodiscard]] ColumnViewItem* GetRootItem() const noexcept { return root; }
    /** Runs any pending rebuild, then selects the row without notification. */
    void SelectRow(int column, int row);
    void SetRowHeight(int height);
    [[nodiscard]] int GetRowHeight() const noexcept { return rowHeight; }
    /** Below 1: the look-and-feel's default. */
    void SetScrollBarThickness(int thickness);
    [[nodiscard]] int GetScrollBarThickness() const noexcept { return scrollBarThickness; }
    void SetColumnWidth(int width);
    [[nodiscard]] std::optional<int> GetColumnWidth() const noexcept { return columnWidth; }

    [[nodiscard]] ColumnViewContentComponent& GetContent() const noexcept { return *content; }
    [[nodiscard]] juce::Viewport& GetViewport() const noexcept;

    /** Selected rows are filled flat instead of with a gradient; repaint after changing it. */
    bool solidSelectionFill = false;
    /** Arrow and text of selected rows use the contrasting colour. */
    bool invertColourOnSelection = false;

    void parentHierarchyChanged() override;
    void lookAndFeelChanged() override;
    void paint(juce::Graphics&) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;
    void colourChanged() override;
    void handleAsyncUpdate() override;

private:
    friend class ColumnViewItem;

    /** Schedules a rebuild. */
    void Mark();

    ColumnViewItem* root = nullptr;
    std::unique_ptr<ColumnViewport> viewport;
    ColumnViewContentComponent* content = nullptr; // owned by the viewport
    int rowHeight = 22;
    std::optional<int> columnWidth;
    int scrollBarThickness = 0;
    bool rebuildPending = false;
};

/** A colour of the view's scheme as the component sees it: set on it or a parent, else the
    look-and-feel's, else the column view's own default for its two ids. */
[[nodiscard]] juce::Colour FindColumnViewColour(const juce::Component& component, int colourId);

} // namespace qel
