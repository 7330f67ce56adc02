/*
 * Tests the container's file system directly, from the raw bytes of an empty container up to files
 * read through ciphers. Most tests pack a fixture folder, open the result with FileSystem, find
 * objects by path and compare their content with the seeded source. Others read or patch the
 * stored bytes themselves, using the fact that an object's id is its byte offset in the container.
 * A FileSystem is closed, usually by an inner scope, before the container's bytes are read or
 * replaced.
 */
#include "ContainerTestSupport.h"

#include "vfs/QelFS2BPTree.h"
#include "vfs/QelFS2CryptedInputStream.h"
#include "vfs/QelFS2InputStream.h"
#include "vfs/QelFS2Directory.h"
#include "vfs/QelFS2File.h"
#include "vfs/QelFS2FileSystem.h"
#include "vfs/QelFS2Header.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <string>
#include <thread>
#include <vector>

namespace
{

using containertest::FileBytes;
using containertest::ReadInt64;
using qel::fs2::FileSystem;

constexpr int readWrite = 0;
constexpr int readOnly = 1;

// The two marker texts keep two failures apart: "<missing>" for a path that leads nowhere or to
// something other than a file, "<no stream>" for a file that exists but can't be opened, such as
// one whose content cipher isn't set.
std::string ReadEntry(FileSystem& fs, const std::string& path)
{
    const auto file = std::dynamic_pointer_cast<qel::fs2::File>(fs.Find(path).Get());
    if (file == nullptr)
        return "<missing>";
    auto stream = file->CreateInputStream();
    return stream != nullptr ? containertest::ReadJuce(*stream) : "<no stream>";
}

// A missing path and a path to a file give the same empty list as an empty directory, so a test
// that expects emptiness can't tell them apart by this alone.
std::vector<std::string> ListNames(FileSystem& fs, const std::string& path)
{
    std::vector<std::string> names;
    const auto directory = std::dynamic_pointer_cast<qel::fs2::Directory>(fs.Find(path).Get());
    if (directory == nullptr)
        return names;
    for (auto it = directory->Begin(); it != directory->End(); ++it)
        names.push_back(it.GetEntry()->key);
    return names;
}

//==================================================================================================
TEST(QelFS2FileSystem, NewEmptyContainerHasTheGoldenLayout)
{
    vfstest::TempFolder temp;
    const auto container = temp.Child("Empty.qfs2");
    {
        // The scope ends the file system's life before the bytes are read, so the checks below see
        // the finished file.
        FileSystem fs(container, readWrite);
        ASSERT_TRUE(fs.IsSupportedVersion());
        EXPECT_EQ(fs.GetName(), "Empty");
    }

    const auto bytes = FileBytes(container);
    // The file ends with the tree's 28 bytes, 608 + 28 = 636, while the next free offset counts
    // its whole block, 608 + 34 = 642. The two numbers therefore differ by the unused end of the
    // last block.
    ASSERT_EQ(bytes.size(), 636u);
    EXPECT_EQ(bytes.substr(0, 4), "QFS2");
    EXPECT_EQ(bytes[4], 3);
    EXPECT_EQ(ReadInt64(bytes, 24), 0);   // reserved
    EXPECT_EQ(ReadInt64(bytes, 32), 642); // next free offset
    EXPECT_EQ(ReadInt64(bytes, 40), 328); // root directory
    EXPECT_EQ(bytes.substr(48, 6), std::string("Empty\0", 6));
    EXPECT_EQ(bytes[304], 1);
    // Eight bytes ahead of each record hold the size of its block. The root directory at 328 has
    // 272 at offset 320; 328 + 272 = 600 is where the next size stands, and the tree follows it at
    // 608.
    EXPECT_EQ(ReadInt64(bytes, 320), 272);
    EXPECT_EQ(ReadInt64(bytes, 600), 34);
    EXPECT_EQ(static_cast<std::uint32_t>(ReadInt64(bytes, 328) & 0xFFFFFFFF), qel::fs2::TypeId::directory);
    EXPECT_EQ(ReadInt64(bytes, 328 + 260), 608); // its tree
    EXPECT_EQ(static_cast<std::uint32_t>(ReadInt64(bytes, 608) & 0xFFFFFFFF), qel::fs2::TypeId::bpTree);
    // An id of -1 means no object. An empty tree has it in all three of its ids, which follow the
    // four-byte type.
    EXPECT_EQ(ReadInt64(bytes, 612), -1);
    EXPECT_EQ(ReadInt64(bytes, 620), -1);
    EXPECT_EQ(ReadInt64(bytes, 628), -1);

    // The digest at bytes 8 to 23 covers everything from byte 24 to the end, so it includes
    // neither itself nor the magic and version in front of it. A change behind byte 24 makes the
    // stored digest stale.
    const juce::MD5 digest(bytes.data() + 24, bytes.size() - 24);
    EXPECT_EQ(0, std::memcmp(digest.getRawChecksumData().getData(), bytes.data() + 8, 16));

    // The filler is seeded: a second container of the same name is byte for byte the same.
    vfstest::TempFolder other;
    const auto again = other.Child("Empty.qfs2");
    {
        FileSystem fs(again, readWrite);
    }
    EXPECT_EQ(FileBytes(again), bytes);

    FileSystem reopened(container, readOnly);
    EXPECT_TRUE(ListNames(reopened, "").empty());
    // The root directory has a fixed name of its own, which doesn't follow the container's name
    // "Empty".
    EXPECT_EQ(std::dynamic_pointer_cast<qel::fs2::Directory>(reopened.Find("").Get())->name, "Root");
}

TEST(QelFS2FileSystem, BlockSizesDependOnTheVersion)
{
    for (const int version : { 2, 3 })
    {
        SCOPED_TRACE(version);
        vfstest::TempFolder temp;
        FileSystem fs(temp.Child("v.qfs2"), readWrite, qel::ContainerCipherSettings(), version);
        ASSERT_EQ(fs.GetVersion(), version);
        const auto directory = fs.Allocate(268);
        const auto tree = fs.Allocate(28);
        // Asking for zero bytes serves to learn where the next block starts, which gives the size
        // of the tree's block. In version 3 the tree lies 280 bytes after the directory and this
        // position 42 after the tree; in version 2 the second distance is 40.
        const auto after = fs.Allocate(0);
        EXPECT_EQ(tree - directory, 8 + 272);
        EXPECT_EQ(after - tree, 8 + (version >= 3 ? 34 : 32));
    }
}

TEST(QelFS2FileSystem, BufferedReadsSeeEveryWriteOnAnyThread)
{
    vfstest::TempFolder temp;
    FileSystem fs(temp.Child("rw.qfs2"), readWrite);
    ASSERT_NE(fs.GetOutputStream(), nullptr);

    const auto readAt = [&fs](juce::int64 position) {
        // The stream is fetched anew on each call because the file system hands out one per
        // thread; keeping the pointer would make the second thread read through the first one's
        // buffer.
        juce::InputStream* in = fs.GetInputStream();
        std::string bytes(4, '\0');
        if (in == nullptr || !in->setPosition(position) || in->read(bytes.data(), 4) != 4)
            return std::string("<failed>");
        return bytes;
    };
    const auto writeAt = [&fs](juce::int64 position, const char* bytes) {
        juce::OutputStream* out = fs.GetOutputStream();
        ASSERT_TRUE(out->setPosition(position));
        ASSERT_TRUE(out->write(bytes, 4));
    };

    // Each thread reads through a buffer over the whole head of the file; a write below what it
    // holds must still be seen by the next read, on the writing thread and on another.
    writeAt(100, "ABCD");
    EXPECT_EQ(readAt(100), "ABCD");
    writeAt(100, "WXYZ");
    EXPECT_EQ(readAt(100), "WXYZ");
    std::string otherThread;
    // Joining at once orders the two threads, so otherThread can be read without a lock and the
    // earlier write is complete before this read starts.
    std::thread([&] { otherThread = readAt(100); }).join();
    EXPECT_EQ(otherThread, "WXYZ");
    // This write overlaps only the second half of the four bytes read: "WXYZ" becomes "WX12", and
    // "34" lands behind them.
    writeAt(102, "1234");
    std::thread([&] { otherThread = readAt(100); }).join();
    EXPECT_EQ(otherThread, "WX12");
}

TEST(QelFS2FileSystem, ReadOnlyOpenCreatesAndChangesNothing)
{
    vfstest::TempFolder temp;
    const auto missing = temp.Child("missing.qfs2");
    {
        FileSystem fs(missing, readOnly);
        EXPECT_FALSE(fs.IsSupportedVersion());
        // The version reads 3 although nothing was opened, so only IsSupportedVersion tells
        // whether the container can be used.
        EXPECT_EQ(fs.GetVersion(), 3);
        EXPECT_TRUE(fs.Find("").IsEmpty());
    }
    EXPECT_FALSE(missing.exists());

    const auto foreign = temp.Write("foreign.qfs2", containertest::SeededBytes(2000, 7));
    {
        FileSystem fs(foreign, readOnly);
        EXPECT_FALSE(fs.IsSupportedVersion());
        EXPECT_TRUE(fs.Find("x").IsEmpty());
    }
    EXPECT_EQ(FileBytes(foreign), containertest::SeededBytes(2000, 7));
}

TEST(QelFS2FileSystem, ShortHeaderKeepsItsDefaults)
{
    vfstest::TempFolder temp;
    // The magic is right, but 300 bytes end before the header does. The seeded bytes behind the
    // magic must then not reach any field: the version stays 3 and the root id stays -1, whatever
    // stands at their offsets.
    std::string bytes = containertest::SeededBytes(300, 9);
    bytes.replace(0, 4, "QFS2");
    const auto file = temp.Write("short.qfs2", bytes);
    FileSystem fs(file, readOnly);
    const auto header = fs.GetHeader();
    ASSERT_NE(header, nullptr);
    EXPECT_FALSE(header->complete);
    EXPECT_EQ(header->version, 3);
    EXPECT_TRUE(header->namesEnciphered);
    EXPECT_EQ(header->root.GetId(), -1);
    EXPECT_EQ(header->nextFreeOffset, 0);
    EXPECT_TRUE(fs.Find("").IsEmpty());
    EXPECT_TRUE(fs.Find("a").IsEmpty());
}

//==================================================================================================
struct PackCase
{
    int version;
    // With 1 the file data is enciphered by the name cipher, which the file system makes itself;
    // with 2 by the content cipher, which has to be set before such files give a stream.
    int cipherMode;
    // Empty in modes 0 and 1, where the test doesn't call SetCrypter.
    const char* contentCipher;
    bool namesEnciphered;
    // Small values spread the 23 entries of "Many" over several nodes, while 32 has room for them
    // in one, so walks and searches are tried on both shapes.
    int nodeCapacity;
};

class QelFS2PackTest : public ::testing::TestWithParam<PackCase>
{
};

TEST_P(QelFS2PackTest, EveryFileReadsBackByteIdentical)
{
    const auto& param = GetParam();
    vfstest::TempFolder source;
    const auto files = containertest::FixtureFiles();
    containertest::WriteTree(source, files);

    vfstest::TempFolder out;
    const auto container = out.Child("Piano Bank.qfs2");
    qel::fs2::Builder::Options options;
    options.version = param.version;
    options.cipherMode = param.cipherMode;
    options.contentCipherName = param.contentCipher;
    options.contentKey = "content key";
    options.namesEnciphered = param.namesEnciphered;
    options.nodeCapacity = param.nodeCapacity;
    containertest::Pack(source.File(), container, options);

    const auto stored = FileBytes(container);
    // Stored names can be found in the raw bytes exactly when they aren't enciphered, whatever is
    // done to the file data.
    EXPECT_EQ(stored.find("piano_C3.wav") != std::string::npos, !param.namesEnciphered);

    FileSystem fs(container, readOnly);
    ASSERT_TRUE(fs.IsSupportedVersion());
    EXPECT_EQ(fs.GetVersion(), param.version);
    EXPECT_EQ(fs.GetName(), "Piano Bank");
    if (param.cipherMode >= 2)
    {
        // Without the content cipher those files give no stream; the manifest stays plain.
        EXPECT_EQ(ReadEntry(fs, "Samples/piano_C3.wav"), "<no stream>");
        fs.SetCrypter(param.contentCipher, "content key");
    }
    for (const auto& [path, content] : files)
    {
        SCOPED_TRACE(path);
        // Comparing inside EXPECT_TRUE keeps a failure from printing whole binary files; the trace
        // above names the path.
        EXPECT_TRUE(ReadEntry(fs, path) == content);
    }

    // Names sort by byte value with files and directories mixed: the dot comes before capitals and
    // capitals before small letters, so "Samples" stands ahead of "empty.bin".
    EXPECT_EQ(ListNames(fs, ""), (std::vector<std::string> { ".__manifest__.", "Bass", "Many", "Programs", "Samples",
                                                             "empty.bin", "piano" }));
    const auto many = ListNames(fs, "Many");
    EXPECT_EQ(many.size(), 23u);
    EXPECT_TRUE(std::is_sorted(many.begin(), many.end()));
    // The names come from walking the directory, the lookups from searching by key. Both must
    // agree for each entry.
    for (const auto& name : many)
        EXPECT_FALSE(fs.Find("Many/" + name).IsEmpty()) << name;

    // Equal ids mean the same stored record, so comparing them shows that empty path segments at
    // the front, in the middle or at the end are skipped.
    const auto entry = fs.Find("Samples/piano_C3.wav").GetId();
    for (const char* variant : { "/Samples/piano_C3.wav", "Samples//piano_C3.wav", "Samples/piano_C3.wav/" })
        EXPECT_EQ(fs.Find(variant).GetId(), entry) << variant;
    // A file has no children, so a longer path through it finds nothing; the next line shows that
    // names are case-sensitive.
    EXPECT_TRUE(fs.Find("Samples/piano_C3.wav/x").IsEmpty());
    EXPECT_TRUE(fs.Find("samples/piano_C3.wav").IsEmpty());
    EXPECT_TRUE(fs.Find("Samples/missing").IsEmpty());
}

// Both versions run with all three cipher modes; only the version 3 "light" case stores its names
// in plain form.
INSTANTIATE_TEST_SUITE_P(Modes, QelFS2PackTest,
                         ::testing::Values(PackCase { 3, 0, "", true, 32 }, PackCase { 3, 1, "", true, 2 },
                                           PackCase { 3, 2, "stream", true, 3 }, PackCase { 3, 2, "light", false, 4 },
                                           PackCase { 3, 2, "blowfish", true, 32 }, PackCase { 2, 0, "", true, 2 },
                                           PackCase { 2, 1, "", true, 3 }, PackCase { 2, 2, "light", true, 32 }));

//==================================================================================================
class QelFS2Container : public ::testing::Test
{
protected:
    // May be called again within one test: it packs to the same path, so a FileSystem from an
    // earlier round must be gone by then. The content cipher name and key matter only in mode 2.
    void Build(int cipherMode, int version = 3)
    {
        containertest::WriteTree(source, containertest::FixtureFiles());
        qel::fs2::Builder::Options options;
        options.cipherMode = cipherMode;
        options.contentCipherName = "light";
        options.contentKey = "content key";
        options.version = version;
        options.nodeCapacity = 4;
        containertest::Pack(source.File(), container, options);
    }

