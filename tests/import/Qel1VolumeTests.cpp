// The legacy soundbank volume: banks of every version written byte by byte and mounted through
// the registry, each case compared with a golden listing (names, tree, file information, file
// map), then the operations around it: program loading through the installed conversion,
// presets folders of version-3 banks, and hostile banks that must mount in bounded time.

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/DefaultInputStream.h"
#include "foundation/InputStream.h"
#include "engine/synth/Program.h"
#include "import/LegacyRecords.h"
#include "import/Qel1Volume.h"
#include "tests/import/LegacyTestWriter.h"
#include "vfs/VFSHolder.h"

namespace qel::legacy_volume_tests
{

using qel::test::BankSpec;
using qel::test::FileItem;
using qel::test::TreeItem;

qel::test::TreeItem Program(const std::string& name)
{
    return TreeItem { name, false, {}, {} };
}

qel::test::TreeItem Folder(const std::string& name, std::vector<TreeItem> children)
{
    return TreeItem { name, true, std::move(children), {} };
}

std::string GoldenFolder()
{
    return QEL_IMPORT_TEST_DATA;
}

// Gives a test a temporary folder and a stem of its own. Tests write names with Keys in them;
// Named swaps in the stem on the way to the disk and the volume registry, and Unnamed swaps it
// back in output, so golden files don't depend on the run.
class LegacyBankVolume : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The holder outlives the single test, so the creator is registered once per process: the
        // lambda behind the static runs on the first SetUp only.
        static const bool registered = [] {
            qel::VFSHolder::GetInstance().RegisterVolumeCreator(std::make_unique<qel::Qel1VolumeCreator>());
            return true;
        }();
        (void) registered;
        qel::VFSHolder::GetInstance().MountNativeRoot();
        folder.createDirectory();
        // Volumes stay mounted for the process: every test names its banks apart.
        static int run = 0;
        // Changes with each SetUp call: Bank1x, Bank2x and so on. The x keeps the number apart
        // from a part digit, as in Bank1x2.dat, and keeps Bank1x from being a prefix of Bank10x.
        stem = "Bank" + std::to_string(++run) + "x";
    }

    void TearDown() override
    {
        // The converters installed by the tests capture locals by reference, so none may stay
        // installed after the test body has ended.
        qel::Qel1Volume::SetConverter({});
        folder.deleteRecursively();
    }

    juce::File Write(const std::string& fileName, const std::vector<std::uint8_t>& bytes)
    {
        const juce::File file = folder.getChildFile(juce::String(Named(fileName)));
        file.replaceWithData(bytes.data(), bytes.size());
        return file;
    }

    // "Keys" in a file name stands for this test's own bank stem.
    [[nodiscard]] std::string Named(std::string text) const
    {
        // Keys1.dat becomes Bank3x1.dat, for example. The search goes on behind the inserted stem,
        // so replaced text isn't scanned again.
        for (auto at = text.find("Keys"); at != std::string::npos; at = text.find("Keys", at + stem.size()))
            text.replace(at, 4, stem);
        return text;
    }

    [[nodiscard]] std::string Unnamed(std::string text) const
    {
        for (auto at = text.find(stem); at != std::string::npos; at = text.find(stem, at + 4))
            text.replace(at, stem.size(), "Keys");
        return text;
    }

    bool Mount(const std::string& fileName)
    {
        qel::String error;
        return qel::Path(folder.getChildFile(juce::String(Named(fileName))).getFullPathName().toStdString())
            .Mount(0, error);
    }

    // Volumes are looked up by bare file name, not by path, which is why stems must differ between
    // tests. The result is null when the volume found is of another type, or when there is none.
    qel::Qel1Volume* Find(const std::string& fileName)
    {
        return dynamic_cast<qel::Qel1Volume*>(qel::VFSHolder::GetInstance().FindVolume(Named(fileName)));
    }

    static std::string Flags(const qel::Path::Info& info)
    {
        std::string flags;
        flags += info.exists ? " exists" : "";
        flags += info.isDirectory ? " directory" : "";
        flags += info.isFile ? " file" : "";
        flags += info.isWritable ? " writable" : "";
        return flags.empty() ? " none" : flags;
    }

    // Walks depth first and indents two spaces per depth. Dump starts it at 2, and entries at
    // depth 8 are printed but not entered, so a listing stops after seven levels even if the
    // volume kept returning children.
    void DumpTree(qel::Volume& volume, const qel::Path& relative, int depth, std::ostringstream& out)
    {
        std::vector<qel::Path> children;
        volume.GetChildren(relative, children);
        for (const qel::Path& child : children)
        {
            const qel::Path childRelative = child.GetRelativePath();
            out << std::string(static_cast<std::size_t>(2 * depth), ' ') << Unnamed(child.GetString().ToStdString())
                << ":" << Flags(volume.GetInfo(childRelative)) << "\n";
            if (depth < 8)
                DumpTree(volume, childRelative, depth + 1, out);
        }
    }

    // One volume in a stable text form: names, listing with file information, file map, and the
    // file information of the probe paths.
    std::string Dump(const std::string& fileName, const std::vector<std::string>& probes)
    {
        std::ostringstream out;
        out << "volume " << fileName << "\n";
        qel::Qel1Volume* volume = Find(fileName);
        // A missing volume is a result to record, not a failure, because a case may mount two bank
        // files and dump both names.
        if (volume == nullptr)
        {
            out << "  not mounted\n";
            return out.str();
        }
        out << "  display " << Unnamed(volume->GetDisplayName().ToStdString()) << "\n";
        out << "  version " << volume->GetVersion() << "\n";
        out << "  writable " << volume->IsWritable() << "\n";
        out << "  root:" << Flags(volume->GetInfo(qel::Path())) << "\n";
        DumpTree(*volume, qel::Path(), 2, out);
        out << "  files\n";
        // Shows which bank file a name resolves to and the position of its data there, which tells
        // parts apart that hold a file of the same name.
        for (const auto& [name, entry] : volume->ListFiles())
            out << "    " << Unnamed(name) << " -> " << Unnamed(entry.part.GetFileName().ToStdString()) << " @ "
                << entry.dataPosition << "\n";
        for (const std::string& probe : probes)
            out << "  probe " << probe << ":" << Flags(volume->GetInfo(qel::Path(probe.c_str()))) << "\n";
        return out.str();
    }

    static void CompareWithGolden(const std::string& name, const std::string& text)
    {
        const juce::File golden = juce::File(GoldenFolder()).getChildFile(juce::String(name + ".txt"));
        // With QEL_UPDATE_GOLDEN set to any text, the golden file is rewritten before it is read,
        // so the comparison then checks the text against itself and proves nothing about the
        // volume.
        if (juce::SystemStats::getEnvironmentVariable("QEL_UPDATE_GOLDEN", "").isNotEmpty())
            golden.replaceWithText(juce::String(text), false, false, "\n");
        EXPECT_EQ(text, golden.loadFileAsString().toStdString()) << "golden file " << name << ".txt";
    }

    juce::File folder =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("qel_legacy_" + juce::Uuid().toString());
    std::string stem;
};

