// The file column view over a generated folder tree and a small soundbank container, through a
// real window: listing order and names, mouse and keyboard navigation with type-ahead, the
// selection and activation signals, SelectPath, favourites in the sound database (names with
// quotes and SQL wildcard characters) and deletion to a temporary desktop trash.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "database/DatabaseModel.h"
#include "ui/ColumnViewTestSupport.h"
#include "ui/UiTestSupport.h"
#include "ui/views/FileColumnView.h"
#include "ui/views/FileColumnViewItem.h"
#include "ui/views/FileColumnViewTrash.h"
#include "vfs/ContainerManifest.h"
#include "vfs/QelFS1Fixture.h"
#include "vfs/QelFS1Volume.h"
#include "vfs/QelFS1VolumeCreator.h"
#include "vfs/VfsTestSupport.h"

namespace qel::test
{
namespace
{

using Texts = std::vector<std::string>;
using Mods = juce::ModifierKeys;

/** Sets an environment variable for the life of the object. */
class ScopedEnvironment
{
public:
    // Keeps the pointer itself, not a copy of the text, so the variable name must outlive the
    // object. The callers pass string literals.
    ScopedEnvironment(const char* variableName, const juce::String& value) : name(variableName)
    {
        // The old value is copied before setenv runs, because the pointer from getenv may not
        // survive a change to the environment. An unset variable leaves previous empty, which
        // differs from one set to an empty string.
        if (const char* old = std::getenv(name))
            previous = juce::String::fromUTF8(old);
        setenv(name, value.toRawUTF8(), 1);
    }
    ~ScopedEnvironment()
    {
        // A variable that was unset before is removed again rather than left behind as an empty
        // string.
        if (previous)
            setenv(name, previous->toRawUTF8(), 1);
        else
            unsetenv(name);
    }

private:
    const char* name;
    std::optional<juce::String> previous;
};

/** A window holding one file column view. */
struct FileWindow : juce::Component
{
    explicit FileWindow(std::unique_ptr<FileColumnView> fileView) : view(std::move(fileView))
    {
        addAndMakeVisible(*view);
        // Black text matters to the favourites test: it looks for the star, drawn in the text
        // colour, by checking for a dark pixel.
        view->setColour(juce::ListBox::textColourId, juce::Colours::black);
        view->setColour(juce::ListBox::outlineColourId, juce::Colour(0xff9cc3f0));
        setBounds(0, 0, 640, 240);
        view->setBounds(getLocalBounds());
    }

    std::unique_ptr<FileColumnView> view;
};

// Each test gets its own temporary folder with the same small tree. Open shows a view on it and
// turns the view's signals into lines of text in events, which the tests compare as whole lists.
struct FileColumnViewFixture : vfstest::RegistryTest
{
    void SetUp() override
    {
        RegistryTest::SetUp();
        Registry().MountNativeRoot();
        Registry().RegisterVolumeCreator(std::make_unique<QelFS1VolumeCreator>());
        // The names are chosen for the listing rules: a2 and A10 for number and case order,
        // notes.txt for the filter, a dot file for hidden entries, and Loops.v2 for a folder whose
        // name seems to have an extension.
        for (const char* file : { "tree/b.wav", "tree/A10.wav", "tree/a2.wav", "tree/notes.txt", "tree/.hidden.wav",
                                  "tree/Loops.v2/Zezud C3.wav", "tree/Loops.v2/Zezud D3.wav", "tree/Loops.v2/Hat.wav",
                                  "tree/z/deep/x.wav" })
            folder.Write(file, "x");
    }

    void TearDown() override
    {
        // The window and its view go first, while everything the base class set up for them still
        // exists.
        window.reset();
        RegistryTest::TearDown();
    }

    Path TreePath(const char* relative = "") const
    {
        auto file = folder.Child("tree");
        // An empty relative path yields the tree folder itself.
        if (*relative != 0)
            file = file.getChildFile(relative);
        return vfstest::PathOf(file);
    }

