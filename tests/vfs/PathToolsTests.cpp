/*
 * Checks the path helpers against real files in a temporary folder: Base64, search path lists,
 * filters, tree walks, stored references and favourites. Tests built on PathToolsTest write files,
 * turn short names into qel paths with At and turn results back with Relative, so that
 * expectations don't depend on where the folder lies. The native root has to be mounted before
 * those paths reach the disk. FavouritesLoadTest adds a config folder of its own, so that a list
 * written by the test is what LoadFavorites reads.
 */
#include "VfsTestSupport.h"

#include "support/AllocationCounter.h"
#include "support/SmallStackThread.h"
#include "vfs/Base64.h"
#include "vfs/Favorite.h"
#include "vfs/MultiFile.h"
#include "vfs/QelFS2VolumeCreator.h"
#include "vfs/StoredPathRule.h"
#include "vfs/PathFilter.h"
#include "vfs/PathWalk.h"
#include "vfs/QelFS1VolumeCreator.h"
#include "QelFS1Fixture.h"
#include "vfs/SearchPaths.h"
#include "vfs/StoredReference.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

namespace
{

using vfstest::PathOf;

TEST(Base64Test, EncodesPadsAndDecodesLikeTheStandard)
{
    // The last case passes its length explicitly: the literal starts with a zero byte, and the
    // std::string constructor without a length would stop there and give an empty string.
    const struct
    {
        std::string bytes, text;
    } cases[] = { { "", "" }, { "f", "Zg==" }, { "fo", "Zm8=" }, { "foo", "Zm9v" }, { std::string("\0\xFF\x10", 3), "AP8Q" } };
    for (const auto& c : cases)
    {
        EXPECT_EQ(qel::Base64Encode(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size())).ToStdString(), c.text);
        // Starting with one byte in the vector shows that decoding appends; the comparison then
        // skips that byte.
        std::vector<std::uint8_t> decoded { 7 };
        qel::Base64Decode(qel::String(c.text), decoded);
        EXPECT_EQ(std::string(decoded.begin() + 1, decoded.end()), c.bytes); // appended after what was there
    }
    std::vector<std::uint8_t> decoded;
    // The text is cut into groups of four whatever the padding says. "Zm8Z" gives f, o and 0x19,
    // "g==Z" adds no byte because its second place is padding, and the leftover "m9v" gives 0x9B
    // and 0xDB.
    qel::Base64Decode(qel::String("Zm8Zg==Zm9v"), decoded); // short groups count as padded; decoding goes on
    qel::Base64Decode(qel::String("Zg"), decoded);
    qel::Base64Decode(qel::String("=AAA"), decoded); // adds nothing
    // The final "f" comes from "Zg". It is a literal of its own because a hex escape takes in as
    // many hex digits as follow, so "\xDBf" would be read as one number.
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), std::string("fo\x19\x9B\xDB") + "f");
    decoded.clear();
    qel::Base64Decode(qel::String("Zm\n9"), decoded); // a line break counts as 63 in its place
    EXPECT_EQ(decoded.size(), 3u);
    // The four values are 25, 38 (0x26), 63 and 61. The second byte takes the low four bits of 38
    // and the high four bits of 63, which gives 0x6F; the cast drops the higher bits of the shift.
    EXPECT_EQ(decoded[1], static_cast<std::uint8_t>((0x26 << 4) | (63 >> 2)));
}