// The same contents for versions 0 to 2: nested programs, an empty folder, a folder named .. and a
// program at the root. The offsets are small enough for the 32-bit fields of versions 0 and 1.
BankSpec TreeBank(std::int32_t version)
{
    BankSpec bank;
    bank.version = version;
    bank.dataBase = 1000;
    bank.programs = { Folder("Zezud", { Program("Grand"), Program("Upright"), Folder("Empty", {}) }),
                      Folder("..", { Program("Hidden") }), Program("Solo") };
    bank.files = { { "C3.wav", 10 }, { "D3.wav", 20 } };
    return bank;
}

struct BankCase
{
    const char* name; // also the golden file's
    std::vector<std::pair<std::string, BankSpec>> files; // written, then mounted in this order
    std::vector<std::string> dumped;
    std::vector<std::string> probes;
};

std::vector<BankCase> BankCases()
{
    std::vector<BankCase> cases;
    for (const std::int32_t version : { 0, 1, 2 })
        cases.push_back({ version == 0 ? "tree_version0" : version == 1 ? "tree_version1" : "tree_version2",
                          { { "Keys1.dat", TreeBank(version) } },
                          { "Keys1.dat" },
                          { "Zezud//Grand/", "Zezud/Missing", "any/folder/C3.wav", "../Solo" } });

    // The names hold a slash, a backslash and wildcards, two files share the name Kick, and the
    // length byte 3 cuts Snare to Sna. The probes ask for both the replaced and the raw spelling.
    BankSpec escaped;
    escaped.magic = "TavR";
    escaped.version = 2;
    escaped.files = { { "a/b?", 1 }, { "x\\y*", 2 }, { "Kick", 3 }, { "Kick", 4 }, { "Snare", 5, 3 } };
    cases.push_back({ "escaping_and_duplicates", { { "Keys1.dat", escaped } }, { "Keys1.dat" },
                      { "aslashbquestion", "a/b?", "Kick", "any/folder/Kick", "Sna" } });

    BankSpec firstPart;
    firstPart.version = 3;
    firstPart.noTree = true;
    firstPart.dataBase = 1LL << 33; // positions are 64-bit
    firstPart.files = { { "Kick", 100 }, { "Hat", 200 } };
    // Copied so that both parts have version 3 and no tree. Kick is in both, so the listing shows
    // how a name held by two parts is settled.
    BankSpec secondPart = firstPart;
    secondPart.dataBase = 5000;
    secondPart.files = { { "Kick", 7 }, { "Snare", 8 } };
    cases.push_back({ "parts_in_order", { { "Keys1.dat", firstPart }, { "Keys2.dat", secondPart } },
                      { "Keys1.dat", "Keys2.dat" }, { "Snare", "folder/Hat" } });
    // The same two parts mounted the other way round, which shows in the listing if the outcome
    // depends on mount order.
    cases.push_back({ "parts_second_first", { { "Keys2.dat", secondPart }, { "Keys1.dat", firstPart } },
                      { "Keys1.dat", "Keys2.dat" }, { "Snare", "folder/Hat" } });
    cases.push_back({ "part_without_digit", { { "Keys1.dat", firstPart }, { "Keyss.dat", secondPart } },
                      { "Keys1.dat", "Keyss.dat" }, { "Snare" } });

    // Stored as version 1 without a program tree: 32-bit header values, then read as version 3.
    BankSpec oldThree;
    oldThree.version = 1;
    oldThree.noTree = true;
    oldThree.dataBase = 40;
    // An offset that needs more than 32 bits, so it survives only if the entry is read with a
    // 64-bit offset in spite of the version 1 header.
    oldThree.files = { { "Pad", 1LL << 32 } };
    cases.push_back({ "version1_without_tree", { { "Keys1.dat", oldThree } }, { "Keys1.dat" }, { "Pad" } });
    return cases;
}

