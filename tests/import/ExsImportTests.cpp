// The EXS importer: the reader's edge cases from written files in both byte orders, hostile
// files that end the reading, the program built from the records, the search for moved samples
// inside the configured folders, and the foreign-import switch.

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "effects/filters/FilterElementTypes.h"
#include "engine/element/ControlSignalSource.h"
#include "engine/element/ElementExtras.h"
#include "engine/element/ElementModelTypes.h"
#include "engine/element/Error.h"
#include "engine/modulation/ModulationElementTypes.h"
#include "engine/modulation/ModulationSources.h"
#include "engine/oscillators/sample/SampleOscillatorTypes.h"
#include "engine/oscillators/sample/SamplePlayer.h"
#include "engine/oscillators/synth/SynthOscillatorTypes.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/sample/SampleReaderHooks.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Program.h"
#include "engine/synth/SynthElementTypes.h"
#include "foundation/Decibels.h"
#include "import/ExsImport.h"
#include "import/ExsReader.h"
#include "import/ProgramImport.h"
#include "import/SfzImport.h"
#include "tests/import/ExsTestWriter.h"
#include "tests/import/LoadMessages.h"
#include "tests/import/TestWav.h"
#include "tests/synth/KeygroupStandIn.h"
#include "vfs/VFSHolder.h"
#include "vfs/Volume.h"

