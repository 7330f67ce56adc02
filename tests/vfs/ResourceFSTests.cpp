/*
 * Exercises the read-only "$Resource" volume in its two modes: over a plain folder, and over a zip
 * archive read through NativeResourceManagerHolder. Both fixtures write their content into a
 * temporary folder and mount it in SetUp, so most tests go through the registry with
 * "$Resource/..." paths; a few build a ResourceFS directly and pass it paths relative to the
 * volume. In archive mode the folder argument is empty and the zip is found under the holder's
 * resource root, which is static state. Expected archive contents come from ArchiveEntries, so the
 * order of that list is part of the tests.
 */
#include "VfsTestSupport.h"

#include "vfs/NativeResourceManagerHolder.h"
#include "vfs/ResourceFS.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using qel::NativeResourceManagerHolder;
using qel::Path;
using qel::ResourceFS;
using vfstest::PathOf;
using vfstest::TempFolder;

namespace
{

std::vector<std::string> Listing(const char* path)
{
    std::vector<Path> children;
    Path(path).GetChildren(children);
    return vfstest::Texts(children);
}

// Shared by both modes and limited to return values; the folder test also looks at the disk
// afterwards.
void ExpectWritesRefused()
{
    EXPECT_EQ(Path("$Resource/scripts/new.lua").CreateOutputStream(0), nullptr);
    EXPECT_EQ(Path("$Resource/scripts/a.lua").CreateOutputStream(qel::Volume::KeepExistingContent), nullptr);
    EXPECT_FALSE(Path("$Resource/newfolder").CreateDirectory(0));
    EXPECT_FALSE(Path("$Resource/scripts/a.lua").Delete(false));
    EXPECT_FALSE(Path("$Resource/scripts").Delete(true));
}

//==================================================================================================
// Folder mode

class ResourceFolder : public vfstest::RegistryTest
{
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        // Lies beside the mounted bundle folder, one level up, so a climbing path that was
        // followed would find a real file.
        temp.Write("secret.txt", "secret");
        temp.Write("bundle/scripts/a.lua", "print('a')");
        temp.Write("bundle/scripts/b.lua", "print('b')");
        Registry().MountNativeRoot();
        ASSERT_TRUE(Registry().MountResources("resource.zip", 0, PathOf(temp.Child("bundle"))));
    }

    TempFolder temp;
};

TEST_F(ResourceFolder, ListsAndReadsTheFolderUnderItsOwnName)
{
    // Sorted because the order of a directory scan is not something to rely on; the archive tests
    // compare unsorted.
    auto listing = Listing("$Resource/scripts");
    std::sort(listing.begin(), listing.end());
    EXPECT_EQ(listing, (std::vector<std::string> { "$Resource/scripts/a.lua", "$Resource/scripts/b.lua" }));

    EXPECT_EQ(vfstest::ReadFile(Path("$Resource/scripts/a.lua")), "print('a')");
    // The last flag is true here and false for an archive entry.
    EXPECT_EQ(Path("$Resource/scripts/a.lua").GetInfo(), (Path::Info { true, false, true, true }));
    // The native path is the volume path without its dollar sign, not the location of the
    // temporary folder.
    EXPECT_EQ(Path("$Resource/scripts/a.lua").GetNativePath().GetString(), "Resource/scripts/a.lua");
}

TEST_F(ResourceFolder, RefusesWritesAndPathsAboveItsRoot)
{
    ExpectWritesRefused();
    EXPECT_TRUE(temp.Child("bundle/scripts/a.lua").existsAsFile());
    EXPECT_FALSE(temp.Child("bundle/newfolder").exists());

    // The second path goes to depth 1, back to 0, then to -1, so a check for a leading ".." alone
    // would let it through.
    for (const char* climbing : { "$Resource/../secret.txt", "$Resource/scripts/../../secret.txt", "$Resource/.." })
    {
        EXPECT_EQ(Path(climbing).CreateInputStream(), nullptr) << climbing;
        EXPECT_EQ(Path(climbing).GetInfo(), Path::Info {}) << climbing;
        EXPECT_TRUE(Listing(climbing).empty()) << climbing;
    }
}

TEST_F(ResourceFolder, MountsOnlyOnce)
{
    // Points at the parent of bundle, where scripts/b.lua does not exist, so the read below
    // succeeds only if the first folder is still being served.
    EXPECT_FALSE(Registry().MountResources("resource.zip", 0, PathOf(temp.File())));
    EXPECT_EQ(vfstest::ReadFile(Path("$Resource/scripts/b.lua")), "print('b')");
}

