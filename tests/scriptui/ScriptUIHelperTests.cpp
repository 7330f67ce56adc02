// The script UI's thread-free helpers: text cuts, item lists, page sizes and the
// drag-out copy folder.

#include <string>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "scriptui/DragOutCopy.h"
#include "scriptui/ItemList.h"
#include "scriptui/ScriptPageSize.h"
#include "scriptui/Utf8Text.h"

namespace
{

using namespace qel::ScriptUI;

// The limit counts bytes, not characters. With 1022 letters and a limit of 1023, one byte is left,
// too little for the three-byte euro, so the cut falls back to 1022. With 1021 letters the
// two-byte character still fits and only the "x" is lost.
TEST(ScriptUIText, CutsAtWholeCodePoints)
{
    const std::string euro = "\xE2\x82\xAC"; // three bytes
    const struct
    {
        std::string text;
        std::size_t limit;
        std::size_t expected;
    } cases[] = {
        { std::string(2000, 'a'), 1023, 1023 },
        { std::string(1022, 'a') + euro, 1023, 1022 }, // the euro would be split: dropped whole
        { std::string(1020, 'a') + euro, 1023, 1023 }, // fits exactly
        { std::string(1021, 'a') + "\xC3\xA9" + "x", 1023, 1023 },
        { std::string(1022, 'a') + "\xC3\xA9", 1023, 1022 },
        { "short", 1023, 5 },
        { euro + euro, 4, 3 },
        { euro, 2, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CutUtf8(c.text, c.limit).size(), c.expected) << c.text.size();
}

TEST(ScriptUIItems, EditsPublishWholeListsAndRangesStayOrdered)
{
    // Indices start at 1, as in Lua; 0 and anything past the end read as empty text.
    ItemList items({ "One", "Two" });
    EXPECT_EQ(items.Length(), 2);
    EXPECT_EQ(items.GetText(2), "Two");
    EXPECT_EQ(items.GetText(0), "");
    EXPECT_EQ(items.GetText(3), "");

    const auto before = items.Snapshot();
    EXPECT_EQ(items.Add("Three"), 3);
    EXPECT_EQ(before->size(), 2u); // a snapshot never changes under its reader
    EXPECT_FALSE(items.Set(4, "x"));
    EXPECT_TRUE(items.Set(1, "Uno"));
    EXPECT_EQ(items.GetText(1), "Uno");
    // An empty replacement is refused and the three items stay; emptying the list takes Clear.
    EXPECT_FALSE(items.SetAll({}));
    EXPECT_EQ(items.Length(), 3);

    items.Clear();
    EXPECT_EQ(items.Length(), 0);
    // Even an empty list gives a valid range starting at 1, so min does not exceed max.
    const ItemRange cleared = RangeForLength(items.Length());
    EXPECT_LE(cleared.min, cleared.max);
    EXPECT_EQ(cleared.min, 1);
    const ItemRange three = RangeForLength(3);
    EXPECT_EQ(three.max, 3);
}

TEST(ScriptUIItems, ReaderSeesWholeListsWhileTheScriptEdits)
{
    ItemList items({ "a" });
    std::atomic<bool> done{ false };
    std::thread reader([&] {
        while (! done.load())
        {
            // The local keeps the snapshot alive for the whole loop, even if the writer clears the
            // list meanwhile.
            const auto list = items.Snapshot();
            for (const auto& text : *list)
                ASSERT_FALSE(text.isEmpty());
        }
    });
    for (int i = 0; i < 2000; ++i)
    {
        items.Add("item " + juce::String(i));
        // Regular clearing keeps the list at 50 items or fewer and makes the reader meet empty
        // lists too.
        if (i % 50 == 0)
            items.Clear();
    }
    // The flag must be set before the join, or the reader would loop for ever.
    done = true;
    reader.join();
}

TEST(ScriptUIPageSize, FollowsTheRootPanel)
{
    // A knob at (10, 10), 60 x 70, in an unsized root: extent bottom 85.
    EXPECT_EQ(ScriptPageSize::RootHeight(0, 85), 85);
    EXPECT_EQ(ScriptPageSize::RootHeight(0, 5), 55);
    // A root with a height of its own keeps it, whatever its children need; an unsized one follows
    // their extent, but is at least 55 high.
    EXPECT_EQ(ScriptPageSize::RootHeight(30, 500), 30);

    // Pages are built at least 120 x 55, yet an unclamped page still prefers its real size, so 100
    // x 30 is built larger than it asks for. Clamping also caps both sizes at 720 x 480. A width
    // of 0 means the default 720.
    const struct
    {
        int w, h;
        bool clamped;
        int buildW, buildH, prefW, prefH;
    } cases[] = {
        { 0, 85, false, 720, 85, 720, 85 },
        { 100, 30, false, 120, 55, 100, 30 },
        { 1000, 900, false, 1000, 900, 1000, 900 },
        { 1000, 900, true, 720, 480, 720, 480 },
        { 100, 30, true, 120, 55, 120, 55 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(ScriptPageSize::BuildWidth(c.w, c.clamped), c.buildW) << c.w;
        EXPECT_EQ(ScriptPageSize::BuildHeight(c.h, c.clamped), c.buildH) << c.h;
        EXPECT_EQ(ScriptPageSize::PreferredWidth(c.w, c.clamped), c.prefW) << c.w;
        EXPECT_EQ(ScriptPageSize::PreferredHeight(c.h, c.clamped), c.prefH) << c.h;
    }
}

TEST(ScriptUIDragOut, CopiesIntoAPrivateFolderAndNeverOutsideIt)
{
    const juce::File folder = GetDragOutFolder();
    ASSERT_TRUE(folder.isDirectory());
    struct stat info {};
    ASSERT_EQ(::stat(folder.getFullPathName().toRawUTF8(), &info), 0);
    // The mask drops the file type bits; what remains must give access to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    juce::MemoryInputStream data("sample bytes", 12, false);
    // Only the last segment of the name is used, so the folders and the ".." before it have no
    // influence on where the copy lands.
    const juce::File copy = CopyForDragOut(data, "Bank/Sounds/../Kick.wav");
    ASSERT_TRUE(copy.existsAsFile());
    EXPECT_EQ(copy.getParentDirectory(), folder);
    EXPECT_EQ(copy.getFileName(), "Kick.wav");
    EXPECT_EQ(copy.loadFileAsString(), "sample bytes");

    // None of these names ends in a usable file name, so the result is an empty File.
    for (const char* bad : { "", "..", "a/..", "." })
    {
        juce::MemoryInputStream none("x", 1, false);
        EXPECT_EQ(CopyForDragOut(none, bad), juce::File()) << bad;
    }
    copy.deleteFile();
}

} // namespace