namespace qel::exs_import_tests
{

using qel::test::ExsWriter;

// Instrument files are built in memory by a byte writer, then either parsed straight into a
// document or saved to a temporary folder and imported as a program, whose layers, keygroups,
// players and messages are inspected. The parsing tests run once for each file signature, so both
// byte orders meet the same expectations. The import tests share a fixture that registers the
// element types once and gives each test its own folder. Sample folders, importers and the import
// switch are global settings, which the tests put back. Two tests go further: one renders audio to
// hear the effect of a zone flag, and one loads through the volume loader.
int IntOf(const qel::Element& element, const char* name)
{
    return element.GetIntParameter(element.GetParameterIdByName(name));
}

float FloatOf(const qel::Element& element, const char* name)
{
    return element.GetFloatParameter(element.GetParameterIdByName(name));
}

// A wrong index throws from at() and a wrong type throws from the reference cast, so a misbuilt
// program ends the test with an exception instead of handing back a bad reference.
qel::Keygroup& KeygroupAt(const qel::Program& program, std::size_t layer, std::size_t index)
{
    return dynamic_cast<qel::Keygroup&>(*program.GetLayers().at(layer)->GetKeygroups().at(index));
}

// The sample player is expected as the keygroup's first oscillator; the cast throws if something
// else is there.
qel::SamplePlayer& PlayerOf(const qel::Keygroup& keygroup)
{
    return dynamic_cast<qel::SamplePlayer&>(*keygroup.GetOscillators().at(0));
}

// Gives nullptr when no source has the name, which the callers test for.
const qel::Element* SourceNamed(const qel::Keygroup& keygroup, const char* name)
{
    for (auto* source : keygroup.GetControlSignalSources())
        if (source->GetName() == name)
            return source;
    return nullptr;
}

//==================================================================================================
// Reading, in both byte orders

class ExsReading : public ::testing::TestWithParam<const char*>
{
protected:
    [[nodiscard]] const char* Signature() const { return GetParam(); }
    // True for JBOS and SOBJ, whose envelope fields sit earlier in the parameter chunk. SOBJ
    // begins with 'S', so it needs the second test, and the std::string makes that compare
    // characters and not addresses.
    [[nodiscard]] bool JShifted() const { return Signature()[0] == 'J' || std::string(Signature()) == "SOBJ"; }
};

TEST_P(ExsReading, WithoutAParameterChunkTheDefaultsHold)
{
    ExsWriter file(Signature());
    // Zone returns where its chunk starts, and the field offsets here and in the other tests count
    // from that byte. The 84-byte chunk header comes first, then the fields.
    const std::size_t zone = file.Zone("C3", -1, 0);
    file.Put8(zone + 93, 0); // low velocity 0 reads 1
    file.Put32(zone + 96, 0xFFFFFF9Cu); // -100
    const auto document = qel::ReadExs(file.bytes);
    ASSERT_TRUE(document.has_value());
    ASSERT_EQ(document->zones.size(), 1u);
    EXPECT_EQ(document->zones[0].name, "C3");
    EXPECT_EQ(document->zones[0].lowVelocity, 1);
    // Read in the opposite order, the same four bytes would be 0x9CFFFFFF, so -100 can only come
    // from following the signature.
    EXPECT_EQ(document->zones[0].sampleStart, -100); // the byte order of the signature
    const qel::ExsParameters& p = document->parameters;
    EXPECT_EQ(p.pitchBendRange, 2.0f);
    EXPECT_FALSE(p.filterOn);
    for (const qel::ExsEnvelope* envelope : {&p.envelope1, &p.envelope2})
    {
        EXPECT_EQ(envelope->attack, 0.0f);
        EXPECT_EQ(envelope->decay, 0.0f);
        // The default sustain is full level, compared as a gain: 0 dB is a gain of 1.
        EXPECT_EQ(qel::DecibelsToGain(envelope->sustainDecibels), 1.0f);
        EXPECT_EQ(envelope->release, 0.05f);
    }
}

TEST_P(ExsReading, TheMarkerMovesTheEnvelopes)
{
    ExsWriter file(Signature());
    // Unlike the zones, this chunk carries the signature as its marker at offset 16; that is what
    // moves the fields below. The 200 bytes of data make it 284 long, enough for the last offset
    // used.
    const std::size_t at = file.Chunk(ExsWriter::parameters, "", 200, Signature());
    file.Put8(at + 192, 12);
    // The J signatures pull envelope 1 back by 2 bytes and envelope 2 by 4. The second attack is
    // thus at 246 for TBOS and at 242 for JBOS.
    const std::size_t m = JShifted() ? 2 : 0;
    file.Put8(at + 232 - m, 127); // envelope 1 attack: 10 s
    file.Put8(at + 236 - m, 0xFF); // envelope 1 sustain -1: no sustain, not full level
    file.Put8(at + 246 - 2 * m, 64); // envelope 2 attack
    file.Put8(at + 252 - 2 * m, 127); // envelope 2 release
    const auto document = qel::ReadExs(file.bytes);
    ASSERT_TRUE(document.has_value());
    const qel::ExsParameters& p = document->parameters;
    EXPECT_EQ(p.pitchBendRange, 12.0f);
    EXPECT_FLOAT_EQ(p.envelope1.attack, 10.0f);
    // The stored byte 0xFF is -1 when signed, and comes out as -400 dB, which is silence in
    // practice.
    EXPECT_EQ(p.envelope1.sustainDecibels, -400.0f);
    // Times follow a fourth power of the stored value over 127, scaled to 10 s: 64 gives about
    // 0.645 s and 127 the full 10 s.
    EXPECT_FLOAT_EQ(p.envelope2.attack, std::pow(64.0f / 127.0f, 4.0f) * 10.0f);
    EXPECT_FLOAT_EQ(p.envelope2.release, 10.0f);
}

TEST_P(ExsReading, LargeHeadersAndChunksFoldBack)
{
    // A header size above 32768 switches the writer to folding: the next chunk is placed 32768
    // bytes earlier than the sizes say, here at 84 + 100 = 184.
    ExsWriter file(Signature(), 32768 + 100);
    // The span is 84 + 32968 = 33052 bytes, and less 32768 it leads only 284 bytes on. The writer
    // still allocates the whole span, so the next zone is written inside it and zeros follow that
    // zone to the end of the file.
    const std::size_t first = file.Chunk(ExsWriter::group, "big", 32768 + 200);
    EXPECT_EQ(first, 84u + 100u);
    file.Put8(first + 85, 30);
    const std::size_t second = file.Zone("after", 0, -1);
    EXPECT_EQ(second, first + 284);
    const auto document = qel::ReadExs(file.bytes);
    ASSERT_TRUE(document.has_value());
    ASSERT_EQ(document->groups.size(), 1u);
    EXPECT_EQ(document->groups[0].pan, 30);
    ASSERT_EQ(document->zones.size(), 1u);
    // Finding this zone by name shows that the reader folded both the header and the group, since
    // either one unfolded would lead it elsewhere.
    EXPECT_EQ(document->zones[0].name, "after");
}

TEST_P(ExsReading, HostileChunksEndTheReadingWithWhatCameBefore)
{
    struct Case
    {
        const char* name;
        // Changes the finished file in place; second is the start of the middle zone's chunk. A
        // plain function pointer is enough because the lambdas capture nothing.
        void (*spoil)(ExsWriter& file, std::size_t second);
        // One zone means the reading ended at the spoiled chunk; two means the chunk was passed
        // over and the third zone was still reached.
        std::size_t zones;
    };
    // 0xFFFFFF00 is -256. 0xFFFFFFAC is -84, which cancels the 84-byte header, so the step to the
    // next chunk would be zero and the reading would never move on. The unterminated name runs 256
    // bytes from offset 20, over the third zone as well. A zone chunk is 180 bytes, so cutting at
    // 120 keeps its header but loses the group and sample indices at 172 and 176.
    const Case cases[] = {
        {"NegativeSize", [](ExsWriter& file, std::size_t at) { file.Put32(at + 4, 0xFFFFFF00u); }, 1},
        {"SizeOfMinus84", [](ExsWriter& file, std::size_t at) { file.Put32(at + 4, 0xFFFFFFACu); }, 1},
        {"UnterminatedName", [](ExsWriter& file, std::size_t at) { file.Unterminate(at); }, 1},
        {"FieldsPastTheEnd", [](ExsWriter& file, std::size_t at) { file.bytes.resize(at + 120); }, 1},
        {"UnknownKindSkipped", [](ExsWriter& file, std::size_t at) { file.Put8(at + 3, 9); }, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ExsWriter file(Signature());
        file.Zone("one", -1, -1);
        const std::size_t second = file.Zone("two", -1, -1);
        // A good zone after the spoiled one is what tells skipping a chunk from ending the
        // reading.
        file.Zone("three", -1, -1);
        c.spoil(file, second);
        const auto document = qel::ReadExs(file.bytes);
        // Even a spoiled chunk leaves a document with the zones before it, not a refusal.
        ASSERT_TRUE(document.has_value());
        EXPECT_EQ(document->zones.size(), c.zones);
    }
}

TEST_P(ExsReading, WhatIsNoInstrumentGivesNothing)
{
    ExsWriter good(Signature());
    good.Zone("z", -1, -1);
    std::vector<std::vector<std::uint8_t>> files;
    // The signature takes bytes 16 to 19, so 18 bytes stop before it begins.
    files.emplace_back(good.bytes.begin(), good.bytes.begin() + 18); // header cut short
    files.push_back(good.bytes);
    std::memcpy(files.back().data() + 16, "ABCD", 4); // another signature
    files.push_back(good.bytes);
    // The writer puts 0x01 here, in the second byte of the header's first word.
    files.back()[1] = 0x02; // another header word
    files.push_back(good.bytes);
    // Two zero bytes after the last whole chunk are too few for a four-byte type word. Here the
    // whole file is refused, although its one zone is complete.
    files.back().resize(good.bytes.size() + 2); // a chunk type word cut short
    for (const auto& bytes : files)
        EXPECT_FALSE(qel::ReadExs(bytes).has_value());
}

// TBOS and JBOS store the low byte first, SOBT and SOBJ the high byte first. A signature added
// here must also be sorted by JShifted and by the writer, which takes a leading 'S' as big-endian.
INSTANTIATE_TEST_SUITE_P(ByteOrders, ExsReading, ::testing::Values("TBOS", "JBOS", "SOBT", "SOBJ"));

//==================================================================================================
// The program

class ExsImportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A static local is initialised once, so the types, hooks and root mount are set up by the
        // first test that runs and shared by the later ones.
        static const bool once = [] {
            qel::RegisterBuiltInElementTypes({&qel::RegisterElementModelTypes, &qel::RegisterSynthElementTypes,
                                              &qel::RegisterSynthOscillatorTypes, &qel::RegisterSampleOscillatorTypes,
                                              &qel::RegisterModulationElementTypes, &qel::RegisterFilterElementTypes});
            qel::InstallSampleReaderHooks();
            qel::InstallModulationSources();
            qel::VFSHolder::GetInstance().MountNativeRoot();
            return true;
        }();
        (void)once;
        ASSERT_TRUE(folder.createDirectory());
        // The folder setting is global, and a path left by another test would widen where samples
        // may be found.
        qel::SetSfzSampleFolders({});
    }