    // The returned reference is valid until the next call to Open or until TearDown, since the
    // window owns the view. A second call in one test replaces the window but leaves events as it
    // is, so the caller clears it where needed.
    FileColumnView& Open(const Path& root, int selectionMode = 0, const char* database = "browser.db")
    {
        window = std::make_unique<FileWindow>(std::make_unique<FileColumnView>(
            root, new WildcardPathFilter("*.wav;*.qelp", true, true, false), selectionMode,
            folder.Child(database).getFullPathName().toStdString()));
        PutOnDesktop(*window);
        auto& view = *window->view;
        // The signals are connected before the first PumpMessages, so anything reported while the
        // pending messages run is recorded too.
        view.pathSelected.Connect(this, [this](const Path& path, bool) { Log("selected", path); });
        view.pathActivated.Connect(this, [this](const Path& path) { Log("activated", path); });
        view.deletionFailed.Connect(this, [this](const Path&, const juce::String& reason) {
            events.push_back("kept: " + reason.toStdString());
        });
        PumpMessages();
        return view;
    }

    void Log(const char* what, const Path& path)
    {
        events.push_back(std::string(what) + " " + path.GetFileName().ToStdString());
    }

    /** The display names of a column's rows. */
    Texts Names(int column)
    {
        Texts names;
        auto* list = window->view->GetContent().GetColumn(column);
        if (list == nullptr)
            return { "<no column>" };
        ColumnViewItem* parent = window->view->GetRootItem();
        for (int level = 0; level < column; ++level)
            for (const auto& child : parent->GetChildren())
                if (child->IsSelected())
                {
                    parent = child.get();
                    break;
                }
        for (const auto& child : parent->GetChildren())
            names.push_back(static_cast<FileColumnViewItem&>(*child).GetDisplayName().toStdString());
        return names;
    }

    // The column must exist, because the reference is taken even after the expectation has failed.
    // Tests that depend on how many columns are open check Columns() first.
    juce::ListBox& Column(int index)
    {
        auto* column = window->view->GetContent().GetColumn(index);
        EXPECT_NE(column, nullptr) << "column " << index;
        return *column;
    }

    int Columns() const { return window->view->GetContent().GetNumColumns(); }

    // The centre of a row in window coordinates, which is what PeerMouse needs, as it is created
    // on the window and not on the list.
    juce::Point<float> Row(int column, int row)
    {
        auto& list = Column(column);
        return window->getLocalArea(&list, list.getRowPosition(row, true)).getCentre().toFloat();
    }

    void RightClick(int column, int row)
    {
        PeerMouse mouse(*window);
        mouse.Click(Row(column, row), Mods(Mods::rightButtonModifier));
        PumpMessages();
    }

    /** A version-1 container with a manifest, mounted read-only; returns its root path. */
    Path MountBank(const char* name, const std::vector<std::string>& files, bool writable = false)
    {
        // The container file lies beside the tree folder, not in it, so it does not show up in
        // listings of the tree.
        const auto container = vfstest::PathOf(folder.Write(name, fs1test::EmptyContainer({ 512, 128, 0 })));
        {
            // The volume lives only in this block, so it is closed before the same container is
            // mounted below.
            QelFS1Volume volume(container, 0);
            auto write = [&volume](const std::string& relative, const std::string& content) {
                auto stream = volume.CreateOutputStream(relative.c_str(), 0);
                ASSERT_NE(stream, nullptr) << relative;
                stream->Write(content.data(), static_cast<int>(content.size()));
            };
            write(ContainerManifest::fileName,
                  ContainerManifest::BuildFile("<Manifest><Sounds><Instruments>Programs</Instruments></Sounds></Manifest>"));
            // The parent folder is created before its child, and both exist before any file is
            // written into them.
            volume.CreateDirectory("Programs", 1);
            volume.CreateDirectory("Programs/Keys", 1);
            for (const auto& file : files)
                write("Programs/Keys/" + file, "program");
        }
        String error;
        EXPECT_TRUE(container.Mount(writable ? 0 : Volume::ReadOnlyAccess, error)) << error.ToStdString();
        // A mounted container is addressed by its file name after a dollar sign: Bank.qfs becomes
        // $Bank.qfs.
        return Path((String("$") + name));
    }

