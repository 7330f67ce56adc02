// Legacy multi and program records: the full and short forms over written records, with and
// without the effect block, the repairs of LFO values and program names, and records that lie
// about their counts or end early.

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "foundation/DefaultInputStream.h"
#include "import/BinaryReader.h"
#include "import/LegacyRecords.h"
#include "tests/import/LegacyTestWriter.h"

namespace qel::legacy_records_tests
{

using qel::test::WriteMulti;

std::unique_ptr<qel::InputStream> StreamOver(const std::vector<std::uint8_t>& bytes)
{
    // The false keeps the memory stream from copying, so it reads straight from the vector, which
    // must outlive the stream. Calls such as Read(*StreamOver(WriteMulti(multi)), ...) hold to
    // this because both temporaries live until the end of the full expression.
    return std::make_unique<qel::DefaultInputStream>(new juce::MemoryInputStream(bytes.data(), bytes.size(), false),
                                                     true);
}

// The index shifts the keys and the sample name, so zones read in the wrong order fail in
// ExpectZone: index 0 spans keys 36 to 48 with root 40 and C3.wav, index 1 spans 37 to 49 with
// root 41 and C4.wav.
qel::QEL1ZoneInfo SampleZone(int index)
{
    qel::QEL1ZoneInfo zone;
    zone.lowKey = 36 + index;
    zone.highKey = 48 + index;
    zone.lowVelocity = 1;
    zone.highVelocity = 127;
    zone.rootKey = 40 + index;
    zone.fineTune = -7;
    zone.pitchEnvelopeAmount = 0.5f;
    zone.gain = -3.0f;
    zone.pan = 0.25f;
    zone.filterType = 2;
    zone.filterCutoff = 0.75f;
    zone.ampEnvelope.attack = 0.1f;
    zone.ampEnvelope.release = 1.5f;
    zone.ampEnvelope.velocityAmount = 0.3f;
    // In order waveform, rate, delay, depth and sync mode. The last three lie where the full form
    // leaves them alone, so the values read can be compared with those written.
    zone.lfo1 = { 2, 4.5f, 0.2f, 0.6f, 1 };
    zone.modController = 7;
    zone.spare280 = -2;
    zone.spare282 = 0x01020304;
    zone.sampleName = "C" + std::to_string(3 + index) + ".wav";
    zone.driveAmount = 0.4f;
    zone.sampleStart = 0.125f;
    zone.driveModSource = 5;
    zone.driveModAmount = 0.9f;
    return zone;
}

// Builds a record whose count fields agree with the vectors behind them; tests that need lying
// counts patch the written bytes afterwards. The program index goes into name and releaseTrigger,
// so a program read in the wrong place shows.
qel::QEL1MultiInfo SampleMulti(bool effects, int programs, int zones)
{
    qel::QEL1MultiInfo multi;
    multi.name = "Grand";
    multi.gain = 0.8f;
    multi.transposeSemitones = -2;
    multi.velocityMode = 3;
    multi.polyphony = 24;
    multi.lfo1 = { 3, 11.0f, 0.0f, 0.5f, 3 };
    multi.hasEffectBlock = effects;
    if (effects)
    {
        multi.effects[0] = { 12, 1, 1, 9, { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f } };
        multi.effects[1] = { 30, 0, -1, 0, { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f } };
    }
    multi.programCount = programs;
    for (int p = 0; p < programs; ++p)
    {
        auto program = std::make_unique<qel::QEL1ProgramInfo>();
        program->name = "Layer" + std::to_string(p);
        program->exclusiveMode = 3;
        program->releaseTrigger = p;
        program->programZone.pitchModSource = 4;
        program->programZone.pitchModAmount = 0.5f;
        program->zoneCount = zones;
        for (int z = 0; z < zones; ++z)
            program->zones.push_back(std::make_unique<qel::QEL1ZoneInfo>(SampleZone(z)));
        multi.programs.push_back(std::move(program));
    }
    return multi;
}

// The checks are EXPECT, not ASSERT, so one misplaced field doesn't hide the ones after it; a run
// of failures from some field on points to where the reader slipped.
void ExpectZone(const qel::QEL1ZoneInfo& read, const qel::QEL1ZoneInfo& written)
{
    EXPECT_EQ(read.lowKey, written.lowKey);
    EXPECT_EQ(read.highKey, written.highKey);
    EXPECT_EQ(read.rootKey, written.rootKey);
    EXPECT_EQ(read.fineTune, written.fineTune);
    EXPECT_FLOAT_EQ(read.pitchEnvelopeAmount, written.pitchEnvelopeAmount);
    EXPECT_FLOAT_EQ(read.gain, written.gain);
    EXPECT_FLOAT_EQ(read.pan, written.pan);
    EXPECT_EQ(read.filterType, written.filterType);
    EXPECT_FLOAT_EQ(read.filterCutoff, written.filterCutoff);
    EXPECT_FLOAT_EQ(read.ampEnvelope.attack, written.ampEnvelope.attack);
    EXPECT_FLOAT_EQ(read.ampEnvelope.release, written.ampEnvelope.release);
    EXPECT_FLOAT_EQ(read.ampEnvelope.velocityAmount, written.ampEnvelope.velocityAmount);
    EXPECT_EQ(read.lfo1.waveform, written.lfo1.waveform);
    EXPECT_FLOAT_EQ(read.lfo1.rate, written.lfo1.rate);
    EXPECT_EQ(read.lfo1.syncMode, written.lfo1.syncMode);
    EXPECT_EQ(read.modController, written.modController);
    // The 16-bit value leaves the words behind it unaligned; they still read byte-exactly.
    EXPECT_EQ(read.spare280, written.spare280);
    EXPECT_EQ(read.spare282, written.spare282);
    EXPECT_EQ(read.sampleName, written.sampleName);
    // The writer puts 0x11111111 and 0x22222222 at offset 420, so zeros here show that the reader
    // passed over the two words without keeping them.
    EXPECT_EQ(read.discarded420, (std::array<std::int32_t, 2> {}));
    EXPECT_FLOAT_EQ(read.driveAmount, written.driveAmount);
    EXPECT_FLOAT_EQ(read.sampleStart, written.sampleStart);
    EXPECT_EQ(read.driveModSource, written.driveModSource);
    EXPECT_FLOAT_EQ(read.driveModAmount, written.driveModAmount);
}

struct FormCase
{
    // Becomes the last part of the test's name, so it should hold only letters and digits and must
    // differ from the other labels.
    const char* label;
    bool effects;
    int programs;
    int zones;
};

class LegacyMultiForms : public ::testing::TestWithParam<FormCase>
{
};

// Both forms stop at the same byte, with and without the effect block, so a second record
// directly behind the first reads correctly after either.
TEST_P(LegacyMultiForms, FullAndShortFormsEndWhereTheRecordEnds)
{
    const FormCase& c = GetParam();
    const qel::QEL1MultiInfo written = SampleMulti(c.effects, c.programs, c.zones);
    std::vector<std::uint8_t> bytes = WriteMulti(written);
    const std::size_t recordSize = bytes.size();
    // A multi's head takes 236 bytes, or 376 with the effect block; a program adds 2716 and a zone
    // 556. Two programs of three zones with effects come to 376 + 2 * (2716 + 3 * 556) = 9144
    // bytes. The check pins the writer's layout before the reader is judged by it.
    EXPECT_EQ(recordSize, (c.effects ? 376u : 236u) + static_cast<std::size_t>(c.programs) * (2716u + 556u * static_cast<std::size_t>(c.zones)));
    qel::QEL1MultiInfo second;
    second.name = "Behind";
    const auto behind = WriteMulti(second);
    bytes.insert(bytes.end(), behind.begin(), behind.end());

    for (const bool shortForm : { false, true })
    {
        SCOPED_TRACE(shortForm ? "short form" : "full form");
        auto stream = StreamOver(bytes);
        qel::QEL1MultiInfo read;
        ASSERT_TRUE(qel::QEL1MultiInfo::Read(*stream, read, shortForm));
        // The short form has to consume as many bytes as the full one, or the second record would
        // be read from the wrong place.
        EXPECT_EQ(stream->GetPosition(), static_cast<std::int64_t>(recordSize));
        EXPECT_EQ(read.name, "Grand");
        EXPECT_EQ(read.programCount, c.programs);
        ASSERT_EQ(read.programs.size(), static_cast<std::size_t>(c.programs));

        qel::QEL1MultiInfo next;
        ASSERT_TRUE(qel::QEL1MultiInfo::Read(*stream, next, shortForm));
        EXPECT_EQ(next.name, "Behind");
        EXPECT_EQ(stream->GetPosition(), static_cast<std::int64_t>(bytes.size()));
        // For the short form the test vouches only for name, program count, number of programs and
        // end position; the values below are checked in the full form alone.
        if (shortForm)
            continue;

        EXPECT_FLOAT_EQ(read.gain, 0.8f);
        EXPECT_EQ(read.transposeSemitones, -2);
        EXPECT_EQ(read.velocityMode, 3);
        EXPECT_EQ(read.polyphony, 24);
        EXPECT_EQ(read.lfo1.syncMode, 3);
        EXPECT_FLOAT_EQ(read.lfo1.rate, 11.0f);
        EXPECT_EQ(read.effects[0].code, c.effects ? 12 : 0);
        EXPECT_EQ(read.effects[1].code, c.effects ? 30 : 0);
        if (c.effects)
        {
            EXPECT_EQ(read.effects[0].bypass, 1);
            EXPECT_EQ(read.effects[0].sync, 1);
            EXPECT_EQ(read.effects[0].fourth, 9);
            EXPECT_FLOAT_EQ(read.effects[0].values[4], 0.5f);
            EXPECT_EQ(read.effects[1].sync, -1);
            EXPECT_FLOAT_EQ(read.effects[1].values[2], 3.0f);
        }
        for (int p = 0; p < c.programs; ++p)
        {
            const auto& program = *read.programs[static_cast<std::size_t>(p)];
            // The full form replaces the name of a program without zones: EmptyProgram writes
            // Layer0 and must read back Empty, while programs with zones keep their own name.
            EXPECT_EQ(program.name, c.zones == 0 ? "Empty" : "Layer" + std::to_string(p));
            EXPECT_EQ(program.exclusiveMode, 3);
            EXPECT_EQ(program.releaseTrigger, p);
            EXPECT_EQ(program.programZone.pitchModSource, 4);
            EXPECT_FLOAT_EQ(program.programZone.pitchModAmount, 0.5f);
            ASSERT_EQ(program.zones.size(), static_cast<std::size_t>(c.zones));
            for (int z = 0; z < c.zones; ++z)
                ExpectZone(*program.zones[static_cast<std::size_t>(z)], SampleZone(z));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Records, LegacyMultiForms,
                         ::testing::Values(FormCase { "EffectsTwoPrograms", true, 2, 3 },
                                           FormCase { "NoEffectsOneProgram", false, 1, 2 },
                                           FormCase { "NoPrograms", false, 0, 0 },
                                           FormCase { "EmptyProgram", true, 1, 0 }),
                         [](const ::testing::TestParamInfo<FormCase>& p) { return std::string(p.param.label); });

// An empty name becomes Untitled when the program has zones and Empty when it has none. The short
// form hands the empty names back as written.
TEST(LegacyMultiRecords, ProgramNamesAreRepairedInTheFullFormOnly)
{
    qel::QEL1MultiInfo multi = SampleMulti(false, 2, 1);
    multi.programs[0]->name.clear();
    multi.programs[1]->name.clear();
    // Count and vector are emptied together: a count of 1 with no zone written would make the
    // reader look for a zone past the end of the data.
    multi.programs[1]->zoneCount = 0;
    multi.programs[1]->zones.clear();
    const auto bytes = WriteMulti(multi);

    qel::QEL1MultiInfo full;
    ASSERT_TRUE(qel::QEL1MultiInfo::Read(*StreamOver(bytes), full, false));
    EXPECT_EQ(full.programs[0]->name, "Untitled");
    EXPECT_EQ(full.programs[1]->name, "Empty");
    qel::QEL1MultiInfo brief;
    ASSERT_TRUE(qel::QEL1MultiInfo::Read(*StreamOver(bytes), brief, true));
    EXPECT_EQ(brief.programs[0]->name, "");
    EXPECT_EQ(brief.programs[1]->name, "");
}

// A depth of 0 or NaN becomes 1, a delay that is negative or NaN becomes 0, and a sync mode of 5
// or 7 becomes 0 while 4 is still kept.
TEST(LegacyMultiRecords, LfoValuesAreRepaired)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float depth;
        float delay;
        std::int32_t sync;
        float depthRead;
        float delayRead;
        std::int32_t syncRead;
    };
    const Case cases[] = {
        { 0.0f, 0.5f, 1, 1.0f, 0.5f, 1 },  // depth 0 -> 1
        { 0.01f, 0.0f, 4, 0.01f, 0.0f, 4 }, // 0.01 kept; sync 4 kept
        { nan, nan, 7, 1.0f, 0.0f, 0 },     // NaN depth and delay; sync 7 -> 0
        { 0.3f, -1.0f, 5, 0.3f, 0.0f, 0 },  // negative delay; sync 5 -> 0
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "depth " << c.depth << " delay " << c.delay << " sync " << c.sync);
        qel::QEL1MultiInfo multi;
        multi.lfo2 = { 1, 2.0f, c.delay, c.depth, c.sync };
        qel::QEL1MultiInfo read;
        ASSERT_TRUE(qel::QEL1MultiInfo::Read(*StreamOver(WriteMulti(multi)), read, false));
        EXPECT_FLOAT_EQ(read.lfo2.depth, c.depthRead);
        EXPECT_FLOAT_EQ(read.lfo2.delay, c.delayRead);
        EXPECT_EQ(read.lfo2.syncMode, c.syncRead);
    }
}