    // This also runs after a failed ASSERT, so neither the folder setting nor the files outlive a
    // test that stops early.
    void TearDown() override
    {
        qel::SetSfzSampleFolders({});
        folder.deleteRecursively();
    }

    [[nodiscard]] qel::Path PathOf(const juce::File& file) const
    {
        return qel::Path(file.getFullPathName().toRawUTF8());
    }

    // Writes the file before importing it by path. Where file lies matters, because the search for
    // samples starts from the instrument's folder. The returned pointer is owned from here on, and
    // callers check it for null.
    std::unique_ptr<qel::Program> Import(const juce::File& file, const ExsWriter& writer) const
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithData(writer.bytes.data(), writer.bytes.size());
        return std::unique_ptr<qel::Program>(qel::ImportExs(PathOf(file), false, nullptr));
    }

    // A fixture is constructed for each test, so each one gets a fresh identifier and a folder
    // that no other test or parallel run shares.
    juce::File folder =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("qel_exs_" + juce::Uuid().toString());
};

TEST_F(ExsImportTest, ZonesBecomeKeygroupsOfTheirGroupsLayers)
{
    qel::test::WriteTestWav(folder.getChildFile("C3.wav"), 1000, 60, 0, 0);
    ExsWriter file("TBOS");
    // This is group 0, the one the first zone names. Its pan, cutoff offset and trigger are meant
    // to combine with the zone and the parameters.
    const std::size_t used = file.Chunk(ExsWriter::group, "Soft", 160);
    file.Put8(used + 85, static_cast<std::uint8_t>(-60)); // pan -60
    file.Put16(used + 124, 25600); // cutoff offset +1
    file.Put8(used + 157, 1); // release trigger
    // Group 1 is named by no zone.
    file.Chunk(ExsWriter::group, "Unused", 160);
    const std::size_t params = file.Chunk(ExsWriter::parameters, "", 200, "TBOS");
    file.Put8(params + 96, 44); // filter on
    file.Put8(params + 192, 7);
    // Cutoff and resonance are stored in thousandths: 300 is 0.3 and 500 is 0.5.
    file.Put16(params + 210, 300); // cutoff 0.3 (the filter moves the fields by 2)
    file.Put16(params + 212, 500); // resonance 0.5

    const std::size_t inGroup = file.Zone("grouped", 0, 0);
    file.Put8(inGroup + 87, static_cast<std::uint8_t>(-70)); // pan sum -130 clamps to -1
    // The value 3 is two flags together: 2 is one-shot, as in the one-shot test below, and 1
    // switches pitch tracking off.
    file.Put8(inGroup + 84, 3); // pitch off and one-shot
    file.Put8(inGroup + 117, 1); // loop on too: the one-shot wins
    file.Put32(inGroup + 104, 100);
    file.Put32(inGroup + 108, 200);
    file.Put8(inGroup + 85, 48);
    const std::size_t loose = file.Zone("loose", -1, 7); // no group, a sample index naming no sample
    file.Put8(loose + 85, 50);
    const std::size_t beyond = file.Zone("beyond", 5, 0); // a group index past the groups
    // Each position here is out of range except the loop start of 900, so clamping can be told
    // from dropping the loop altogether.
    file.Put32(beyond + 96, 5000); // start past the sample's 1000 frames
    file.Put32(beyond + 100, -3);
    file.Put8(beyond + 117, 1);
    file.Put32(beyond + 104, 900);
    file.Put32(beyond + 108, 4000);
    // Zones name samples by their order among the sample chunks, so index 0 is found even though
    // this chunk comes after the zones.
    file.Sample("C3.wav", "");

    const auto program = Import(folder.getChildFile("Piano.exs"), file);
    ASSERT_NE(program, nullptr);
    ASSERT_EQ(program->GetLayers().size(), 1u); // the unused group gives no layer
    // The loose zone and the one with a group index too high are not lost: they join the only
    // layer there is.
    EXPECT_EQ(program->GetLayers()[0]->GetKeygroups().size(), 3u);

    qel::Keygroup& grouped = KeygroupAt(*program, 0, 0);
    // The pans add up: -60 from the group and -70 from the zone are -130, held at the limit of -1.
    EXPECT_FLOAT_EQ(FloatOf(grouped, "Pan"), -1.0f);
    EXPECT_EQ(IntOf(grouped, "TriggerMode"), 1);
    const auto* filter = grouped.GetInsert(0);
    ASSERT_NE(filter, nullptr);
    // 0.3 from the parameters and +1 from the group make 1.3, and the limit of 1 is 20000 Hz. The
    // tolerance allows for rounding in the conversion.
    EXPECT_NEAR(FloatOf(*filter, "Freq"), 20000.0f, 1.0f); // the cutoff sum clamps to 1
    EXPECT_FLOAT_EQ(FloatOf(*filter, "Q"), 0.5f);
    qel::SamplePlayer& player = PlayerOf(grouped);
    EXPECT_EQ(IntOf(player, "BaseNote"), 48);
    EXPECT_EQ(FloatOf(player, "NoteTracking"), 0.0f);
    EXPECT_TRUE(player.CanPlay());
    // One-shot is a kind of loop in the playback options, so the loop counts as enabled while its
    // type differs from the stored one.
    EXPECT_TRUE(player.GetPlaybackOptions().loopEnabled);
    EXPECT_EQ(player.GetPlaybackOptions().loop.GetType(), qel::SampleLoop::oneShotType);
    EXPECT_NE(SourceNamed(grouped, "Envelope 1"), nullptr);
    EXPECT_NE(SourceNamed(grouped, "Envelope 2"), nullptr);

    qel::Keygroup& noSample = KeygroupAt(*program, 0, 1);
    // Sharing the layer does not mean sharing the group: the loose zone takes neither the pan of
    // -60 nor the release trigger.
    EXPECT_FLOAT_EQ(FloatOf(noSample, "Pan"), 0.0f);
    EXPECT_EQ(IntOf(noSample, "TriggerMode"), 0);
    EXPECT_EQ(IntOf(PlayerOf(noSample), "BaseNote"), 50);
    EXPECT_TRUE(PlayerOf(noSample).GetSamplePath().IsEmpty());

    // Start, stop and loop are kept inside the sample's frames and in order.
    const qel::PlaybackOptions& clamped = PlayerOf(KeygroupAt(*program, 0, 2)).GetPlaybackOptions();
    // The start of 5000 comes down to the 1000 frames, the stop of -3 comes out as 0, and the loop
    // from 900 to 4000 becomes 900 to 1000.
    EXPECT_EQ(clamped.start, 1000u);
    EXPECT_EQ(clamped.stop, 0);
    EXPECT_TRUE(clamped.loopEnabled);
    EXPECT_EQ(clamped.loop.GetStart(), 900u);
    EXPECT_EQ(clamped.loop.GetEnd(), 1000u);
}

