// Legacy multis as programs: the converted tree of written records compared as canonical XML
// with golden files, the values the conversion repairs (keys, velocities, release, exclusive
// groups, sample names), the modulation map over every source code, and the effect conversion
// over every legacy effect code with its note lengths and clamps.

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "effects/delay-reverb/DelayReverbElementTypes.h"
#include "effects/drive/DriveElementTypes.h"
#include "effects/dynamics/DynamicsElementTypes.h"
#include "effects/filters/FilterElementTypes.h"
#include "effects/modulation/ModulationElementTypes.h"
#include "engine/element/ElementDocument.h"
#include "engine/element/ElementExtras.h"
#include "engine/element/ElementModelTypes.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/Error.h"
#include "engine/element/ParameterConnection.h"
#include "engine/element/ProcessingElement.h"
#include "engine/modulation/ModulationElementTypes.h"
#include "engine/modulation/ModulationSources.h"
#include "engine/oscillators/sample/SampleOscillatorTypes.h"
#include "engine/oscillators/sample/SamplePlayer.h"
#include "engine/oscillators/synth/SynthOscillatorTypes.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ParameterRegistry.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Program.h"
#include "engine/synth/SynthElementTypes.h"
#include "foundation/DefaultInputStream.h"
#include "import/LegacyEffects.h"
#include "import/LegacyModulation.h"
#include "import/LegacyPresetRecords.h"
#include "import/LegacyProgram.h"
#include "tests/import/LegacyTestWriter.h"