// The name ends at whichever comes first: the count in its length byte, a NUL, or the 63
// characters that fit the field.
TEST(LegacyMultiRecords, SampleNamesEndAtTheirCountTheFieldOrANul)
{
    struct Case
    {
        std::string characters;
        int lengthByte;
        std::string name;
    };
    // The explicit lengths 10 and 5 carry the NUL into the string; built from the literal alone it
    // would end before the NUL. In the last case the length byte claims 255 characters over a
    // field that holds 63.
    const Case cases[] = {
        { "C3.wav-and-more", 6, "C3.wav" },
        { std::string("Kick\0Snare", 10), 10, "Kick" },
        { std::string("\0Kick", 5), 5, "" },
        { std::string(63, 'x'), 255, std::string(63, 'x') }, // no further than the field
    };
    for (const Case& c : cases)
    {
        qel::test::BigEndianBytes zone;
        // The rest of the zone is zero, since only the name matters here. The field size of 64
        // includes the length byte, which leaves 63 for characters.
        zone.PutCounted(286, c.characters, 64, c.lengthByte);
        zone.Grow(qel::QEL1ZoneInfo::size);
        qel::BinaryReader reader(std::span<const std::uint8_t>(zone.bytes), qel::BinaryReader::ByteOrder::BigEndian);
        qel::QEL1ZoneInfo read;
        ASSERT_TRUE(qel::QEL1ZoneInfo::Read(reader, read, false));
        EXPECT_EQ(read.sampleName, c.name);
        EXPECT_EQ(reader.GetPosition(), qel::QEL1ZoneInfo::size);
    }
}