TEST_F(ExsImportTest, AFileWithoutGroupsPlaysFromOneLayer)
{
    ExsWriter file("SOBT");
    file.Zone("a", -1, -1);
    // Index 3 names a group in a file that has none, and is treated like the -1 above.
    file.Zone("b", 3, -1);
    const auto program = Import(folder.getChildFile("Flat.exs"), file);
    ASSERT_NE(program, nullptr);
    ASSERT_EQ(program->GetLayers().size(), 1u);
    EXPECT_EQ(program->GetLayers()[0]->GetStringParameter(program->GetLayers()[0]->GetParameterIdByName("DisplayName")),
              qel::String("Layer 1"));
    EXPECT_EQ(program->GetLayers()[0]->GetKeygroups().size(), 2u);
    EXPECT_EQ(KeygroupAt(*program, 0, 0).GetInsert(0), nullptr); // no filter without parameters
}

TEST_F(ExsImportTest, MovedSamplesAreFoundInsideTheConfiguredFoldersOnly)
{
    // bank/My Samples/Zezud/C3.wav; the instrument two levels below bank; a decoy "Samples"
    // folder beside bank, above the configured folder.
    const juce::File bank = folder.getChildFile("bank");
    const juce::File found = bank.getChildFile("My Samples/Zezud/C3.wav");
    found.getParentDirectory().createDirectory();
    qel::test::WriteTestWav(found, 100, 60, 0, 0);
    const juce::File decoy = folder.getChildFile("Other Samples/D3.wav");
    decoy.getParentDirectory().createDirectory();
    qel::test::WriteTestWav(decoy, 100, 60, 0, 0);

    ExsWriter file("JBOS");
    file.Zone("c", -1, 0);
    file.Zone("d", -1, 1);
    // Neither stored folder exists, so only the file name can lead to the sample. Sample 0 is the
    // one to be found, sample 1 the one that must not be.
    file.Sample("C3.wav", "Macintosh HD:Users:someone:Old Samples");
    file.Sample("D3.wav", "/elsewhere");
    const juce::File instrument = bank.getChildFile("Instruments/Keys/Zezud.exs");

    // Both passes import the same bytes from the same place, so a difference in the result can
    // only come from the folder setting.
    for (const bool configured : {true, false})
    {
        SCOPED_TRACE(configured ? "bank configured" : "nothing configured");
        qel::SetSfzSampleFolders(configured ? std::vector<qel::Path>{PathOf(bank)} : std::vector<qel::Path>{});
        const auto program = Import(instrument, file);
        ASSERT_NE(program, nullptr);
        // "My Samples" is the first samples folder on the way up, within the configured bank; without
        // it the search ends at the instrument's parent.
        EXPECT_EQ(PlayerOf(KeygroupAt(*program, 0, 0)).GetSamplePath() == PathOf(found), configured);
        // The decoy lies beyond either.
        EXPECT_NE(PlayerOf(KeygroupAt(*program, 0, 1)).GetSamplePath(), PathOf(decoy));
    }

    // Stopping at the configured folder: with the bank configured and no samples folder inside
    // it, the decoy above it is never reached.
    ASSERT_TRUE(bank.getChildFile("My Samples").deleteRecursively());
    // The last pass of the loop cleared the setting, so the bank is configured again.
    qel::SetSfzSampleFolders({PathOf(bank)});
    // The search is called directly here to see its paths without a program around them. It gives
    // one path per sample record, in their order, so located[1] is D3.wav. The document is a
    // temporary that lasts only to the end of this statement.
    const std::vector<qel::Path> located =
        qel::LocateExsSamples(*qel::ReadExs(file.bytes), PathOf(instrument.getParentDirectory()), {PathOf(bank)});
    ASSERT_EQ(located.size(), 2u);
    EXPECT_NE(located[1], PathOf(decoy));
    EXPECT_TRUE(located[1].IsEmpty()); // "/elsewhere" lies outside every allowed folder
}

