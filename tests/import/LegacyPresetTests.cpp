// Legacy presets as programs: presets written into a bank folder and loaded from disk, the
// converted tree compared as canonical XML with a golden file, then the rows the conversion
// decides: names, LFO modes, the drive and filter slots, envelopes, preset-only modulation
// codes, layers and the sample paths, which stay inside the bank.

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

#include "effects/delay-reverb/DelayReverbElementTypes.h"
#include "effects/drive/DriveElementTypes.h"
#include "effects/dynamics/DynamicsElementTypes.h"
#include "effects/filters/FilterElementTypes.h"
#include "effects/modulation/ModulationElementTypes.h"
#include "engine/element/ElementDocument.h"
#include "engine/element/ElementModelTypes.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/ParameterConnection.h"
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
#include "import/LegacyPreset.h"
#include "tests/import/LegacyPresetWriter.h"
#include "vfs/VFSHolder.h"

namespace qel::legacy_preset_conversion_tests
{

using qel::test::LayerWrite;
using qel::test::PresetWrite;
using qel::test::SampleRef;
using qel::test::ZoneWrite;

// Turns written presets into programs and checks the resulting element tree by parameter name,
// insert slot and route path. Load writes the bytes below the fixture's bank folder and runs
// LoadLegacyPreset on the file, because sample paths are resolved from where the preset lies. The
// free helpers read single parameters and route sources, or build a preset of one layer. Paths are
// compared with the random bank folder replaced by "<bank>", which keeps the expected text the
// same from run to run.
float FloatOf(qel::Element& element, const char* name)
{
    return element.GetFloatParameter(element.GetParameterIdByName(name));
}

int IntOf(qel::Element& element, const char* name)
{
    return element.GetIntParameter(element.GetParameterIdByName(name));
}

bool BoolOf(qel::Element& element, const char* name)
{
    return element.GetBoolParameter(element.GetParameterIdByName(name));
}

// A dynamic_cast of null gives null, so the result of FindElement can be passed in unchecked: a
// missing route comes out as "none" and shows in the failure message instead of crashing the test.
std::string SourceOf(qel::Element* connection)
{
    auto* route = dynamic_cast<qel::ParameterConnection*>(connection);
    return route != nullptr ? route->GetSourcePath().ToStdString() : "none";
}

// Puts the references into a single sample group, which is empty if none are given. Some defaults
// are picked for later checks: lowVelocity 0 has to come out as 1, the hold time as 0.2, and
// velocityToDecay 0.5 as a route with ratio -0.5.
ZoneWrite Zone(std::int32_t low, std::int32_t high, std::vector<std::vector<std::uint8_t>> references)
{
    ZoneWrite write;
    write.zone.lowKey = low;
    write.zone.highKey = high;
    write.zone.lowVelocity = 0;
    write.zone.highVelocity = 127;
    write.zone.rootKey = 60;
    write.zone.gain = 0.5f;
    write.zone.ampEnvelope.release = 1.0f;
    write.zone.ampEnvelope.hold = 0.2f;
    write.zone.ampEnvelope.velocityToDecay = 0.5f;
    write.zone.lfo1 = { 1, 11.5f, 0.0f, 0.7f, 3, {} };
    write.groups = { std::move(references) };
    return write;
}

class LegacyPresetConversion : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static const bool once = [] {
            // Two of the names differ by one word: RegisterModulationElementTypes covers the
            // engine's modulation, RegisterModulationEffectTypes the effects. The insert effects
            // are registered as well, since presets here carry them and the converted tree has to
            // hold them.
            qel::RegisterBuiltInElementTypes({ &qel::RegisterElementModelTypes, &qel::RegisterSynthElementTypes,
                                               &qel::RegisterSynthOscillatorTypes, &qel::RegisterSampleOscillatorTypes,
                                               &qel::RegisterModulationElementTypes, &qel::RegisterFilterElementTypes,
                                               &qel::RegisterDriveElementTypes, &qel::RegisterDelayReverbElementTypes,
                                               &qel::RegisterDynamicsElementTypes, &qel::RegisterModulationEffectTypes });
            qel::InstallModulationSources();
            qel::VFSHolder::GetInstance().MountNativeRoot();
            return true;
        }();
        (void) once;
        ASSERT_TRUE(presets.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    // Overwrites the file of an earlier call with the same name, so a test can load several
    // variants in a row. The caller owns the program; null means that the preset was refused.
    std::unique_ptr<qel::Program> Load(const PresetWrite& preset, const char* fileName = "Grand.xyz")
    {
        const auto bytes = qel::test::WritePreset(preset);
        const juce::File file = presets.getChildFile(fileName);
        file.replaceWithData(bytes.data(), bytes.size());
        return std::unique_ptr<qel::Program>(qel::LoadLegacyPreset(PathOf(file), false, nullptr));
    }

    [[nodiscard]] static qel::Path PathOf(const juce::File& file)
    {
        return qel::Path(file.getFullPathName().toStdString());
    }

    // rfind with position 0 only tests for a prefix. A path inside the bank, say
    // "/tmp/q/Keys.TXb/Samples/C3.wav", becomes "<bank>/Samples/C3.wav"; other text is returned
    // unchanged, so a path that left the bank appears in full.
    [[nodiscard]] std::string Unrooted(const std::string& text) const
    {
        const std::string root = bank.getFullPathName().toStdString();
        return text.rfind(root, 0) == 0 ? "<bank>" + text.substr(root.size()) : text;
    }

    // Keep these three in this order: members are initialised as declared, and bank is built from
    // folder, presets from bank.
    juce::File folder =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("qel_preset_" + juce::Uuid().toString());
    juce::File bank = folder.getChildFile("Keys.TXb");
    juce::File presets = bank.getChildFile("Presets/Pianos");
};

PresetWrite OneLayer(std::vector<ZoneWrite> zones)
{
    PresetWrite preset;
    LayerWrite layer;
    layer.name = "Soft";
    layer.zones = std::move(zones);
    preset.layers = { layer };
    return preset;
}

qel::Keygroup& KeygroupAt(qel::Program& program, std::size_t layer, std::size_t index)
{
    return dynamic_cast<qel::Keygroup&>(*program.GetLayers().at(layer)->GetKeygroups().at(index));
}

TEST_F(LegacyPresetConversion, ConvertedTreeMatchesItsGoldenDocument)
{
    PresetWrite preset = OneLayer({ Zone(36, 59, { SampleRef(2, "Samples\\C3.wav") }),
                                    Zone(60, 96, { SampleRef(1, "X/a.wav"), SampleRef(1, "X/b.wav") }) });
    // One preset covers several conversions at once: a drive and a filter, two modulation routes,
    // a synced delay insert, a global LFO and a split sample.
    preset.layers[0].zones[0].zone.driveType = 2;
    preset.layers[0].zones[0].zone.filterType = 5;
    preset.layers[0].zones[0].zone.panModSource = 24;
    preset.layers[0].zones[1].zone.pitchModSource = 21;
    qel::EffectInfo delay;
    delay.code = 2400;
    delay.sync = 1;
    delay.floatValues = { 11.5f, 30.0f, 0.5f, 2000.0f, 0.5f };
    preset.inserts = { delay };
    preset.lfo1 = { 2, 3.0f, 0.0f, 0.4f, 2, {} };
    auto program = Load(preset);
    ASSERT_NE(program, nullptr);
    qel::ElementSaveContext context;
    std::string text = Unrooted(qel::ElementDocument::SaveToDocument(*program, context));
    // The bank path can occur anywhere in the document, so each round searches again from the
    // start. The loop ends because the text put in does not contain the path.
    for (auto at = text.find(bank.getFullPathName().toStdString()); at != std::string::npos;
         at = text.find(bank.getFullPathName().toStdString()))
        text.replace(at, bank.getFullPathName().length(), "<bank>");
    const juce::File golden = juce::File(QEL_IMPORT_TEST_DATA).getChildFile("preset_one_layer.xml");
    // With this variable set, the golden file is rewritten first and then compared with the text
    // it was made from, so such a run proves nothing; the changed file has to be read through by
    // hand. Line feeds are fixed to "\n" to keep it equal across platforms. Without a golden file
    // the loaded text is empty and the test fails.
    if (juce::SystemStats::getEnvironmentVariable("QEL_UPDATE_GOLDEN", "").isNotEmpty())
        golden.replaceWithText(juce::String(text), false, false, "\n");
    EXPECT_EQ(text, golden.loadFileAsString().toStdString());
}

TEST_F(LegacyPresetConversion, ProgramAndGlobalLfos)
{
    PresetWrite preset = OneLayer({ Zone(0, 127, { SampleRef(1, "C3.wav") }) });
    // The fourth value is the depth and the fifth the mode. The two LFOs get different depths, so
    // swapping them would show.
    preset.lfo1 = { 1, 11.5f, 0.0f, 0.3f, 1, {} };
    preset.lfo2 = { 1, 11.5f, 0.0f, 0.6f, 2, {} };
    auto program = Load(preset);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->GetStringParameter(program->GetParameterIdByName("DisplayName")).ToStdString(), "Grand");

