/*
 * Tests containers as mounted volumes, both through the registry and paths and by calling the
 * volume directly. The fixture writes source files, Pack turns them into "Bank.qfs2", and the
 * tests then list, read and query it or try to change it. For damaged containers, offsets are
 * looked up in the intact file through FileSystem, a copy of its bytes is patched and written
 * back, and opening must fail with a fixed text. Several tests compare the container's bytes
 * before and after, since a volume must leave them alone whatever its flags say.
 */
#include "ContainerTestSupport.h"

#include "vfs/QelFS2BPTree.h"
#include "vfs/QelFS2Directory.h"
#include "vfs/QelFS2File.h"
#include "vfs/QelFS2Volume.h"
#include "vfs/QelFS2VolumeCreator.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

using containertest::FileBytes;
using containertest::PatchInt32;
using containertest::PatchInt64;
using qel::fs2::FileSystem;
using vfstest::PathOf;
using vfstest::Texts;

constexpr int volumeReadOnly = 1;
constexpr int volumeReadWrite = 0;

class QelFS2VolumeTest : public vfstest::RegistryTest
{
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        Registry().RegisterVolumeCreator(std::make_unique<qel::QelFS2VolumeCreator>());
        Registry().MountNativeRoot();
        containertest::WriteTree(source, files);
    }

    // Replaces the container on each call. With the default capacity of 4 the 23 entries of "Many"
    // don't fit one leaf, and the tests that damage an inner node depend on that.
    void Pack(int cipherMode = 0, int nodeCapacity = 4)
    {
        qel::fs2::Builder::Options options;
        options.cipherMode = cipherMode;
        options.contentCipherName = "light";
        options.contentKey = "bank content key";
        options.nodeCapacity = nodeCapacity;
        containertest::Pack(source.File(), container, options);
    }

    static qel::ContainerCipherSettings SettingsWithContentKey()
    {
        qel::ContainerCipherSettings settings;
        // Keyed by the container's name without extension. Cipher name and key must match those in
        // Pack, or mode 2 files can't be read back.
        settings.contentCiphers["Bank"] = { "light", "bank content key" };
        return settings;
    }

    // Opens the container read-only and hands its file system to look; ids are byte offsets.
    void Inspect(const std::function<void(FileSystem&)>& look) const
    {
        // Closed again when look returns, so callers can overwrite the container afterwards. Ids
        // and offsets that look stores remain usable as plain numbers.
        FileSystem fs(container, volumeReadOnly);
        look(fs);
    }

    [[nodiscard]] std::string ContainerText() const { return PathOf(container).GetString().ToStdString(); }

    std::map<std::string, std::string> files = containertest::FixtureFiles();
    vfstest::TempFolder source;
    vfstest::TempFolder out;
    juce::File container = out.Child("Bank.qfs2");
};