    vfstest::TempFolder source;
    vfstest::TempFolder out;
    // Initialised from out, so it must stay declared after it.
    juce::File container = out.Child("Bank.qfs2");
};

TEST_F(QelFS2Container, StoredChunksAreEncipheredAtTheirOwnPosition)
{
    for (const int version : { 2, 3 })
    {
        SCOPED_TRACE(version);
        Build(1, version);
        std::int64_t dataOffset = 0;
        {
            FileSystem fs(container, readOnly);
            const auto file = std::dynamic_pointer_cast<qel::fs2::File>(fs.Find("Samples/release/rel_C3.wav").Get());
            ASSERT_NE(file, nullptr);
            EXPECT_EQ(file->size, 1000);
            EXPECT_EQ(file->cipherMode, 1);
            // Enciphered data is stored in whole chunks of 512 bytes, so 1000 bytes take two
            // chunks, 1024 bytes, while the file's size stays 1000.
            EXPECT_EQ(file->GetStoredLength(), 1024);
            dataOffset = file->dataOffset;
        }

        const auto bytes = FileBytes(container);
        // Mode 1 uses the name cipher for file data too, so the cipher can be made here from the
        // container's name and version alone.
        const auto cipher = FileSystem::CreateNameCrypter("Bank", version, qel::ContainerCipherSettings());
        std::string plain = bytes.substr(static_cast<std::size_t>(dataOffset), 1024);
        for (std::size_t chunk = 0; chunk < 2; ++chunk)
        {
            // In version 3 each chunk is enciphered at its absolute offset in the container, here
            // dataOffset and dataOffset + 512. In version 2 each chunk starts at position 0, so
            // where it lies has no influence.
            const std::uint64_t position = version >= 3 ? static_cast<std::uint64_t>(dataOffset) + 512 * chunk : 0;
            // The length counts blocks of eight bytes, not bytes: 64 * 8 = 512, one chunk.
            cipher->Decrypt(plain.data() + 512 * chunk, plain.data() + 512 * chunk, 64, position);
        }
        EXPECT_EQ(plain.substr(0, 1000), containertest::SeededBytes(1000, 3));
        // The last chunk is filled up with zeros before it is enciphered; 1024 - 1000 leaves 24 of
        // them.
        EXPECT_EQ(plain.substr(1000), std::string(24, '\0'));
    }
}

TEST_F(QelFS2Container, StreamReadsSeeksAndLimits)
{
    for (const int mode : { 0, 1 })
    {
        SCOPED_TRACE(mode);
        Build(mode);
        FileSystem fs(container, readOnly);
        const auto file = std::dynamic_pointer_cast<qel::fs2::File>(fs.Find("Samples/release/rel_C3.wav").Get());
        ASSERT_NE(file, nullptr);
        const auto expected = containertest::SeededBytes(1000, 3);

        auto stream = file->CreateInputStream();
        std::vector<char> buffer(600);
        // The first read crosses the chunk boundary at 512. The second asks for 600 but only 400
        // are left, and a short count rather than an error reports that.
        EXPECT_EQ(stream->read(buffer.data(), 600), 600);
        EXPECT_EQ(stream->read(buffer.data(), 600), 400);
        EXPECT_EQ(std::string(buffer.data(), 400), expected.substr(600, 400));
        EXPECT_EQ(stream->read(buffer.data(), 600), 0);
        EXPECT_TRUE(stream->isExhausted());

        EXPECT_TRUE(stream->setPosition(700));
        char byte = 0;
        EXPECT_EQ(stream->read(&byte, 1), 1);
        EXPECT_EQ(byte, expected[700]);
        // The position right behind the last byte is valid and counts as exhausted; one further or
        // below zero is refused.
        EXPECT_TRUE(stream->setPosition(1000));
        EXPECT_TRUE(stream->isExhausted());
        EXPECT_FALSE(stream->setPosition(1001));
        EXPECT_FALSE(stream->setPosition(-1));

        // Byte by byte gives what one read gives.
        stream->setPosition(0);
        std::string oneByOne;
        while (stream->read(&byte, 1) == 1)
            oneByOne.push_back(byte);
        EXPECT_EQ(oneByOne, expected);

        // An empty file still gives a stream, one that is exhausted from the start, so a null
        // stream stays reserved for failure.
        auto empty = std::dynamic_pointer_cast<qel::fs2::File>(fs.Find("empty.bin").Get())->CreateInputStream();
        EXPECT_TRUE(empty->isExhausted());
        EXPECT_EQ(empty->read(&byte, 1), 0);
    }
}

// Counts the chunks it deciphers for the cipher it wraps.
class CountingCipher final : public qel::Crypter
{
public:
    // Only a reference is kept, so the wrapped cipher, here the file system's own, must outlive
    // this object.
    explicit CountingCipher(const qel::Crypter& wrapped) : inner(wrapped) {}
    void SetKey(const std::string&) override {}
    bool Encrypt(void* d, const void* s, std::uint32_t n, std::uint64_t p) const noexcept override { return inner.Encrypt(d, s, n, p); }
    bool Decrypt(void* d, const void* s, std::uint32_t n, std::uint64_t p) const noexcept override
    {
        // Lengths are in eight-byte blocks, so a chunk is 64 of them. A call that covers two
        // chunks at once passes 128 and counts as two.
        calls += n / 64;
        return inner.Decrypt(d, s, n, p);
    }
    // Mutable because Decrypt is const. It is a plain int, so one counter belongs to one thread.
    mutable int calls = 0;

private:
    const qel::Crypter& inner;
};

TEST_F(QelFS2Container, EveryChunkIsDecipheredOnceWhateverTheReadSizes)
{
    Build(1);
    FileSystem fs(container, readOnly);
    const auto file = std::dynamic_pointer_cast<qel::fs2::File>(fs.Find("Samples/piano_C3.wav").Get());
    ASSERT_NE(file, nullptr);
    const auto expected = containertest::SeededBytes(70001, 1);
    // Rounds up: (70001 + 511) / 512 = 137, as 136 chunks would hold only 69632 bytes.
    const auto chunks = static_cast<int>((expected.size() + 511) / 512);

    // The sizes lie below, at and above one chunk, and the last exceeds the whole file. With 1 the
    // stream gets 70001 reads and must still decipher 137 chunks, so it has to keep the current
    // one between reads.
    for (const int readSize : { 1, 100, 512, 700, 5000, 100000 })
    {
        SCOPED_TRACE(readSize);
        CountingCipher counting(*fs.GetNameCrypter());
        // Put together by hand so that the counting cipher can be slipped in. The inner stream
        // spans the stored length with its padding, 70144 bytes, and the outer one cuts that back
        // to the file's real size.
        qel::fs2::CryptedInputStream stream(std::make_unique<qel::fs2::InputStream>(fs, file->dataOffset, file->GetStoredLength()),
                                            file->size, counting, file->dataOffset, fs.GetVersion());
        std::string got;
        std::vector<char> buffer(static_cast<std::size_t>(readSize));
        for (int n; (n = stream.read(buffer.data(), readSize)) > 0;)
            got.append(buffer.data(), static_cast<std::size_t>(n));
        EXPECT_TRUE(got == expected);
        EXPECT_EQ(counting.calls, chunks);
    }
}

TEST_F(QelFS2Container, ContentCipherChoiceIsExactAndNeedsAKey)
{
    Build(2);
    FileSystem fs(container, readOnly);
    // A known name without a key sets no cipher, and neither does a known name in other letter
    // case.
    fs.SetCrypter("stream", "");
    EXPECT_EQ(fs.GetContentCrypter(), nullptr);
    fs.SetCrypter("Blowfish", "key");
    EXPECT_EQ(fs.GetContentCrypter(), nullptr);
    EXPECT_EQ(ReadEntry(fs, "Bass"), "<no stream>");
    // This isn't the key the container was packed with, yet a cipher is set: the choice checks the
    // name and that a key is given, not that the key fits.
    fs.SetCrypter("blowfish", "key");
    EXPECT_NE(fs.GetContentCrypter(), nullptr);
}

TEST_F(QelFS2Container, ReadOnlyCacheSharesAndKeepsObjects)
{
    Build(0);
    FileSystem fs(container, readOnly);
    const auto id = fs.Find("Samples").GetId();
    // A raw address, so that the test itself doesn't keep the object alive once a and b are gone.
    const qel::fs2::FileObject* first = nullptr;
    {
        const auto a = fs.Load(id);
        const auto b = fs.Load(id);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a, b);
        first = a.get();
    }
    EXPECT_EQ(fs.Load(id).get(), first); // kept by the retained table after being let go
    // An id at the very end of the file or below zero gives null instead of a read outside it.
    EXPECT_EQ(fs.Load(static_cast<std::int64_t>(container.getSize())), nullptr);
    EXPECT_EQ(fs.Load(-1), nullptr);
}