// Magic, version and counts decide before anything is kept: a refused record leaves nothing
// behind, and no count reaches past the record's room or the end of the data.
TEST(LegacyMultiRecords, RefusedRecordsHoldNothing)
{
    const auto withVersion = [](std::int32_t version) { return WriteMulti(SampleMulti(true, 1, 1), version); };
    const auto withProgramCount = [](std::int32_t count) {
        auto bytes = WriteMulti(SampleMulti(true, 2, 1));
        qel::test::BigEndianBytes edit { bytes };
        // Offset 364 holds the program count of a record with the effect block. Two programs
        // follow, so a count of 3 sends the reader past the last byte.
        edit.PutInt(364, count);
        return edit.bytes;
    };
    const auto withZoneCount = [](std::int32_t count) {
        auto bytes = WriteMulti(SampleMulti(false, 1, 2));
        qel::test::BigEndianBytes edit { bytes };
        // The head without effects is 236 bytes and the zone count lies 712 bytes into the
        // program, at byte 948 of the record.
        edit.PutInt(236 + 712, count);
        return edit.bytes;
    };
    const auto cut = [](std::size_t size) {
        auto bytes = WriteMulti(SampleMulti(true, 2, 2));
        // The whole record is 376 + 2 * (2716 + 2 * 556) = 8032 bytes. A larger size would append
        // zeros instead of cutting.
        bytes.resize(size);
        return bytes;
    };
    auto wrongMagic = withVersion(1);
    wrongMagic[0] = 'M';

    struct Case
    {
        const char* label;
        std::vector<std::uint8_t> bytes;
        bool accepted;
    };
    // Versions are compared as signed numbers, so -1 passes where 4 is refused. 500 zones would
    // need 278000 bytes where only two zones lie. The cut at 8031 bytes lacks one byte of the last
    // zone, and its neighbour at 8032 proves that the length was the reason.
    const Case cases[] = {
        { "version -1 (signed)", withVersion(-1), true },
        { "version 3", withVersion(3), true },
        { "version 4", withVersion(4), false },
        { "preset version 5", withVersion(5), false },
        { "wrong magic", wrongMagic, false },
        { "three programs", withProgramCount(3), false },
        { "negative program count", withProgramCount(-1), false },
        { "501 zones", withZoneCount(501), false },
        { "negative zone count", withZoneCount(-1), false },
        { "huge zone count", withZoneCount(0x7FFFFFFF), false },
        { "500 zones past the end", withZoneCount(500), false },
        { "ends in the header", cut(100), false },
        { "ends in the effect block", cut(300), false },
        { "ends in a program head", cut(376 + 1000), false },
        { "ends in the last zone", cut(376 + 2 * (2716 + 2 * 556) - 1), false },
        { "complete", cut(376 + 2 * (2716 + 2 * 556)), true },
    };
    for (const Case& c : cases)
        for (const bool shortForm : { false, true })
        {
            SCOPED_TRACE(testing::Message() << c.label << (shortForm ? ", short form" : ", full form"));
            qel::QEL1MultiInfo read;
            // A leftover name in the target shows that a refused read clears it rather than
            // leaving it untouched.
            read.name = "stale";
            // Both forms must reach the same verdict, so the short form can't be laxer about
            // damage in the values it does not deliver.
            EXPECT_EQ(qel::QEL1MultiInfo::Read(*StreamOver(c.bytes), read, shortForm), c.accepted);
            if (! c.accepted)
            {
                EXPECT_TRUE(read.name.empty());
                EXPECT_TRUE(read.programs.empty());
            }
        }
}

} // namespace qel::legacy_records_tests