    vfstest::TempFolder folder;
    std::unique_ptr<FileWindow> window;
    Texts events;
};

TEST_F(FileColumnViewFixture, ListsFoldersFirstInNaturalOrderThroughTheFilter)
{
    auto& view = Open(TreePath());
    ASSERT_EQ(Columns(), 1);
    // Both folders come before the files and are listed although no filter pattern matches their
    // names. Case is ignored and digits compare as numbers, so a2 precedes A10.
    EXPECT_EQ(Names(0), Texts({ "Loops.v2", "z", "a2.wav", "A10.wav", "b.wav" })) << "no text or hidden file";

    view.SetShowExtensions(false);
    PumpMessages();
    EXPECT_EQ(Names(0), Texts({ "Loops.v2", "z", "a2", "A10", "b" })) << "folders keep their extension";
    EXPECT_EQ(view.GetRootItem()->GetChild(2)->GetName(), "a2.wav") << "type-ahead sees the file name";

    // Every column is as wide as its widest name needs, within the look-and-feel's limits.
    EXPECT_EQ(Column(0).getWidth(), 20 + 150);
    SaveScreenshot(*window, "file_column_view_tree");

    // A new filter lists again and keeps the selection below the root open.
    view.SelectPath(TreePath("Loops.v2/Hat.wav"), false);
    // Extensions are still hidden, so notes.txt appears as "notes". Hat.wav, the selected file,
    // does not match the new patterns and disappears, yet its folder must stay selected with its
    // column open.
    view.SetFilter(new WildcardPathFilter("*.txt;*3.wav", true, true, true));
    PumpMessages();
    EXPECT_EQ(Names(0), Texts({ "Loops.v2", "z", "notes" }));
    ASSERT_EQ(Columns(), 2);
    EXPECT_EQ(Names(1), Texts({ "Zezud C3", "Zezud D3" }));
    EXPECT_EQ(Column(0).getSelectedRow(), 0);
}

TEST_F(FileColumnViewFixture, MouseAndKeyboardWalkTheTreeAndReportSelections)
{
    auto& view = Open(TreePath());
    PeerMouse mouse(*window);

    mouse.Click(Row(0, 0));
    PumpMessages();
    EXPECT_EQ(events, Texts({ "selected Loops.v2" }));
    ASSERT_EQ(Columns(), 2);
    EXPECT_EQ(Names(1), Texts({ "Hat.wav", "Zezud C3.wav", "Zezud D3.wav" }));
    EXPECT_EQ(view.GetSelectedPath(), TreePath("Loops.v2"));

    // Keys go to the focused column: type-ahead, down, return; a file activates in mode 0.
    events.clear();
    // Row 0 is Hat.wav. The list expected below begins with Zezud C3.wav, so this starting
    // selection must leave no entry of its own.
    view.SelectRow(1, 0);
    EXPECT_TRUE(PressKey(view, juce::KeyPress('z', {}, 'z')));
    // The upper-case E extends the typed prefix to "ze", which rows 1 and 2 share. The first
    // match, row 1, stays selected and is reported once.
    EXPECT_TRUE(PressKey(view, juce::KeyPress('E', {}, 'E')));
    PumpMessages();
    EXPECT_EQ(Column(1).getSelectedRow(), 1);
    EXPECT_TRUE(PressKey(view, juce::KeyPress(juce::KeyPress::downKey)));
    PumpMessages();
    EXPECT_TRUE(PressKey(view, juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_EQ(events, Texts({ "selected Zezud C3.wav", "selected Zezud D3.wav", "activated Zezud D3.wav" }));
    EXPECT_EQ(Columns(), 2) << "a file opens nothing";

    // Left goes back to the folder column; a double click on a folder activates nothing in mode 0.
    events.clear();
    EXPECT_TRUE(PressKey(view, juce::KeyPress(juce::KeyPress::leftKey)));
    PumpMessages();
    // Loops.v2 was still selected in its column, but returning to it from a file counts as a new
    // selection and is reported again.
    EXPECT_EQ(events, Texts({ "selected Loops.v2" }));
    events.clear();
    mouse.DoubleClick(Row(0, 1));
    PumpMessages();
    // Only the activation is counted, so the test does not fix how many selection reports a double
    // click produces.
    EXPECT_EQ(std::count(events.begin(), events.end(), "activated z"), 0);
    ASSERT_EQ(Columns(), 2);
    EXPECT_EQ(Names(1), Texts({ "deep" }));
    SaveScreenshot(*window, "file_column_view_walk");
}

TEST_F(FileColumnViewFixture, SelectionModeDecidesWhatActivates)
{
    const struct
    {
        int mode;
        int row; // 0 a folder, 2 a file
        // In these cases mode 0 activates files but not folders, mode 1 folders but not files, and
        // mode 7 files.
        bool activates;
    } cases[] = { { 0, 0, false }, { 0, 2, true }, { 1, 0, true }, { 1, 2, false }, { 7, 2, true } };
    for (const auto& c : cases)
    {
        // All cases share one fixture, so entries left from the previous case would spoil the
        // count.
        events.clear();
        auto& view = Open(TreePath(), c.mode);
        view.SelectRow(0, c.row);
        EXPECT_TRUE(PressKey(view, juce::KeyPress(juce::KeyPress::returnKey)));
        // Searching backwards from position 0 can match only at the start of the string, so this
        // counts the entries that begin with "activated".
        EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.rfind("activated", 0) == 0; }),
                  c.activates ? 1 : 0)
            << "mode " << c.mode << " row " << c.row;
    }
}

TEST_F(FileColumnViewFixture, SelectPathOpensTheWayAndReRootsOutsideTheRoot)
{
    const Path bank = MountBank("Bank.qfs", { "Grand.qelp" });
    auto& view = Open(TreePath());

    view.SelectPath(TreePath("Loops.v2/Zezud C3.wav"), false);
    PumpMessages();
    ASSERT_EQ(Columns(), 2);
    EXPECT_EQ(Column(0).getSelectedRow(), 0);
    EXPECT_EQ(Column(1).getSelectedRow(), 1);
    EXPECT_TRUE(events.empty()) << "SelectPath notifies nobody";

    view.SelectPath(TreePath("z/missing/x.wav"), true); // stops where the path leaves the tree
    PumpMessages();
    ASSERT_EQ(Columns(), 2);
    EXPECT_EQ(Column(0).getSelectedRow(), 1);
    EXPECT_EQ(Names(1), Texts({ "deep" }));
    // The folder z is the last part of the path that exists: it is selected and its column opens,
    // but nothing in that column is selected.
    EXPECT_EQ(Column(1).getNumSelectedRows(), 0);

    view.SelectPath(bank / "Programs/Keys/Grand.qelp", false);
    PumpMessages();
    EXPECT_EQ(static_cast<FileColumnViewItem*>(view.GetRootItem())->GetPath(), bank);
    EXPECT_EQ(view.GetRootPath(), TreePath()) << "the configured root stays";
    // One column for each folder on the way: the container's root lists Programs, Programs lists
    // Keys, and Keys lists the file.
    ASSERT_EQ(Columns(), 3);
    EXPECT_EQ(Names(2), Texts({ "Grand.qelp" }));
    EXPECT_EQ(Column(2).getSelectedRow(), 0);

    view.SetShowExtensions(true); // back to the root; the selection lies outside it
    PumpMessages();
    EXPECT_EQ(static_cast<FileColumnViewItem*>(view.GetRootItem())->GetPath(), TreePath());
    EXPECT_EQ(Columns(), 1);

    events.clear();
    view.SetRootPath(bank, true);
    view.SetRootPath(TreePath(), false);
    // The second argument of SetRootPath decides whether the change is reported: the first call
    // leaves an entry, the second none. The reported name has no dollar sign.
    EXPECT_EQ(events, Texts({ "selected Bank.qfs" }));

    view.SetRootPath("$", false); // the list of all volumes
    PumpMessages();
    EXPECT_EQ(Names(0), Texts({ "Bank.qfs", "/" }));
}

TEST_F(FileColumnViewFixture, ContainerBrowsingAndFavouritesWithQuotesAndWildcards)
{
    const std::string marked = "O'Brien 100%_x.qelp";
    // Used unescaped as a LIKE pattern, the marked name would match both neighbours: in "100%ax"
    // the percent sign matches itself and the underscore matches "a", and in "1000_x" the percent
    // sign matches the last 0. The quote in the names would end an SQL string literal.
    const Path bank = MountBank("Bank's.qfs", { marked, "O'Brien 100%ax.qelp", "O'Brien 1000_x.qelp" });
    auto& view = Open(bank);
    PeerMouse mouse(*window);

    // Down to the files by keyboard: type-ahead in the first column, right arrow into the next.
    Column(0).grabKeyboardFocus();
    EXPECT_TRUE(PressKey(Column(0), juce::KeyPress('p', {}, 'p')));
    PumpMessages();
    ASSERT_EQ(Columns(), 2);
    EXPECT_TRUE(PressKey(view, juce::KeyPress(juce::KeyPress::rightKey)));
    PumpMessages();
    ASSERT_EQ(Columns(), 3);
    // The marked file must be row 0, as the right clicks below address it by position. 100 sorts
    // before 1000 because digits compare as numbers.
    EXPECT_EQ(Names(2), Texts({ "O'Brien 100%_x.qelp", "O'Brien 100%ax.qelp", "O'Brien 1000_x.qelp" }));
    EXPECT_TRUE(static_cast<FileColumnViewItem*>(view.GetRootItem()->GetChild(0))->IsInsideVolume());

    {
        MenuCapture menus({ FileColumnViewItem::addFavoriteId });
        RightClick(1, 0); // a folder of a container: no menu
        RightClick(2, 0);
        // A single captured menu also proves that the click on the folder opened none.
        ASSERT_EQ(menus.menus, std::vector<Texts>({ { "Add to favorites" } }));
    }
    const Path file = bank / Path("Programs/Keys") / Path(marked.c_str());
    EXPECT_TRUE(view.IsFavorite(file));
    EXPECT_FALSE(view.IsFavorite(bank / "Programs/Keys/O'Brien 100%ax.qelp"));
    EXPECT_FALSE(view.IsFavorite(bank / "Programs/Keys/O'Brien 1000_x.qelp"));
    // Asks the database directly, past IsFavorite: a favourite is stored as a rating of 5, with
    // its quote and wildcard characters unchanged in the name.
    sqlite3x::sqlite3_command rated(view.GetDatabase()->Connection(), "SELECT name FROM qsb_file WHERE rating = 5");
    auto cursor = rated.cursor();
    ASSERT_TRUE(cursor.step());
    EXPECT_EQ(cursor.gettext(0), marked);
    EXPECT_FALSE(cursor.step()) << "only the one file";

    // The star sits in the space kept for folder arrows, in the text colour.
    auto& list = Column(2);
    const auto rowArea = window->getLocalArea(&list, list.getRowPosition(0, true));
    // Follows the star's geometry to its centre. For a row 24 pixels high, side is 20, and the
    // point lies 10 pixels left of the right edge and 12 below the top.
    const int side = rowArea.getHeight() - 4;
    const int starX = rowArea.getRight() - std::min(rowArea.getHeight(), 20) + side / 2;
    const int starY = rowArea.getY() + 2 + side / 2;
    SaveScreenshot(*window, "file_column_view_favourite");
    EXPECT_LT(ProbePixel(*window, starX, starY).getBrightness(), 0.3f) << "star on the favourite";
    // The same spot one row lower belongs to a file that is not a favourite, so only the light
    // background may show.
    EXPECT_GT(ProbePixel(*window, starX, starY + rowArea.getHeight()).getBrightness(), 0.7f) << "none below";

    MenuCapture menus({ FileColumnViewItem::removeFavoriteId });
    RightClick(2, 0);
    EXPECT_EQ(menus.menus, std::vector<Texts>({ { "Remove from favorites" } }));
    EXPECT_FALSE(view.IsFavorite(file));
}

TEST_F(FileColumnViewFixture, WithoutADatabaseBrowsingWorksAndNothingIsMarked)
{
    const Path bank = MountBank("Bank.qfs", { "Grand.qelp" }, true);
    // The database path leads into a folder that does not exist, so no database can be opened
    // there.
    auto& view = Open(bank, 0, "no such folder/browser.db");
    EXPECT_EQ(view.GetDatabase(), nullptr);
    view.SelectPath(bank / "Programs/Keys/Grand.qelp", false);
    PumpMessages();
    ASSERT_EQ(Columns(), 3);
    events.clear();
    // The answers are used in order: the first right click picks the favourite entry, the second
    // the deletion.
    MenuCapture menus({ FileColumnViewItem::addFavoriteId, FileColumnViewItem::deleteFileId });
    RightClick(2, 0);
    EXPECT_FALSE(view.IsFavorite(bank / "Programs/Keys/Grand.qelp"));
    (void) Snapshot(*window); // rows paint without a database

    // A writable container offers deletion, but has no trash: the file stays.
    RightClick(2, 0);
    // Both menus are the same: the second still offers to add, because the first choice could not
    // be stored without a database.
    EXPECT_EQ(menus.menus, std::vector<Texts>(2, { "Delete file", "Add to favorites" }));
    EXPECT_NE(std::find(events.begin(), events.end(),
                        "kept: There is no trash for files inside 'Bank.qfs'; the file was kept."),
              events.end());
    EXPECT_TRUE((bank / "Programs/Keys/Grand.qelp").GetInfo().isFile);
    EXPECT_EQ(Names(2), Texts({ "Grand.qelp" }));
}

TEST_F(FileColumnViewFixture, DeletingMovesToTheTrashOrKeepsTheFileWhenThereIsNone)
{
    // Writing this file creates the data folder, which later serves as the data home. No Trash
    // folder is made in it here.
    folder.Write("data/keep.txt", "");
    auto& view = Open(TreePath());
    {
        // Without answers the capture only records the menus and chooses nothing, so no file is
        // touched.
        MenuCapture menus;
        RightClick(0, 0); // a native folder
        RightClick(0, 3); // a native file
        EXPECT_EQ(menus.menus, std::vector<Texts>({ { "Reveal in Finder" }, { "Delete file", "-", "Reveal in Finder" } }));
    }

    {
        const ScopedEnvironment noTrash("XDG_DATA_HOME", folder.Child("nowhere").getFullPathName());
        MenuCapture menus({ FileColumnViewItem::deleteFileId });
        events.clear();
        RightClick(0, 2);
        ASSERT_EQ(events.size(), 2u);
        // The failure is reported before the selection, so the deletion is tried before the
        // click's own selection is announced.
        EXPECT_EQ(events[0], "kept: There is no trash to move 'a2.wav' to; the file was kept.");
        EXPECT_EQ(events[1], "selected a2.wav") << "the right click selects the row as any click";
        EXPECT_TRUE(folder.Child("tree/a2.wav").existsAsFile());
        EXPECT_EQ(Names(0).size(), 5u) << "the row stays with its file";
    }

    folder.Write("tree/a1 take (new).wav", "take");
    view.SetRootPath(TreePath(), false);
    PumpMessages();
    // The new file sorts before a2.wav and takes row 2. This stops the test if it does not, since
    // the click below deletes whatever is in that row.
    ASSERT_EQ(Names(0)[2], "a1 take (new).wav");
    // Stays set to the end of the test, so the direct MoveToTrash call below uses the same trash.
    const ScopedEnvironment trash("XDG_DATA_HOME", folder.Child("data").getFullPathName());
    MenuCapture menus({ FileColumnViewItem::deleteFileId });
    events.clear();
    RightClick(0, 2);
    EXPECT_FALSE(folder.Child("tree/a1 take (new).wav").exists());
    EXPECT_EQ(folder.Child("data/Trash/files/a1 take (new).wav").loadFileAsString(), "take");
    const auto info = folder.Child("data/Trash/info/a1 take (new).wav.trashinfo").loadFileAsString();
    EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=")) << info;
    // The original path is stored percent-encoded: the space becomes %20 and the brackets %28 and
    // %29, while the slashes stay.
    EXPECT_TRUE(info.contains("/tree/a1%20take%20%28new%29.wav\n")) << info;
    EXPECT_TRUE(info.contains("\nDeletionDate=")) << info;
    EXPECT_EQ(Names(0), Texts({ "Loops.v2", "z", "a2.wav", "A10.wav", "b.wav" }));
    // The message is built only when the check fails, so front() is never called on an empty list.
    EXPECT_TRUE(events.empty()) << "the row that moved up is not selected by the click: " << events.front();

    // A second file of the same name gets a name of its own in the trash.
    folder.Write("tree/again.wav", "2");
    folder.Write("data/Trash/files/again.wav", "1");
    EXPECT_EQ(FileColumnViewTrash::MoveToTrash(folder.Child("tree/again.wav")), FileColumnViewTrash::Outcome::moved);
    // The number goes before the extension, and the info file follows the new name, so the two
    // still belong together.
    EXPECT_EQ(folder.Child("data/Trash/files/again 2.wav").loadFileAsString(), "2");
    EXPECT_TRUE(folder.Child("data/Trash/info/again 2.wav.trashinfo").existsAsFile());
}

} // namespace
} // namespace qel::test