TEST_F(ExsImportTest, TheForeignImportSwitchDecides)
{
    // With the list emptied first, the EXS importer is the only one that can answer for the file.
    qel::ProgramImporters::Set({});
    qel::InstallExsImporter();
    ExsWriter writer("TBOS");
    writer.Zone("z", -1, -1);
    const juce::File file = folder.getChildFile("Switch.exs");
    file.replaceWithData(writer.bytes.data(), writer.bytes.size());
    // This is the native root that SetUp mounted; the loader takes the volume and a path relative
    // to it.
    auto* volume = qel::VFSHolder::GetInstance().FindVolume("/");
    ASSERT_NE(volume, nullptr);
    // Off comes first, so the null result cannot owe anything to an earlier successful load.
    for (const bool on : {false, true})
    {
        qel::ForeignProgramImportEnabled = on;
        const std::unique_ptr<qel::Program> program(
            qel::LoadVolumeProgram(*volume, PathOf(file).GetRelativePath(), false, nullptr));
        EXPECT_EQ(program != nullptr, on);
    }
    // The switch and the importer list outlive the fixture, so both are put back for the tests
    // that follow.
    qel::ForeignProgramImportEnabled = false;
    qel::ProgramImporters::Set({});
}

} // namespace qel::exs_import_tests