namespace qel::legacy_program_tests
{

// Fills the element factory and installs the modulation sources on the first call only; the static
// initializer makes later calls do nothing. Tests that create elements through the factory need it
// first, and those outside the fixture call it themselves.
void RegisterTypes()
{
    static const bool once = [] {
        qel::RegisterBuiltInElementTypes({ &qel::RegisterElementModelTypes, &qel::RegisterSynthElementTypes,
                                           &qel::RegisterSynthOscillatorTypes, &qel::RegisterSampleOscillatorTypes,
                                           &qel::RegisterModulationElementTypes, &qel::RegisterFilterElementTypes,
                                           &qel::RegisterDriveElementTypes, &qel::RegisterDelayReverbElementTypes,
                                           &qel::RegisterDynamicsElementTypes, &qel::RegisterModulationEffectTypes });
        qel::InstallModulationSources();
        return true;
    }();
    (void) once;
}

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

// A plain zone that tests spoil field by field. The release, LFO and velocity expectations further
// down depend on these numbers: lfo1 has rate 11.9 and a last value of 3 and ends up synced, while
// lfo2 has rate 3.5 and a last value of 2 and stays free-running.
qel::QEL1ZoneInfo Zone(int low, int high, const std::string& sample)
{
    qel::QEL1ZoneInfo zone;
    zone.lowKey = low;
    zone.highKey = high;
    zone.lowVelocity = 1;
    zone.highVelocity = 127;
    zone.rootKey = 60;
    zone.fineTune = 3;
    zone.pitchBendRange = 2;
    zone.pitchEnvelopeAmount = 0.25f;
    zone.gain = 0.5f;
    zone.pan = -0.5f;
    zone.ampEnvelope = { 0.01f, 0, 0.5f, 0, 0, 0.7f, 0.0f, 0.2f, 0.6f, 0 };
    zone.pitchEnvelope = { 0.1f, 0, 0.2f, 0, 0, 0.3f, 0.0f, 0, 0.9f, 0 };
    zone.filterEnvelope = { 0.2f, 0, 0.3f, 0, 0, 0.4f, 0.0f, 0, 0.8f, 0 };
    zone.lfo1 = { 3, 11.9f, 0.1f, 0.5f, 3 };
    zone.lfo2 = { 5, 3.5f, -1.0f, 0.25f, 2 };
    zone.sampleName = sample;
    return zone;
}

// The shared input of most conversion tests. Its first program has three zones that each break a
// different rule, and its second has no zones at all. The golden documents are made from it, so
// any change to a value here changes them too.
qel::QEL1MultiInfo SampleMulti()
{
    qel::QEL1MultiInfo multi;
    multi.name = "Grand Multi";
    multi.gain = 0.8f;
    multi.transposeOctaves = -1;
    multi.transposeSemitones = 2;
    multi.fineTune = 5;
    multi.filterCutoff = 0.6f;
    multi.filterResonance = 0.3f;
    multi.velocityMode = 3;
    multi.polyphony = 24;
    multi.playMode = 1;
    multi.lfo1 = { 1, 2.0f, 0.0f, 0.5f, 0 };
    multi.lfo2 = { 6, 11.9f, 0.0f, 0.5f, 1 };
    multi.hasEffectBlock = true;
    // The third value, 1, asks for host sync, so the 11.5 is an index into the note lengths and
    // not a time.
    multi.effects[0] = { 100, 0, 1, 0, { 11.5f, 0.5f, 3000.0f, 0.4f, 0.0f } };
    multi.effects[1] = { 700, 0, 0, 0, {} }; // no row: no effect
    // The counts are fields apart from the vectors. Whoever adds a program or a zone has to raise
    // programCount or zoneCount as well.
    multi.programCount = 2;

    auto soft = std::make_unique<qel::QEL1ProgramInfo>();
    soft->name = "Soft";
    soft->exclusiveMode = 3;
    soft->portamentoTime = 0.2f;
    soft->fineTune = 7;
    soft->releaseTrigger = 1;
    // The program's own zone record carries modulation settings too. Source 18 is a global LFO
    // with wheel depth, 4 is the keygroup's LFO1, and 10 is the MIDI controller named by
    // modController, here 74.
    soft->programZone.pitchModSource = 18;
    soft->programZone.pitchModAmount = 0.5f;
    soft->programZone.ampModSource = 10;
    soft->programZone.ampModAmount = 0.3f;
    soft->programZone.modController = 74;
    soft->programZone.filterModSource = 4;
    soft->programZone.filterModAmount = 0.2f;
    soft->programZone.panModSource = 25; // no such source
    soft->programZone.panModAmount = 1.0f;
    // Keys and velocities past the MIDI range: 130..140 must become 127..127, and 0..200 must
    // become 1..127.
    qel::QEL1ZoneInfo low = Zone(130, 140, "a/b?.wav");
    low.lowVelocity = 0;
    low.highVelocity = 200;
    low.filterType = 3;
    low.filterCutoff = 1000.0f;
    low.filterResonance = 0.7f;
    low.filterEnvelopeAmount = 0.25f;
    low.filterKeyFollow = 0.5f;
    // The key limits are the wrong way round, and the envelope amount is at -1, which has to give
    // a ratio of 0.
    qel::QEL1ZoneInfo high = Zone(72, 60, "C5.wav");
    high.filterType = 4;
    high.filterEnvelopeAmount = -1.0f;
    high.fixedPitch = 1;
    // Filter type 9 gives no filter while the drive is on, which tests that the drive keeps its
    // own insert slot.
    qel::QEL1ZoneInfo driven = Zone(0, 10, "Kick.wav");
    driven.driveAmount = 0.6f;
    driven.filterType = 9; // none
    // Each zone is copied here, so later changes to low, high or driven would not reach the multi.
    soft->zones.push_back(std::make_unique<qel::QEL1ZoneInfo>(low));
    soft->zones.push_back(std::make_unique<qel::QEL1ZoneInfo>(high));
    soft->zones.push_back(std::make_unique<qel::QEL1ZoneInfo>(driven));
    soft->zoneCount = 3;

    auto empty = std::make_unique<qel::QEL1ProgramInfo>();
    empty->name = "Nothing";

    multi.programs.push_back(std::move(soft));
    multi.programs.push_back(std::move(empty));
    return multi;
}

// Converts bytes held in memory and takes ownership of the program. The version is passed
// separately from the one inside the bytes, so a test can make the two disagree. Refused input
// gives a null pointer, which callers check before use.
std::unique_ptr<qel::Program> Convert(const std::vector<std::uint8_t>& bytes, std::int32_t version,
                                      const char* samples = "$Keys1.dat")
{
    // The last false tells the memory stream not to copy the data. It reads straight from bytes,
    // which must stay alive and unchanged until the conversion returns.
    qel::DefaultInputStream stream(new juce::MemoryInputStream(bytes.data(), bytes.size(), false), true);
    return std::unique_ptr<qel::Program>(
        qel::ConvertLegacyMulti(qel::Path("Folder/Grand.mlt"), stream, true, version, qel::Path(samples), nullptr));
}

// Saves the program as the text that the golden files hold, with a fresh save context for each
// call so that no state passes from one document to the next.
std::string Canonical(qel::Program& program)
{
    qel::ElementSaveContext context;
    return qel::ElementDocument::SaveToDocument(program, context);
}

// Compares the text with the stored file. A missing golden file loads as an empty string and so
// fails the comparison.
void CompareWithGolden(const std::string& name, const std::string& text)
{
    const juce::File golden = juce::File(QEL_IMPORT_TEST_DATA).getChildFile(juce::String(name + ".xml"));
    // With QEL_UPDATE_GOLDEN set to any non-empty value, the file is overwritten before it is
    // compared. Such a run accepts the current output as correct, so the changed files have to be
    // read before they are kept. The fixed "\n" keeps line endings equal on every platform.
    if (juce::SystemStats::getEnvironmentVariable("QEL_UPDATE_GOLDEN", "").isNotEmpty())
        golden.replaceWithText(juce::String(text), false, false, "\n");
    EXPECT_EQ(text, golden.loadFileAsString().toStdString()) << "golden file " << name << ".xml";
}

// The layer index counts the layers that were created, not the records: a record without zones
// gives none. The cast to a reference throws std::bad_cast if the element is of another type, so a
// wrong type fails the test at this point.
qel::Keygroup& KeygroupAt(qel::Program& program, std::size_t layer, std::size_t index)
{
    return dynamic_cast<qel::Keygroup&>(*program.GetLayers().at(layer)->GetKeygroups().at(index));
}

class LegacyProgramConversion : public ::testing::Test
{
protected:
    void SetUp() override { RegisterTypes(); }
};

// Converts the same bytes three times and varies only the version and the sample folder, so a
// difference between two golden files comes from one of those.
TEST_F(LegacyProgramConversion, ConvertedTreesMatchTheirGoldenDocuments)
{
    struct Case
    {
        // Serves as the trace label and, with ".xml" added, as the golden file's name.
        const char* name;
        std::int32_t version;
        const char* samples;
    };
    const Case cases[] = { { "multi_version3", 3, "$Keys1.dat" },
                           { "multi_version1", 1, "$Keys1.dat" },
                           { "multi_tavrin_samples", 3, "$TavrinPro.qfs/Samples" } };
    const auto bytes = qel::test::WriteMulti(SampleMulti());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto program = Convert(bytes, c.version, c.samples);
        ASSERT_NE(program, nullptr);
        CompareWithGolden(c.name, Canonical(*program));
    }
}