TEST_F(LegacyBankVolume, MountedBanksMatchTheirGoldenListings)
{
    for (const BankCase& c : BankCases())
    {
        SCOPED_TRACE(c.name);
        // A fresh stem per case: volumes from the case before are still mounted, and the cases
        // reuse names such as Keys1.dat.
        SetUp();
        // Every file is on disk before the first mount, so a mount can find its neighbours
        // whichever comes first.
        for (const auto& [fileName, bank] : c.files)
            Write(fileName, qel::test::WriteBank(bank));
        std::string text;
        for (const auto& [fileName, bank] : c.files)
            text += "mount " + fileName + (Mount(fileName) ? " ok\n" : " failed\n");
        for (const std::string& fileName : c.dumped)
            text += Dump(fileName, c.probes);
        CompareWithGolden(c.name, text);
    }
}

TEST_F(LegacyBankVolume, RecognisesBankMagicsAndVersions)
{
    struct Case
    {
        const char* magic;
        std::int32_t version;
        bool recognised;
    };
    const Case cases[] = { { "QEL ", 0, true }, { "TavR", 3, true }, { "QEL ", -1, true },
                           { "QEL ", 4, false }, { "QELS", 1, false }, { "mult", 1, false } };
    // Asked directly, without a mount, so only the recognition is tested. The version is signed:
    // -1 is taken and 4 is not, and the magic of a multi record is refused.
    qel::Qel1VolumeCreator creator;
    for (const Case& c : cases)
    {
        BankSpec bank;
        bank.magic = c.magic;
        bank.version = c.version;
        const juce::File file = Write("Probe.dat", qel::test::WriteBank(bank));
        EXPECT_EQ(creator.CanOpen(qel::Path(file.getFullPathName().toStdString())), c.recognised)
            << c.magic << " " << c.version;
    }
    EXPECT_FALSE(creator.CanOpen(qel::Path(folder.getChildFile("Missing.dat").getFullPathName().toStdString())));
}