namespace qel::exs_import_tests
{

// Zone played with note 60 held from the start and released at releaseAt: the left channel.
std::vector<float> PlayReleased(const std::shared_ptr<qel::Program>& program, std::uint32_t frames,
                                std::uint32_t releaseAt)
{
    constexpr std::uint32_t block = 512;
    qel::test::NodeHarness harness(program, 44100.0f, block);
    std::vector<float> out;
    // Whole blocks are rendered, so the result is rounded up to a multiple of 512 frames.
    for (std::uint32_t done = 0; done < frames; done += block)
    {
        std::vector<qel::RenderEvent> events;
        if (done == 0)
            events.push_back(qel::test::NoteOn(60, 127));
        // The half-open range sends the note-off in exactly one block, at its offset within that
        // block: 1024 falls in the third block, at offset 0.
        if (releaseAt >= done && releaseAt < done + block)
            events.push_back(qel::test::NoteOff(60, releaseAt - done));
        const auto rendered = harness.Render(events, block);
        out.insert(out.end(), rendered.begin(), rendered.end());
    }
    return out;
}

// The sum of squares over [from, to), cut at the signal's end. A range wholly past the end gives
// 0, so a test for silence needs a signal long enough to cover it.
double EnergyOf(const std::vector<float>& signal, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to && i < signal.size(); ++i)
        sum += static_cast<double>(signal[i]) * signal[i];
    return sum;
}