TEST_F(LegacyProgramConversion, NamingAndEffectsFollowTheVersion)
{
    const auto bytes = qel::test::WriteMulti(SampleMulti());
    auto three = Convert(bytes, 3);
    auto one = Convert(bytes, 1);
    ASSERT_NE(three, nullptr);
    ASSERT_NE(one, nullptr);
    // Version 3 is named after the file in the path, version 1 after the name stored in the
    // record.
    EXPECT_EQ(three->GetStringParameter(three->GetParameterIdByName("DisplayName")).ToStdString(), "Grand.mlt");
    EXPECT_EQ(one->GetStringParameter(one->GetParameterIdByName("DisplayName")).ToStdString(), "Grand Multi");
    // The program filter, then the synced delay of effect slot 1; slot 2 has no row.
    ASSERT_EQ(three->GetNumInserts(), 2u);
    EXPECT_EQ(three->GetInsert(0)->GetTypeName().ToStdString(), "QelFilter");
    qel::ProcessingElement& delay = *three->GetInsert(1);
    EXPECT_EQ(delay.GetTypeName().ToStdString(), "SimpleDelay");
    EXPECT_TRUE(BoolOf(delay, "SyncToHost"));
    // The record holds 11.5, which as a note length index drops to 11 and means one beat.
    EXPECT_FLOAT_EQ(FloatOf(delay, "DelayTime"), 1.0f);
    // The same bytes give version 1 one insert fewer than version 3.
    ASSERT_EQ(one->GetNumInserts(), 1u);
    // The record without zones gives no layer.
    EXPECT_EQ(three->GetLayers().size(), 1u);
}

