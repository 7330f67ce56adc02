// Legacy files through program loading: a multi file and a preset file on the native volume, and
// a program of a mounted legacy bank, each answered by its own step.

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

#include "engine/element/ElementModelTypes.h"
#include "engine/modulation/ModulationElementTypes.h"
#include "engine/modulation/ModulationSources.h"
#include "engine/oscillators/sample/SampleOscillatorTypes.h"
#include "engine/oscillators/sample/SamplePlayer.h"
#include "engine/oscillators/synth/SynthOscillatorTypes.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Program.h"
#include "engine/synth/SynthElementTypes.h"
#include "import/LegacyProgram.h"
#include "import/ProgramImport.h"
#include "import/Qel1Volume.h"
#include "tests/import/LegacyPresetWriter.h"
#include "tests/import/LegacyTestWriter.h"
#include "vfs/VFSHolder.h"

namespace qel::legacy_loading_tests
{

// Loads legacy files through Path::LoadProgram and checks which display name, program path and
// sample path come out. OneZoneMulti builds the bytes of a small multi, the tests write them to a
// temporary folder or into a bank file, and DisplayName and SampleOf read the loaded program back.
// Native files are loaded by their full path; programs of a bank need the bank file mounted first
// and then go by a path of "$" and the bank's file name. SetUp fills the process-wide registries
// once and sets up the importers for each test, and TearDown empties the importers again.
class LegacyLoading : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The static local runs this block for the first test of the process and skips it for
        // later ones, as the registries and the VFSHolder singleton outlive a fixture.
        static const bool once = [] {
            qel::RegisterBuiltInElementTypes({ &qel::RegisterElementModelTypes, &qel::RegisterSynthElementTypes,
                                               &qel::RegisterSynthOscillatorTypes, &qel::RegisterSampleOscillatorTypes,
                                               &qel::RegisterModulationElementTypes });
            qel::InstallModulationSources();
            qel::VFSHolder::GetInstance().MountNativeRoot();
            qel::VFSHolder::GetInstance().RegisterVolumeCreator(std::make_unique<qel::Qel1VolumeCreator>());
            return true;
        }();
        (void) once;
        // TearDown resets the importers, so this setup is repeated for each test and can't move
        // into the block above.
        qel::ProgramImporters::Set({});
        qel::InstallVolumeProgramLoader();
        // Creates the parents too, so the tests can write straight into the folder and into Lib
        // without further setup.
        ASSERT_TRUE(folder.getChildFile("Lib/Multis").createDirectory());
    }

    void TearDown() override
    {
        qel::ProgramImporters::Set({});
        qel::Qel1Volume::SetConverter({});
        folder.deleteRecursively();
    }

    static qel::Path PathOf(const juce::File& file) { return qel::Path(file.getFullPathName().toStdString()); }

    static std::string DisplayName(qel::Program& program)
    {
        return program.GetStringParameter(program.GetParameterIdByName("DisplayName")).ToStdString();
    }

    static std::string SampleOf(qel::Program& program)
    {
        // at() and the reference casts throw on a missing layer, keygroup or oscillator or on
        // another type, so a wrong tree fails the test instead of reading through a bad pointer.
        auto& keygroup = dynamic_cast<qel::Keygroup&>(*program.GetLayers().at(0)->GetKeygroups().at(0));
        return dynamic_cast<qel::SamplePlayer&>(*keygroup.GetOscillators().at(0)).GetSamplePath().GetString().ToStdString();
    }

    static std::vector<std::uint8_t> OneZoneMulti(const std::string& name)
    {
        // The counts are set by hand next to the vectors they describe; adding a zone or a program
        // here means changing both.
        qel::QEL1MultiInfo multi;
        multi.name = name;
        multi.programCount = 1;
        auto record = std::make_unique<qel::QEL1ProgramInfo>();
        auto zone = std::make_unique<qel::QEL1ZoneInfo>();
        zone->highKey = 127;
        zone->sampleName = "C3.wav";
        record->zones.push_back(std::move(zone));
        record->zoneCount = 1;
        multi.programs.push_back(std::move(record));
        return qel::test::WriteMulti(multi);
    }

    // GoogleTest builds a new fixture for each test, so each gets its own random folder and
    // parallel runs don't share files.
    juce::File folder =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("qel_loading_" + juce::Uuid().toString());
};

