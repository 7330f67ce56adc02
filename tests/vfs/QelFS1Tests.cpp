/*
 * Tests version-1 containers and the split files beneath them by writing through a volume, closing
 * it and reading the result back, often through a newly opened one. Starting containers come from
 * the fixture's EmptyContainer, and the content is pseudo-random data that can be produced again
 * from its size and seed. Scopes matter throughout: a volume or stream is usually closed before
 * the container file is inspected or reopened. The last test alters the stored bytes directly and
 * checks that opening and reading stay within bounds.
 */
#include "QelFS1Fixture.h"
#include "VfsTestSupport.h"

#include "vfs/MultiFile.h"
#include "vfs/QelFS1Volume.h"
#include "vfs/QelFS1VolumeCreator.h"

#include <gtest/gtest.h>

#include <random>

namespace
{

using vfstest::PathOf;

// The same size and seed give the same bytes, since the standard fixes the output of mt19937.
// Tests can therefore recreate the expected content and need not keep it.
std::string VolumeBytes(std::size_t size, std::uint32_t seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

std::string ReadVolumeFile(qel::Volume& volume, const char* relative)
{
    auto stream = volume.CreateInputStream(relative);
    // The marker tells a file that cannot be opened from one that is empty, which gives an empty
    // string.
    if (stream == nullptr)
        return "<no stream>";
    std::string bytes;
    // Pieces of 700 bytes against blocks of 512 make reads start and end in the middle of blocks.
    char piece[700]; // not a divisor of the block size
    for (int got; (got = stream->Read(piece, sizeof(piece))) > 0;)
        bytes.append(piece, static_cast<std::size_t>(got));
    return bytes;
}

bool WriteVolumeFile(qel::Volume& volume, const char* relative, const std::string& content, int flags = 0)
{
    auto stream = volume.CreateOutputStream(relative, flags);
    // Empty content skips the write; opening the stream is enough to create or empty the file. The
    // stream ends with the function, so the file is closed when the caller reads it.
    return stream != nullptr && (content.empty() || stream->Write(content.data(), static_cast<int>(content.size())));
}

// Loads raw bytes, because a container holds zero bytes and data that is not valid text, which a
// string conversion would change.
std::string FileContent(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

std::vector<std::string> Children(qel::Volume& volume, const char* relative)
{
    std::vector<qel::Path> children;
    volume.GetChildren(relative, children);
    return vfstest::Texts(children);
}

class QelFS1Test : public vfstest::RegistryTest
{
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        Registry().MountNativeRoot();
    }

    // Writes an empty container and returns the path of its first file. With a part size the bytes
    // are spread over "name", "name1", "name2" and so on, the names MultiFile looks for.
    qel::Path Container(const char* name = "bank.qfs", const fs1test::Geometry& geometry = {})
    {
        const auto bytes = fs1test::EmptyContainer(geometry);
        if (geometry.partSize == 0)
            return PathOf(folder.Write(name, bytes));
        // Spread over part files of the geometry's size.
        for (std::size_t part = 0; part * geometry.partSize < bytes.size(); ++part)
        {
            const auto partName = std::string(name) + (part == 0 ? "" : std::to_string(part));
            folder.Write(partName.c_str(), bytes.substr(part * geometry.partSize, geometry.partSize));
        }
        return PathOf(folder.Child(name));
    }

    vfstest::TempFolder folder;
};

TEST(MultiFileTest, ReadsAcrossPartsAndReportsTheirTotalLength)
{
    vfstest::TempFolder folder;
    const auto first = VolumeBytes(100, 1), second = VolumeBytes(40, 2);
    folder.Write("x", first);
    folder.Write("x1", second);
    folder.Write("x3", "not reached: x2 is missing");
    // These tests have no fixture, so they drop a registry left from earlier and remove their own
    // at the end.
    qel::VFSHolder::DeleteInstance();
    qel::VFSHolder::GetInstance().MountNativeRoot();

    qel::MultiFile stream(PathOf(folder.Child("x")), 100, qel::MultiFile::Mode::Read);
    EXPECT_EQ(stream.GetTotalLength(), 140);
    char buffer[64];
    // 20 bytes remain in the first part after position 80, so the other 30 come from the start of
    // the second.
    stream.SetPosition(80);
    ASSERT_EQ(stream.Read(buffer, 50), 50);
    EXPECT_EQ(std::string(buffer, 50), first.substr(80) + second.substr(0, 30));
    stream.SetPosition(140);
    EXPECT_EQ(stream.Read(buffer, 10), 0);

    qel::MultiFile missing(PathOf(folder.Child("none")), 100, qel::MultiFile::Mode::Read);
    // A missing first part is no error when the stream is opened: it acts as an empty stream that
    // is already at its end.
    EXPECT_EQ(missing.GetTotalLength(), 0);
    EXPECT_TRUE(missing.IsExhausted());
    EXPECT_EQ(missing.Read(buffer, 10), 0);
    qel::VFSHolder::DeleteInstance();
}

TEST(MultiFileTest, WritingReplacesStalePartsAndAppendingKeepsContent)
{
    vfstest::TempFolder folder;
    folder.Write("x", "old");
    folder.Write("x1", "stale");
    folder.Write("x2", "stale");
    folder.Write("x4", "beyond the gap");
    qel::VFSHolder::DeleteInstance();
    qel::VFSHolder::GetInstance().MountNativeRoot();
    const auto data = VolumeBytes(250, 3);
    {
        // 250 bytes in parts of 100 fill x and x1 and leave 50 for x2. The old parts are replaced
        // up to the first gap in the numbering; x3 does not exist, so x4 stays as it was.
        qel::MultiFile stream(PathOf(folder.Child("x")), 100, qel::MultiFile::Mode::Write);
        EXPECT_TRUE(stream.Write(data.data(), 250));
        EXPECT_EQ(stream.GetPosition(), 250);
        // In write mode the reading side stays empty: the length is 0 and the stream counts as
        // exhausted although 250 bytes were written.
        EXPECT_EQ(stream.GetTotalLength(), 0);
        EXPECT_TRUE(stream.IsExhausted());
    }
    EXPECT_EQ(folder.Child("x").getSize(), 100);
    EXPECT_EQ(folder.Child("x1").getSize(), 100);
    EXPECT_EQ(folder.Child("x2").getSize(), 50);
    EXPECT_EQ(folder.Child("x4").loadFileAsString(), "beyond the gap");
    {
        qel::MultiFile stream(PathOf(folder.Child("x")), 100, qel::MultiFile::Mode::Append);
        // Position 180 is byte 80 of x1. The write replaces two bytes there, so append mode keeps
        // the content but does not force writes to the end.
        stream.SetPosition(180);
        EXPECT_TRUE(stream.Write("ab", 2));
    }
    qel::MultiFile reader(PathOf(folder.Child("x")), 100, qel::MultiFile::Mode::Read);
    std::string back(250, '\0');
    ASSERT_EQ(reader.Read(back.data(), 250), 250);
    auto expected = data;
    expected.replace(180, 2, "ab");
    EXPECT_EQ(back, expected);
    qel::VFSHolder::DeleteInstance();
}

TEST_F(QelFS1Test, CanOpenNeedsOneOfTheTwoMagics)
{
    qel::QelFS1VolumeCreator creator;
    EXPECT_TRUE(creator.CanOpen(Container()));
    // The length is given because the literal has a zero byte in the middle, where the string
    // would otherwise end.
    EXPECT_TRUE(creator.CanOpen(PathOf(folder.Write("old.qfs", std::string("QEL S\0rest", 10)))));
    EXPECT_FALSE(creator.CanOpen(PathOf(folder.Write("v2.qfs", "QFS2 and more"))));
    EXPECT_FALSE(creator.CanOpen(PathOf(folder.Write("short.qfs", "QelF"))));
    EXPECT_FALSE(creator.CanOpen(PathOf(folder.Child("missing.qfs"))));
}

// Sizes around the block size (512) and the ends of the direct (14 blocks) and single-indirect
// (14 + 64 blocks) ranges, written, read back, and read again after the container reopens.
TEST_F(QelFS1Test, FilesOfManySizesRoundTripPlainAndEnciphered)
{
    // An index block of 512 bytes holds 64 entries of 8 bytes. So 14 * 512 is the last size
    // without an index block, 78 * 512 fills the single-indirect range, and 700 bytes more need
    // the range after it.
    const std::vector<std::size_t> sizes { 0, 1, 511, 512, 513, 14 * 512 - 1, 14 * 512 + 1, 78 * 512, 78 * 512 + 700 };
    struct Case
    {
        const char* name;
        const char* cipher;
    };
    // The three containers cover no cipher, a cipher from the settings and one that follows from
    // the container's name, for which the settings stay empty.
    for (const Case& c : { Case { "bank.qfs", "" }, Case { "light.qfs", "light" }, Case { "Folkora.qfs", "" } })
    {
        SCOPED_TRACE(c.name);
        qel::ContainerCipherSettings settings;
        if (*c.cipher != 0)
            settings.contentCiphers[c.name] = { c.cipher, "a key" };
        const auto path = Container(c.name);
        {
            // This volume exists just to store the manifest. It has to be closed, because the
            // manifest takes effect when the container is opened again.
            qel::QelFS1Volume volume(path, 0, settings);
            ASSERT_TRUE(volume.IsValid());
            EXPECT_TRUE(volume.IsWritable());
            // The cipher of a container applies once its manifest has been read.
            ASSERT_TRUE(WriteVolumeFile(volume, qel::ContainerManifest::fileName,
                                        qel::ContainerManifest::BuildFile("<Manifest><Sounds><Samples>S</Samples></Sounds></Manifest>")));
        }
        std::string allPlain;
        {
            qel::QelFS1Volume volume(path, 0, settings);
            ASSERT_TRUE(volume.IsValid());
            EXPECT_EQ(volume.GetMetadata("Sounds", "Samples", "").ToStdString(), "S");
            // With 1 as the flag, the missing parent "S" is created along with "deep".
            EXPECT_TRUE(volume.CreateDirectory("S/deep", 1));
            for (std::size_t i = 0; i < sizes.size(); ++i)
            {
                const auto name = "S/deep/f" + std::to_string(i);
                const auto content = VolumeBytes(sizes[i], static_cast<std::uint32_t>(i));
                allPlain += content;
                ASSERT_TRUE(WriteVolumeFile(volume, name.c_str(), content));
                EXPECT_TRUE(ReadVolumeFile(volume, name.c_str()) == content) << sizes[i];
            }
        }
        qel::QelFS1Volume volume(path, qel::Volume::ReadOnlyAccess, settings);
        ASSERT_TRUE(volume.IsValid());
        EXPECT_FALSE(volume.IsWritable());
        for (std::size_t i = 0; i < sizes.size(); ++i)
        {
            const auto name = "S/deep/f" + std::to_string(i);
            EXPECT_TRUE(ReadVolumeFile(volume, name.c_str()) == VolumeBytes(sizes[i], static_cast<std::uint32_t>(i))) << sizes[i];
        }
        EXPECT_EQ(Children(volume, "").size(), 1u); // "S", no "..", no manifest
        // Enciphered data must not be found in clear in the container.
        const auto storedText = FileContent(folder.Child(c.name));
        // File 7 has 78 * 512 bytes and seed 7, so the search takes 64 bytes from its middle. They
        // cross from the second block into the third at byte 1,024, so a match also needs the two
        // blocks to lie side by side. Finding them in "bank.qfs" shows that the search works,
        // which gives the misses in the other two their meaning.
        const bool clear = storedText.find(VolumeBytes(78 * 512, 7).substr(1000, 64)) != std::string::npos;
        EXPECT_EQ(clear, std::string(c.name) == "bank.qfs");
        EXPECT_EQ(volume.GetFileSize(), static_cast<std::int64_t>(storedText.size()));
    }
}

TEST_F(QelFS1Test, LegacyBankUsesThePassPhraseSetting)
{
    const auto path = Container("Folkora.qfs");
    qel::ContainerCipherSettings settings;
    settings.legacyBankPassPhrase = "another phrase";
    {
        qel::QelFS1Volume volume(path, 0, settings);
        EXPECT_EQ(volume.GetDisplayName().ToStdString(), "Folkora loops");
        ASSERT_TRUE(WriteVolumeFile(volume, "a", VolumeBytes(600, 9)));
    }
    EXPECT_TRUE(ReadVolumeFile(*std::make_unique<qel::QelFS1Volume>(path, 1, settings), "a") == VolumeBytes(600, 9));
    // Without the setting, another pass phrase applies. Opening does not detect this; the content
    // simply comes out different.
    EXPECT_FALSE(ReadVolumeFile(*std::make_unique<qel::QelFS1Volume>(path, 1), "a") == VolumeBytes(600, 9));
}

TEST_F(QelFS1Test, ReplacingTruncatesAndKeepingAppends)
{
    const auto path = Container();
    qel::QelFS1Volume volume(path, 0);
    // 20 blocks exceed the 14 direct ones, so the file also uses an index block. The size taken
    // next is then a fair limit for both kinds of block.
    ASSERT_TRUE(WriteVolumeFile(volume, "f", VolumeBytes(20 * 512, 1)));
    const auto grown = folder.Child("bank.qfs").getSize();
    for (int round = 0; round < 3; ++round)
    {
        ASSERT_TRUE(WriteVolumeFile(volume, "f", VolumeBytes(20 * 512, 2)));
        ASSERT_TRUE(WriteVolumeFile(volume, "f", "short"));
        EXPECT_EQ(ReadVolumeFile(volume, "f"), "short");
    }
    // Freed blocks (data and index) are reused, so replacing does not grow the container.
    EXPECT_EQ(folder.Child("bank.qfs").getSize(), grown);

    ASSERT_TRUE(WriteVolumeFile(volume, "f", " and more", qel::Volume::KeepExistingContent));
    EXPECT_EQ(ReadVolumeFile(volume, "f"), "short and more");

    // The object returned for writing can also be read, and the cast reaches its other interface.
    // Both pointers name the same object, so input is invalid after the reset.
    auto stream = volume.CreateOutputStream("f", qel::Volume::KeepExistingContent);
    auto* input = dynamic_cast<qel::InputStream*>(stream.get());
    ASSERT_NE(input, nullptr);
    // The file has 14 bytes at this point. Moving to 1,000 leaves no hole: the write puts "!" at
    // offset 14 and the file grows to 15 bytes.
    input->SetPosition(1000);
    char byte = 0;
    EXPECT_EQ(input->Read(&byte, 1), 0); // beyond the end reads nothing
    EXPECT_TRUE(stream->Write("!", 1));  // and writes at the end
    stream.reset();
    EXPECT_EQ(ReadVolumeFile(volume, "f"), "short and more!");
}

TEST_F(QelFS1Test, FoldersAreCreatedListedAndDeleted)
{
    qel::QelFS1Volume volume(Container(), 0);
    // Flag 0 creates the last folder alone and fails when a parent is missing; flag 1 creates the
    // parents too.
    EXPECT_FALSE(volume.CreateDirectory("a/b/c", 0));
    EXPECT_TRUE(volume.CreateDirectory("a/b/c", 1));
    ASSERT_TRUE(WriteVolumeFile(volume, "a/b/file", "x"));
    EXPECT_EQ(Children(volume, "a/b"), (std::vector<std::string> { "$bank.qfs/a/b/c", "$bank.qfs/a/b/file" }));
    EXPECT_EQ(Children(volume, "a/b/"), Children(volume, "a/b"));

    const auto folderInfo = volume.GetInfo("a/b");
    // A folder sets isFile as well as isDirectory, so callers have to look at isDirectory to tell
    // the two apart.
    EXPECT_TRUE(folderInfo.exists && folderInfo.isDirectory && folderInfo.isFile && folderInfo.isWritable);
    EXPECT_EQ(volume.GetInfo("a/nothing"), qel::Path::Info {});
    EXPECT_EQ(volume.CreateInputStream("a/b"), nullptr);
    EXPECT_EQ(volume.CreateInputStream("../x"), nullptr);

    // A folder with content needs the recursive flag, while the empty "a/b/c" goes without it.
    EXPECT_FALSE(volume.Delete("a/b", false));
    EXPECT_TRUE(volume.Delete("a/b/c", false));
    EXPECT_FALSE(volume.GetInfo("a/b/c").exists);
    EXPECT_TRUE(volume.Delete("a", true));
    EXPECT_TRUE(Children(volume, "").empty());
    EXPECT_FALSE(volume.Delete("a", true));
}

TEST_F(QelFS1Test, ReadOnlyOpenRefusesEveryChange)
{
    const auto path = Container();
    {
        qel::QelFS1Volume volume(path, 0);
        ASSERT_TRUE(WriteVolumeFile(volume, "f", "content"));
    }
    // Comparing the whole container before and after shows that the refused changes, and also
    // opening and reading, wrote nothing to it.
    const auto before = FileContent(folder.Child("bank.qfs"));
    {
        qel::QelFS1Volume volume(path, qel::Volume::ReadOnlyAccess);
        EXPECT_EQ(volume.CreateOutputStream("f", 0), nullptr);
        EXPECT_FALSE(volume.CreateDirectory("d", 1));
        EXPECT_FALSE(volume.Delete("f", false));
        EXPECT_FALSE(volume.GetInfo("f").isWritable);
        EXPECT_EQ(ReadVolumeFile(volume, "f"), "content");
    }
    EXPECT_EQ(FileContent(folder.Child("bank.qfs")), before);
}

TEST_F(QelFS1Test, ContainerInPartFilesRoundTripsThroughTheRegistry)
{
    // Mounting by path asks the registered creators, so the creator must be in place before Mount
    // is called.
    Registry().RegisterVolumeCreator(std::make_unique<qel::QelFS1VolumeCreator>());
    const auto path = Container("parts.qfs", { 512, 64, 3000 });
    qel::String error;
    ASSERT_TRUE(path.Mount(0, error)) << error.ToStdString();
    const auto content = VolumeBytes(9000, 4);
    {
        auto stream = qel::Path("$parts.qfs/big").CreateOutputStream(0);
        ASSERT_NE(stream, nullptr);
        ASSERT_TRUE(stream->Write(content.data(), static_cast<int>(content.size())));
    }
    const auto back = ReadVolumeFile(*Registry().FindVolume("parts.qfs"), "big");
    EXPECT_TRUE(back == content);
    // The empty container takes 2,056 bytes and the content 9,000, more than three parts of 3,000
    // can hold. A fourth file, numbered 3, must therefore exist.
    EXPECT_TRUE(folder.Child("parts.qfs3").existsAsFile());
    EXPECT_LE(folder.Child("parts.qfs").getSize(), 3000);
    // Deleting the registry drops the mounted volume, so that the next read comes from the files.
    // The native root goes with it and has to be mounted again, since the container's path depends
    // on it.
    qel::VFSHolder::DeleteInstance();
    Registry().MountNativeRoot();
    qel::QelFS1Volume reopened(path, qel::Volume::ReadOnlyAccess);
    EXPECT_TRUE(ReadVolumeFile(reopened, "big") == content);
}

// Truncations at every few bytes and headers or records that lie about their counts: the
// volume fails to open or reads what is there, and nothing reads outside the container.
TEST_F(QelFS1Test, DamagedContainersFailCleanly)
{
    {
        const auto path = Container("good.qfs");
        qel::QelFS1Volume volume(path, 0);
        ASSERT_TRUE(volume.CreateDirectory("d", 0));
        ASSERT_TRUE(WriteVolumeFile(volume, "d/f", VolumeBytes(40 * 512, 5)));
    }
    const auto original = FileContent(folder.Child("good.qfs"));

    // Opens the given bytes as a container and reads through it. Being refused is as good a result
    // as reading; what counts is getting through without a crash and without more bytes than the
    // real file has. The text returned lets a caller check the content as well.
    auto openAndWalk = [&](const std::string& bytes) {
        const auto path = PathOf(folder.Write("damaged.qfs", bytes));
        qel::QelFS1Volume volume(path, qel::Volume::ReadOnlyAccess);
        if (!volume.IsValid())
            return std::string("invalid");
        Children(volume, "");
        Children(volume, "d");
        const auto read = ReadVolumeFile(volume, "d/f");
        EXPECT_LE(read.size(), 40u * 512u);
        return read;
    };

    // Starts with an empty file. The step of 97 has no factor in common with 512, so the cuts fall
    // at changing places within the blocks.
    for (std::size_t length = 0; length < original.size(); length += 97)
        openAndWalk(original.substr(0, length));

    struct Lie
    {
        const char* what;
        std::size_t offset;
        // The value is copied by its first width bytes. For a width of 4 that is the low half on a
        // little-endian machine, which these cases rely on.
        std::uint64_t value;
        int width;
    };
    // Header of 512 bytes, bitmap of 8 bytes for 64 nodes and a map of 64 entries of 8 bytes:
    // 1,032 in all. One block further, at 1,544, is the record of node 0, the root folder.
    const std::size_t base = 512 + 8 + 8 * 64;
    for (const Lie& lie : { Lie { "block size not a power of two", 12, 1000, 4 }, Lie { "huge node count", 16, ~0ull >> 4, 8 },
                            Lie { "root beyond the table", 24, 1000, 8 }, Lie { "block size huge", 12, 1u << 30, 4 },
                            Lie { "root's size", base + 512 + 4, ~0ull, 8 },
                            Lie { "root's first block", base + 512 + 32, 1ull << 40, 8 },
                            Lie { "node map entry", 512 + 8, 1ull << 50, 8 } })
    {
        SCOPED_TRACE(lie.what);
        auto bytes = original;
        std::memcpy(bytes.data() + lie.offset, &lie.value, static_cast<std::size_t>(lie.width));
        openAndWalk(bytes);
    }
    // A folder entry naming its own folder is no cycle for a recursive delete.
    EXPECT_TRUE(openAndWalk(original) == VolumeBytes(40 * 512, 5));

    // A file's stored size of 4 GiB in a container of a few kilobytes: its stream announces no
    // more than the container holds, so no reader allocates for the size it was told.
    const std::uint64_t stored = 40 * 512;
    std::size_t sizeAt = 0;
    // Node records are 512 bytes apart, so the search starts at the root's size field and moves
    // from one size field to the next until it has passed the one holding 20,480.
    for (std::size_t at = base + 512 + 4; at + 8 <= original.size(); at += 512)
        if (std::memcmp(original.data() + at, &stored, 8) == 0)
            sizeAt = at;
    // Offset 0 means the record was not found; writing there would damage the header and test
    // something else.
    ASSERT_NE(sizeAt, 0u);
    auto bytes = original;
    // The braces give a 64-bit one, since shifting a 32-bit int by 32 places is undefined.
    const std::uint64_t huge = std::uint64_t { 1 } << 32;
    std::memcpy(bytes.data() + sizeAt, &huge, 8);
    const auto path = PathOf(folder.Write("damaged.qfs", bytes));
    qel::QelFS1Volume volume(path, qel::Volume::ReadOnlyAccess);
    ASSERT_TRUE(volume.IsValid());
    const auto stream = volume.CreateInputStream("d/f");
    ASSERT_NE(stream, nullptr);
    EXPECT_GE(stream->GetTotalLength(), 0);
    EXPECT_LE(stream->GetTotalLength(), static_cast<std::int64_t>(bytes.size()));
    // The inflated size does not harm the real content: the 40 stored blocks are still read in
    // full, and reading ends after them.
    EXPECT_TRUE(ReadVolumeFile(volume, "d/f") == VolumeBytes(40 * 512, 5));
}

} // namespace