// Checks the three zones of SampleMulti() one repair at a time. Keygroups keep the order of the
// zone records, so indices 0, 1 and 2 are low, high and driven.
TEST_F(LegacyProgramConversion, ZoneValuesAreRepairedAndKept)
{
    auto program = Convert(qel::test::WriteMulti(SampleMulti()), 3);
    ASSERT_NE(program, nullptr);
    qel::Keygroup& low = KeygroupAt(*program, 0, 0);
    qel::Keygroup& reversed = KeygroupAt(*program, 0, 1);
    qel::Keygroup& driven = KeygroupAt(*program, 0, 2);

    // Keys 130..140 stay inside the layer's per-key tables; 72..60 is turned round.
    EXPECT_EQ(low.GetLowKey(), 127);
    EXPECT_EQ(low.GetHighKey(), 127);
    EXPECT_EQ(reversed.GetLowKey(), 60);
    EXPECT_EQ(reversed.GetHighKey(), 72);
    EXPECT_EQ(low.GetLowVelocity(), 1);
    EXPECT_EQ(low.GetHighVelocity(), 127);
    // Group 0 means no group: the first program's keygroups go to group 1.
    EXPECT_EQ(IntOf(low, "ExclusiveGroup"), 1);
    // Comes from releaseTrigger, which is set on the program record and not on the zone.
    EXPECT_EQ(IntOf(low, "TriggerMode"), 1);

    auto* amp = low.FindElement("Amp. Env");
    auto* pitch = low.FindElement("Pitch Env");
    auto* filterEnv = low.FindElement("Filter Env");
    ASSERT_TRUE(amp && pitch && filterEnv);
    // No envelope in Zone() contains 0.005, so this release is supplied by the conversion. Only
    // the amplitude envelope gets it; the pitch and filter envelopes keep 0.
    EXPECT_FLOAT_EQ(FloatOf(*amp, "ReleaseTime"), 0.005f);
    EXPECT_FLOAT_EQ(FloatOf(*pitch, "ReleaseTime"), 0.0f);
    EXPECT_FLOAT_EQ(FloatOf(*filterEnv, "ReleaseTime"), 0.0f);
    // Mode 3 is set on the multi and overrides the velocity amounts in the zone's envelopes.
    EXPECT_FLOAT_EQ(FloatOf(*amp, "VelocityAmount"), 0.0f); // velocity mode 3
    EXPECT_FLOAT_EQ(FloatOf(*filterEnv, "VelocityAmount"), 0.0f);

    auto* lfo1 = low.FindElement("LFO1");
    auto* lfo2 = low.FindElement("LFO2");
    ASSERT_TRUE(lfo1 && lfo2);
    // Rate 11.9 is a note length index for a synced LFO and gives one beat. The unsynced lfo2
    // below keeps its 3.5 as it stands.
    EXPECT_FLOAT_EQ(FloatOf(*lfo1, "Freq"), 1.0f);
    EXPECT_TRUE(BoolOf(*lfo1, "SyncToHost"));
    EXPECT_EQ(IntOf(*lfo1, "WaveFormType"), 1);
    EXPECT_FLOAT_EQ(FloatOf(*lfo2, "Freq"), 3.5f);
    EXPECT_FALSE(BoolOf(*lfo2, "SyncToHost"));
    // The record's delay is -1, and a negative delay becomes 0.
    EXPECT_FLOAT_EQ(FloatOf(*lfo2, "DelayTime"), 0.0f);

    // Filter types and the envelope amounts 0.25 and -1 (1.0 gives 1.0).
    auto* filter = low.GetInsert(0);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->GetTypeName().ToStdString(), "BiquadFilter");
    // Filter type 3 gives mode 1 here, and type 4 gives mode 0 on the reversed zone below.
    EXPECT_EQ(IntOf(*filter, "Mode"), 1);
    // A connection is found by a path made of ">", the parameter it drives, "/" and its own name,
    // so this one drives Freq and is called FilterFreqEnv.
    auto* envelope = dynamic_cast<qel::ParameterConnection*>(filter->FindElement(">Freq/FilterFreqEnv"));
    ASSERT_NE(envelope, nullptr);
    // The amount is raised to the power 0.15051496: 0.25 gives about 0.8117. The tolerance of
    // 0.001 covers the rounded figure.
    EXPECT_NEAR(FloatOf(*envelope, "Ratio"), 0.812f, 0.001f);
    auto* closed = dynamic_cast<qel::ParameterConnection*>(reversed.GetInsert(0)->FindElement(">Freq/FilterFreqEnv"));
    ASSERT_NE(closed, nullptr);
    EXPECT_EQ(IntOf(*reversed.GetInsert(0), "Mode"), 0);
    // The power is no use for a negative amount, so -1 has to end at exactly 0 and not as NaN.
    EXPECT_FLOAT_EQ(FloatOf(*closed, "Ratio"), 0.0f);
    EXPECT_FLOAT_EQ(std::pow(1.0f, 0.15051496f), 1.0f);

    // A drive without a filter leaves insert slot 0 empty.
    EXPECT_EQ(driven.GetInsert(0), nullptr);
    // The slots are fixed by purpose: the drive stays in slot 1 even when slot 0 has nothing in
    // it, and GetInsert() gives null for the empty one.
    ASSERT_NE(driven.GetInsert(1), nullptr);
    EXPECT_EQ(driven.GetInsert(1)->GetName().ToStdString(), "Drive");

    // The unknown pan source (25) adds no route from nowhere.
    EXPECT_EQ(low.FindElement(">Pan/PanMod"), nullptr);
    // The amplitude route of the same program record does exist, so the missing pan route is due
    // to its source code and not to routes being left out altogether.
    EXPECT_NE(low.FindElement(">Gain/AmpMod"), nullptr);
}