TEST_F(ResourceFolder, WithoutAFolderServesNothingOfTheDevice)
{
    ResourceFS empty("resource.zip", 0, Path());
    EXPECT_TRUE(empty.IsValid());
    std::vector<Path> children;
    empty.GetChildren(Path(""), children);
    EXPECT_TRUE(children.empty());
    // With an empty base folder, a relative name could end up resolved from the device root, where
    // Unix systems usually have "tmp". The next check does the same with a file known to exist.
    EXPECT_EQ(empty.GetInfo(Path("tmp")), Path::Info {});
    EXPECT_EQ(empty.CreateInputStream(PathOf(temp.Child("secret.txt")).GetRelativePath()), nullptr);
}

//==================================================================================================
// Archive mode

std::string Noise(std::size_t size, unsigned seed)
{
    // The standard fixes the output of mt19937 for a given seed, so calling this again with the
    // same arguments rebuilds identical bytes to compare with.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>('a' + random() % 4); // compressible, so entries are deflated
    return bytes;
}

// Also the number of reader threads in the concurrent test.
const int concurrentFiles = 8;

std::string ConcurrentFileName(int i)
{
    return "files/f" + std::to_string(i) + ".bin";
}

// Entries in this order; "e/" is an explicit folder entry with nothing below it.
std::vector<std::pair<std::string, std::string>> ArchiveEntries()
{
    // The generated files follow these five entries, so file i is at index 5 + i. Tests use that
    // offset; adding an entry here means changing it there.
    std::vector<std::pair<std::string, std::string>> entries {
        { "a/b.txt", "bee" },
        { "a/c/d.txt", "dee" },
        { "e/", "" },
        { "a.txt", "lower" },
        { "../escape.txt", "escaped" },
    };
    // Sizes run from 40000 to 47000 bytes and each file has its own seed, so content mixed up
    // between files shows as a mismatch.
    for (int i = 0; i < concurrentFiles; ++i)
        entries.emplace_back(ConcurrentFileName(i), Noise(40000 + 1000 * static_cast<std::size_t>(i), unsigned(i)));
    return entries;
}

void WriteArchive(const juce::File& file)
{
    // The builder owns the streams and reads them only in writeToStream. By then the list returned
    // by ArchiveEntries is gone, which is why each MemoryInputStream is told to keep its own copy.
    juce::ZipFile::Builder builder;
    for (const auto& [name, content] : ArchiveEntries())
        builder.addEntry(new juce::MemoryInputStream(content.data(), content.size(), true), 6, name,
                         juce::Time::getCurrentTime());
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk());
    out.truncate();
    ASSERT_TRUE(builder.writeToStream(out, nullptr));
}

class ResourceArchive : public vfstest::RegistryTest
{
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        WriteArchive(temp.Child("resource.zip"));
        NativeResourceManagerHolder::SetResourceRoot(temp.File());
        // No file has the name passed here, yet reads work: the archive is located through the
        // holder, whose root is therefore set first.
        ASSERT_TRUE(Registry().MountResources("ignored.zip", 1, Path()));
    }

    TempFolder temp;
};

TEST_F(ResourceArchive, ListsEntriesInArchiveOrderFromTheNameTree)
{
    // No entry is called "a/c"; the folder is derived from "a/c/d.txt".
    EXPECT_EQ(Listing("$Resource/a"), (std::vector<std::string> { "$Resource/a/b.txt", "$Resource/a/c" }));
    // Names appear in order of first use, the eight generated files collapse into "files", and
    // "../escape.txt" is left out.
    EXPECT_EQ(Listing("$Resource"),
              (std::vector<std::string> { "$Resource/a", "$Resource/e", "$Resource/a.txt", "$Resource/files" }));
    // Children are built on the path as it was asked for, so the "./" stays in them.
    EXPECT_EQ(Listing("$Resource/./a"), (std::vector<std::string> { "$Resource/./a/b.txt", "$Resource/./a/c" }));
    EXPECT_TRUE(Listing("$Resource/a/b.txt").empty());
    EXPECT_TRUE(Listing("$Resource/nothing").empty());
}