// The conversion is handed a stream standing at the program's record, with the bank's version
// and the volume's root as samples folder; the program keeps its path inside the volume.
TEST_F(LegacyBankVolume, ProgramsLoadThroughTheConversionFromTheirRecord)
{
    BankSpec bank = TreeBank(2);
    Write("Keys1.dat", qel::test::WriteBank(bank));
    ASSERT_TRUE(Mount("Keys1.dat"));
    qel::Qel1Volume* volume = Find("Keys1.dat");
    ASSERT_NE(volume, nullptr);

    std::vector<std::string> calls;
    qel::Qel1Volume::SetConverter([&calls](const qel::Path& naming, qel::InputStream& stream, bool streaming,
                                           std::int32_t version, const qel::Path& samples, qel::ElementLoadListener*) {
        qel::QEL1MultiInfo multi;
        // WriteTree put the tree's name into the record, so reading Grand here shows that the
        // stream stood on the first byte of the right record.
        const bool read = qel::QEL1MultiInfo::Read(stream, multi, false);
        calls.push_back(naming.GetString().ToStdString() + "|" + (read ? multi.name : "unread") + "|" +
                        std::to_string(streaming) + "|" + std::to_string(version) + "|" +
                        samples.GetString().ToStdString());
        return read ? new qel::Program() : nullptr;
    });

    const std::string root = "$" + Named("Keys1.dat");
    // Doubled, leading and trailing slashes must not change which program is found.
    for (const char* path : { "Zezud/Grand", "Zezud//Grand/", "/Zezud/Upright" })
    {
        std::unique_ptr<qel::Program> program(volume->LoadProgram(qel::Path(path), true, nullptr));
        ASSERT_NE(program, nullptr) << path;
        // Searching backwards from position 0 tests for a prefix: the program's path must start
        // with the volume's root.
        EXPECT_EQ(program->GetProgramPath().ToStdString().rfind(root + "/Zezud/", 0), 0u) << path;
    }
    // Folders, an unknown name and a path through .. give null, and the count of 3 below shows
    // that the converter was not called for them. Solo does exist at the root, so dropping the ..
    // would wrongly find it.
    for (const char* path : { "Zezud", "Zezud/Empty", "Missing", "../Solo" })
        EXPECT_EQ(volume->LoadProgram(qel::Path(path), false, nullptr), nullptr) << path;
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "Zezud/Grand|Grand|1|2|" + root);
    EXPECT_EQ(calls[2], "Zezud/Upright|Upright|1|2|" + root);
}

TEST_F(LegacyBankVolume, VersionThreeProgramsArePresetFilesBesideTheBank)
{
    BankSpec bank;
    bank.version = 3;
    bank.noTree = true;
    bank.files = { { "Kick", 0 } };
    Write("Keys1.dat", qel::test::WriteBank(bank));
    ASSERT_TRUE(Mount("Keys1.dat"));
    qel::Qel1Volume* volume = Find("Keys1.dat");
    ASSERT_NE(volume, nullptr);

    std::vector<qel::Path> children;
    volume->GetChildren(qel::Path(), children);
    EXPECT_TRUE(children.empty()) << "no presets folder yet";

    // The presets folder is made after the mount and must be seen by the next listing, so its
    // contents can't be fixed at mount time.
    const juce::File presets = folder.getChildFile(juce::String(Named("Keys Presets"))).getChildFile("Presets");
    ASSERT_TRUE(presets.getChildFile("Strings").createDirectory());
    presets.getChildFile("Strings/Violin.pr").replaceWithText("preset");
    presets.getChildFile("Grand.pr").replaceWithText("preset");

    volume->GetChildren(qel::Path(), children);
    std::vector<std::string> names;
    for (const qel::Path& child : children)
        names.push_back(Unnamed(child.GetString().ToStdString()));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> { "$Keys1.dat/Grand.pr", "$Keys1.dat/Strings" }));
    children.clear();
    volume->GetChildren(qel::Path("Strings"), children);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(Unnamed(children[0].GetString().ToStdString()), "$Keys1.dat/Strings/Violin.pr");

    // A writable presets file still reads as read-only through the bank.
    EXPECT_EQ(Flags(volume->GetInfo(qel::Path("Grand.pr"))), " exists file");
    EXPECT_EQ(Flags(volume->GetInfo(qel::Path("Strings"))), " exists directory");
    EXPECT_EQ(Flags(volume->GetInfo(qel::Path("../Keys1.dat"))), " none");

    bool swapped = false;
    qel::Qel1Volume::SetConverter([&swapped](const qel::Path&, qel::InputStream& stream, bool, std::int32_t version,
                                             const qel::Path&, qel::ElementLoadListener*) {
        // The tests run in this order, and the text is read only when the first two hold. The
        // content shows that the stream starts at the preset file's first byte.
        swapped = stream.GetByteSwap() && version == 3 && stream.ReadEntireStreamAsString() == "preset";
        return new qel::Program();
    });
    std::unique_ptr<qel::Program> program(volume->LoadProgram(qel::Path("Strings/Violin.pr"), false, nullptr));
    ASSERT_NE(program, nullptr);
    EXPECT_TRUE(swapped);
    EXPECT_EQ(volume->LoadProgram(qel::Path("Strings/../../Keys1.dat"), false, nullptr), nullptr);
}