TEST_F(QelFS2VolumeTest, MountedContainerListsAndReadsEveryFile)
{
    Pack(1);
    const auto before = FileBytes(container);
    qel::String error;
    ASSERT_TRUE(PathOf(container).Mount(volumeReadOnly, error)) << error.ToStdString();

    // The registry knows the volume by its file name with extension, while the display name drops
    // it.
    auto* volume = Registry().FindVolume("Bank.qfs2");
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->GetDisplayName().ToStdString(), "Bank");
    EXPECT_EQ(volume->GetKind(), qel::Volume::Kind::Container);
    EXPECT_FALSE(volume->IsWritable());
    EXPECT_EQ(volume->GetMetadata("Sounds", "Samples", "").ToStdString(), "Samples");
    EXPECT_EQ(volume->GetMetadata("Main", "ContentVersion", "").ToStdString(), "2");
    // The value starts with a zero byte, so it is compared as a view of length 4; as a C string it
    // would end before its first letter.
    EXPECT_EQ(volume->GetMetadata("MetaData", "0", "").View(), std::string_view("\0bin", 4));
    EXPECT_EQ(volume->GetMetadata("Main", "Missing", "dflt").ToStdString(), "dflt");

    std::vector<qel::Path> children;
    qel::Path("$Bank.qfs2").GetChildren(children);
    EXPECT_EQ(Texts(children), (std::vector<std::string> { "$Bank.qfs2/.__manifest__.", "$Bank.qfs2/Bass", "$Bank.qfs2/Many",
                                                            "$Bank.qfs2/Programs", "$Bank.qfs2/Samples",
                                                            "$Bank.qfs2/empty.bin", "$Bank.qfs2/piano" }));

    for (const auto& [relative, content] : files)
    {
        SCOPED_TRACE(relative);
        const qel::Path path = qel::Path("$Bank.qfs2") / qel::Path(relative.c_str());
        EXPECT_TRUE(containertest::ReadPath(path) == content);
        const auto info = path.GetInfo();
        EXPECT_TRUE(info.exists && info.isFile && !info.isDirectory && !info.isWritable);
    }

    const auto folderInfo = qel::Path("$Bank.qfs2/Samples/release").GetInfo();
    // A folder inside a container reports itself as both directory and file, so isFile alone
    // doesn't identify something that can be read.
    EXPECT_TRUE(folderInfo.exists && folderInfo.isDirectory && folderInfo.isFile);
    EXPECT_EQ(qel::Path("$Bank.qfs2/Samples/nothing").GetInfo(), qel::Path::Info {});
    // Dot segments are resolved within the volume: "Samples/./release/../piano_D3.wav" leads to
    // "Samples/piano_D3.wav". Going above the volume's root, as two lines further down, gives no
    // stream.
    EXPECT_TRUE(containertest::ReadPath("$Bank.qfs2/Samples/./release/../piano_D3.wav") == files["Samples/piano_D3.wav"]);
    EXPECT_EQ(qel::Path("$Bank.qfs2/Samples").CreateInputStream(), nullptr);
    EXPECT_EQ(qel::Path("$Bank.qfs2/../Bank.qfs2/Bass").CreateInputStream(), nullptr);
    EXPECT_EQ(qel::Path("$Bank.qfs2/x").CreateOutputStream(0), nullptr);
    EXPECT_FALSE(qel::Path("$Bank.qfs2/newdir").CreateDirectory(0));
    EXPECT_FALSE(qel::Path("$Bank.qfs2/Bass").Delete(false));

    EXPECT_EQ(FileBytes(container), before);
}

TEST_F(QelFS2VolumeTest, ChildrenKeepTheCallersFormAndSkipFilesAndMissingPaths)
{
    Pack();
    qel::QelFS2Volume volume(PathOf(container), volumeReadOnly);
    ASSERT_TRUE(volume.IsValid());

    // GetChildren appends and doesn't clear, so the entry already in the list must survive in
    // front.
    std::vector<qel::Path> children { qel::Path("kept") };
    volume.GetChildren("Samples/release/", children);
    EXPECT_EQ(Texts(children), (std::vector<std::string> { "kept", "$Bank.qfs2/Samples/release/rel_C3.wav" }));

    // A file and a missing path add nothing and aren't told apart; the count stays at 2.
    volume.GetChildren("Bass", children);
    volume.GetChildren("Nothing", children);
    EXPECT_EQ(children.size(), 2u);

    children.clear();
    volume.GetChildren("Many", children);
    ASSERT_EQ(children.size(), 23u);
    EXPECT_EQ(children.front().GetString().ToStdString(), "$Bank.qfs2/Many/f100");
}

