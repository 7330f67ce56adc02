/*
 * Short SFZ texts go through qel::ParseSfz, and the returned document is checked for its groups,
 * regions, inherited opcodes, warnings and work counters. Sample paths are checked on their own
 * through qel::ResolveSfzSamplePath, once with plain strings and once with real folders and a
 * symbolic link. Texts that include other files get a reader from MemoryIncludes, so the look-ups
 * and reads the parser makes can be counted. The tests share no state, and many are tables of rows
 * whose text is traced on failure. The later tests set the parser's limits against inputs built to
 * reach them.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <juce_core/juce_core.h>

#include "import/SfzParser.h"
#include "support/AllocationCounter.h"

namespace
{

// A missing opcode reads as "<absent>", so one string comparison covers both cases, and an opcode
// stored with an empty value still looks different from one that was never stored.
std::string Value(const qel::SfzOpcodes& table, const std::string& name)
{
    const auto found = table.find(name);
    return found == table.end() ? "<absent>" : found->second;
}

// Includes of files in memory: the name each written name finds, and the text of each name;
// counts the files found and read.
struct MemoryIncludes
{
    // Two written names may lead to the same found name, as "big.sfz" and "./big.sfz" do in a
    // later test. The text is looked up by the found name, never by the written one.
    std::map<std::string, std::string> names;
    std::map<std::string, std::string> texts;
    // Counts calls, not successes: a look-up that finds nothing is counted too.
    int finds = 0;
    int reads = 0;

    // Both functions hold a pointer to this object, so it must stay alive and in place for as long
    // as the reader or a copy of it is used.
    [[nodiscard]] qel::SfzIncludeReader Reader()
    {
        qel::SfzIncludeReader reader;
        reader.find = [this](std::string_view file) -> std::optional<std::string>
        {
            ++finds;
            const auto found = names.find(std::string(file));
            return found == names.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
        reader.read = [this](const std::string& name, std::size_t maxBytes) -> qel::SfzIncludeText
        {
            ++reads;
            const auto found = texts.find(name);
            if (found == texts.end())
                return {};
            // A text of exactly maxBytes is still given; one byte more gives the tooLarge outcome
            // with no text.
            if (found->second.size() > maxBytes)
                return {qel::SfzIncludeText::Outcome::tooLarge, {}};
            return {qel::SfzIncludeText::Outcome::read, found->second};
        };
        return reader;
    }

    // Adding a written name again replaces its entry, and the counters are left alone.
    void Add(const std::string& written, const std::string& name, const std::string& text)
    {
        names[written] = name;
        texts[name] = text;
    }
};

} // namespace

TEST(SfzParser, CommentsAndLineEndsNeverReachOpcodes)
{
    struct Case
    {
        const char* text;
        const char* sample; // of the one region
        const char* lokey;
    };
    // Rows that expect lokey "0" write no lokey outside a comment: the parser fills that value in
    // itself. The rows also cover line ends of \n, \r\n and \r alone, a text that stops without
    // one, and a block comment that runs to the end of the text.
    const Case cases[] = {
        {"<region> sample=a.wav // lokey=5 is a comment\n", "a.wav", "0"},
        {"<region> sample=a.wav lokey=3// trailing\n", "a.wav", "3"},
        {"<region> /* lokey=9\n still comment */ sample=a.wav\n", "a.wav", "0"},
        {"<region> sample=a.wav /* x=1 */ lokey=4\n", "a.wav", "4"},
        {"<region> sample=a.wav\r\nlokey=7\r\n", "a.wav", "7"},
        {"<region> sample=a.wav\rlokey=8\r", "a.wav", "8"},
        {"// <region> sample=b.wav\n<region> sample=a.wav", "a.wav", "0"},
        {"<region> sample=a.wav /* never closed lokey=2", "a.wav", "0"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const auto document = qel::ParseSfz(c.text);
        // These two checks stop the test before the indexing below could reach into an empty
        // vector.
        ASSERT_EQ(document.groups.size(), 1u);
        ASSERT_EQ(document.groups[0].regions.size(), 1u);
        EXPECT_EQ(Value(document.groups[0].regions[0], "sample"), c.sample);
        EXPECT_EQ(Value(document.groups[0].regions[0], "lokey"), c.lokey);
        // For the row with x=1 inside a block comment; in the other rows x is never written.
        EXPECT_EQ(document.groups[0].regions[0].count("x"), 0u);
    }
}