TEST(SearchPathsTest, ReadsTheXmlFormOrThePlainForm)
{
    // Empty pieces between or after semicolons give no entry, so four pieces shrink to two. The
    // plain form has no place for flags, and the entry shows their defaults.
    const auto plain = qel::ParseSearchPaths("/a;/b;;");
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[1].path.ToStdString(), "/b");
    EXPECT_TRUE(!plain[0].recursive && plain[0].indexed && plain[0].needsToBeIndexed && plain[0].automount);

    // Two of the three elements are dropped: a folder with an empty path and an element of another
    // name. In the one that stays, "false" and "0" both switch a flag off, and needsToBeIndexed
    // keeps its default of true although indexed is off.
    const auto xml = qel::ParseSearchPaths("<SearchPaths><folder path=\"\"/><other path=\"/o\"/>"
                                           "<folder path=\"C:\\Sounds\" recursive=\"true\" indexed=\"false\" automount=\"0\"/></SearchPaths>");
    ASSERT_EQ(xml.size(), 1u);
    EXPECT_EQ(xml[0].path.ToStdString(), "C:\\Sounds");
    EXPECT_TRUE(xml[0].recursive && !xml[0].indexed && xml[0].needsToBeIndexed && !xml[0].automount);

    EXPECT_TRUE(qel::ParseSearchPaths("<SearchPaths/>").empty());
    // Well-formed XML with a different root element is not taken for the XML form: the whole text
    // becomes a single plain path.
    EXPECT_EQ(qel::ParseSearchPaths("<Other/>").at(0).path.ToStdString(), "<Other/>");
    EXPECT_TRUE(qel::ParseSearchPaths("").empty());
}

// Shared ground for the tests that need real files. gtest builds a new fixture object for each
// test, so each one starts with its own folder member and a newly mounted native root.
class PathToolsTest : public vfstest::RegistryTest
{
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        Registry().MountNativeRoot();
    }
    qel::Path At(const char* relative) const { return PathOf(folder.Child(relative)); }
    // Cuts the folder's own path off the front. The base ends in a slash, so a neighbour whose
    // name merely starts the same does not match; a path outside the folder comes back whole,
    // which makes a wrong result visible in the failure text.
    std::string Relative(const qel::Path& path) const
    {
        const auto base = PathOf(folder.File()).GetString().ToStdString() + "/";
        const auto text = path.GetString().ToStdString();
        return text.rfind(base, 0) == 0 ? text.substr(base.size()) : text;
    }
    vfstest::TempFolder folder;
};

TEST_F(PathToolsTest, FiltersByKindHiddenNamesAndPatterns)
{
    folder.Write("Kick.wav", "x");
    folder.Write("kick.AIF", "x");
    folder.Write("x.Wav", "x");
    folder.Write("kick.wave", "x");
    folder.Write(".DS_Store", "x");
    folder.Write(".git/config", "x");
    folder.Write("sub/a", "x");
    // Patterns are trimmed and lowercased and empty ones dropped, so "*.WAV; *.aif ;;" leaves two.
    // Matching ignores case but covers the whole name: "x.Wav" passes and "kick.wave" does not. A
    // name that fits must also exist, which is why "missing.wav" is refused.
    const qel::WildcardPathFilter files("*.WAV; *.aif ;;", true, false, false);
    EXPECT_EQ(files.GetPatterns(), (std::vector<qel::String> { "*.wav", "*.aif" }));
    for (const char* name : { "Kick.wav", "kick.AIF", "x.Wav" })
        EXPECT_TRUE(files.Accept(At(name))) << name;
    for (const char* name : { "kick.wave", ".DS_Store", "sub", "missing.wav" })
        EXPECT_FALSE(files.Accept(At(name))) << name;

    // The flags differ from the filter above in the second one, which lets folders through.
    // Folders need no pattern, while files without a pattern to match are refused. The hidden
    // folder is still kept out by the third flag.
    const qel::WildcardPathFilter folders("", true, true, false);
    EXPECT_TRUE(folders.Accept(At("sub")));
    EXPECT_FALSE(folders.Accept(At(".git")));
    EXPECT_FALSE(folders.Accept(At("Kick.wav"))); // no pattern accepts a file
    const qel::PathFilter everything(true, true, true);
    EXPECT_TRUE(everything.Accept(At(".git")) && everything.Accept(At(".DS_Store")));
    EXPECT_EQ(everything.GetDisplayName("label", true), "label");
}