// Counts the levels below the node: 0 without children, 2 for a root whose folder holds a program.
std::size_t Depth(const qel::LegacyProgramNode& node)
{
    std::size_t deepest = 0;
    for (const auto& child : node.children)
        deepest = std::max(deepest, Depth(child) + 1);
    return deepest;
}

// Hostile banks: every count and position comes from the file, so each is bounded by what the
// file holds; reading ends at the damage and keeps what came before it.
TEST_F(LegacyBankVolume, HostileBanksReadInBoundedTimeAndMemory)
{
    const auto bankWith = [](const std::function<void(qel::test::BigEndianBytes&)>& edit, BankSpec bank) {
        qel::test::BigEndianBytes bytes { qel::test::WriteBank(bank) };
        edit(bytes);
        return bytes.bytes;
    };
    BankSpec plain = TreeBank(2);
    // The version 2 header: 16 bytes, three 64-bit positions and 128 more, 168 together. The tree
    // starts there with its count.
    const std::size_t treeAt = 16 + 24 + 128;

    // A program under 40 folders, 41 levels in all, built from the inside out.
    TreeItem deep = Program("Bottom");
    for (int level = 0; level < 40; ++level)
        deep = Folder("L" + std::to_string(level), { deep });
    BankSpec deepBank;
    deepBank.programs = { deep };
    deepBank.files = { { "Kick", 1 } };

    BankSpec manyFiles;
    manyFiles.files = { { "Kick", 1 }, { "Snare", 2 } };

    struct Case
    {
        const char* label;
        std::vector<std::uint8_t> bytes;
        // An upper bound, as the test leaves open how much of a damaged tree is kept; the number
        // of files is exact.
        std::size_t treeDepthAtMost;
        std::size_t files;
    };
    // The header holds the tree's position at 16 and the file table's at 32. The file count stands
    // before two entries of 148 bytes at the very end. Cutting 100 bytes leaves 48 of the second
    // entry, so one file remains; cutting to 30 bytes ends inside the positions, so nothing does.
    const Case cases[] = {
        { "tree count lies", bankWith([&](auto& b) { b.PutInt(treeAt, 0x7FFFFFFF); }, plain), 0, 2 },
        { "negative tree count", bankWith([&](auto& b) { b.PutInt(treeAt, -5); }, plain), 0, 2 },
        { "tree past the end", bankWith([](auto& b) { b.Put64(16, 1LL << 40); }, plain), 0, 2 },
        { "negative tree position", bankWith([](auto& b) { b.Put64(16, -7); }, plain), 0, 2 },
        { "file count lies", bankWith([](auto& b) { b.PutInt(b.bytes.size() - 2 * 148 - 4, 0x7FFFFFFF); }, plain), 3, 2 },
        { "file table past the end", bankWith([](auto& b) { b.Put64(32, 1LL << 50); }, plain), 3, 0 },
        { "deep tree", qel::test::WriteBank(deepBank), static_cast<std::size_t>(qel::maxLegacyTreeDepth), 1 },
        { "cut in the file table", bankWith([](auto& b) { b.bytes.resize(b.bytes.size() - 100); }, manyFiles), 0, 1 },
        { "cut in the header", bankWith([](auto& b) { b.bytes.resize(30); }, plain), 0, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        auto stream = std::make_unique<qel::DefaultInputStream>(
            new juce::MemoryInputStream(c.bytes.data(), c.bytes.size(), false), true);
        qel::LegacyBankPart part;
        qel::ReadLegacyBankPart(*stream, part);
        EXPECT_LE(Depth(part.programs), c.treeDepthAtMost);
        EXPECT_EQ(part.files.size(), c.files);
    }
}

} // namespace qel::legacy_volume_tests