TEST(SfzParser, MasterSitsBetweenGlobalAndGroup)
{
    // Nearer headers win. For the first region pan is 10 from global, then 20 from master; tune is
    // 5 from master, then 7 from group. The second region writes its own pan of 30 over the
    // inherited 20.
    const auto document = qel::ParseSfz("<global> volume=-6 pan=10\n"
                                        "<master> pan=20 tune=5\n"
                                        "<group> tune=7\n<region> sample=a.wav\n"
                                        "<region> sample=b.wav pan=30\n"
                                        "<master> transpose=2\n"
                                        "<region> sample=c.wav\n");
    // The second master ends the group before it, so the region that follows lands in a new group
    // that no <group> header opened.
    ASSERT_EQ(document.groups.size(), 2u);
    const auto& a = document.groups[0].regions.at(0);
    EXPECT_EQ(Value(a, "volume"), "-6");
    EXPECT_EQ(Value(a, "pan"), "20");
    EXPECT_EQ(Value(a, "tune"), "7");
    EXPECT_EQ(Value(document.groups[0].regions.at(1), "pan"), "30");
    // A new master starts again from global: the first master's opcodes are gone.
    EXPECT_FALSE(document.groups[1].hasHeader);
    const auto& c = document.groups[1].regions.at(0);
    EXPECT_EQ(Value(c, "pan"), "10");
    EXPECT_EQ(Value(c, "tune"), "<absent>");
    EXPECT_EQ(Value(c, "transpose"), "2");
    EXPECT_TRUE(document.warnings.empty());
}

TEST(SfzParser, UnknownHeadersSkipTheirSectionWithAWarning)
{
    // The skipped sections carry opcodes that would show if they leaked: lokey=9 before the first
    // region, sample=b.wav after it, and lokey=5 on the line after a header that is never closed
    // by '>'.
    const auto document = qel::ParseSfz("<curve> curve_index=1 v000=0 lokey=9\n"
                                        "<region> sample=a.wav\n"
                                        "<effect> type=reverb sample=b.wav\n"
                                        "<region> sample=c.wav\n"
                                        "<broken sample=d.wav\n"
                                        "lokey=5\n"
                                        "<region> sample=e.wav\n");
    // Skipped headers do not split the group: the three good regions stay together in the one
    // group made for regions without a header.
    ASSERT_EQ(document.groups.size(), 1u);
    const auto& regions = document.groups[0].regions;
    ASSERT_EQ(regions.size(), 3u);
    EXPECT_EQ(Value(regions[0], "sample"), "a.wav");
    EXPECT_EQ(Value(regions[0], "lokey"), "0");
    EXPECT_EQ(Value(regions[1], "sample"), "c.wav");
    EXPECT_EQ(Value(regions[2], "sample"), "e.wav");
    EXPECT_EQ(Value(regions[2], "lokey"), "0");
    // One each for <curve>, <effect> and the unclosed <broken.
    EXPECT_EQ(document.warnings.size(), 3u);
}

TEST(SfzParser, HeadersAndValuesOnALine)
{
    // A value runs over spaces until the next name with '=' or the next header: "Zezud A0.wav"
    // ends before lokey=21, and "C 4.wav" ends where <region> follows it directly.
    const auto document = qel::ParseSfz("<control> default_path=Samples/ polyphony=32\n"
                                        "<group> name=Soft layer\n"
                                        "  <region> sample=Zezud A0.wav lokey=21\n"
                                        "<region>sample=sub\\C 4.wav<region> sample=x.wav key=60\n"
                                        "<region>\tsample = y.wav\n");
    EXPECT_TRUE(document.hasControl);
    EXPECT_EQ(Value(document.control, "polyphony"), "32");
    EXPECT_EQ(Value(document.control, "default_path"), "Samples/");
    ASSERT_EQ(document.groups.size(), 1u);
    EXPECT_EQ(Value(document.groups[0].opcodes, "name"), "Soft layer");
    const auto& regions = document.groups[0].regions;
    ASSERT_EQ(regions.size(), 4u);
    EXPECT_EQ(Value(regions[0], "sample"), "Zezud A0.wav");
    EXPECT_EQ(Value(regions[0], "lokey"), "21");
    // The parser keeps the backslash as written; turning it into a folder separator is left to
    // ResolveSfzSamplePath.
    EXPECT_EQ(Value(regions[1], "sample"), "sub\\C 4.wav");
    EXPECT_EQ(Value(regions[2], "key"), "60");
    // Inherited from the group, spaces included.
    EXPECT_EQ(Value(regions[2], "name"), "Soft layer");
    // A space before '=' makes the name empty: the pair is dropped, not stored under "sample ".
    EXPECT_EQ(Value(regions[3], "sample"), "<absent>");
}