// A one-shot zone plays its sample through whatever the note-off; its stored loop spans the zone.
TEST_F(ExsImportTest, AOneShotZoneRingsPastTheNoteOff)
{
    qel::test::WriteTestWav(folder.getChildFile("Hit.wav"), 16000, 60, 0, 0);
    const auto build = [&](bool oneShot)
    {
        ExsWriter file("TBOS");
        const std::size_t zone = file.Zone("hit", -1, 0);
        // The root key is the note that PlayReleased holds, so the sample is not transposed and
        // its length in frames stays predictable.
        file.Put8(zone + 85, 60);
        // Only this flag differs between the two programs.
        file.Put8(zone + 84, oneShot ? 2 : 0);
        file.Sample("Hit.wav", "");
        return std::shared_ptr<qel::Program>(Import(folder.getChildFile(oneShot ? "OneShot.exs" : "Held.exs"), file));
    };
    const auto oneShot = build(true);
    const auto held = build(false);
    ASSERT_NE(oneShot, nullptr);
    ASSERT_NE(held, nullptr);
    const qel::PlaybackOptions& options = PlayerOf(KeygroupAt(*oneShot, 0, 0)).GetPlaybackOptions();
    // No loop was written for the zone, so the importer itself made the one-shot cover all 16000
    // frames.
    EXPECT_EQ(options.loop, qel::SampleLoop(qel::SampleLoop::oneShotType, 0, 16000));

    const auto rings = PlayReleased(oneShot, 16384, 1024);
    const auto stops = PlayReleased(held, 16384, 1024);
    // The window lies between two ends. The note-off at 1024 plus the default release of 0.05 s,
    // about 2205 frames, is over by 3300, while the sample sounds until 16000. Only a zone that
    // ignores the note-off has energy here.
    EXPECT_GT(EnergyOf(rings, 8000, 15000), 1.0);
    EXPECT_LT(EnergyOf(stops, 8000, 15000), 1e-6);
}

TEST_F(ExsImportTest, MissingSamplesAndZonesPastTheLimitAreLoadMessages)
{
    ExsWriter file("TBOS");
    // The three zones use samples 0, 1 and 0, so the two that are kept already need both missing
    // files.
    for (int i = 0; i < 3; ++i)
        file.Zone("z" + std::to_string(i), -1, i % 2);
    file.Sample("gone.wav", "");
    file.Sample("lost.wav", "");
    const auto document = qel::ReadExs(file.bytes);
    ASSERT_TRUE(document.has_value());
    // A missing sample keeps the path where it was expected, unlike one that is refused, whose
    // path is empty. The message below needs that path to name the file.
    const std::vector<qel::Path> paths = qel::LocateExsSamples(*document, PathOf(folder), {});
    // The last argument is the limit on zones, set low so that three zones pass it.
    const std::unique_ptr<qel::Program> program(qel::BuildExsProgram(*document, paths, nullptr, 2));
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->GetLayers().at(0)->GetKeygroups().size(), 2u);
    const std::vector<std::string> messages = qel::test::LoadMessages(*program);
    const std::vector<std::string> expected = {
        "File Format: the file has 3 zones; only the first 2 are read",
        "Sample Not Found: 2 samples were not found: " + std::string(PathOf(folder.getChildFile("gone.wav")).GetString().CStr()) +
            ", " + PathOf(folder.getChildFile("lost.wav")).GetString().CStr(),
    };
    // Order does not matter and other messages may be present, but the text must match in full.
    for (const std::string& message : expected)
        EXPECT_NE(std::find(messages.begin(), messages.end(), message), messages.end()) << message;
}

// Without a configured folder the search for a moved sample lists the instrument's folder and its
// parent only; what lies outside is reported as SFZ paths outside are.
TEST_F(ExsImportTest, TheSampleSearchStaysInsideTheInstrumentsFolders)
{
    struct Case
    {
        const char* sample; // below folder
        bool found;
    };
    const Case cases[] = {
        {"My Samples/found.wav", false},    // three levels above the instrument
        {"My Samples/a/b/deep.wav", false}, // deep below that folder
        {"l1/l2/Samples/near.wav", true},   // beside the instrument's folder
    };
    ExsWriter file("TBOS");
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        const juce::File wav = folder.getChildFile(cases[i].sample);
        wav.getParentDirectory().createDirectory();
        qel::test::WriteTestWav(wav, 100, 60, 0, 0);
        // Zone i names sample i, so keygroup i answers for case i in the checks below.
        file.Zone("z", -1, static_cast<std::int32_t>(i));
        file.Sample(wav.getFileName().toStdString(), "/elsewhere/gone");
    }
    // The instrument's folder is l1/l2/l3 and its parent l1/l2, which takes in l1/l2/Samples but
    // not the samples folder at the top.
    const auto program = Import(folder.getChildFile("l1/l2/l3/Keys.exs"), file);
    ASSERT_NE(program, nullptr);
    const auto messages = qel::test::LoadMessages(*program);
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(cases[i].sample);
        const qel::Path path = PlayerOf(KeygroupAt(*program, 0, i)).GetSamplePath();
        EXPECT_EQ(path == PathOf(folder.getChildFile(cases[i].sample)), cases[i].found);
        const std::string message = "File Format: sample \"/elsewhere/gone/" +
                                    folder.getChildFile(cases[i].sample).getFileName().toStdString() +
                                    "\" lies outside the instrument's folders and is not read";
        // The check runs both ways: a sample that was not found must have the message, and one
        // that was found must not.
        EXPECT_EQ(std::find(messages.begin(), messages.end(), message) != messages.end(), ! cases[i].found);
    }
}

