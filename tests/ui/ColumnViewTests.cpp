// The column view over a tree of test items, driven through a real window: columns follow the
// open items, mouse and keyboard selection, type-ahead, and dragging rows as path lists onto a
// path drop target. The path drag description's conversions are checked on their own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/ColumnViewTestSupport.h"
#include "ui/UiTestSupport.h"
#include "ui/views/ColumnView.h"
#include "ui/views/PathDragAndDropTarget.h"

namespace qel::test
{
namespace
{

using Events = std::vector<std::string>;

/** An item of a fixed tree that records what happens to it. */
struct RecordingItem : ColumnViewItem
{
    // events is a reference that the whole tree shares, so the log keeps the order in which
    // different items were called.
    RecordingItem(Events& sink, std::string itemName, bool canOpen, int width)
        : events(sink), name(std::move(itemName)), openable(canOpen), preferredWidth(width)
    {
    }

    // Hands the new child to AddChild as a raw pointer, and returns the child rather than this
    // item, so that Add("a2", true).Add("deep") puts deep below a2.
    RecordingItem& Add(const std::string& childName, bool canOpen = false, int width = -1)
    {
        auto* child = new RecordingItem(events, childName, canOpen, width);
        AddChild(child);
        return *child;
    }

    // Fixed at construction and not tied to the children: Beta says true and has none.
    bool MightContainSubItems() override { return openable; }
    // -1 states no preference. A column is 20 pixels wider than the largest preference among its
    // items, or 20 wide when there is none.
    int GetPreferredWidth() override { return preferredWidth; }
    // Logs its own change before it closes the children, so closing Alpha gives "close Alpha" and
    // then "close a2". Children that were not open log nothing.
    void SelectionChanged(bool isNowSelected) override
    {
        events.push_back((isNowSelected ? "open " : "close ") + name);
        if (! isNowSelected) // closing closes the subtree, as item classes do
            for (const auto& child : GetChildren())
                child->Deselect();
    }
    void ItemSelected() override { events.push_back("selected " + name); }
    void ItemActivated() override { events.push_back("activated " + name); }
    void ItemMouseDown(const juce::MouseEvent&) override { events.push_back("down " + name); }
    juce::String GetName() override { return name; }
    // The path is made from the name alone, so b2 is dragged as "qel::Path:/Samples/b2" and no
    // such file has to exist.
    juce::String GetDragSourceDescription() override
    {
        return PathDragAndDropTarget::MakeDescription({ Path(("/Samples/" + name).c_str()) });
    }
    void Paint(juce::Graphics& g, int width, int height, bool) override
    {
        g.setColour(juce::Colours::black);
        g.drawText(name, 4, 0, width - 4, height, juce::Justification::centredLeft);
    }

    Events& events;
    std::string name;
    bool openable;
    int preferredWidth;
};

/** A drop target that records the paths it receives. */
struct PathSink : juce::Component, PathDragAndDropTarget
{
    void PathDropped(const std::vector<Path>& paths, int x, int y) override
    {
        dropped = paths;
        at = { x, y };
    }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::lightgrey); }

    std::vector<Path> dropped;
    juce::Point<int> at;
};

/** The window: the view on the left, a drop target on the right. */
struct ColumnWindow : juce::Component, juce::DragAndDropContainer
{
    // The window is the drag container because JUCE looks for one among the parents of the
    // component a drag starts from. The sink takes the 150 pixels beside the 450-wide view, so its
    // centre is (75, 100) in its own coordinates.
    ColumnWindow()
    {
        addAndMakeVisible(view);
        addAndMakeVisible(sink);
        setBounds(0, 0, 600, 200);
        view.setBounds(0, 0, 450, 200);
        sink.setBounds(450, 0, 150, 200);
    }

    ColumnView view;
    PathSink sink;
};

struct ColumnViewFixture : ::testing::Test
{
    // Column 0 lists Alpha, abacus, Beta and b2 as rows 0 to 3, and the tests address them by
    // these numbers.
    ColumnViewFixture()
    {
        auto& a = root.Add("Alpha", true, 100);
        a.Add("a1");
        a.Add("a2", true).Add("deep");
        root.Add("abacus");
        root.Add("Beta", true); // openable without children
        root.Add("b2");
        PutOnDesktop(window);
        window.view.SetRootItem(&root);
        PumpMessages();
        // Whatever the set-up logged is thrown away after the messages have run, so each test
        // starts with an empty log.
        events.clear();
    }
    ~ColumnViewFixture() override { window.view.SetRootItem(nullptr); }

