#include "VfsTestSupport.h"

#include "support/AllocationCounter.h"
#include "support/SmallStackThread.h"
#include "vfs/NativeFS.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

using qel::Path;
using qel::Volume;
using vfstest::PathOf;
using vfstest::TempFolder;

namespace
{

constexpr std::size_t maxPathBytes = PATH_MAX - 1;

class NativeVolume : public vfstest::RegistryTest
{
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        Registry().MountNativeRoot();
    }

    // A path of the temporary folder, as the engine names it.
    [[nodiscard]] Path At(const char* relative) const { return PathOf(temp.File()) / Path(relative); }

    TempFolder temp;
};

TEST_F(NativeVolume, IsMountedOnceAsHD)
{
    Volume* root = Registry().FindVolume("/");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetDisplayName(), "HD");
    EXPECT_EQ(root->GetRootPath().GetString(), "/");
    EXPECT_EQ(root->GetKind(), Volume::Kind::NativeRoot);

    Registry().MountNativeRoot();
    EXPECT_EQ(Registry().FindVolume("/"), root);
    EXPECT_EQ(Path("$/tmp").GetVolume(), root);
}

TEST_F(NativeVolume, ListsVisibleEntriesAndReadsFiles)
{
    temp.Write("a.txt", "alpha");
    temp.Write(".hidden", "h");
    temp.Write("sub/b.txt", "beta");

    std::vector<Path> children;
    At("").GetChildren(children);
    auto texts = vfstest::Texts(children);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string> { At("a.txt").GetString().ToStdString(),
                                                 At("sub").GetString().ToStdString() }));

    children.clear();
    At("a.txt").GetChildren(children);
    EXPECT_TRUE(children.empty());

    EXPECT_EQ(vfstest::ReadFile(At("a.txt")), "alpha");
    EXPECT_EQ(vfstest::ReadFile(At("sub/b.txt")), "beta");
    EXPECT_EQ(At("sub/b.txt").GetNativePath(), At("sub/b.txt"));

    children.clear();
    Path("/").GetChildren(children);
    EXPECT_NE(std::find(children.begin(), children.end(), Path("/tmp")), children.end());
}

TEST_F(NativeVolume, ReportsFilesFoldersAndWhereFilesCouldBeMade)
{
    temp.Write("a.txt", "alpha");
    EXPECT_EQ(At("a.txt").GetInfo(), (Path::Info { true, false, true, true }));
    EXPECT_EQ(At("").GetInfo(), (Path::Info { true, true, false, true }));
    EXPECT_EQ(At("missing.txt").GetInfo(), (Path::Info { false, false, false, true }));
}

// A name that is not UTF-8 (read from a document, a program or a link) names no file: the
// toolkit's file calls never end on one.
TEST_F(NativeVolume, ANameThatIsNotUtf8NamesNothing)
{
    const Path odd = At("images/\xd0\xd0:x/whole.png");
    EXPECT_EQ(odd.GetInfo(), Path::Info {});
    EXPECT_EQ(odd.CreateInputStream(), nullptr);
    EXPECT_EQ(odd.CreateOutputStream(0), nullptr);
    EXPECT_FALSE(At("\xff\xfe").CreateDirectory());
    EXPECT_TRUE(At("\xff\xfe").GetNativePath().IsEmpty());
}

// "a/a/.../a/tone.wav" of many missing folders, as an instrument's sample value may name it: past
// the system's limit it names no file, and no toolkit or system call sees it (the toolkit's
// write-access check took one frame and one copy of the path per missing folder: 30,000 parts
// ended a 1 MiB stack and took 0.9 GB).
TEST_F(NativeVolume, APathPastTheSystemsLimitNamesNothing)
{
    std::string manyParts;
    for (int i = 0; i < 30000; ++i)
        manyParts += "a/";
    // 2,100 separators in 2,200 bytes: within the byte limit, past the parts a path can hold.
    const std::string manySeparators = "a" + std::string(2100, '/') + "tone.wav";
    for (const std::string& relative : { manyParts + "tone.wav", manySeparators })
    {
        SCOPED_TRACE(relative.size());
        const Path path = At(relative.c_str());
        qel::test::RunOnSmallStack(qel::test::audioThreadStackBytes, [&] {
            const qel::test::ScopedAllocationCounter allocations;
            EXPECT_EQ(path.GetInfo(), Path::Info {});
            EXPECT_EQ(path.CreateInputStream(), nullptr);
            EXPECT_TRUE(path.GetNativePath().IsEmpty());
            std::vector<Path> children;
            path.GetChildren(children);
            EXPECT_TRUE(children.empty());
            // The path's own copies as the registry cuts it, nothing per part.
            EXPECT_LT(allocations.GetCount(), 40u);
            EXPECT_EQ(path.CreateOutputStream(0), nullptr);
            EXPECT_FALSE(path.CreateDirectory());
            EXPECT_FALSE(path.Delete(true));
        });
    }
    EXPECT_FALSE(temp.Child("a").exists());
}