TEST_F(QelFS2VolumeTest, ContentCipherComesFromTheSettingsNotTheContainer)
{
    Pack(2);
    {
        // Lacking the content key doesn't stop the mount. The manifest is stored plain, so
        // metadata can be read, and only the enciphered files give no stream.
        qel::QelFS2Volume withoutKey(PathOf(container), volumeReadOnly, qel::ContainerCipherSettings());
        ASSERT_TRUE(withoutKey.IsValid());
        EXPECT_EQ(withoutKey.GetMetadata("Sounds", "Instruments", "").ToStdString(), "Programs");
        EXPECT_EQ(withoutKey.CreateInputStream("Bass"), nullptr);
    }

    qel::QelFS2Volume volume(PathOf(container), volumeReadOnly, SettingsWithContentKey());
    ASSERT_TRUE(volume.IsValid());
    for (const auto& [relative, content] : files)
    {
        auto stream = volume.CreateInputStream(relative.c_str());
        ASSERT_NE(stream, nullptr) << relative;
        EXPECT_TRUE(containertest::ReadBinary(*stream) == content) << relative;
    }
    // The key text must come from outside: it doesn't stand in the container in plain form.
    EXPECT_EQ(FileBytes(container).find("bank content key"), std::string::npos);
}

TEST_F(QelFS2VolumeTest, ReadWriteFlagsReportWritableButNeverWrite)
{
    Pack();
    const auto before = FileBytes(container);
    {
        qel::QelFS2Volume volume(PathOf(container), volumeReadWrite);
        ASSERT_TRUE(volume.IsValid());
        // The flag given at opening decides this answer, not what the volume can do: the calls
        // that would change something below are still refused.
        EXPECT_TRUE(volume.IsWritable());
        EXPECT_TRUE(volume.GetInfo("Bass").isWritable);
        EXPECT_EQ(volume.CreateOutputStream("Bass", 0), nullptr);
        EXPECT_FALSE(volume.CreateDirectory("x", 0));
        EXPECT_FALSE(volume.Delete("Bass", true));
        auto stream = volume.CreateInputStream("Samples/piano_C3.wav");
        ASSERT_NE(stream, nullptr);
        EXPECT_TRUE(containertest::ReadBinary(*stream) == files["Samples/piano_C3.wav"]);
    }
    EXPECT_EQ(FileBytes(container), before);
}

TEST_F(QelFS2VolumeTest, EmptyContainerMountsEmpty)
{
    vfstest::TempFolder emptyFolder;
    // Packed from an empty folder, so there isn't even a manifest. That is no error: the volume is
    // valid and metadata queries return the caller's default.
    containertest::Pack(emptyFolder.File(), container, {});
    qel::QelFS2Volume volume(PathOf(container), volumeReadOnly);
    ASSERT_TRUE(volume.IsValid()) << volume.GetErrorText().ToStdString();
    std::vector<qel::Path> children;
    volume.GetChildren("", children);
    EXPECT_TRUE(children.empty());
    EXPECT_TRUE(volume.GetInfo("").isDirectory);
    EXPECT_EQ(volume.GetMetadata("Main", "ContentVersion", "none").ToStdString(), "none");
}

TEST_F(QelFS2VolumeTest, CanOpenNeedsTheMagicOnADeviceFile)
{
    Pack();
    qel::QelFS2VolumeCreator creator;
    EXPECT_TRUE(creator.CanOpen(PathOf(container)));
    EXPECT_FALSE(creator.CanOpen(PathOf(out.Child("missing.qfs2"))));
    EXPECT_FALSE(creator.CanOpen(PathOf(out.File())));
    // Three bytes are too short to hold the magic, and the next file differs from it only in the
    // fourth byte, so all four are compared.
    EXPECT_FALSE(creator.CanOpen(PathOf(out.Write("tiny", "QFS"))));
    EXPECT_FALSE(creator.CanOpen(PathOf(out.Write("other", "QFS3 and more bytes"))));

    // A file inside another volume is not a device path.
    auto memory = std::make_unique<vfstest::MemoryVolume>("Mem");
    // These are the bytes of the container accepted above, so the refusal can only come from the
    // kind of path.
    memory->files["inner.qfs2"] = FileBytes(container);
    MountVolume(std::move(memory));
    EXPECT_FALSE(creator.CanOpen("$Mem/inner.qfs2"));
}