    // index must be below Columns(). EXPECT is used because a fatal ASSERT cannot stand in a
    // function that returns a value.
    juce::ListBox& Column(int index)
    {
        auto* column = window.view.GetContent().GetColumn(index);
        EXPECT_NE(column, nullptr) << "column " << index;
        return *column;
    }
    // Gives the row's centre in window coordinates as the layout stands now; opened columns and
    // scrolling can move it, so ask again after the layout changes.
    juce::Point<float> Row(int column, int row)
    {
        auto& list = Column(column);
        return window.getLocalArea(&list, list.getRowPosition(row, true)).getCentre().toFloat();
    }
    int Columns() const { return window.view.GetContent().GetNumColumns(); }
    std::vector<int> Widths()
    {
        std::vector<int> widths;
        for (int i = 0; i < Columns(); ++i)
            widths.push_back(Column(i).getWidth());
        return widths;
    }

    // The order of these members matters: root keeps a reference to events and mouse is built on
    // window, so each must come after what it uses.
    Events events;
    RecordingItem root { events, "root", true, -1 };
    ColumnWindow window;
    PeerMouse mouse { window };
};

TEST_F(ColumnViewFixture, MouseSelectionOpensClosesAndReopensColumns)
{
    ASSERT_EQ(Columns(), 1);
    EXPECT_EQ(Widths(), std::vector<int>({ 120 })) << "20 + the largest preferred width";

    mouse.Click(Row(0, 0));
    PumpMessages();
    EXPECT_EQ(events, Events({ "down Alpha", "open Alpha", "selected Alpha" }));
    ASSERT_EQ(Columns(), 2);
    EXPECT_EQ(Widths(), std::vector<int>({ 120, 20 })) << "no preference anywhere: 20 pixels";
    EXPECT_EQ(Column(1).getModel()->getNumRows(), 2);

    // Row 1 of column 1 is a2, whose one child, deep, makes the third column. The widths add up to
    // 120 + 20 + 20 = 160, just above the minimum of 150.
    mouse.Click(Row(1, 1));
    PumpMessages();
    ASSERT_EQ(Columns(), 3);
    EXPECT_EQ(Column(2).getModel()->getNumRows(), 1);
    EXPECT_EQ(window.view.GetContent().getWidth(), 160) << "at least 150 wide";
    SaveScreenshot(window, "column_view_three_columns");

    events.clear();
    mouse.Click(Row(0, 0)); // the open item again: closed and reopened
    PumpMessages();
    EXPECT_EQ(events, Events({ "down Alpha", "close Alpha", "close a2", "open Alpha", "selected Alpha" }));
    EXPECT_EQ(Columns(), 2) << "the columns right of the reopened item went";

    events.clear();
    mouse.Click(Row(0, 1)); // an item that cannot be opened closes the open one
    PumpMessages();
    EXPECT_EQ(events, Events({ "down abacus", "close Alpha", "selected abacus" }));
    EXPECT_EQ(Columns(), 1);

    events.clear();
    mouse.Click(Row(0, 2)); // opens, but has no children: no column
    PumpMessages();
    EXPECT_EQ(events, Events({ "down Beta", "open Beta", "selected Beta" }));
    EXPECT_EQ(Columns(), 1);

    events.clear();
    mouse.DoubleClick(Row(0, 3));
    PumpMessages();
    // The clicks log their own events too, so only the presence of the activation is checked.
    EXPECT_NE(std::find(events.begin(), events.end(), "activated b2"), events.end());

    // Columns wider than the view: every rebuild shows the rightmost part.
    mouse.Click(Row(0, 0));
    PumpMessages();
    mouse.Click(Row(1, 1));
    PumpMessages();
    // A set width replaces the preferred ones: three columns of 200 make 600 pixels in a view of
    // 450, which puts the left edge of the visible part at 150.
    window.view.SetColumnWidth(200);
    PumpMessages();
    EXPECT_EQ(Widths(), std::vector<int>({ 200, 200, 200 }));
    EXPECT_EQ(window.view.GetViewport().getViewPositionX(), 600 - 450);
}