// The sample folder decides how a name is treated. In the first kind of folder, separators and "?"
// are spelled out as words, which leaves a single file name. In the second, subfolders are kept,
// but ".." parts and a leading slash are dropped and a backslash becomes a slash.
TEST_F(LegacyProgramConversion, SampleNamesStayInsideTheirFolder)
{
    struct Case
    {
        const char* samples;
        const char* name;
        const char* path;
    };
    // "../C3.wav" shows the difference: spelled out, it becomes the harmless name "..slashC3.wav".
    // In the other folder "../../etc/C3.wav" loses both ".." parts and ends as "etc/C3.wav" below
    // Samples.
    const Case cases[] = {
        { "$Keys1.dat", "a/b?.wav", "$Keys1.dat/aslashbquestion.wav" },
        { "$Keys1.dat", "../C3.wav", "$Keys1.dat/..slashC3.wav" },
        { "$TavrinPro.qfs/Samples", "a/b?.wav", "$TavrinPro.qfs/Samples/a/b?.wav" },
        { "$TavrinPro.qfs/Samples", "../../etc/C3.wav", "$TavrinPro.qfs/Samples/etc/C3.wav" },
        { "$TavrinPro.qfs/Samples", "/abs\\C3.wav", "$TavrinPro.qfs/Samples/abs/C3.wav" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A multi of its own with one program and one single-key zone, so that the sample name is
        // the only thing that varies between cases.
        qel::QEL1MultiInfo multi;
        multi.programCount = 1;
        auto record = std::make_unique<qel::QEL1ProgramInfo>();
        record->zones.push_back(std::make_unique<qel::QEL1ZoneInfo>(Zone(60, 60, c.name)));
        record->zoneCount = 1;
        multi.programs.push_back(std::move(record));
        auto program = Convert(qel::test::WriteMulti(multi), 3, c.samples);
        ASSERT_NE(program, nullptr);
        auto& player = dynamic_cast<qel::SamplePlayer&>(*KeygroupAt(*program, 0, 0).GetOscillators().at(0));
        EXPECT_EQ(player.GetSamplePath().GetString().ToStdString(), c.path);
    }
}

// Input that can't be converted must give null and not a half-filled program. The first case has a
// wrong version word in otherwise complete data; the second has a good version but stops halfway.
TEST_F(LegacyProgramConversion, RefusedRecordsGiveNoProgram)
{
    auto bytes = qel::test::WriteMulti(SampleMulti(), 5); // a preset's version
    EXPECT_EQ(Convert(bytes, 3), nullptr);
    // Written afresh with the default version, so that the cut below is the only reason left for a
    // refusal.
    bytes = qel::test::WriteMulti(SampleMulti());
    bytes.resize(bytes.size() / 2);
    EXPECT_EQ(Convert(bytes, 3), nullptr);
}

// Every code of the map: its source, and the wheel-depth route for the four LFO-by-wheel codes.
TEST_F(LegacyProgramConversion, ModulationCodesGiveTheirSources)
{
    // The position in the array is the source code, so the order matters. Codes 0 and 1 share the
    // pitch envelope, and 21 is the first code without a source. The loop's limit of 22 has to
    // match the number of entries.
    const char* sources[] = { "$Keygroup/Pitch Env", "$Keygroup/Pitch Env", "$Keygroup/Amp. Env",
                              "$Keygroup/Filter Env", "$Keygroup/LFO1", "$Keygroup/LFO2",
                              "@VoiceParam KeyFollow", "@PitchBend", "@ChanAfterTouch",
                              "@VoiceParam Velocity", "@MIDI CC 74", "$Keygroup/LFO1",
                              "$Keygroup/LFO2", "@MIDI CC 1", "@Alternate", "@Random",
                              "$Program/GlobalLFO1", "$Program/GlobalLFO2", "$Program/GlobalLFO1",
                              "$Program/GlobalLFO2", "@OrganPan", nullptr };
    for (std::uint32_t code = 0; code < 22; ++code)
    {
        SCOPED_TRACE(code);
        // A new player for each code, so that connections from earlier rounds can't satisfy the
        // lookups.
        qel::SamplePlayer player;
        const auto pitch = player.GetParameterIdByName("Pitch");
        qel::ConnectLegacyModulation(player, code, "PitchMod", pitch, 74, -0.5f);
        // A second route to the same parameter must exist beside the first. For code 21 it also
        // shows that an unknown source doesn't block the routes connected after it.
        qel::ConnectLegacyModulation(player, 7, "Second", pitch, 74, 0.25f);
        auto* connection = dynamic_cast<qel::ParameterConnection*>(player.FindElement(">Pitch/PitchMod"));
        ASSERT_NE(player.FindElement(">Pitch/Second"), nullptr);
        if (sources[code] == nullptr)
        {
            EXPECT_EQ(connection, nullptr);
            continue;
        }
        ASSERT_NE(connection, nullptr);
        EXPECT_EQ(connection->GetSourcePath().ToStdString(), sources[code]);
        // The amount reaches the connection unchanged, including its sign.
        EXPECT_FLOAT_EQ(FloatOf(*connection, "Ratio"), -0.5f);
        std::vector<qel::Element*> depth;
        // A connection is an element with parameters of its own, so another connection can drive
        // its Ratio. The wildcard collects whatever does: one wheel route for codes 11, 12, 18 and
        // 19, and nothing for the others.
        connection->FindElements(">Ratio/*", depth);
        const bool wheel = code == 11 || code == 12 || code == 18 || code == 19;
        ASSERT_EQ(depth.size(), wheel ? 1u : 0u);
        if (wheel)
        {
            EXPECT_EQ(dynamic_cast<qel::ParameterConnection&>(*depth[0]).GetSourcePath().ToStdString(), "@MIDI CC 1");
        }
    }
}

// The index loses its fraction and is not rounded: 8.9 gives the 8 beats of index 8, and 11.9 the
// single beat of index 11. Zero, negative and NaN indices all give 128 beats, and 30, past the
// end, gives the same 1/12 beat as 26.
TEST(LegacyEffectConversion, NoteLengthRows)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::pair<float, float> rows[] = { { 0.0f, 128.0f }, { -1.0f, 128.0f }, { nan, 128.0f },
                                             { 1.0f, 64.0f },  { 8.9f, 8.0f },    { 11.5f, 1.0f },
                                             { 11.9f, 1.0f },  { 15.0f, 6.0f },   { 21.0f, 8.0f / 3.0f },
                                             { 26.0f, 1.0f / 12.0f }, { 30.0f, 1.0f / 12.0f } };
    for (const auto& [index, beats] : rows)
        EXPECT_FLOAT_EQ(qel::LegacyNoteLength(index), beats) << index;
}

