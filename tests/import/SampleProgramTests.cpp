/*
 * Checks the decisions made when a program is built from a bare sample, without any file or audio.
 * One test feeds hand-built byte records to the reader of the stretch settings, good ones and ones
 * spoiled in a single respect. The other sets facts on a SampleProperties object and checks which
 * oscillator type and which base note follow from them. Both take their records from the same
 * helper.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "engine/sample/SampleProperties.h"
#include "import/SampleProgram.h"

namespace
{

// Six 32-bit words, lowest byte first: magic at 0, version at 4, the solo flag at 8, then window,
// sensitivity and tempo as floats at 12, 16 and 20. A complete record is thus 24 bytes; a longer
// one is padded with zeros.
std::vector<std::uint8_t> StretchRecord(std::uint32_t magic, std::uint32_t version, std::size_t size)
{
    std::vector<std::uint8_t> bytes(size, 0);
    const auto put = [&](std::size_t offset, std::uint32_t word) {
        // The check against size allows a record cut inside a word: with 23 bytes the tempo at
        // offset 20 gets only three of its four.
        for (int i = 0; i < 4 && offset + i < size; ++i)
            bytes[offset + i] = static_cast<std::uint8_t>(word >> (8 * i));
    };
    put(0, magic);
    put(4, version);
    put(8, 1);
    float values[3] = { 35.0f, 0.25f, 96.0f };
    for (int i = 0; i < 3; ++i)
    {
        std::uint32_t word;
        // memcpy takes the float's bits without breaking the aliasing rules, and the shifts in put
        // fix the byte order whatever the host's is.
        std::memcpy(&word, &values[i], 4);
        put(12 + 4 * i, word);
    }
    return bytes;
}

} // namespace

TEST(SampleProgram, StretchRecordsAreReadLittleEndianAndCheckedWhole)
{
    const auto good = qel::ReadStretchSettings(StretchRecord(8741022, 1000, 24));
    ASSERT_TRUE(good.has_value());
    EXPECT_TRUE(good->solo);
    EXPECT_EQ(good->adaptiveWindowMillis, 35.0f);
    EXPECT_EQ(good->transientSensitivity, 0.25f);
    EXPECT_EQ(good->tempo, 96.0f);

    // Each rejected record differs in one point only: one byte too short, a version one lower, the
    // magic's bytes reversed (8741022 is 0x0085609E). The last line shows that extra bytes after
    // the 24 do no harm.
    EXPECT_FALSE(qel::ReadStretchSettings(StretchRecord(8741022, 1000, 23)).has_value());
    EXPECT_FALSE(qel::ReadStretchSettings(StretchRecord(8741022, 999, 24)).has_value());
    EXPECT_FALSE(qel::ReadStretchSettings(StretchRecord(0x9E608500u, 1000, 24)).has_value()); // magic byte-swapped
    EXPECT_TRUE(qel::ReadStretchSettings(StretchRecord(8741022, 1000, 40)).has_value());
}

TEST(SampleProgram, OscillatorChoiceAndBaseNoteFollowTheSampleFacts)
{
    struct Case
    {
        const char* name;
        bool sliceData;
        bool sliceFirst;
        bool meter;
        bool stretchData;
        const char* expected;
    };
    // Stretch data wins over a meter, and slices win over stretch data only if they were read
    // first. With neither slices nor a meter the choice is the OmegaOscillator, even without
    // stretch data.
    const Case cases[] = {
        { "plain sample", false, false, false, false, "OmegaOscillator" },
        { "meter without stretch", false, false, true, false, "RavoDadOscillator" },
        { "meter with stretch", false, false, true, true, "OmegaOscillator" },
        { "slices read first", true, true, false, true, "RavoDadOscillator" },
        { "slices after stretch", true, false, false, true, "OmegaOscillator" },
    };
    for (const Case& c : cases)
    {
        qel::SampleProperties properties;
        if (c.sliceData)
            properties.SetLoopData({ 1, 2, 3 });
        properties.SetLoopDataFirst(c.sliceFirst);
        if (c.meter)
            properties.SetMeter({ 1, 0, 4, 4 });
        if (c.stretchData)
            properties.SetStretchData(StretchRecord(8741022, 1000, 24));
        EXPECT_STREQ(qel::ChooseSampleProgramOscillator(properties), c.expected) << c.name;
    }

    qel::SampleProperties properties;
    // The root key is a byte and can hold up to 255, but a note ends at 127, so 200 becomes 127
    // while both ends of the range pass unchanged.
    for (const auto& [stored, note] : std::array<std::pair<int, int>, 4> { { { 0, 0 }, { 60, 60 }, { 127, 127 }, { 200, 127 } } })
    {
        properties.SetRootKey(static_cast<std::uint8_t>(stored));
        EXPECT_EQ(qel::SampleProgramBaseNote(properties), note) << stored;
    }
}