TEST_F(QelFS2Container, VersionDecidesTheStoredTypeIds)
{
    for (const int version : { 2, 3 })
    {
        SCOPED_TRACE(version);
        Build(0, version);
        std::int64_t directoryId = 0;
        {
            FileSystem fs(container, readOnly);
            directoryId = fs.Find("Samples").GetId();
        }
        const auto bytes = FileBytes(container);
        // The type is the first four bytes of a record, so the upper half of the eight bytes read
        // is masked off.
        const auto head = static_cast<std::uint32_t>(ReadInt64(bytes, directoryId) & 0xFFFFFFFF);
        EXPECT_EQ(head, version >= 3 ? qel::fs2::TypeId::directory : qel::fs2::TypeId::header + 2);

        // The other numbering's head is an unknown type in this version.
        std::string patched = bytes;
        containertest::PatchInt32(patched, directoryId,
                                  static_cast<std::int32_t>(version >= 3 ? qel::fs2::TypeId::header + 2 : qel::fs2::TypeId::directory));
        containertest::WriteBytes(container, patched);
        FileSystem fs(container, readOnly);
        EXPECT_EQ(fs.Load(directoryId), nullptr);
        // The entry for "Samples" is still in the root's tree, but a path whose object can't be
        // loaded counts as not found.
        EXPECT_TRUE(fs.Find("Samples").IsEmpty());
    }
}