TEST_F(PathToolsTest, WalksFilesDepthFirstAndSurvivesLinkCycles)
{
    for (const char* name : { "root/a/1.txt", "root/a/2.txt", "root/b/c/3.txt", "root/d.txt", "root/e/f.txt" })
        folder.Write(name, "x");
    folder.Child("root/empty").createDirectory();
    // The link makes root/b/loop point back at root. Its result is asserted because without the
    // link the walk below would pass without having met a cycle.
    ASSERT_EQ(symlink(folder.Child("root").getFullPathName().toRawUTF8(), folder.Child("root/b/loop").getFullPathName().toRawUTF8()), 0);

    const auto root = At("root");
    std::vector<std::string> forward;
    qel::Path at = At("root/a/1.txt");
    forward.push_back(Relative(at));
    // FindNext reports the file after the given one, so the loop feeds each result back in until
    // it returns false. Following the link would list root/a/1.txt again below root/b/loop;
    // folders and files are taken together in name order, hence d.txt between b and e.
    for (qel::Path next; qel::PathWalk::FindNext(at, next, root, true, false); at = next)
        forward.push_back(Relative(next));
    EXPECT_EQ(forward, (std::vector<std::string> { "root/a/1.txt", "root/a/2.txt", "root/b/c/3.txt", "root/d.txt", "root/e/f.txt" }));

    qel::Path back;
    EXPECT_FALSE(qel::PathWalk::FindNext(At("root/e/f.txt"), back, root, true, false));
    // Going backwards from d.txt enters folder b and takes the last file in it, passing over the
    // link on the way.
    EXPECT_TRUE(qel::PathWalk::FindPrevious(At("root/d.txt"), back, root, true, false));
    EXPECT_EQ(Relative(back), "root/b/c/3.txt");

    qel::Path sibling;
    ASSERT_TRUE(qel::PathWalk::GetNextSibling(At("root/a"), sibling, true, false));
    EXPECT_EQ(Relative(sibling), "root/b");

    // The return value is true when all entries are found, so one missing name makes it false
    // while the others are still filled in. The star name is located by its first part: 2.txt lies
    // in root/a, and R.txt does not exist at all.
    std::vector<qel::PathWalk::FindFilesEntry> entries { { "3.txt" }, { "*2.txt*R.txt" }, { "none.txt" } };
    EXPECT_FALSE(qel::PathWalk::FindFiles(root, entries, true));
    EXPECT_EQ(Relative(entries[0].path), "root/b/c/3.txt");
    EXPECT_EQ(Relative(entries[1].path), "root/a/*2.txt*R.txt");
    EXPECT_FALSE(entries[2].found);
    EXPECT_TRUE(qel::PathWalk::LeadsBackUp(At("root/b/loop")));
}