//==================================================================================================
// Damaged containers: each fails to mount with the error text of its kind, and nothing crashes.
struct Damage
{
    const char* what;
    const char* error; // %1 is the container's path
    // Gets a file system open on the intact container, for finding offsets, and a copy of its
    // bytes to patch. The file on disk must not change while this runs.
    std::function<void(FileSystem&, std::string&)> apply;
};

// Ids are byte offsets, so the result can be used directly as a patch position. A missing path has
// a negative id and is reported here with its name.
std::int64_t IdOf(FileSystem& fs, const char* path)
{
    const auto id = fs.Find(path).GetId();
    EXPECT_GE(id, 0) << path;
    return id;
}

// Gives null when the path is no directory. The returned pointer keeps the tree alive after the
// directory object is let go.
std::shared_ptr<qel::fs2::BPTree> TreeOf(FileSystem& fs, const char* path)
{
    const auto directory = std::dynamic_pointer_cast<qel::fs2::Directory>(fs.Find(path).Get());
    return directory != nullptr ? directory->tree.Get() : nullptr;
}

const std::vector<Damage>& Damages()
{
    // Patch positions are the id plus a fixed offset. In the header the version is at 4 and the
    // root id at 40; in a file record the size is at 260 and the data offset at 268; in a leaf the
    // key count is at 4. The sizes and offsets cover values that are negative, too large, or would
    // overflow when a length is added.
    static const std::vector<Damage> damages {
        { "bad magic", "'%1' isn't a valid QFS", [](FileSystem&, std::string& b) { b[3] = '3'; } },
        { "version 4", "'%1' isn't a valid QFS", [](FileSystem&, std::string& b) { PatchInt32(b, 4, 4); } },
        { "version 1", "'%1' isn't a valid QFS", [](FileSystem&, std::string& b) { PatchInt32(b, 4, 1); } },
        { "truncated header", "'%1' isn't a valid QFS", [](FileSystem&, std::string& b) { b.resize(300); } },
        { "cut in the middle", "'%1' isn't a valid QFS", [](FileSystem&, std::string& b) { b.resize(b.size() / 2); } },
        { "root id beyond the end", "'%1' isn't a valid QFS",
          [](FileSystem&, std::string& b) { PatchInt64(b, 40, static_cast<std::int64_t>(b.size()) + 100); } },
        { "root id names a file", "'%1' isn't a valid QFS",
          [](FileSystem& fs, std::string& b) { PatchInt64(b, 40, IdOf(fs, "Bass")); } },
        { "file size beyond the container", "'%1' isn't a valid QFS",
          [](FileSystem& fs, std::string& b) { PatchInt64(b, IdOf(fs, "Bass") + 260, 1ll << 40); } },
        { "negative file size", "'%1' isn't a valid QFS",
          [](FileSystem& fs, std::string& b) { PatchInt64(b, IdOf(fs, "Bass") + 260, -5); } },
        { "data offset near the end", "'%1' isn't a valid QFS",
          [](FileSystem& fs, std::string& b) { PatchInt64(b, IdOf(fs, "piano") + 268, static_cast<std::int64_t>(b.size()) - 10); } },
        { "data offset overflowing", "'%1' isn't a valid QFS",
          [](FileSystem& fs, std::string& b) { PatchInt64(b, IdOf(fs, "piano") + 268, 0x7FFFFFFFFFFFFFF0ll); } },
        { "directory entry pointing at the root", "'%1' isn't a valid QFS",
          [](FileSystem& fs, std::string& b) {
              const auto tree = TreeOf(fs, "Samples");
              // A leaf starts with eight bytes, type and key count, and then has entries of 264
              // bytes: 256 for the key and 8 for the id. The first entry's id is therefore at 8 +
              // 256 = 264.
              PatchInt64(b, tree->firstLeafId + 8 + 256, fs.Find("").GetId());
          } },
        { "leaf chain looping back", "'%1' isn't a valid QFS",
          [](FileSystem& fs, std::string& b) {
              const auto tree = TreeOf(fs, "Many");
              const auto last = qel::fs2::Handle<qel::fs2::BPTree::LeafNode>(&fs, tree->lastLeafId).Get();
              const auto count = static_cast<std::int64_t>(last->entries.size());
              // Two links of eight bytes follow the entries, and the second is the one a forward
              // walk takes. In a leaf with three entries it lies at 8 + 792 + 8 = 808.
              PatchInt64(b, tree->lastLeafId + 8 + 264 * count + 8, tree->firstLeafId);
          } },
        { "inner node that is its own child", "'%1' isn't a valid QFS",
          [](FileSystem& fs, std::string& b) {
              const auto tree = TreeOf(fs, "Many");
              const auto root = tree->root.Get();
              // Only an inner node has child ids; on a leaf the patch below would hit a link
              // instead. The assertion leaves just this lambda.
              ASSERT_FALSE(root->IsLeaf());
              const auto keys = static_cast<std::int64_t>(root->entries.size());
              // Child ids follow the keys directly, so with three keys the first one is at 8 + 792
              // = 800. Pointing it at the node itself makes a descent that doesn't end by itself.
              PatchInt64(b, tree->root.GetId() + 8 + 264 * keys, tree->root.GetId());
          } },
        { "impossible key count", "'%1' isn't a valid QFS",
          [](FileSystem& fs, std::string& b) { PatchInt32(b, TreeOf(fs, "Samples")->firstLeafId + 4, 0x7FFFFFFF); } },
        { "negative key count", "'%1' isn't a valid QFS",
          [](FileSystem& fs, std::string& b) { PatchInt32(b, TreeOf(fs, "Samples")->firstLeafId + 4, -3); } },
        { "unknown record type", "'%1' isn't a valid QFS",
          [](FileSystem& fs, std::string& b) { PatchInt32(b, IdOf(fs, "Programs"), 0x12345678); } },
        { "manifest cut short", "Can't read manifest in '%1'",
          [](FileSystem& fs, std::string& b) { PatchInt32(b, IdOf(fs, ".__manifest__.") + 1000, 0); } },
    };
    return damages;
}