// Three outcomes are allowed for a code: no row and no effect, a row whose type isn't registered
// and no effect, or an effect of exactly the row's type.
TEST(LegacyEffectConversion, EveryCodeGivesItsTypeOrNothing)
{
    RegisterTypes();
    const std::int32_t codes[] = { 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100,
                                   1200, 1300, 1400, 1500, 1600, 1700, 1800, 1900, 2000, 2100, 2200,
                                   2300, 2400, 2500, 2600, 2700, 2800, 2900, 3000, 3100, 3200 };
    for (const std::int32_t code : codes)
    {
        SCOPED_TRACE(code);
        qel::EffectInfo record;
        record.code = code;
        const auto row = qel::FindLegacyEffectRow(code);
        // Pins the three codes that have no row, so that a row added or lost by accident is
        // noticed.
        EXPECT_EQ(row.has_value(), code != 700 && code != 1600 && code != 2200);
        auto effect = qel::CreateLegacyEffect(record);
        if (! row)
        {
            EXPECT_EQ(effect, nullptr);
            continue;
        }
        // A type that is not registered is skipped, never dereferenced.
        if (! qel::ElementFactory::Instance().CanCreate(row->typeName))
        {
            EXPECT_EQ(effect, nullptr);
            continue;
        }
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(effect->GetTypeName().ToStdString(), row->typeName);
    }
    // A record left at its defaults has no effect code to convert and must give null as well.
    qel::EffectInfo none;
    EXPECT_EQ(qel::CreateLegacyEffect(none), nullptr);
}