    struct Mode
    {
        std::int32_t mode;
        int retrigger;
        bool synced;
    };
    // The mode holds two switches: retrigger is on from 2 upwards and host sync for odd values.
    // Mode 3 therefore gives retrigger 1 and sync on, mode 2 retrigger 1 and sync off.
    for (const Mode& m : { Mode { 0, 0, false }, Mode { 1, 0, true }, Mode { 2, 1, false }, Mode { 3, 1, true } })
    {
        SCOPED_TRACE(m.mode);
        PresetWrite modes = preset;
        modes.lfo1.mode = m.mode;
        auto converted = Load(modes);
        ASSERT_NE(converted, nullptr);
        auto* lfo = converted->FindElement("GlobalLFO1");
        ASSERT_NE(lfo, nullptr);
        EXPECT_EQ(IntOf(*lfo, "Retrigger"), m.retrigger);
        EXPECT_EQ(BoolOf(*lfo, "SyncToHost"), m.synced);
        // The rate of 11.5 is taken over as the frequency only when the LFO runs free; a synced
        // one is expected at 1.0.
        EXPECT_FLOAT_EQ(FloatOf(*lfo, "Freq"), m.synced ? 1.0f : 11.5f);
        EXPECT_FLOAT_EQ(FloatOf(*lfo, "Depth"), 0.3f);
        // Checked on every pass, though only the first LFO changes: its mode must not spill over
        // into the second.
        EXPECT_FLOAT_EQ(FloatOf(*converted->FindElement("GlobalLFO2"), "Depth"), 0.6f);
    }
}