// For each (document folder, referenced file): stored relative to the document, then loaded
// back, the reference gives the normalised original path.
TEST_F(PathToolsTest, StoredReferencesRoundTripRelativeToTheDocument)
{
    folder.Write("docs/progs/p.qelp", "x");
    folder.Write("docs/progs/img/bg.png", "x");
    folder.Write("docs/other/bg.png", "x");
    folder.Write("shared/kit/bg.png", "x");
    folder.Write("res/skins/a.png", "x");
    folder.Write("res/skins/b/c.png", "x");
    // The third argument is the folder that supplies the content, so no archive has to exist.
    // Without this mount the "$Resource" cases would have no volume behind them.
    ASSERT_TRUE(Registry().MountResources("resource.zip", 0, PathOf(folder.Child("res"))));

    const std::string top = PathOf(folder.File()).GetString().ToStdString();
    const struct
    {
        std::string base, file, normalised;
    } cases[] = {
        { top + "/docs/progs", top + "/docs/progs/img/bg.png", top + "/docs/progs/img/bg.png" },
        { top + "/docs/progs", top + "/docs/other/bg.png", top + "/docs/other/bg.png" },
        { top + "/docs/progs", top + "/docs/progs/../../shared/kit/bg.png", top + "/shared/kit/bg.png" },
        { top + "/docs/progs", "$Resource/skins/a.png", "$Resource/skins/a.png" },
        { "$Resource/skins/b", "$Resource/skins/a.png", "$Resource/skins/a.png" },
        { "$Resource/skins", "$Resource/skins/b/./c.png", "$Resource/skins/b/c.png" },
    };
    // The stored form itself is left open; what counts is that loading it against the same base
    // folder gives the normalised path. For example, "docs/progs/../../shared/kit/bg.png" must
    // come back as "shared/kit/bg.png".
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file + " from " + c.base);
        qel::StoredReferenceContext context;
        context.makeRelative = true;
        context.baseFolder = qel::Path(c.base.c_str());
        const auto stored = qel::ToStoredReference(qel::Path(c.file.c_str()), context);
        EXPECT_EQ(qel::FromStoredReference(stored, context.baseFolder).GetString().ToStdString(), c.normalised);
    }
    EXPECT_EQ(qel::FromStoredReference(qel::Path("./img/bg.png"), qel::Path("/docs/progs")).GetString().ToStdString(), "/docs/progs/img/bg.png");
    // An empty reference stays empty; joining it to the base would turn "no file" into the
    // document's folder.
    EXPECT_TRUE(qel::FromStoredReference(qel::Path(), qel::Path("/docs")).IsEmpty());

    qel::StoredReferenceContext plain;
    EXPECT_EQ(qel::ToStoredReference(qel::Path("$Missing/bg.png"), plain).GetString().ToStdString(), "$Missing/bg.png");
    // A volume that is not mounted is still recorded as needed, by name and with a null pointer in
    // place of the volume, and the reference keeps its text.
    EXPECT_EQ(plain.neededVolumes.count({ nullptr, qel::String("Missing") }), 1u);
}

TEST_F(PathToolsTest, CollectingCopiesOnlyIntoTheDestination)
{
    folder.Write("src/bg.png", "image");
    folder.Write("src/sub/x", "x");
    folder.Child("out").createDirectory();
    qel::StoredReferenceContext context;
    context.copyFiles = true;
    context.copyFolder = At("out");
    std::vector<std::string> failures;
    context.reportCopyFailure = [&](const qel::String& text) { failures.push_back(text.ToStdString()); };

    // The path is normalised before the copy, so the file lands directly in "out" under its own
    // name and the returned reference names the copy.
    EXPECT_EQ(Relative(qel::ToStoredReference(At("src/sub/../bg.png"), context)), "out/bg.png");
    EXPECT_EQ(folder.Child("out/bg.png").loadFileAsString(), "image");
    // A name that is no file name is not copied anywhere.
    EXPECT_EQ(Relative(qel::ToStoredReference(At("src/sub/.."), context)), "src/sub/..");
    EXPECT_EQ(folder.Child("out").getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);

    // A plain file stands where the destination folder should be, so the copy cannot be created.
    // The reference then keeps pointing at the source, and the failure is reported once with the
    // path that could not be written.
    folder.Write("blocker", "a file, not a folder");
    context.copyFolder = At("blocker");
    EXPECT_EQ(Relative(qel::ToStoredReference(At("src/bg.png"), context)), "src/bg.png");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "Couldn't save the file '" + At("blocker/bg.png").GetString().ToStdString() + "'");
}