TEST_F(QelFS2Container, ReadWriteOpenWithoutChangesKeepsTheBytes)
{
    Build(1);
    const auto before = FileBytes(container);
    {
        // Opened for writing and closed after reads only: neither step may touch the digest, the
        // free offset or anything else.
        FileSystem fs(container, readWrite);
        ASSERT_TRUE(fs.IsSupportedVersion());
        EXPECT_TRUE(ReadEntry(fs, "Samples/piano_C3.wav") == containertest::SeededBytes(70001, 1));
        EXPECT_EQ(ListNames(fs, "Many").size(), 23u);
    }
    EXPECT_EQ(FileBytes(container), before);
}

TEST_F(QelFS2Container, NameKeysFollowTheStoredName)
{
    const auto v3a = FileSystem::CreateNameCrypter("Bank", 3, qel::ContainerCipherSettings());
    const auto v3b = FileSystem::CreateNameCrypter("Other", 3, qel::ContainerCipherSettings());
    const auto v2a = FileSystem::CreateNameCrypter("Bank", 2, qel::ContainerCipherSettings());
    const auto v2b = FileSystem::CreateNameCrypter("Other", 2, qel::ContainerCipherSettings());
    // Sixty-four bytes are eight cipher blocks, the count passed below. Text and position are the
    // same for each cipher, so a differing result comes from the key alone.
    const std::string plain(64, 'n');
    auto encipher = [&plain](const qel::Crypter& cipher) {
        std::string out = plain;
        cipher.Encrypt(out.data(), out.data(), 8, 1000);
        return out;
    };
    EXPECT_NE(encipher(*v3a), encipher(*v3b));
    // Version 2 derives the same cipher for both names, while version 3 mixes the container's name
    // into the key.
    EXPECT_EQ(encipher(*v2a), encipher(*v2b));

    // The key texts are settings: other key texts give other ciphers.
    qel::ContainerCipherSettings custom;
    custom.nameKeyText = "00000000-0000-0000-0000-000000000000";
    EXPECT_NE(encipher(*FileSystem::CreateNameCrypter("Bank", 3, custom)), encipher(*v3a));
}

} // namespace