TEST_F(LegacyPresetConversion, DriveAndFilterTakeTheirSlots)
{
    struct Case
    {
        std::int32_t drive;
        float amount;
        std::int32_t filter;
        int driveSlot; // -1: no drive
        int driveMode;
        int filterSlot; // -1: no filter
        const char* filterType;
        int filterMode;
    };
    // The drive type decides the order of the two inserts. Types 1 and 2 take slot 0 and push the
    // filter to slot 1; type 5 and the unknown 9 take slot 1 and leave slot 0 to the filter.
    // Without a drive the filter also sits in slot 0. For the filter, nullptr and -1 in the last
    // two columns mean that the type or mode is not compared, as for the comb filter, where just
    // the slot and the name are checked.
    const Case cases[] = {
        { 2, 0.5f, 5, 0, 1, 1, "BiquadFilter", 3 },
        { 5, 0.5f, 0, 1, 1, -1, nullptr, -1 },
        { 1, 0.0f, 6, 0, 0, 1, "BiquadFilter", 2 }, // a drive even at amount 0
        { 0, 0.5f, 7, -1, 0, 0, nullptr, -1 },      // the comb filter
        { 9, 0.5f, 1, 1, 0, 0, "MoogFilter", -1 },  // unknown drive type: mode 0, slot 1
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "drive " << c.drive << " filter " << c.filter);
        ZoneWrite zone = Zone(0, 127, { SampleRef(1, "C3.wav") });
        zone.zone.driveType = c.drive;
        zone.zone.driveAmount = c.amount;
        zone.zone.filterType = c.filter;
        auto program = Load(OneLayer({ zone }));
        ASSERT_NE(program, nullptr);
        qel::Keygroup& keygroup = KeygroupAt(*program, 0, 0);
        if (c.driveSlot >= 0)
        {
            auto* drive = keygroup.GetInsert(static_cast<std::uint32_t>(c.driveSlot));
            ASSERT_NE(drive, nullptr);
            EXPECT_EQ(drive->GetName().ToStdString(), "Drive");
            EXPECT_EQ(IntOf(*drive, "Mode"), c.driveMode);
        }
        if (c.filterSlot < 0)
        {
            EXPECT_EQ(keygroup.FindElement("Filter"), nullptr);
            // With drive type 5 and no filter, slot 0 stays empty and the drive does not move up.
            // This line also assumes that a row without a filter has no drive in slot 0; a new row
            // with drive 2 and filter 0 would fail here.
            EXPECT_EQ(keygroup.GetInsert(0), nullptr);
            continue;
        }
        auto* filter = keygroup.GetInsert(static_cast<std::uint32_t>(c.filterSlot));
        ASSERT_NE(filter, nullptr);
        EXPECT_EQ(filter->GetName().ToStdString(), "Filter");
        if (c.filterType != nullptr)
        {
            EXPECT_EQ(filter->GetTypeName().ToStdString(), c.filterType);
        }
        if (c.filterMode >= 0)
        {
            EXPECT_EQ(IntOf(*filter, "Mode"), c.filterMode);
        }
    }
}