// The limit counts the device path's bytes as the system does (PATH_MAX with the terminating
// zero): one byte less than PATH_MAX is a path like any other, also of 2,000 missing folders on a
// small stack, where finding whether it could be made takes a few look-ups (one a folder took
// 26 ms, for each missing sample of an instrument).
TEST_F(NativeVolume, APathAtTheSystemsLimitIsAnyPath)
{
    const std::string base = At("").GetString().CStr(); // with its '/'
    const auto filled = [&](const std::string& folders, std::size_t total) {
        return At((folders + std::string(total - base.size() - folders.size(), 'b')).c_str());
    };
    std::string manyFolders;
    while (base.size() + manyFolders.size() + 3 <= maxPathBytes)
        manyFolders += "a/";
    std::string longNames; // names of 50 to 250 bytes, within the system's limit for one name
    while (base.size() + longNames.size() + 250 < maxPathBytes)
        longNames += std::string(200, 'c') + "/";
    const Path longest = filled(manyFolders, maxPathBytes);
    const Path longestNames = filled(longNames, maxPathBytes);
    ASSERT_EQ(longest.GetNativePath().GetString().GetLength(), maxPathBytes);
    qel::test::RunOnSmallStack(qel::test::audioThreadStackBytes, [&] {
        {
            const qel::test::ScopedAllocationCounter allocations;
            EXPECT_EQ(longest.GetInfo(), (Path::Info { false, false, false, true }));
            EXPECT_LT(allocations.GetCount(), 100u);
        }
        const Path past = filled(manyFolders, maxPathBytes + 1);
        EXPECT_EQ(past.GetInfo(), Path::Info {});
        EXPECT_TRUE(past.GetNativePath().IsEmpty());
        EXPECT_EQ(filled(longNames, maxPathBytes + 1).CreateOutputStream(0), nullptr);

        auto stream = longestNames.CreateOutputStream(0);
        ASSERT_NE(stream, nullptr);
        EXPECT_TRUE(stream->Write("xyz", 3));
        stream.reset();
        EXPECT_EQ(vfstest::ReadFile(longestNames), "xyz");
    });
}

// Missing folders above a file or folder are made from the top down, in one frame: the toolkit
// makes each missing parent in a frame of its own, and 300 of them ended a 32 KiB stack (2,000,
// within the system's limit, a 512 KiB one under the sanitizers).
TEST_F(NativeVolume, MissingFoldersAreMadeFromTheTopDown)
{
    std::string folders;
    for (int i = 0; i < 300; ++i)
        folders += "a/";
    const Path file = At((folders + "file.txt").c_str());
    const Path folder = At((folders + "b/c").c_str());
    qel::test::RunOnSmallStack(32 * 1024, [&] {
        EXPECT_NE(file.CreateOutputStream(0), nullptr);
        EXPECT_TRUE(folder.CreateDirectory());
    });
    EXPECT_EQ(file.GetInfo(), (Path::Info { true, false, true, true }));
    EXPECT_TRUE(folder.GetInfo().isDirectory);
    // Taken down from the deepest folder up (the toolkit's recursive delete lists every level again).
    ASSERT_TRUE(file.Delete(false));
    for (Path made = folder; made != At(""); made = made.GetParent())
        ASSERT_TRUE(made.Delete(false));
    EXPECT_FALSE(temp.Child("a").exists());
}

TEST_F(NativeVolume, OutputReplacesOrExtendsAndMakesMissingFolders)
{
    const auto write = [&](const char* name, int flags) {
        auto stream = At(name).CreateOutputStream(flags);
        ASSERT_NE(stream, nullptr);
        EXPECT_TRUE(stream->Write("xyz", 3));
    };

    temp.Write("replace.bin", "0123456789");
    write("replace.bin", 0);
    EXPECT_EQ(temp.Child("replace.bin").getSize(), 3);

    temp.Write("extend.bin", "0123456789");
    write("extend.bin", Volume::KeepExistingContent);
    EXPECT_EQ(temp.Child("extend.bin").loadFileAsString(), "0123456789xyz");

    write("a/b/c.txt", 0);
    EXPECT_TRUE(temp.Child("a/b").isDirectory());
    EXPECT_EQ(temp.Child("a/b/c.txt").loadFileAsString(), "xyz");
}

TEST_F(NativeVolume, OutputOnAFolderIsRefusedAndKeepsTheFolder)
{
    temp.Child("empty").createDirectory();
    EXPECT_EQ(At("empty").CreateOutputStream(0), nullptr);
    EXPECT_TRUE(temp.Child("empty").isDirectory());
}

TEST_F(NativeVolume, ReadingNeverCreatesAFile)
{
    EXPECT_EQ(At("missing.txt").CreateInputStream(), nullptr);
    (void) At("missing.txt").GetInfo();
    (void) At("missing.txt").GetNativePath();
    EXPECT_FALSE(temp.Child("missing.txt").exists());
}