TEST_F(PathToolsTest, FavouritesForwardToTheirTargetsOrStandInForThem)
{
    folder.Write("data/sub/a.wav", "a");
    const auto favorite = std::make_unique<qel::Favorite>("Fav", At("data"));
    // The entry already in the vector shows that GetChildren appends. Children are named through
    // the favourite, "$Fav/...", not by the folder it points to, even though this one is not
    // mounted.
    std::vector<qel::Path> children { qel::Path("kept") };
    favorite->GetChildren("sub", children);
    EXPECT_EQ(vfstest::Texts(children), (std::vector<std::string> { "kept", "$Fav/sub/a.wav" }));
    EXPECT_TRUE(favorite->GetInfo("sub/a.wav").isFile);
    // The path leads back to a file that exists, so the null result comes from the step out of the
    // target and not from a missing file.
    EXPECT_EQ(favorite->CreateInputStream("../data/sub/a.wav"), nullptr); // confined to the target
    {
        // The scope ends the stream before the file is read back. Keeping the content puts the new
        // byte after the old one, hence "ab".
        auto stream = favorite->CreateOutputStream("sub/a.wav", qel::Volume::KeepExistingContent);
        ASSERT_NE(stream, nullptr);
        stream->Write("b", 1);
    }
    EXPECT_EQ(folder.Child("data/sub/a.wav").loadFileAsString(), "ab");

    // A placeholder counts as valid, so it can stay mounted under its name, yet it reports nothing
    // as existing and opens no stream.
    qel::DummyFavorite dummy("Gone", qel::Path("/nowhere"));
    EXPECT_TRUE(dummy.IsValid());
    EXPECT_EQ(dummy.GetInfo(""), qel::Path::Info {});
    EXPECT_EQ(dummy.CreateInputStream("x"), nullptr);
}

// A path of 30,000 missing folders, as a document names it: through a favourite, as a stored
// reference, as a container to mount, a split file, a copy and the stored-path rule, each ends at
// the native volume's refusal on a small stack, with work that does not grow with the parts.
TEST_F(PathToolsTest, APathPastTheSystemsLimitIsMissingOnEveryRoute)
{
    folder.Write("data/real.wav", "r");
    Registry().RegisterVolumeCreator(std::make_unique<qel::QelFS2VolumeCreator>());
    MountVolume(std::make_unique<qel::Favorite>("Fav", At("data")));
    // 30,000 times "a/" makes 60,000 characters before the file name, far beyond the 4,096 bytes
    // Linux accepts in one path.
    std::string parts;
    for (int i = 0; i < 30000; ++i)
        parts += "a/";
    const qel::Path relative((parts + "tone.wav").c_str());
    const qel::Path native = At("data") / relative;
    struct Route
    {
        // The name appears in the trace of a failing route; refused returns true when the route
        // treats the path as missing.
        const char* name;
        std::function<bool()> refused;
    };
    const Route routes[] = {
        { "favourite", [&] { return qel::Path("$Fav/" + relative.GetString()).GetInfo() == qel::Path::Info {}; } },
        { "favourite stream", [&] { return qel::Path("$Fav/" + relative.GetString()).CreateInputStream() == nullptr; } },
        { "stored reference", [&] { return qel::FromStoredReference(relative, At("data")).GetInfo() == qel::Path::Info {}; } },
        { "container", [&] {
              const qel::Path container(native.GetString() + ".qfs2");
              qel::String error;
              return ! container.Mount(0, error) &&
                     error == "Unable to mount the Volume from '" + container.GetString() + "' (File not found)";
          } },
        { "split file", [&] {
              qel::MultiFile file(native, 1000, qel::MultiFile::Mode::Read);
              char byte = 0;
              return file.Read(&byte, 1) <= 0;
          } },
        { "sample reader", [&] { return native.CreateSampleReader() == nullptr; } },
        { "copy from", [&] { return ! native.CopyTo(At("copy.wav")); } },
        { "copy to", [&] { return ! At("data/real.wav").CopyTo(native); } },
        { "stored-path rule", [&] {
              (void) qel::StoredPathRule::Allows(relative, native, At("data"));
              return ! qel::StoredPathRule::GetIdentity(native).has_value();
          } },
    };
    for (const Route& route : routes)
    {
        SCOPED_TRACE(route.name);
        // The small stack would overflow under recursion with one level per folder, and the limit
        // of 200 allocations is far below 30,000, so work per part would show as well. The counter
        // starts inside the thread, after the long paths have been built.
        qel::test::RunOnSmallStack(qel::test::audioThreadStackBytes, [&] {
            const qel::test::ScopedAllocationCounter allocations;
            EXPECT_TRUE(route.refused());
            EXPECT_LT(allocations.GetCount(), 200u);
        });
    }
    // A refused copy must leave nothing behind, neither the first of the missing folders nor an
    // empty target file.
    EXPECT_FALSE(folder.Child("data/a").exists());
    EXPECT_FALSE(folder.Child("copy.wav").exists());
}

} // namespace