TEST_F(LegacyPresetConversion, EnvelopesRoutingsAndLayers)
{
    ZoneWrite routed = Zone(0, 127, { SampleRef(1, "C3.wav") });
    routed.zone.panModSource = 24;
    routed.zone.panModAmount = 0.4f;
    routed.zone.pitchModSource = 21;
    routed.zone.ampModSource = 23; // no source
    // Set to 7 although the pitch route below is expected on MIDI CC 34: the number in that source
    // name is not simply the one given here.
    routed.zone.modController = 7;
    PresetWrite preset;
    LayerWrite three;
    three.zones = { routed, Zone(1, 2, {}), Zone(3, 4, {}) };
    LayerWrite none;
    none.name = "Nothing";
    LayerWrite two;
    two.exclusiveMode = 3;
    two.zones = { Zone(5, 6, {}), Zone(7, 8, {}) };
    preset.layers = { three, none, two };
    auto program = Load(preset);
    ASSERT_NE(program, nullptr);
    // Three records go in and two layers come out, since the one without zones is dropped. Index 1
    // below is therefore the third record.
    ASSERT_EQ(program->GetLayers().size(), 2u);

    qel::Keygroup& keygroup = KeygroupAt(*program, 0, 0);
    auto* amp = keygroup.FindElement("Amp. Env");
    ASSERT_NE(amp, nullptr);
    EXPECT_FLOAT_EQ(FloatOf(*amp, "HoldTime"), 0.2f);
    auto* decay = dynamic_cast<qel::ParameterConnection*>(amp->FindElement(">DecayTime/SignalConnection 0"));
    std::vector<qel::Element*> decayRoutes;
    // Collects the routes on the decay time; exactly one is expected, so a doubled route would
    // fail as well.
    amp->FindElements(">DecayTime/*", decayRoutes);
    ASSERT_EQ(decayRoutes.size(), 1u);
    EXPECT_EQ(SourceOf(decayRoutes[0]), "@VoiceParam Velocity");
    // The sign is turned round: velocityToDecay 0.5 becomes -0.5, so a harder hit lowers the decay
    // time.
    EXPECT_FLOAT_EQ(FloatOf(*decayRoutes[0], "Ratio"), -0.5f);
    (void) decay;

    EXPECT_EQ(SourceOf(keygroup.FindElement(">Pan/PanMod")), "$Keygroup/LFO1");
    std::vector<qel::Element*> depth;
    // Pan source 24 makes two levels of routing: the LFO moves the pan, and channel aftertouch
    // moves the ratio of that route. The inner route therefore hangs below the outer one and not
    // below the keygroup.
    keygroup.FindElement(">Pan/PanMod")->FindElements(">Ratio/*", depth);
    ASSERT_EQ(depth.size(), 1u);
    EXPECT_EQ(SourceOf(depth[0]), "@ChanAfterTouch");
    auto& player = *keygroup.GetOscillators().at(0);
    EXPECT_EQ(SourceOf(player.FindElement(">Pitch/PitchMod")), "@MIDI CC 34");
    EXPECT_EQ(player.FindElement(">Pitch/PitchEnvMod"), nullptr); // no pitch envelope route
    // Source 23 stands for no source, so no route is made at all, not one with an empty source.
    EXPECT_EQ(keygroup.FindElement(">Gain/AmpMod"), nullptr);
    // The zone was written with low velocity 0, which the conversion raises to 1.
    EXPECT_EQ(keygroup.GetLowVelocity(), 1);

    // Layer record 2 (the second layer made) in exclusive group 3: 0 would mean no group.
    EXPECT_EQ(IntOf(KeygroupAt(*program, 1, 0), "ExclusiveGroup"), 3);
    // The first layer leaves exclusiveMode at its default, so its keygroups belong to no group.
    EXPECT_EQ(IntOf(keygroup, "ExclusiveGroup"), 0);
}