TEST_F(NativeVolume, MakesAndDeletesFolders)
{
    EXPECT_TRUE(At("d/e").CreateDirectory(0));
    EXPECT_TRUE(At("d/e").CreateDirectory(0)); // exists already
    EXPECT_TRUE(temp.Child("d/e").isDirectory());

    temp.Write("full/x.txt", "x");
    EXPECT_FALSE(At("full").Delete(false));
    EXPECT_TRUE(temp.Child("full/x.txt").existsAsFile());
    EXPECT_TRUE(At("full").Delete(true));
    EXPECT_FALSE(temp.Child("full").exists());

    EXPECT_TRUE(At("never-there.txt").Delete(false));
}

TEST_F(NativeVolume, RecursiveDeleteRemovesLinksWithoutFollowingThem)
{
    temp.Write("outside/keep.txt", "keep");
    temp.Write("tree/own.txt", "own");
    ASSERT_TRUE(temp.Child("outside").createSymbolicLink(temp.Child("tree/link"), false));
    ASSERT_TRUE(temp.Child("tree").createSymbolicLink(temp.Child("tree/loop"), false));

    std::vector<Path> children;
    At("tree").GetChildren(children);
    EXPECT_EQ(children.size(), 3u);

    EXPECT_TRUE(At("tree").Delete(true));
    EXPECT_FALSE(temp.Child("tree").exists());
    EXPECT_TRUE(temp.Child("outside/keep.txt").existsAsFile());
}

TEST_F(NativeVolume, CopiesOneFile)
{
    temp.Write("source.txt", std::string(10000, 's'));
    temp.Write("target.txt", "old content that is longer than nothing");
    EXPECT_TRUE(At("source.txt").CopyTo(At("target.txt")));
    EXPECT_EQ(temp.Child("target.txt").loadFileAsString().toStdString(), std::string(10000, 's'));

    temp.Write("empty.txt", "");
    EXPECT_TRUE(At("empty.txt").CopyTo(At("copy-of-empty.txt")));
    EXPECT_TRUE(temp.Child("copy-of-empty.txt").existsAsFile());

    temp.Child("folder").createDirectory();
    EXPECT_FALSE(At("folder").CopyTo(At("from-folder")));
    EXPECT_FALSE(At("missing.txt").CopyTo(At("from-missing")));
    EXPECT_FALSE(temp.Child("from-folder").exists());
    EXPECT_FALSE(temp.Child("from-missing").exists());
}

// Samples left in the temporary folder are the user's recordings: the folder is private.
TEST_F(NativeVolume, TemporaryFolderIsPrivateToTheUser)
{
    const std::string folder = Path::GetTemporaryFolder().GetString().CStr();
    const std::string system = juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName().toStdString();
    EXPECT_EQ(folder.rfind(system + "/qel-", 0), 0u) << folder;
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::getuid());
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(std::string(Path::GetTemporaryFolder().GetString().CStr()), folder) << "the same folder every time";
}

// A volume over an inner folder, used directly: nothing above "inner" may be reached.
TEST(NativeVolumeConfinement, RefusesEveryPathAboveItsLocation)
{
    TempFolder temp;
    temp.Write("secret.txt", "secret");
    temp.Write("inner/a/file.txt", "inside");
    qel::NativeFS volume("Inner", PathOf(temp.Child("inner")));

    for (const char* climbing : { "../secret.txt", "a/../../secret.txt", "x../../../secret.txt", "./../secret.txt" })
    {
        const Path relative(climbing);
        EXPECT_EQ(volume.CreateInputStream(relative), nullptr) << climbing;
        EXPECT_EQ(volume.GetInfo(relative), Path::Info {}) << climbing;
        EXPECT_TRUE(volume.GetNativePath(relative).IsEmpty()) << climbing;
        EXPECT_FALSE(volume.Delete(relative, true)) << climbing;
    }
    EXPECT_EQ(volume.CreateOutputStream(Path("../evil.txt"), 0), nullptr);
    EXPECT_FALSE(volume.CreateDirectory(Path("../evil"), 0));
    std::vector<Path> children;
    volume.GetChildren(Path(".."), children);
    EXPECT_TRUE(children.empty());

    EXPECT_TRUE(temp.Child("secret.txt").existsAsFile());
    EXPECT_FALSE(temp.Child("evil.txt").exists());
    EXPECT_FALSE(temp.Child("evil").exists());

    // Folding inside the volume is fine.
    auto stream = volume.CreateInputStream(Path("a/../a/./file.txt"));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(vfstest::ReadAll(*stream), "inside");
}

TEST(NativeVolumeConfinement, NeverDeletesItsOwnRoot)
{
    TempFolder temp;
    temp.Write("inner/a.txt", "a");
    qel::NativeFS volume("Inner", PathOf(temp.Child("inner")));

    for (const char* root : { "", ".", "a/..", "/" })
        EXPECT_FALSE(volume.Delete(Path(root), true)) << "'" << root << "'";
    EXPECT_TRUE(temp.Child("inner/a.txt").existsAsFile());
}

} // namespace