TEST_F(ResourceArchive, ReportsFoldersAsFilesWithEntriesBelow)
{
    EXPECT_EQ(Path("$Resource/a/c").GetInfo(), (Path::Info { true, true, true, false }));
    EXPECT_EQ(Path("$Resource/a/b.txt").GetInfo(), (Path::Info { true, false, true, false }));
    // The second flag tells whether entries lie below, so an empty folder gives the same answer as
    // a file.
    EXPECT_EQ(Path("$Resource/e").GetInfo(), (Path::Info { true, false, true, false }));
    EXPECT_EQ(Path("$Resource").GetInfo(), (Path::Info { true, true, true, false }));
    EXPECT_EQ(Path("$Resource/A.TXT").GetInfo(), Path::Info {});
}

TEST_F(ResourceArchive, ReadsEntriesByTheirExactName)
{
    EXPECT_EQ(vfstest::ReadFile(Path("$Resource/a/b.txt")), "bee");
    EXPECT_EQ(vfstest::ReadFile(Path("$Resource/./a/c/d.txt")), "dee");
    EXPECT_EQ(vfstest::ReadFile(Path("$Resource/a.txt")), "lower");
    EXPECT_EQ(vfstest::ReadFile(Path("$Resource/files/f3.bin")), ArchiveEntries()[5 + 3].second);
    EXPECT_EQ(Path("$Resource/A.TXT").CreateInputStream(), nullptr);
    EXPECT_EQ(Path("$Resource/a").CreateInputStream(), nullptr);
}

TEST_F(ResourceArchive, RefusesWritesAndPathsAboveItsRoot)
{
    ExpectWritesRefused();
    // The archive does hold an entry with exactly this name, so a lookup by raw text would return
    // "escaped".
    EXPECT_EQ(Path("$Resource/../escape.txt").CreateInputStream(), nullptr);
    EXPECT_EQ(Path("$Resource/a/../../escape.txt").CreateInputStream(), nullptr);
    EXPECT_EQ(Path("$Resource/../escape.txt").GetInfo(), Path::Info {});
    EXPECT_TRUE(Listing("$Resource/..").empty());
}

TEST_F(ResourceArchive, EachThreadOpensTheArchiveOnceAndKeepsItsReader)
{
    auto& holder = NativeResourceManagerHolder::GetInstance();
    // All three readers stay referenced until the comparisons are done, so a freed address cannot
    // be reused and make two of them look equal.
    const auto mine = holder.GetZipFile();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(holder.GetZipFile(), mine);

    std::shared_ptr<juce::ZipFile> others[2];
    std::thread first([&] { others[0] = holder.GetZipFile(); });
    std::thread second([&] { others[1] = holder.GetZipFile(); });
    first.join();
    second.join();
    ASSERT_NE(others[0], nullptr);
    ASSERT_NE(others[1], nullptr);
    EXPECT_NE(others[0], mine);
    EXPECT_NE(others[1], mine);
    EXPECT_NE(others[0], others[1]);
    EXPECT_EQ(holder.GetZipFile(), mine);
}

TEST_F(ResourceArchive, ThreadsReadDifferentEntriesAtOnce)
{
    const auto entries = ArchiveEntries();
    // Threads only count differences; the single check follows the joins.
    std::atomic<int> mismatches { 0 };
    std::vector<std::thread> readers;
    for (int t = 0; t < concurrentFiles; ++t)
        readers.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round)
            {
                // Thread 6 reads files 6, 7, 0, 1 and so on. Ten rounds take every thread through
                // all eight files, and threads in the same round use different ones.
                const int file = (t + round) % concurrentFiles;
                const std::string name = ConcurrentFileName(file);
                if (vfstest::ReadFile(Path(("$Resource/" + name).c_str())) != entries[5 + std::size_t(file)].second)
                    ++mismatches;
            }
        });
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(ResourceArchiveMissing, MountsEmptyAndAnswersNothing)
{
    TempFolder temp;
    NativeResourceManagerHolder::SetResourceRoot(temp.File());
    ResourceFS volume("resource.zip", 1, Path());

    EXPECT_TRUE(volume.IsValid());
    std::vector<Path> children;
    volume.GetChildren(Path(""), children);
    EXPECT_TRUE(children.empty());
    // The root exists even without an archive, but has nothing below it, unlike the mounted root
    // above.
    EXPECT_EQ(volume.GetInfo(Path("")), (Path::Info { true, false, true, false }));
    EXPECT_EQ(volume.CreateInputStream(Path("a/b.txt")), nullptr);

    // The archive is looked for again on each request.
    WriteArchive(temp.Child("resource.zip"));
    auto stream = volume.CreateInputStream(Path("a/b.txt"));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(vfstest::ReadAll(*stream), "bee");
}

} // namespace