// Runs a stereo delay through combinations of sync word, bypass word and delay value. The same
// float is read as a note length index when synced and as a time when not, and either result has
// to fit the parameter's range.
TEST(LegacyEffectConversion, SyncedSlotsAndClamps)
{
    RegisterTypes();
    if (! qel::ElementFactory::Instance().CanCreate("StereoDelay"))
        GTEST_SKIP() << "no StereoDelay type";
    struct Case
    {
        const char* label;
        std::int32_t sync;
        std::int32_t bypass;
        float left;
        bool synced;
        // The delay expected afterwards. A negative value stands for the parameter's maximum,
        // which is only known once the registry has been asked.
        float leftRead;
    };
    // Index -1 means 128 beats and the plain time 1000 is also too long, so both end at the
    // maximum. The last case shows that both words count only when above 0: -1 means neither
    // synced nor bypassed.
    const Case cases[] = {
        { "synced 1 beat", 1, 0, 11.5f, true, 1.0f },
        { "synced 1/12 beat", 1, 0, 30.0f, true, 1.0f / 12.0f },
        { "synced 128 beats, clamped to the range", 1, 1, -1.0f, true, -1.0f },
        { "unsynced, clamped", 0, 1, 1000.0f, false, -1.0f },
        { "negative sync word: a time, not beats", -1, -1, 0.3f, false, 0.3f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        qel::EffectInfo record;
        record.code = 2400;
        record.sync = c.sync;
        record.bypass = c.bypass;
        // The first two values are the left and right delay. The right one stays at 11.5
        // throughout, which is one beat when synced and a time when not.
        record.floatValues = { c.left, 11.5f, 0.5f, 2000.0f, 2.0f };
        auto effect = qel::CreateLegacyEffect(record);
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(BoolOf(*effect, "SyncToHost"), c.synced);
        EXPECT_EQ(BoolOf(*effect, "Bypass"), c.bypass > 0);
        const auto* left = qel::ParameterRegistry::GetInstance().FindFloat(effect->GetParameterIdByName("LeftDelayTime"));
        ASSERT_NE(left, nullptr);
        const float expected = c.leftRead >= 0.0f ? c.leftRead : left->GetMax();
        EXPECT_FLOAT_EQ(FloatOf(*effect, "LeftDelayTime"), expected);
        // The left parameter's maximum is used for the right side too, so this line relies on both
        // having the same upper limit.
        EXPECT_FLOAT_EQ(FloatOf(*effect, "RightDelayTime"), c.synced ? 1.0f : std::min(11.5f, left->GetMax()));
        // The record holds values far above 1, so this checks that the mix is clamped as well.
        EXPECT_LE(FloatOf(*effect, "Mix"), 1.0f);
    }
}

} // namespace qel::legacy_program_tests