TEST_F(LegacyLoading, MultiAndPresetFilesAreAnsweredByTheirSteps)
{
    const auto multi = OneZoneMulti("Inner");
    const juce::File multiFile = folder.getChildFile("Lib/Multis/Grand.mlt");
    multiFile.replaceWithData(multi.data(), multi.size());
    std::unique_ptr<qel::Program> fromMulti(PathOf(multiFile).LoadProgram(false, nullptr));
    ASSERT_NE(fromMulti, nullptr);
    // The record inside is called "Inner", so this holds only if the name is taken from the file,
    // extension included.
    EXPECT_EQ(DisplayName(*fromMulti), "Grand.mlt");
    // Samples of a multi on the native volume are looked up in the parent of its folder.
    EXPECT_EQ(SampleOf(*fromMulti), folder.getChildFile("Lib/C3.wav").getFullPathName().toStdString());

    qel::test::PresetWrite preset;
    qel::test::LayerWrite layer;
    qel::test::ZoneWrite zone;
    zone.zone.highKey = 127;
    zone.groups = { { qel::test::SampleRef(1, "C3.wav") } };
    layer.zones = { zone };
    preset.layers = { layer };
    const auto presetBytes = qel::test::WritePreset(preset);
    const juce::File presetFile = folder.getChildFile("Lib/Grand.xyz");
    presetFile.replaceWithData(presetBytes.data(), presetBytes.size());
    std::unique_ptr<qel::Program> fromPreset(PathOf(presetFile).LoadProgram(false, nullptr));
    ASSERT_NE(fromPreset, nullptr);
    // Through LoadProgram the name keeps the extension, while LegacyPresetTests.cpp expects plain
    // "Grand" from LoadLegacyPreset on a file of the same name.
    EXPECT_EQ(DisplayName(*fromPreset), "Grand.xyz");
    EXPECT_EQ(fromPreset->GetLayers().size(), 1u);
}

TEST_F(LegacyLoading, BankProgramsLoadThroughTheBankVolume)
{
    qel::test::BankSpec bank;
    bank.version = 2;
    // A folder "Zezud" without bytes of its own holds the program "Grand", whose bytes are a whole
    // multi; this nesting gives the path /Zezud/Grand used below.
    bank.programs = { qel::test::TreeItem { "Zezud", true, { qel::test::TreeItem { "Grand", false, {}, OneZoneMulti("Grand") } }, {} } };
    const auto bytes = qel::test::WriteBank(bank);
    // The file name becomes the root of the "$" path and no test unmounts its bank, so a random
    // part keeps repeated runs in one process apart.
    const std::string name = "Loading" + juce::Uuid().toString().substring(0, 8).toStdString() + "1.dat";
    const juce::File file = folder.getChildFile(juce::String(name));
    file.replaceWithData(bytes.data(), bytes.size());
    qel::String error;
    ASSERT_TRUE(PathOf(file).Mount(0, error)) << error.CStr();

    std::unique_ptr<qel::Program> program(qel::Path(("$" + name + "/Zezud/Grand").c_str()).LoadProgram(false, nullptr));
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(DisplayName(*program), "Grand"); // a version-2 bank names it by its record
    EXPECT_EQ(program->GetProgramPath().ToStdString(), "$" + name + "/Zezud/Grand");
    EXPECT_EQ(SampleOf(*program), "$" + name + "/C3.wav");
}

TEST_F(LegacyLoading, PresetsOfAVersionThreeBankLoadFromItsPresetsFolder)
{
    qel::test::BankSpec bank;
    bank.version = 3;
    bank.noTree = true;
    bank.files = { { "C3.wav", 0 } };
    const auto bytes = qel::test::WriteBank(bank);
    // The presets folder is named after the bank without its "1.dat": bank "Threeab12cd341.dat"
    // goes with "Threeab12cd34 Presets/Presets", and a file Grand.pr in there is reached as
    // "$Threeab12cd341.dat/Grand.pr".
    const std::string stem = "Three" + juce::Uuid().toString().substring(0, 8).toStdString();
    const juce::File file = folder.getChildFile(juce::String(stem + "1.dat"));
    file.replaceWithData(bytes.data(), bytes.size());
    qel::String error;
    ASSERT_TRUE(PathOf(file).Mount(0, error)) << error.CStr();

    qel::test::PresetWrite preset;
    qel::test::LayerWrite layer;
    qel::test::ZoneWrite zone;
    zone.zone.highKey = 127;
    zone.groups = { { qel::test::SampleRef(1, "C3.wav") } };
    layer.zones = { zone };
    preset.layers = { layer };
    const auto presetBytes = qel::test::WritePreset(preset);
    // The folder is made after the mount, so the loads below pass only if its files are looked up
    // later than that.
    const juce::File presets = folder.getChildFile(juce::String(stem + " Presets")).getChildFile("Presets");
    ASSERT_TRUE(presets.createDirectory());
    presets.getChildFile("Grand.pr").replaceWithData(presetBytes.data(), presetBytes.size());
    const auto multi = OneZoneMulti("Inner");
    presets.getChildFile("Both.mlt").replaceWithData(multi.data(), multi.size());

    const std::string root = "$" + stem + "1.dat";
    std::unique_ptr<qel::Program> fromPreset(qel::Path((root + "/Grand.pr").c_str()).LoadProgram(false, nullptr));
    ASSERT_NE(fromPreset, nullptr);
    EXPECT_EQ(fromPreset->GetProgramPath().ToStdString(), root + "/Grand.pr");
    std::unique_ptr<qel::Program> fromMulti(qel::Path((root + "/Both.mlt").c_str()).LoadProgram(false, nullptr));
    ASSERT_NE(fromMulti, nullptr);
    EXPECT_EQ(DisplayName(*fromMulti), "Both.mlt");
    // The sample is expected at the bank's root beside the multi, whereas on the native volume it
    // was sought one level above the multi's folder.
    EXPECT_EQ(SampleOf(*fromMulti), root + "/C3.wav");
}

} // namespace qel::legacy_loading_tests