TEST(SfzParser, GroupsAndRegionsBeforeThem)
{
    // Two regions stand before the first <group>, and the last group has no region at all. Both
    // cases still give a group of their own, which makes three.
    const auto document = qel::ParseSfz("<global> lovel=10\n<region> sample=a.wav\n<region> sample=b.wav\n"
                                        "<group> hivel=90\n<region> sample=c.wav\n<group> seq_position=2\n");
    ASSERT_EQ(document.groups.size(), 3u);
    EXPECT_FALSE(document.groups[0].hasHeader);
    EXPECT_EQ(document.groups[0].regions.size(), 2u);
    EXPECT_TRUE(document.groups[1].hasHeader);
    EXPECT_EQ(Value(document.groups[1].regions.at(0), "lovel"), "10");
    EXPECT_EQ(Value(document.groups[1].regions.at(0), "hivel"), "90");
    // Nothing in the text writes loop_mode: like lokey, it is filled in by the parser, so its
    // presence in the table does not show that the file asked for it.
    EXPECT_EQ(Value(document.groups[1].regions.at(0), "loop_mode"), "no_loop");
    EXPECT_TRUE(document.groups[2].regions.empty());
    EXPECT_FALSE(document.hasControl);
}

TEST(SfzParser, SamplePathsStayInsideTheInstrumentsFolderItsParentAndTheAllowedFolders)
{
    // One plain folder and one that starts with a $ name, since both forms can be allowed.
    const std::vector<qel::Path> allowed{qel::Path("/srv/samples"), qel::Path("$Bank")};
    struct Case
    {
        const char* folder;
        const char* defaultPath;
        const char* value;
        const char* expected; // nullptr: refused
    };
    // Dots are worked out before the folder check: /srv/samples/../secret.wav becomes
    // /srv/secret.wav and is refused. From /home/u/sfz the parent /home/u is open, so
    // ../Samples/a.wav passes, while ../../x.wav gives /home/x.wav and fails. For /sfz the parent
    // would be the root, which does not count. Under $Lib the climb stops at $Lib, so extra ../
    // steps are dropped. Folders match by whole names, so /srv/samplesX is not within
    // /srv/samples.
    const Case cases[] = {
        {"$Lib/Programs", "", "Zezud A0.wav", "$Lib/Programs/Zezud A0.wav"},
        {"$Lib/Programs", "../Samples/", "sub\\C4.wav", "$Lib/Samples/sub/C4.wav"},
        {"$Lib/Programs", "", "../../../../etc/passwd", "$Lib/etc/passwd"},
        {"/home/u/sfz", "", "../../../../../etc/x.wav", nullptr},
        {"/home/u/sfz", "", "../../x.wav", nullptr},
        {"/home/u/sfz", "../../", "x.wav", nullptr},
        {"/home/u/sfz", "../Samples/", "a.wav", "/home/u/Samples/a.wav"},
        {"/home/u/sfz", "", "/home/u/other/a.wav", "/home/u/other/a.wav"},
        {"/sfz", "", "../etc/x.wav", nullptr},
        {"/home/u/sfz", "", "./a/./b/../c.wav", "/home/u/sfz/a/c.wav"},
        {"/home/u/sfz", "", "/etc/passwd", nullptr},
        {"/home/u/sfz", "", "/srv/samples/../secret.wav", nullptr},
        {"/home/u/sfz", "", "/srv/samples/p/a.wav", "/srv/samples/p/a.wav"},
        {"/home/u/sfz", "", "/srv/samplesX/a.wav", nullptr},
        {"/home/u/sfz", "", "/home/u/sfz/a.wav", "/home/u/sfz/a.wav"},
        {"/home/u/sfz", "", "$Bank/x/y.wav", "$Bank/x/y.wav"},
        {"/home/u/sfz", "", "$Other/y.wav", nullptr},
        {"/home/u/sfz", "", "C:\\Samples\\a.wav", nullptr},
        {"/home/u/sfz", "", "", nullptr},
        // The default path is a prefix of the text; an absolute one is not joined to the folder.
        {"/home/u/sfz", "DefaultPath/SubPath1/sample", "1.wav", "/home/u/sfz/DefaultPath/SubPath1/sample1.wav"},
        {"/home/u/sfz", "/home/u/sfz/Sub Dir/", "a.wav", "/home/u/sfz/Sub Dir/a.wav"},
        {"/home/u/sfz", "/etc/", "a.wav", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        const auto path = qel::ResolveSfzSamplePath(qel::Path(c.folder), c.defaultPath, c.value, allowed);
        // The message reads through path, which is fine because gtest evaluates it only when the
        // check fails, that is when path holds a value.
        if (c.expected == nullptr)
            EXPECT_FALSE(path.has_value()) << path->GetString().CStr();
        else
        {
            ASSERT_TRUE(path.has_value());
            EXPECT_STREQ(path->GetString().CStr(), c.expected);
        }
    }
}

// Links are resolved for the part of a sample path that exists, wherever a missing part starts,
// and a path of 2,000 missing folders (within the system's limit) is resolved in a few look-ups:
// looking each folder up again cost 17 ms a region, 140 s for an instrument at the region cap.
TEST(SfzParser, SampleLinksAreResolvedInAFewLookUps)
{
    // The random part of the name keeps runs at the same time from sharing a folder.
    const juce::File folder =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("qel_sfz_links_" + juce::Uuid().toString());
    const juce::File instrument = folder.getChildFile("lib/programs"); // "lib" is allowed, not its parent
    ASSERT_TRUE(instrument.getChildFile("sub").createDirectory());
    ASSERT_TRUE(folder.getChildFile("outside").createDirectory());
    // The link sits inside the instrument's folder but points next to "lib", out of reach of both
    // the folder and its parent. By its text alone link/a/b/missing.wav would look allowed.
    ASSERT_TRUE(folder.getChildFile("outside").createSymbolicLink(instrument.getChildFile("link"), true));
    const qel::Path at(instrument.getFullPathName().toRawUTF8());
    std::string deep;
    // The 12 leaves room for the longest addition: a slash, "link/" and "x.wav" make 11 bytes. The
    // last step leaves folder and deep at 4,084 bytes or fewer, so the whole path is at most
    // 4,095.
    while (at.GetString().GetLength() + deep.size() + 12 < 4095)
        deep += "a/";
    struct Case
    {
        std::string value;
        bool accepted;
    };
    const Case cases[] = {
        {"link/a/b/missing.wav", false},
        {"link/" + deep + "x.wav", false},
        {"sub/a/b/missing.wav", true},
        {"sub/" + deep + "x.wav", true},
        {deep + "x.wav", true},
    };
    for (const auto& c : cases)
    {
        // Cut to 40 characters, since some of the values are thousands of bytes long.
        SCOPED_TRACE(c.value.substr(0, 40));
        const qel::test::ScopedAllocationCounter allocations;
        EXPECT_EQ(qel::ResolveSfzSamplePath(at, {}, c.value, {}).has_value(), c.accepted);
        // Allocations stand in for time, which would vary between machines. Work that allocated
        // once for each of the many folders in deep would go far beyond 300.
        EXPECT_LT(allocations.GetCount(), 300u);
    }
    // By default JUCE does not follow links here, so the link is removed as a link and "outside"
    // goes as a folder of its own.
    folder.deleteRecursively();
}

TEST(SfzParser, DefinesReplaceTheirNamesInLaterLines)
{
    // Covers a name used before its define, two names where one begins the other, a name defined
    // twice, and names that are never defined.
    const auto document = qel::ParseSfz("<region> key=$KEY\n"
                                        "#define $KEY 60\n"
                                        "#define $KEYS 64\n"
                                        "<region> key=$KEY lokey=$KEYS hikey=$KEYSX sample=$Lib/$KEY.wav\n"
                                        "#define $KEY 62\n"
                                        "<region> key=$KEY tune=$NONE\n"
                                        "#define nodollar 1\n");
    const auto& regions = document.groups.at(0).regions;
    ASSERT_EQ(regions.size(), 3u);
    // The define comes one line later and does not reach back.
    EXPECT_EQ(Value(regions[0], "key"), "$KEY");
    EXPECT_EQ(Value(regions[1], "key"), "60");
    EXPECT_EQ(Value(regions[1], "lokey"), "64"); // the longest defined name wins
    // $KEYSX is not defined, so $KEYS is taken out of it as 64 and the X stays as text.
    EXPECT_EQ(Value(regions[1], "hikey"), "64X");
    EXPECT_EQ(Value(regions[1], "sample"), "$Lib/60.wav");
    // A second define of the same name counts from its own line on; the region above keeps 60.
    EXPECT_EQ(Value(regions[2], "key"), "62");
    EXPECT_EQ(Value(regions[2], "tune"), "$NONE");
    // Names left unexpanded, such as $NONE and $Lib, raise no warning; this one is for the define
    // without a '$'.
    ASSERT_EQ(document.warnings.size(), 1u);
    EXPECT_EQ(document.warnings[0], "#define without a $NAME not read (line 7)");
}

TEST(SfzParser, IncludesReadTheirFilesInPlaceOnceOnEachChain)
{
    MemoryIncludes includes;
    includes.Add("keys.sfz", "/lib/keys.sfz", "#define $K 40\n<region> key=$K\n");
    // The region comes before the include of itself, so one region is expected from this file
    // before the loop is refused.
    includes.Add("self.sfz", "/lib/self.sfz", "<region> key=1\n#include \"self.sfz\"\n");
    // A loop through two files: neither includes itself directly, so the parser has to compare
    // with the whole chain of open files.
    includes.Add("deep.sfz", "/lib/deep.sfz", "#include \"deep2.sfz\"\n");
    includes.Add("deep2.sfz", "/lib/deep2.sfz", "#include \"deep.sfz\"\n");
    const auto document = qel::ParseSfz("<group> name=G\n#include \"keys.sfz\"\n<region> lokey=$K\n"
                                        "#include \"keys.sfz\"\n#include \"missing.sfz\"\n#include \"self.sfz\"\n"
                                        "#include \"deep.sfz\"\n#include nothing\n",
                                        includes.Reader());
    ASSERT_EQ(document.groups.size(), 1u);
    const auto& regions = document.groups[0].regions;
    // Two from the two includes of keys.sfz, one from the text itself and one from self.sfz. A
    // file may be included again once its earlier include has ended; being open on the current
    // chain is what bars it.
    ASSERT_EQ(regions.size(), 4u);
    EXPECT_EQ(Value(regions[0], "key"), "40");
    EXPECT_EQ(Value(regions[0], "name"), "G");
    EXPECT_EQ(Value(regions[1], "lokey"), "40"); // a define of an included file holds after it
    EXPECT_EQ(Value(regions[2], "key"), "40");
    EXPECT_EQ(Value(regions[3], "key"), "1");
    // Where each value was written: the included file and its line.
    EXPECT_EQ(qel::DescribeSfzOrigin(document, document.groups[0].regionOrigins.at(0).at("key")),
              "/lib/keys.sfz, line 2");
    // ParseSfz was given no name for the main text, so its origins show a line alone.
    EXPECT_EQ(qel::DescribeSfzOrigin(document, document.groups[0].regionOrigins.at(1).at("lokey")), "line 3");
    // The place in brackets is that of the refused include, not of the include that led there: the
    // deep.sfz loop is reported from deep2.sfz, where it closes.
    const std::vector<std::string> expected = {
        "#include \"missing.sfz\" not read: the file is missing or outside the instrument's folders (line 5)",
        "#include \"self.sfz\" not read: it includes itself (/lib/self.sfz, line 2)",
        "#include \"deep.sfz\" not read: it includes itself (/lib/deep2.sfz, line 1)",
        "#include without a quoted file name not read (line 8)",
    };
    EXPECT_EQ(document.warnings, expected);
    // Each file read once: keys.sfz for both of its includes, none for an include refused by name.
    EXPECT_EQ(includes.reads, 4);

    // Without a reader an include is refused by name; a file including itself many times over
    // stops at the bounds.
    const auto alone = qel::ParseSfz("#include \"keys.sfz\"\n<region> key=1\n");
    ASSERT_EQ(alone.warnings.size(), 1u);
    EXPECT_EQ(alone.warnings[0], "#include \"keys.sfz\" not read: includes are not read here (line 1)");
    int reads = 0;
    qel::SfzIncludeReader doubling;
    // Each written name is found as itself, so the numbers below serve as file names.
    doubling.find = [](std::string_view file) { return std::optional<std::string>(file); };
    // File "0" includes "1" twice, "1" includes "2" twice, and so on without end. Unbounded, the
    // regions would double with each level.
    doubling.read = [&reads](const std::string& name, std::size_t) -> qel::SfzIncludeText
    {
        ++reads;
        const std::string next = std::to_string(std::stoi(name) + 1);
        return {qel::SfzIncludeText::Outcome::read,
                "<region> key=1\n#include \"" + next + "\"\n#include \"" + next + "\"\n"};
    };
    const auto bounded = qel::ParseSfz("#include \"0\"\n", doubling);
    // Each level brings one new name, and a name read once is not read again, so the reads are
    // bounded by the depth although the includes double.
    EXPECT_LE(reads, qel::maxSfzIncludeDepth);
    // Each file gives one region for each time it is included, so the count of regions is a count
    // of the includes that were followed.
    EXPECT_LE(bounded.groups.at(0).regions.size(), static_cast<std::size_t>(qel::maxSfzIncludes));
    EXPECT_FALSE(bounded.warnings.empty());
}

// An include refused by its name (a loop, the caps) is never read, and a file too large is read
// no further than the parser's room: an instrument that includes itself on 20,000 lines, and
// 1,000 includes of a file larger than the document's bound, under two spellings.
TEST(SfzParser, RefusedIncludesAreNotReadAndCountTowardTheCap)
{
    MemoryIncludes includes;
    includes.Add("self.sfz", "/lib/self.sfz", "");
    // As large as the whole bound. The main text has already used some of it, so the file no
    // longer fits in what is left and the reader answers tooLarge.
    includes.Add("big.sfz", "/lib/big.sfz", std::string(qel::maxSfzExpandedBytes, ' '));
    includes.names["./big.sfz"] = "/lib/big.sfz";
    std::string self = "<region> key=1\n";
    for (int i = 0; i < 20000; ++i)
        self += "#include \"self.sfz\"\n";
    // The third argument names the main text itself, so including self.sfz is a loop from the
    // first include on.
    const auto looping = qel::ParseSfz(self, includes.Reader(), "/lib/self.sfz");
    EXPECT_EQ(includes.reads, 0);
    EXPECT_EQ(includes.finds, qel::maxSfzIncludes); // the rest refused by the cap, unnamed
    EXPECT_EQ(looping.warnings.front(), "#include \"self.sfz\" not read: it includes itself (line 2)");

    // Only finds is set back; reads was just checked to be 0, so the count below starts from
    // there.
    includes.finds = 0;
    std::string big = "<region> key=2\n";
    for (int i = 0; i < 500; ++i)
        big += "#include \"big.sfz\"\n#include \"./big.sfz\"\n";
    const auto oversized = qel::ParseSfz(big, includes.Reader());
    // The refusal is kept under the found name, so the other 999 includes, under either spelling,
    // do not ask the reader again.
    EXPECT_EQ(includes.reads, 1);
    // A file refused for its size adds nothing to the bytes read.
    EXPECT_EQ(oversized.includeBytesRead, 0u);
    // The second warning belongs to the second spelling: it gets the reason without a read of its
    // own.
    EXPECT_EQ(oversized.warnings.at(1), "#include \"./big.sfz\" not read: the included text is too large (line 3)");
    ASSERT_EQ(oversized.groups.at(0).regions.size(), 1u);
}

TEST(SfzParser, EachRegionTakesTheDefaultPathAboveItAndAClosingGroupIsMarked)
{
    const auto document = qel::ParseSfz("<region> sample=a.wav\n<control> default_path=one/\n<region> sample=b.wav\n"
                                        "<control> default_path=two/\n<group>\n<region> sample=c.wav\n<group> name=last\n");
    // A <control> between two regions does not start a new group: the first two regions share
    // group 0 although their default paths differ.
    ASSERT_EQ(document.groups.size(), 3u);
    EXPECT_EQ(Value(document.groups[0].regions.at(0), "default_path"), "<absent>");
    EXPECT_EQ(Value(document.groups[0].regions.at(1), "default_path"), "one/");
    EXPECT_EQ(Value(document.groups[1].regions.at(0), "default_path"), "two/");
    // The <group> after it ends this group, while the last one is still open at the end of the
    // text. The line after next shows that a <control> ends a group as well.
    EXPECT_TRUE(document.groups[1].closed);
    EXPECT_FALSE(document.groups[2].closed);
    EXPECT_TRUE(qel::ParseSfz("<group>\n<control>\n").groups.at(0).closed);
    // A new control section starts without the default path of the one before.
    const auto reset = qel::ParseSfz("<control> default_path=one/\n<control> polyphony=4\n<region> sample=a.wav\n");
    EXPECT_EQ(Value(reset.groups.at(0).regions.at(0), "default_path"), "<absent>");
    EXPECT_EQ(Value(reset.control, "polyphony"), "4");
}

TEST(SfzParser, ALeadingByteOrderMarkIsSkippedInEveryFile)
{
    MemoryIncludes includes;
    // The mark is the three bytes EF BB BF. A hex escape in C++ takes in all hex digits that
    // follow, so the text after it must not begin with one; '#' and '<' end the escape.
    includes.Add("keys.sfz", "/lib/keys.sfz", "\xEF\xBB\xBF#define $J 41\n<region> key=$J\n");
    const qel::SfzIncludeReader reader = includes.Reader();
    struct Case
    {
        const char* text;
        const char* key; // of the last region
    };
    // In the second row both the document and the file it includes begin with the mark, and the
    // key comes from the included file.
    const Case cases[] = {
        {"\xEF\xBB\xBF#define $K 62\n<region> key=$K\n", "62"},
        {"\xEF\xBB\xBF#include \"keys.sfz\"\n", "41"},
        {"\xEF\xBB\xBF<region> key=5\n", "5"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const auto document = qel::ParseSfz(c.text, reader);
        ASSERT_EQ(document.groups.size(), 1u);
        ASSERT_FALSE(document.groups[0].regions.empty());
        // The last region is taken because it may come from the document or from the included
        // file.
        EXPECT_EQ(Value(document.groups[0].regions.back(), "key"), c.key);
        EXPECT_TRUE(document.warnings.empty());
    }
}

TEST(SfzParser, DefinesExpandWithinTheDocumentsBound)
{
    // A define of 10,000 bytes used 2,000 times on one line would make 20 MB of text.
    const std::string big(10000, 'x');
    std::string uses;
    for (int i = 0; i < 2000; ++i)
        uses += "$A";
    const auto document = qel::ParseSfz("#define $A " + big + "\n<region> sample=" + uses +
                                        "\n<region> sample=$A$A key=1\n");
    ASSERT_EQ(document.groups.size(), 1u);
    ASSERT_EQ(document.groups[0].regions.size(), 1u); // the line too large is not read, the next is
    EXPECT_EQ(Value(document.groups[0].regions[0], "sample"), big + big);
    const std::vector<std::string> expected = {"line not read: with its defines expanded the text is too large (line 2)"};
    EXPECT_EQ(document.warnings, expected);
}

// Lines whose defines would take the document past its bound cost what they hold, not what they
// would become: 100 lines, each of 2,000 uses of a 10,000-byte define (20 MB expanded), then the
// same after a line that fits.
TEST(SfzParser, ExpansionWorkIsBoundedByTheTextAndTheBound)
{
    const std::string big(10000, 'x');
    std::string uses;
    for (int i = 0; i < 2000; ++i)
        uses += "$A";
    // The text is 813,430 bytes: the define, 200 long lines of 4,017 bytes and the short line
    // between them. Full expansion of the long lines would write about 4 GB.
    std::string text = "#define $A " + big + "\n";
    for (int i = 0; i < 100; ++i)
        text += "<region> sample=" + uses + "\n";
    // Stands after 100 refused lines to show that those have used up none of the room for expanded
    // text.
    text += "<region> key=$A$A\n";
    for (int i = 0; i < 100; ++i)
        text += "<region> sample=" + uses + "\n";
    const auto document = qel::ParseSfz(text);
    ASSERT_EQ(document.groups.size(), 1u);
    ASSERT_EQ(document.groups[0].regions.size(), 1u);
    EXPECT_EQ(Value(document.groups[0].regions[0], "key"), big + big);
    // Allows about 2.46 million steps of work: three times the text, plus the 20,000 bytes that
    // the one fitting line really expands to.
    EXPECT_LE(document.expansionWork, 3 * text.size() + 2 * big.size());
    // There are 200 refused lines, but the list stops growing at its cap, with one further entry.
    EXPECT_EQ(document.warnings.size(), qel::maxSfzWarnings + 1);
}

TEST(SfzParser, DefinesAreLookedUpByName)
{
    // 2,000 defines of names 3 to 6 long, one line using each of them: each '$' tries only the
    // lengths that fit, not every define.
    constexpr int count = 2000;
    std::string text;
    std::string line = "<region> sample=";
    std::string expanded;
    for (int i = 0; i < count; ++i)
    {
        text += "#define $D" + std::to_string(i) + " v" + std::to_string(i) + "\n";
        // The underscore ends each name. $D12_ must give v12_, although $D1 is defined too and
        // also fits.
        line += "$D" + std::to_string(i) + "_";
        expanded += "v" + std::to_string(i) + "_";
    }
    const auto document = qel::ParseSfz(text + line + "\n");
    EXPECT_EQ(Value(document.groups.at(0).regions.at(0), "sample"), expanded);
    // Names have four possible lengths, so 2,000 uses may take 8,000 look-ups; trying every define
    // at every use would take up to 4 million.
    EXPECT_LE(document.defineLookups, static_cast<std::size_t>(4 * count));
}

// Regions past the cap, and regions whose copies of a long value above them would take more than
// the tables' bound, are counted and not kept: a small file takes neither gigabytes nor minutes.
TEST(SfzParser, RegionsKeptAreCappedAndTheirOpcodesBounded)
{
    const auto repeat = [](const std::string& text, std::size_t count)
    {
        std::string out;
        out.reserve(text.size() * count);
        for (std::size_t i = 0; i < count; ++i)
            out += text;
        return out;
    };
    // 2 MiB, so a few dozen copies reach the 64 MB named in the warning, well before the 100
    // regions of the rows that use it.
    const std::string longValue(2u << 20, 'v');
    struct Case
    {
        const char* name;
        std::string text;
        std::size_t regions;     // in the file
        bool bounded;            // by the tables' bytes rather than by the cap
        std::size_t firstLine;   // of the regions
        std::size_t linesEach;   // a region and its group header
    };
    // The long value is placed once in the group, once in global and once in the default path,
    // since each of these is copied down into regions.
    const Case cases[] = {
        {"bare regions past the cap", repeat("<region>\n", qel::maxSfzRegions + 100), qel::maxSfzRegions + 100, false,
         1, 1},
        {"a long group value", "<group> name=" + longValue + "\n" + repeat("<region>\n", 100), 100, true, 2, 1},
        {"a long global value, a group each", "<global> name=" + longValue + "\n" + repeat("<group>\n<region>\n", 100),
         100, true, 2, 2},
        {"a long default path", "<control> default_path=" + longValue + "\n" + repeat("<region>\n", 100), 100, true, 2,
         1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto document = qel::ParseSfz(c.text);
        // Added up here from the tables themselves, so the bound is tested against what is really
        // held and not just against the parser's own storedBytes.
        std::size_t kept = 0;
        std::size_t textBytes = 0;
        for (const auto& group : document.groups)
        {
            kept += group.regions.size();
            for (const auto& [name, value] : group.opcodes)
                textBytes += name.size() + value.size();
            for (const auto& region : group.regions)
                for (const auto& [name, value] : region)
                    textBytes += name.size() + value.size();
        }
        EXPECT_LE(kept, qel::maxSfzRegions);
        EXPECT_LE(textBytes, qel::maxSfzStoredBytes);
        EXPECT_LE(document.storedBytes, qel::maxSfzStoredBytes);
        // No region vanishes silently: what is not kept must be in the count of those left out.
        EXPECT_EQ(kept + document.regionsLeftOut, c.regions);
        // Regions dropped by the cap show in regionsLeftOut alone; the parser adds no warning for
        // them.
        if (! c.bounded)
        {
            EXPECT_EQ(kept, qel::maxSfzRegions);
            EXPECT_TRUE(document.warnings.empty());
            continue;
        }
        // Some must be kept and some dropped, or the row would not have reached the bound part
        // way.
        EXPECT_GT(kept, 0u);
        EXPECT_LT(kept, c.regions);
        if (c.linesEach == 2)
        {
            EXPECT_EQ(document.groupsLeftOut, c.regions - kept) << "a group each, none kept past the bound";
        }
        const std::vector<std::string> expected = {
            "regions not read from here on: with their opcodes the document would take more than 64 MB (line " +
            std::to_string(c.firstLine + c.linesEach * kept + c.linesEach - 1) + ")"};
        EXPECT_EQ(document.warnings, expected);
    }
}