// A stored folder and name within their bounds beside an instrument deep in folders: past the
// system's limit the sample is refused by its length, with a message naming the limit.
TEST_F(ExsImportTest, ASamplePathPastTheSystemsLimitIsRefusedWithAMessage)
{
    juce::File deep = folder;
    // Each step adds 201 characters, so the path ends between 3800 and 4000: short enough to
    // create, and close enough to the limit for the sample to pass it.
    while (deep.getFullPathName().length() < 3800)
        deep = deep.getChildFile(std::string(200, 'd'));
    ASSERT_TRUE(deep.createDirectory());
    // The folder, the name and the separators add 316 characters, so even the shortest deep folder
    // gives 4116, past 4096. The name with its extension is 64 bytes, exactly what the writer's
    // name field holds.
    const std::string stored = std::string(250, 'f') + "/" + std::string(60, 'n') + ".wav";
    ExsWriter file("TBOS");
    file.Zone("z", -1, 0);
    file.Sample(std::string(60, 'n') + ".wav", std::string(250, 'f'));
    const auto document = qel::ReadExs(file.bytes);
    ASSERT_TRUE(document.has_value());
    std::vector<std::string> messages;
    const std::vector<qel::Path> paths = qel::LocateExsSamples(*document, PathOf(deep), {}, &messages);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_TRUE(paths[0].IsEmpty());
    // The whole list is compared, so the length must be the only complaint.
    EXPECT_EQ(messages, (std::vector<std::string>{"sample \"" + stored +
                                                  "\" is not read: its path is past the system's limit of 4096 bytes "
                                                  "(PATH_MAX) or 2048 parts"}));
}

// A stored folder in the colon form with a disk name first names a folder from the disk's root.
TEST_F(ExsImportTest, AColonFolderWithADiskNameIsReadFromTheRoot)
{
    const juce::File own = folder.getChildFile("Piano/own.wav");
    own.getParentDirectory().createDirectory();
    qel::test::WriteTestWav(own, 100, 60, 0, 0);
    // The path already begins with a slash, so after the replacement the disk name is followed by
    // a colon and the folders, as in "Macintosh HD:tmp:Piano".
    std::string colon = "Macintosh HD" + own.getParentDirectory().getFullPathName().toStdString();
    std::replace(colon.begin(), colon.end(), '/', ':');
    ExsWriter file("SOBT");
    file.Zone("own", -1, 0);
    file.Sample("own.wav", colon);
    // No zone uses this sample or the next; they are there only for the stored folders checked
    // below.
    file.Sample("x.wav", "Samples:Piano"); // the disk "Samples" and one folder
    file.Sample("y.wav", "sub/dir:more"); // not the colon form
    const auto document = qel::ReadExs(file.bytes);
    ASSERT_TRUE(document.has_value());
    ASSERT_EQ(document->samples.size(), 3u);
    // The disk name is dropped and the rest starts at the root, which gives back the real folder.
    EXPECT_EQ(document->samples[0].folder, own.getParentDirectory().getFullPathName().toStdString());
    EXPECT_EQ(document->samples[1].folder, "/Piano");
    // The slash rules out the colon form, so "sub" is not taken as a disk and the folder stays
    // relative, though its colon still becomes a separator.
    EXPECT_EQ(document->samples[2].folder, "sub/dir/more");

    // The instrument is saved beside own.wav, so the absolute folder lies within reach although no
    // sample folder is configured.
    const auto program = Import(folder.getChildFile("Piano/Piano.exs"), file);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(PlayerOf(KeygroupAt(*program, 0, 0)).GetSamplePath(), PathOf(own));
    EXPECT_TRUE(PlayerOf(KeygroupAt(*program, 0, 0)).CanPlay());
}

} // namespace qel::exs_import_tests