TEST_F(QelFS2VolumeTest, DamagedContainersFailToMountWithTheirErrorText)
{
    Pack(0, 4);
    const auto intact = FileBytes(container);
    for (const auto& damage : Damages())
    {
        SCOPED_TRACE(damage.what);
        std::string bytes = intact;
        // This damage needs a container whose structure is sound and whose manifest alone is bad,
        // so it is packed anew rather than patched. That is also why it expects a different error
        // text.
        if (std::string(damage.what) == "manifest cut short")
        {
            // Repack with a manifest whose last record is one byte short.
            auto manifest = qel::ContainerManifest::BuildFile(containertest::ManifestXml(), { "abc" });
            manifest.pop_back();
            source.Write(qel::ContainerManifest::fileName, manifest);
            Pack(0, 4);
            bytes = FileBytes(container);
            // Puts the good manifest back into the source folder; the container itself is restored
            // at the end of the round.
            source.Write(qel::ContainerManifest::fileName, files[qel::ContainerManifest::fileName]);
        }
        else
        {
            // The offsets come from the container on disk, which is intact here because each round
            // ends by writing the intact bytes back. The patched copy is written only after
            // Inspect has closed the file.
            Inspect([&](FileSystem& fs) { damage.apply(fs, bytes); });
            containertest::WriteBytes(container, bytes);
        }

        qel::QelFS2Volume volume(PathOf(container), volumeReadOnly);
        EXPECT_FALSE(volume.IsValid());
        EXPECT_EQ(volume.GetErrorText().ToStdString(), qel::String(damage.error).Arg(ContainerText().c_str()).ToStdString());
        // A failed open must leave even a damaged file as it was.
        EXPECT_EQ(FileBytes(container), bytes);

        qel::String error;
        // The same refusal through the registry: a failed mount leaves no volume behind under that
        // name.
        EXPECT_FALSE(PathOf(container).Mount(volumeReadOnly, error));
        EXPECT_EQ(Registry().FindVolume("Bank.qfs2"), nullptr);
        containertest::WriteBytes(container, intact);
    }
}