TEST_F(ColumnViewFixture, KeyboardMovesBetweenColumnsAndTypesAhead)
{
    auto& view = window.view;
    view.SelectRow(0, 3);
    EXPECT_EQ(view.GetContent().GetFocusedColumn(), std::optional<int>(0));
    EXPECT_TRUE(events.empty()) << "SelectRow notifies nobody";
    EXPECT_EQ(Column(0).getSelectedRow(), 3);

    // Type-ahead: "a" then "b" within the pause finds "abacus" in any letter case.
    EXPECT_TRUE(PressKey(view, juce::KeyPress('a', {}, 'a')));
    EXPECT_EQ(Column(0).getSelectedRow(), 0);
    EXPECT_TRUE(PressKey(view, juce::KeyPress('B', juce::ModifierKeys::shiftModifier, 'B')));
    EXPECT_EQ(Column(0).getSelectedRow(), 1);
    EXPECT_FALSE(PressKey(view, juce::KeyPress(' ', {}, ' '))) << "a space is not for type-ahead";
    EXPECT_FALSE(PressKey(view, juce::KeyPress('.', {}, '.')));
    // Without the pause the next b would extend the text to "abb", which no item matches.
    PumpMessages(1200); // the typed text is forgotten after 500 ms
    EXPECT_TRUE(PressKey(view, juce::KeyPress('b', {}, 'b')));
    EXPECT_EQ(Column(0).getSelectedRow(), 2) << "a new prefix: Beta";
    EXPECT_FALSE(PressKey(view, juce::KeyPress('z', {}, 'z'))) << "no match";

    // Arrows: up selects Alpha (which opens), right enters its column, left comes back.
    EXPECT_TRUE(PressKey(view, juce::KeyPress(juce::KeyPress::homeKey)));
    PumpMessages();
    ASSERT_EQ(Columns(), 2);
    events.clear();
    // a1 cannot be opened, so entering its column logs only the selection; a key press gives no
    // mouse-down event.
    EXPECT_TRUE(PressKey(view, juce::KeyPress(juce::KeyPress::rightKey)));
    PumpMessages();
    EXPECT_EQ(Column(1).getSelectedRow(), 0);
    EXPECT_EQ(view.GetContent().GetFocusedColumn(), std::optional<int>(1));
    EXPECT_EQ(events, Events({ "selected a1" }));
    EXPECT_TRUE(PressKey(view, juce::KeyPress(juce::KeyPress::downKey)));
    PumpMessages();
    ASSERT_EQ(Columns(), 3) << "a2 opened";

    events.clear();
    // Going left announces Alpha's row anew, which closes and reopens it: the column of a2 goes,
    // and column 1 is left without a selected row.
    EXPECT_TRUE(PressKey(view, juce::KeyPress(juce::KeyPress::leftKey)));
    PumpMessages();
    EXPECT_EQ(view.GetContent().GetFocusedColumn(), std::optional<int>(0));
    EXPECT_EQ(Column(0).getSelectedRow(), 0);
    EXPECT_EQ(Columns(), 2) << "Alpha reopened: a2 closed";
    EXPECT_EQ(Column(1).getNumSelectedRows(), 0);

    events.clear();
    EXPECT_TRUE(PressKey(view, juce::KeyPress(juce::KeyPress::leftKey))) << "first column: used, nothing changes";
    PumpMessages();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(Column(0).getSelectedRow(), 0);

    // SelectRow logs nothing, so the two events below come from the right key alone.
    view.SelectRow(1, 1);
    EXPECT_TRUE(PressKey(view, juce::KeyPress(juce::KeyPress::rightKey))) << "last column: re-announces its row";
    PumpMessages();
    EXPECT_EQ(events, Events({ "open a2", "selected a2" }));

    events.clear();
    // The activation is checked without pumping messages, so it has to happen within the key
    // press.
    EXPECT_TRUE(PressKey(view, juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_EQ(events, Events({ "activated a2" }));

    // Row -1 selects nothing, and the view then has no focused column.
    view.SelectRow(0, -1);
    EXPECT_FALSE(view.GetContent().GetFocusedColumn().has_value());
}

TEST_F(ColumnViewFixture, ItemChangesReachTheColumnsAndDeletedItemsEmptyThem)
{
    mouse.Click(Row(0, 0));
    PumpMessages();
    ASSERT_EQ(Columns(), 2);
    // This reference is valid only until RemoveChild below deletes the item.
    auto& alpha = static_cast<RecordingItem&>(*root.GetChild(0));

    alpha.Add("a3");
    PumpMessages();
    EXPECT_EQ(Column(1).getModel()->getNumRows(), 3);

    // Opening an item without children makes no column, as Beta shows in the mouse test, but a
    // column that is already there stays when the children go.
    alpha.RemoveAllChildren(); // an open item that loses its children keeps its (empty) column
    PumpMessages();
    ASSERT_EQ(Columns(), 2);
    EXPECT_EQ(Column(1).getModel()->getNumRows(), 0);

    root.RemoveChild(&alpha); // deleted: its column stops listing and goes at the rebuild
    PumpMessages();
    EXPECT_EQ(Columns(), 1);
    EXPECT_EQ(Column(0).getModel()->getNumRows(), 3);
}

TEST_F(ColumnViewFixture, EmptyRootShowsNoColumnAndTheBackground)
{
    // This item is local and gone before the fixture's destructor runs, so the test has to detach
    // it itself at the end.
    RecordingItem empty(events, "empty", true, -1);
    window.view.SetRootItem(&empty);
    PumpMessages();
    EXPECT_EQ(Columns(), 0);
    EXPECT_EQ(window.view.GetContent().getWidth(), 150);
    // x = 200 lies to the right of the 150-pixel content but inside the 450-pixel view, so the
    // probe reads the view's own background.
    EXPECT_EQ(ProbePixel(window.view, 200, 100), juce::Colour(0xffffffff));
    window.view.setColour(ColumnView::backgroundColourId, juce::Colour(0xff203040));
    EXPECT_EQ(ProbePixel(window.view, 200, 100), juce::Colour(0xff203040));
    // The set width also raises the content's least width: it becomes 200 with no column to show.
    window.view.SetColumnWidth(200);
    PumpMessages();
    EXPECT_EQ(window.view.GetContent().getWidth(), 200);
    window.view.SetRootItem(nullptr);
    EXPECT_EQ(empty.GetView(), nullptr) << "detached, not deleted";
}

TEST_F(ColumnViewFixture, DraggingARowDropsItsPathsOnAPathTarget)
{
    // The columns scroll on drag, so a press selects its row only when released: a drag moves the
    // rows selected before.
    const auto from = Row(0, 3);
    mouse.Click(from);
    PumpMessages();
    mouse.Press(from);
    // The left button must be given as held, or the toolkit would see a plain mouse move and start
    // no drag.
    mouse.Move(from + juce::Point<float>(30.0f, 0.0f), juce::ModifierKeys::leftButtonModifier);
    ASSERT_TRUE(window.isDragAndDropActive());
    EXPECT_EQ(window.getCurrentDragDescription().toString(), "qel::Path:/Samples/b2");
    const auto over = mouse.CentreOf(window.sink);
    mouse.Move(over, juce::ModifierKeys::leftButtonModifier);
    mouse.Release(over);
    PumpMessages();
    ASSERT_EQ(window.sink.dropped.size(), 1u);
    EXPECT_EQ(window.sink.dropped[0].GetString(), "/Samples/b2");
    EXPECT_EQ(window.sink.at, juce::Point<int>(75, 100));
    // The drag image fades out on its own window: gone before the display closes at exit.
    juce::Desktop::getInstance().getAnimator().cancelAllAnimations(false);
    PumpMessages();
}

//==================================================================================================
// The path drag description and the file-drag conversion, without a window.

struct RecordingTarget : PathDragAndDropTarget
{
    bool IsInterestedInPaths(const std::vector<Path>& paths) const override { return accept && ! paths.empty(); }
    void PathDragEnter(const std::vector<Path>& paths, int, int) override { Record("enter", paths); }
    void PathDragMove(const std::vector<Path>& paths, int, int) override { Record("move", paths); }
    void PathDragExit(const std::vector<Path>& paths) override { Record("exit", paths); }
    void PathDropped(const std::vector<Path>& paths, int x, int y) override
    {
        Record("drop " + std::to_string(x) + "," + std::to_string(y), paths);
    }

    // Writes one line per call with each path in brackets, so that an empty path still shows, as "
    // []".
    void Record(const std::string& what, const std::vector<Path>& paths)
    {
        std::string line = what;
        for (const auto& path : paths)
            line += " [" + path.GetString().ToStdString() + "]";
        calls.push_back(line);
    }

    bool accept = true;
    Events calls;
};

TEST(PathDragAndDrop, DescriptionsBecomePathListsAndOthersAreIgnored)
{
    juce::Component source;
    // Every call gets the same position, so 7,9 in the expected drop shows that the target hands
    // the coordinates on unchanged.
    auto details = [&source](const juce::String& description) {
        return juce::DragAndDropTarget::SourceDetails(description, &source, { 7, 9 });
    };
    // Acceptance depends on how the text begins. Each line then loses its first ten characters,
    // the length of "qel::Path:", even where the tenth is another sign: "qel::Path|$Bank/b c"
    // gives $Bank/b c, and a blank line gives an empty path. Backslashes become slashes.
    const struct
    {
        const char* description;
        bool accepted;
        const char* dropped;
    } cases[] = {
        { "qel::Path:/Samples/a.wav", true, "drop 7,9 [/Samples/a.wav]" },
        { "qel::Path:/a\nqel::Path|$Bank/b c\nqel::Path:/x\\y", true, "drop 7,9 [/a] [$Bank/b c] [/x/y]" },
        { "qel::Path:/a\n\nqel::Path:", true, "drop 7,9 [/a] [] []" }, // too short: empty paths
        { "Path:/x", false, nullptr },
        { "", false, nullptr },
    };
    for (const auto& c : cases)
    {
        RecordingTarget target;
        EXPECT_EQ(target.isInterestedInDragSource(details(c.description)), c.accepted) << c.description;
        // Sent for the unaccepted texts too, to show that nothing reaches the target's own
        // methods.
        target.itemDragEnter(details(c.description));
        target.itemDragMove(details(c.description));
        target.itemDragExit(details(c.description));
        if (! c.accepted)
        {
            EXPECT_TRUE(target.calls.empty()) << "enter, move and exit are not forwarded: " << c.description;
            continue;
        }
        EXPECT_EQ(target.calls.size(), 3u);
        target.calls.clear();
        target.itemDropped(details(c.description));
        EXPECT_EQ(target.calls, Events({ c.dropped })) << c.description;
    }

    RecordingTarget refusing;
    refusing.accept = false;
    EXPECT_FALSE(refusing.isInterestedInDragSource(details("qel::Path:/a")));

    // Entries are joined by a line break with none at the end, and each carries the prefix, so the
    // text splits back into the same paths.
    EXPECT_EQ(PathDragAndDropTarget::MakeDescription({ Path("/a"), Path("$B/c") }), "qel::Path:/a\nqel::Path:$B/c");
}

TEST(PathDragAndDrop, FileDragsArriveAsPathsAndDefaultsAcceptEverything)
{
    RecordingTarget target;
    // One path in each separator style: the backslashes arrive as slashes, and the drive letter
    // stays.
    const juce::StringArray files { "C:\\Samples\\Kick.wav", "/home/u/Snare.wav" };
    EXPECT_TRUE(target.isInterestedInFileDrag(files));
    target.fileDragEnter(files, 1, 2);
    target.fileDragMove(files, 3, 4);
    target.fileDragExit(files);
    target.filesDropped(files, 5, 6);
    const std::string both = " [C:/Samples/Kick.wav] [/home/u/Snare.wav]";
    EXPECT_EQ(target.calls, Events({ "enter" + both, "move" + both, "exit" + both, "drop 5,6" + both }));

    // Defines only the drop, so the answers below come from the base class's defaults.
    struct DropOnly : PathDragAndDropTarget
    {
        void PathDropped(const std::vector<Path>&, int, int) override {}
    } plain;
    EXPECT_TRUE(plain.isInterestedInFileDrag({ "/any" }));
    juce::Component source;
    EXPECT_TRUE(plain.isInterestedInDragSource({ "qel::Path:/any", &source, {} }));
    EXPECT_TRUE(plain.shouldDrawDragImageWhenOver());
}

} // namespace
} // namespace qel::test