TEST_F(LegacyPresetConversion, SamplePathsStayInsideTheBank)
{
    struct Case
    {
        const char* label;
        std::vector<std::vector<std::uint8_t>> references;
        const char* path; // "" for a player without sample
    };
    // An absolute path that lies in the same temporary folder but beside the bank, so it is
    // refused for its place and not for being absolute; the next one is absolute too and is kept.
    const std::string outside = folder.getChildFile("Other/C3.wav").getFullPathName().toStdString();
    const std::string inside = bank.getChildFile("Deep/D3.wav").getFullPathName().toStdString();
    // Relative paths start at "Presets", the parent of the preset's own folder. Type 2 adds one
    // step up, which gives "<bank>/Samples". The climbing row reaches the bank with its first ".."
    // and the other three have no effect, so "etc/C3.wav" ends up directly below the bank. Several
    // references in one group become a single path: the folder, then each file name with a "*"
    // before it. None of these samples is created on disk, so the paths are checked as text alone.
    const Case cases[] = {
        { "type 2 beside the presets", { SampleRef(2, "Samples/C3.wav") }, "<bank>/Samples/C3.wav" },
        { "type 3 in the presets", { SampleRef(3, "Pianos\\C3.wav") }, "<bank>/Presets/Pianos/C3.wav" },
        { "climbing stops at the bank", { SampleRef(3, "../../../../etc/C3.wav") }, "<bank>/etc/C3.wav" },
        { "split sample", { SampleRef(1, "X/a.wav"), SampleRef(1, "X/b.wav") }, "<bank>/Presets/X/*a.wav*b.wav" },
        { "absolute outside", { SampleRef(3, outside) }, "" },
        { "absolute inside", { SampleRef(3, inside) }, "<bank>/Deep/D3.wav" },
        { "no reference", {}, "" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        auto program = Load(OneLayer({ Zone(0, 127, c.references) }));
        // A refused or absent sample path does not fail the load: the program and its player are
        // still made, and the player's path is empty.
        ASSERT_NE(program, nullptr);
        qel::Keygroup& keygroup = KeygroupAt(*program, 0, 0);
        auto& player = dynamic_cast<qel::SamplePlayer&>(*keygroup.GetOscillators().at(0));
        EXPECT_EQ(Unrooted(player.GetSamplePath().GetString().ToStdString()), c.path);
    }
}

// Three ways to get null instead of a program: a multi in place of a preset, a text file without
// records behind its first letters, and a file that does not exist.
TEST_F(LegacyPresetConversion, OtherFilesGiveNoProgram)
{
    PresetWrite multi = OneLayer({ Zone(0, 127, {}) });
    multi.version = 1;
    EXPECT_EQ(Load(multi), nullptr);
    const juce::File text = presets.getChildFile("Notes.txt");
    text.replaceWithText("mult but not really");
    EXPECT_EQ(qel::LoadLegacyPreset(PathOf(text), false, nullptr), nullptr);
    EXPECT_EQ(qel::LoadLegacyPreset(PathOf(presets.getChildFile("Missing.pr")), false, nullptr), nullptr);
}

} // namespace qel::legacy_preset_conversion_tests