TEST_F(QelFS2VolumeTest, MissingContainerIsNotFoundAndNotCreated)
{
    const auto missing = out.Child("Nowhere.qfs2");
    // Read-write is the harder case, because a FileSystem opened that way on a missing path
    // creates a new container; the volume has to refuse before it gets that far.
    for (const int flags : { volumeReadOnly, volumeReadWrite })
    {
        qel::QelFS2Volume volume(PathOf(missing), flags);
        EXPECT_FALSE(volume.IsValid());
        EXPECT_EQ(volume.GetErrorText().ToStdString(), "'" + PathOf(missing).GetString().ToStdString() + "' QFS not found");
        EXPECT_EQ(volume.GetName().ToStdString(), "Nowhere.qfs2");
        EXPECT_FALSE(missing.exists());
        // An invalid volume can still be asked: it lists no children and reports the root as not
        // existing.
        std::vector<qel::Path> children;
        volume.GetChildren("", children);
        EXPECT_TRUE(children.empty());
        EXPECT_EQ(volume.GetInfo(""), qel::Path::Info {});
    }
}

TEST_F(QelFS2VolumeTest, ReadersStayBoundedOnDamagedTrees)
{
    Pack(0, 4);
    std::string bytes = FileBytes(container);
    std::int64_t rootNode = 0;
    Inspect([&](FileSystem& fs) {
        const auto tree = TreeOf(fs, "Many");
        const auto last = qel::fs2::Handle<qel::fs2::BPTree::LeafNode>(&fs, tree->lastLeafId).Get();
        // The last leaf of "Many" now continues at the first, so a walk that only follows links
        // would go round forever.
        PatchInt64(bytes, tree->lastLeafId + 8 + 264 * static_cast<std::int64_t>(last->entries.size()) + 8, tree->firstLeafId);
        rootNode = tree->root.GetId();
        // A "Samples" entry that names its own leaf: loading it ties the leaf to itself.
        const auto samples = TreeOf(fs, "Samples");
        PatchInt64(bytes, samples->firstLeafId + 8 + 256, samples->firstLeafId);
    });
    // The root node of "Many" becomes its own first child as well.
    PatchInt64(bytes, rootNode + 8 + 264 * 1, rootNode);
    containertest::WriteBytes(container, bytes);

    // Opened as a bare FileSystem, since a volume refuses such a container and its readers would
    // not be reached.
    FileSystem fs(container, volumeReadOnly);
    const auto tree = TreeOf(fs, "Many");
    ASSERT_NE(tree, nullptr);
    int visited = 0;
    // Returning false stops the walk, so a reader caught in the loop ends at 1000 and fails the
    // count below instead of hanging the test. Each of the 23 entries must be seen once.
    tree->ForEachEntry([&visited](const qel::fs2::BPTree::Entry&) { return ++visited < 1000; });
    EXPECT_EQ(visited, 23);
    const auto samples = TreeOf(fs, "Samples");
    int loaded = 0;
    samples->ForEachEntry([&loaded](const qel::fs2::BPTree::Entry& entry) {
        // An entry whose id leads to the wrong kind of record gives null here, while the walk goes
        // on to the entries after it.
        loaded += entry.value.Get() != nullptr ? 1 : 0;
        return true;
    });
    EXPECT_EQ(loaded, 2); // the self-reference is no INode; closing must still free the leaf

    // "f100" sorts into child 0, which now leads back to the same node: the search gives up.
    EXPECT_TRUE(fs.Find("Many/f100").IsEmpty());
}

} // namespace