namespace qel::legacy_program_tests
{

// Values that are not finite never reach a parameter: each keeps its default, with a load message.
TEST_F(LegacyProgramConversion, ValuesThatAreNotFiniteAreRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    qel::QEL1MultiInfo multi = SampleMulti();
    multi.gain = inf;
    // SampleMulti() uses velocity mode 3, which sets the velocity amounts to 0. Another mode is
    // needed for the NaN amount below to matter.
    multi.velocityMode = 0;
    // A reference into the multi, so the changes are made in place. They have to come before
    // WriteMulti() turns the records into bytes.
    qel::QEL1ZoneInfo& zone = *multi.programs[0]->zones[0];
    zone.gain = nan;
    zone.ampEnvelope.sustain = -inf;
    zone.ampEnvelope.velocityAmount = nan;
    zone.filterEnvelope.sustain = inf;
    auto program = Convert(qel::test::WriteMulti(multi), 3);
    ASSERT_NE(program, nullptr);
    qel::Keygroup& keygroup = KeygroupAt(*program, 0, 0);
    auto* amp = keygroup.FindElement("Amp. Env");
    auto* filterEnv = keygroup.FindElement("Filter Env");
    ASSERT_TRUE(amp && filterEnv);
    // Reads back the five parameters whose record values were spoiled: two gains, two sustain
    // levels and a velocity amount.
    for (const float value : {FloatOf(*program, "Gain"), FloatOf(keygroup, "Gain"), FloatOf(*amp, "SustainLevel"),
                              FloatOf(*amp, "VelocityAmount"), FloatOf(*filterEnv, "SustainLevel")})
        EXPECT_TRUE(std::isfinite(value)) << value;
    // Counts the stored messages by their wording, so changing "is refused" in the message breaks
    // this test. Five bad values need at least five messages; more are accepted.
    std::size_t refused = 0;
    for (const auto& error : program->FindExtras()->storedErrors)
        refused += error->GetMessage().ToStdString().find("is refused") != std::string::npos ? 1 : 0;
    EXPECT_GE(refused, 5u);
}

} // namespace qel::legacy_program_tests