namespace
{

// Runs LoadFavorites against a list in the temporary folder. The environment variable is shared by
// the whole process, so it must be put back after each test or later tests would look in a folder
// of this one.
class FavouritesLoadTest : public PathToolsTest
{
protected:
    void SetUp() override
    {
        PathToolsTest::SetUp();
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // An empty string stands for "was not set". A variable that was set but empty is therefore
        // removed on restoring, which the XDG rules treat alike.
        savedConfigHome = old != nullptr ? old : "";
        setenv("XDG_CONFIG_HOME", folder.Child("config").getFullPathName().toRawUTF8(), 1);
        Registry().RegisterVolumeCreator(std::make_unique<qel::QelFS1VolumeCreator>());
    }
    void TearDown() override
    {
        if (savedConfigHome.empty())
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", savedConfigHome.c_str(), 1);
        PathToolsTest::TearDown();
    }

    // The list is XML stored as text inside another XML file: JUCE escapes it on writing, so it
    // has to be parsed a second time after the outer file. The file name joins the two arguments
    // that LoadFavorites gets, "test" and "favs".
    void WriteFolders(const std::string& xml)
    {
        juce::XmlElement preferences("Preferences");
        auto* value = preferences.createNewChildElement("string");
        value->setAttribute("key", "Folders");
        value->addTextElement(xml);
        folder.Write("config/KestrovaZellZezud/test.favs.xml", preferences.toString().toStdString());
    }

    std::string savedConfigHome;
};

TEST_F(FavouritesLoadTest, EachEntryMountsAFavouriteAContainerOrAPlaceholder)
{
    folder.Write("data/sub/a.wav", "a");
    folder.Write("Disk.qfs", fs1test::EmptyContainer());
    const auto top = PathOf(folder.File()).GetString().ToStdString();
    // The entries cover a folder written with an empty volume name, a container, an unknown
    // element, a missing target and a second use of the name "Fav". The last one must not replace
    // the first, as the location check shows.
    WriteFolders("<Favourites><Folder Name=\"Fav\" Path=\"$" + top + "/data\"/>"
                 "<DiskImage Name=\"Img\" Path=\"" + top + "/Disk.qfs\"/>"
                 "<Other Name=\"Skipped\" Path=\"" + top + "/data\"/>"
                 "<Folder Name=\"Gone\" Path=\"" + top + "/missing\"/>"
                 "<Folder Name=\"Fav\" Path=\"" + top + "/missing\"/></Favourites>");
    Registry().LoadFavorites("test", "favs");

    auto* favorite = Registry().FindVolume("Fav");
    ASSERT_NE(favorite, nullptr);
    EXPECT_EQ(favorite->GetLocation().GetString().ToStdString(), top + "/data"); // "$/..." normalised
    EXPECT_TRUE(qel::Path("$Fav/sub/a.wav").GetInfo().isFile);
    EXPECT_NE(Registry().FindVolume("Disk.qfs"), nullptr); // mounted under the container's own name
    EXPECT_EQ(Registry().FindVolume("Img"), nullptr);
    EXPECT_EQ(Registry().FindVolume("Skipped"), nullptr);
    // A missing target still takes up its name through a placeholder, so paths that use it find a
    // volume that answers nothing.
    ASSERT_NE(Registry().FindVolume("Gone"), nullptr);
    EXPECT_EQ(qel::Path("$Gone").GetInfo(), qel::Path::Info {});

    // The outer file is still valid here; what cannot be parsed is the text inside it. The test
    // passes if the call returns without throwing.
    WriteFolders("not xml");
    Registry().LoadFavorites("test", "favs"); // nothing, silently
}

} // namespace
