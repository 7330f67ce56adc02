// The Tridex program wrapper: which files are wrappers (UTF-16 ".txp" files transcoded, never
// stripped of bytes), a program that fails to load gives nothing, and the containers a wrapper
// needs are mounted only from the sound-bank folders, by name.

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/element/ElementLoadListener.h"
#include "engine/element/ElementModelTypes.h"
#include "engine/modulation/ModulationElementTypes.h"
#include "engine/modulation/ModulationSources.h"
#include "engine/oscillators/sample/SampleOscillatorTypes.h"
#include "engine/oscillators/synth/SynthOscillatorTypes.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/sample/SampleReaderHooks.h"
#include "engine/synth/Program.h"
#include "engine/synth/SynthElementTypes.h"
#include "foundation/Preferences.h"
#include "import/TridexImport.h"
#include "vfs/VFSHolder.h"
#include "vfs/VfsTestSupport.h"
#include "vfs/Volume.h"
#include "vfs/VolumeCreator.h"

namespace qel::tridex_import_tests
{

/** Container files of these tests: a file holding "TRIDEXBANK" opens as a volume named after it. */
class BankCreator final : public VolumeCreator
{
public:
    // The whole content must equal the marker text, so the extension plays no part in whether a
    // file opens.
    bool CanOpen(const Path& path) override { return vfstest::ReadFile(path) == "TRIDEXBANK"; }
    std::unique_ptr<Volume> Create(const Path& path, int) override
    {
        if (! CanOpen(path))
            return nullptr;
        // The volume name is the file name with its extension, which is the name the mounting test
        // later passes to FindVolume.
        return std::make_unique<vfstest::MemoryVolume>(path.GetFileName().CStr(), Volume::Kind::Container, path);
    }
};

// Refuses the first element it is asked about by returning false, and keeps the names of the
// document elements reported to it in order, so a test can see how far a load got before it
// stopped.
class StoppingListener final : public ElementLoadListener
{
public:
    bool OnElementLoad(Element&, ElementLoadContext&, int) override { return false; }
    void OnDocumentElement(const tinyxml2::XMLElement& element) override { seen.emplace_back(element.Name()); }
    std::vector<std::string> seen;
};

// The needed nodes go in front of the program node. An empty program text gives a wrapper with no
// program in it, while the default name holds letters outside ASCII so that a wrong decoding shows
// up in the loaded name.
std::string Wrapper(const std::string& needed = {}, const char* program = "<Program Name=\"Flügel à\"/>")
{
    return "<TridexProgram>" + needed + program + "</TridexProgram>";
}

/** The text as UTF-16 code units (the text is Latin-1 or ASCII after decoding UTF-8). */
std::string Utf16(const std::string& utf8, bool bigEndian, bool mark)
{
    // Decoding first turns the two UTF-8 bytes of "à" into the one character U+00E0; widening the
    // raw bytes instead would give two wrong units.
    const juce::String text = juce::String::fromUTF8(utf8.c_str());
    std::string out;
    if (mark)
        out += bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    // One unit per character holds only below U+10000, as no surrogate pairs are made. For "à" low
    // is E0 and high is 00, so little endian appends E0 00 and big endian 00 E0. The braces build
    // a string of exactly two chars, which keeps the zero byte that a C string would end at.
    for (int i = 0; i < text.length(); ++i)
    {
        const auto unit = static_cast<std::uint32_t>(text[i]);
        const char low = static_cast<char>(unit & 0xFF);
        const char high = static_cast<char>(unit >> 8);
        out += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return out;
}

class TridexImportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The registrations, the mounted root and the volume creator go into process-wide objects,
        // so they are made by the first test alone and shared by the later ones.
        static const bool once = [] {
            RegisterBuiltInElementTypes({&RegisterElementModelTypes, &RegisterSynthElementTypes,
                                         &RegisterSynthOscillatorTypes, &RegisterSampleOscillatorTypes,
                                         &RegisterModulationElementTypes});
            InstallSampleReaderHooks();
            InstallModulationSources();
            VFSHolder::GetInstance().MountNativeRoot();
            VFSHolder::GetInstance().RegisterVolumeCreator(std::make_unique<BankCreator>());
            ::setenv("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);
            // Comes after XDG_CONFIG_HOME points at the temporary config folder, so that a
            // location taken from that variable is not the user's own. An instance that already
            // exists is kept.
            if (Preferences::Instance() == nullptr)
                Preferences::Create(Preferences::InstanceSlot(), "TridexImportTests", "Kestrova");
            return true;
        }();
        (void)once;
        ASSERT_TRUE(folder.createDirectory());
        // Begins each test with an empty list, whatever an earlier one stored.
        SetSoundBankFolders({});
    }

    void TearDown() override
    {
        // Clears the list before the folder goes, so the preference does not keep naming deleted
        // directories.
        SetSoundBankFolders({});
        folder.deleteRecursively();
    }

    /** Stores the folders, recursive, as the "SoundBanksFolders" preference. */
    static void SetSoundBankFolders(const std::vector<juce::File>& folders)
    {
        // The list is an XML document of its own that is stored as the text of one string node. It
        // is written on a single line without a header, and the outer toString escapes its angle
        // brackets, so it reads back as text and not as child nodes.
        juce::XmlElement list("SearchPaths");
        for (const juce::File& entry : folders)
        {
            auto* child = list.createNewChildElement("folder");
            child->setAttribute("path", entry.getFullPathName());
            child->setAttribute("recursive", "true");
        }
        juce::XmlElement preferences("Preferences");
        auto* value = preferences.createNewChildElement("string");
        value->setAttribute("key", "SoundBanksFolders");
        value->addTextElement(list.toString(juce::XmlElement::TextFormat().withoutHeader().singleLine()));
        // Writes the file directly and replaces all of it, so other preferences stored there are
        // lost. A failed assertion returns from this function only; the calling test goes on.
        const juce::File file = Preferences::Instance()->GetFile();
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE(file.replaceWithText(preferences.toString()));
    }

    // Writes the bytes under the test folder, replacing a file of the same name, then imports it.
    // The name may contain subfolders. The returned raw pointer is owned by the caller through the
    // unique_ptr, and null means the import gave nothing.
    std::unique_ptr<Program> Import(const char* name, const std::string& bytes, ElementLoadListener* listener = nullptr)
    {
        const juce::File file = folder.getChildFile(name);
        file.getParentDirectory().createDirectory();
        file.replaceWithData(bytes.data(), bytes.size());
        return std::unique_ptr<Program>(ImportTridexProgram(vfstest::PathOf(file), true, listener));
    }

    // One config folder serves the whole process, because Preferences is created once, while the
    // folder below is a member of the fixture and so gets a new name for each test.
    static inline juce::File config = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                          .getChildFile("qel_tridex_config_" + juce::Uuid().toString());
    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("qel_tridex_" + juce::Uuid().toString());
};

TEST_F(TridexImportTest, WrappersInAnyEncodingLoadTheirProgram)
{
    struct Case
    {
        const char* name;
        const char* file;
        std::string bytes;
        bool loads;
    };
    // Utf16ButNotTxp has the same bytes as Utf16LittleNoMark, so only the extension can make the
    // difference. NotXml passes its length, 4 bytes plus the 8 of " nothing", because the string
    // would otherwise end at the first zero byte.
    const Case cases[] = {
        {"Utf8", "Grand.txp", Wrapper(), true},
        {"Utf16LittleNoMark", "Grand.txp", Utf16(Wrapper(), false, false), true},
        {"Utf16BigWithMark", "Grand.txp", Utf16(Wrapper(), true, true), true},
        {"Utf16ButNotTxp", "Grand.xml", Utf16(Wrapper(), false, false), false},
        {"PlainProgramDocument", "Grand.txp", "<Program Name=\"x\"/>", false},
        {"NoProgramNode", "Grand.txp", Wrapper({}, ""), false},
        {"NotXml", "Grand.txp", std::string("\xE0\x00\xE0\x00 nothing", 12), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto program = Import(c.file, c.bytes);
        ASSERT_EQ(program != nullptr, c.loads);
        if (program == nullptr)
            continue;
        // The 0xE0 of "à" survives the transcoding.
        EXPECT_EQ(program->GetName(), String("Flügel à"));
        // The display name keeps the extension here, "Grand.txp", when the import is called
        // directly.
        EXPECT_EQ(program->GetStringParameter(program->GetParameterIdByName("DisplayName")), String(c.file));
    }
}

TEST_F(TridexImportTest, AProgramThatFailsToLoadGivesNothing)
{
    StoppingListener listener;
    EXPECT_EQ(Import("Stopped.txp", Wrapper(), &listener), nullptr);
    // Both nodes were reported, so the import got past the wrapper and into the program before the
    // refusal made the result null.
    EXPECT_EQ(listener.seen, (std::vector<std::string>{"TridexProgram", "Program"}));
}

TEST_F(TridexImportTest, NeededContainersAreMountedFromTheSoundBankFoldersOnly)
{
    // Nothing here unmounts a volume, so a random part in the names keeps them from matching a
    // volume that is already mounted.
    const std::string unique = juce::Uuid().toString().substring(0, 8).toStdString();
    const std::string inFolders = "Keys-" + unique + ".tbank";
    const std::string outside = "Loose-" + unique + ".tbank";
    const juce::File first = folder.getChildFile("first");
    const juce::File second = folder.getChildFile("second");
    // The same bank name lies in both listed folders, once a level deeper, to show which copy is
    // chosen. The third bank is under the test folder but in neither listed one.
    for (const juce::File& bank : {first.getChildFile("deep/" + inFolders), second.getChildFile(inFolders),
                                   folder.getChildFile("elsewhere/" + outside)})
    {
        bank.getParentDirectory().createDirectory();
        ASSERT_TRUE(bank.replaceWithText("TRIDEXBANK"));
    }
    SetSoundBankFolders({first, second});

    // The first names a place that does not exist, the second an existing file outside the
    // folders: only names count, looked for in the folders.
    const std::string needed = "<NeededFS Source=\"/nowhere/" + inFolders + "\"/><NeededFS Source=\"" +
                               folder.getChildFile("elsewhere/" + outside).getFullPathName().toStdString() + "\"/>";
    // The import succeeds although one of the two needed containers cannot be found in the
    // folders.
    ASSERT_NE(Import("Needs.txp", Wrapper(needed)), nullptr);

    const Volume* const mounted = VFSHolder::GetInstance().FindVolume(String(inFolders));
    ASSERT_NE(mounted, nullptr);
    // The copy in first/deep wins over the one directly in second: the order of the folders counts
    // before the depth, and subfolders are searched.
    EXPECT_EQ(mounted->GetLocation(), vfstest::PathOf(first.getChildFile("deep/" + inFolders)));
    EXPECT_EQ(VFSHolder::GetInstance().FindVolume(String(outside)), nullptr);
}

} // namespace qel::tridex_import_tests
