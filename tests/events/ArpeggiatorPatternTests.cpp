/*
 * Checks the order of notes that ArpPattern::Build makes from a set of held keys and settings. A
 * parameterised table covers modes with a fixed result: Held stamps the keys with press times,
 * With fills in the settings, and Notes reduces the built entries to plain note numbers for the
 * comparison. The random modes have separate tests, which look at properties such as the first
 * note or the set of notes drawn. Their generators get constant seeds, so a failing round can be
 * repeated.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "engine/events/ArpeggiatorPattern.h"

namespace qel
{
namespace
{

// One row of the table. The name becomes the suffix of the generated test name, so it must be
// unique and hold only letters, digits or underscores.
struct PatternCase
{
    const char* name;
    std::vector<int> keys; // held keys, in the order they were pressed
    ArpPatternSettings settings;
    std::vector<int> notes;
};

std::vector<int> Notes(const ArpPattern& pattern)
{
    std::vector<int> notes;
    for (const ArpEntry& e : pattern.Entries())
        notes.push_back(e.note);
    return notes;
}

// Gives each key a later time than the one before, starting at 100, so {67, 60, 64} gets 100, 101
// and 102. The asPlayed and monoBassline rows depend on these times, because their keys are not in
// pitch order.
std::vector<ArpHeldKey> Held(const std::vector<int>& keys)
{
    std::vector<ArpHeldKey> held;
    std::int64_t time = 100;
    for (int key : keys)
        held.push_back({key, time++});
    return held;
}

// Takes bottom before top, but the braces below fill ArpPatternSettings by position, with top
// before bottom. Both are bools, so swapping them in either place would still compile and only
// show up in rows that set just one of them.
ArpPatternSettings With(ArpMode mode, bool bottom = false, bool top = false, int octave = 0,
                        ArpOctaveMode octaveMode = ArpOctaveMode::repeatKeys, int strikes = 1)
{
    return {mode, octave, octaveMode, strikes, top, bottom};
}

const std::vector<int> ceg = {60, 64, 67};
const std::vector<int> four = {60, 62, 64, 65};

class ArpeggiatorPatternTable : public ::testing::TestWithParam<PatternCase>
{
};

// Passes nullopt because no note has been played before; the rows use no random mode, so the seed
// has no bearing on the expected lists.
TEST_P(ArpeggiatorPatternTable, BuildsTheModeOrder)
{
    const PatternCase& c = GetParam();
    ArpPattern pattern;
    EventRandom random(1);
    pattern.Build(c.settings, Held(c.keys), std::nullopt, random);
    EXPECT_EQ(Notes(pattern), c.notes);
}

// Rows that differ in one setting show its effect. UpDown leaves out the closing 60 because the
// next cycle starts with it, and the bottom repeat puts it back. With repeatKeys the octave copies
// join the keys before ordering, so down starts at 79; with repeatPattern the finished 67, 64, 60
// is followed by the same run 12 higher. OctaveDownLimited goes from 10 to -2, which is held at 0,
// for each of six octaves. Strikes repeat a single note in up mode but the whole chord in chord
// mode.
INSTANTIATE_TEST_SUITE_P(
    Modes, ArpeggiatorPatternTable,
    ::testing::Values(
        PatternCase {"Up", ceg, With(ArpMode::up), {60, 64, 67}},
        PatternCase {"UpRepeats", ceg, With(ArpMode::up, true, true), {60, 60, 64, 67, 67}},
        PatternCase {"Down", ceg, With(ArpMode::down), {67, 64, 60}},
        PatternCase {"UpDown", ceg, With(ArpMode::upDown), {60, 64, 67, 64}},
        PatternCase {"UpDownTop", ceg, With(ArpMode::upDown, false, true), {60, 64, 67, 67, 64}},
        PatternCase {"UpDownBottom", ceg, With(ArpMode::upDown, true, false), {60, 64, 67, 64, 60}},
        PatternCase {"DownUp", ceg, With(ArpMode::downUp), {67, 64, 60, 64}},
        PatternCase {"ZigZagUpFour", four, With(ArpMode::zigZagUp), {60, 64, 62, 65}},
        PatternCase {"ZigZagUpThree", ceg, With(ArpMode::zigZagUp), {60, 67, 64}},
        PatternCase {"SpiralIn", four, With(ArpMode::spiralIn), {60, 65, 62, 64}},
        PatternCase {"SpiralOut", four, With(ArpMode::spiralOut), {64, 62, 65, 60}},
        PatternCase {"SpiralInOut", four, With(ArpMode::spiralInOut), {60, 65, 62, 64, 64, 62, 65, 60}},
        PatternCase {"SpiralInOutTop", four, With(ArpMode::spiralInOut, false, true), {60, 65, 62, 64, 64, 62, 65, 60, 64}},
        PatternCase {"PinkyUp", ceg, With(ArpMode::pinkyUp), {67, 60, 67, 64}},
        PatternCase {"PinkyDown", ceg, With(ArpMode::pinkyDown), {67, 64, 67, 60}},
        PatternCase {"ThumbUp", ceg, With(ArpMode::thumbUp), {60, 64, 60, 67}},
        PatternCase {"ThumbDown", ceg, With(ArpMode::thumbDown), {60, 67, 60, 64}},
        PatternCase {"ThumbDownUp", ceg, With(ArpMode::thumbDownUp), {60, 64, 60, 60, 60, 64, 60, 67}},
        PatternCase {"SingleKeyUpRepeats", {60}, With(ArpMode::up, true, true), {60, 60, 60}},
        PatternCase {"SingleKeyPinkyIgnoresRepeats", {60}, With(ArpMode::pinkyUp, true, true), {60}},
        PatternCase {"OctaveRepeatKeysUp", ceg, With(ArpMode::up, false, false, 1), {60, 64, 67, 72, 76, 79}},
        PatternCase {"OctaveRepeatPatternUp", ceg, With(ArpMode::up, false, false, 1, ArpOctaveMode::repeatPattern),
                     {60, 64, 67, 72, 76, 79}},
        PatternCase {"OctaveRepeatPatternDown", ceg,
                     With(ArpMode::down, false, false, 1, ArpOctaveMode::repeatPattern), {67, 64, 60, 79, 76, 72}},
        PatternCase {"OctaveRepeatKeysDown", ceg, With(ArpMode::down, false, false, 1), {79, 76, 72, 67, 64, 60}},
        PatternCase {"OctaveDownLimited", {10}, With(ArpMode::up, false, false, -6, ArpOctaveMode::repeatPattern),
                     {10, 0, 0, 0, 0, 0, 0}},
        PatternCase {"ThreeStrikes", ceg, With(ArpMode::up, false, false, 0, ArpOctaveMode::repeatKeys, 3),
                     {60, 60, 60, 64, 64, 64, 67, 67, 67}},
        PatternCase {"ChordOctaveStrikes", ceg, With(ArpMode::chord, false, false, 1, ArpOctaveMode::repeatPattern, 2),
                     {60, 64, 67, 60, 64, 67, 72, 76, 79, 72, 76, 79}},
        PatternCase {"AsPlayed", {67, 60, 64}, With(ArpMode::asPlayed, true, true, 1), {67, 60, 64}},
        PatternCase {"MonoBassline", {67, 60, 64}, With(ArpMode::monoBassline), {64}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Passes 64 as the last note played. The size of 3 together with the equal set proves that each
// key occurs exactly once, so avoiding 64 at the start must not drop or double a key.
TEST(ArpeggiatorPattern, RandomCycleNeverStartsWithTheLastNote)
{
    ArpPattern pattern;
    EventRandom random(20261217);
    for (int round = 0; round < 200; ++round)
    {
        pattern.Build(With(ArpMode::randomCycle), Held(ceg), 64, random);
        // Must stop the test on failure, since the next check reads entry 0.
        ASSERT_EQ(pattern.Size(), 3u);
        EXPECT_NE(pattern[0].note, 64) << "round " << round;
        const std::vector<int> notes = Notes(pattern);
        EXPECT_EQ(std::set<int>(notes.begin(), notes.end()), std::set<int>({60, 64, 67}));
    }
}

TEST(ArpeggiatorPattern, RandomCycleOctaveEndsWhenEveryEntryCarriesTheLastNote)
{
    // Key 127 with three octaves up, limited at 127: every entry is 127. One shuffle, no endless search.
    ArpPattern pattern;
    EventRandom random(7);
    pattern.Build(With(ArpMode::randomCycleOctave, false, false, 3, ArpOctaveMode::repeatPattern), Held({127}), 127,
                  random);
    EXPECT_EQ(Notes(pattern), std::vector<int>({127, 127, 127, 127}));

    // Here the entries differ, so a start other than 60 exists and has to be found.
    pattern.Build(With(ArpMode::randomCycleOctave, false, false, 1, ArpOctaveMode::repeatPattern), Held({60, 64}), 60,
                  random);
    EXPECT_NE(pattern[0].note, 60);
}

// The set comparison works both ways: a note outside the held keys fails it, and so does a held
// key that never turns up in the 150 draws.
TEST(ArpeggiatorPattern, RandomDrawsComeFromTheHeldKeys)
{
    ArpPattern pattern;
    EventRandom random(99);
    std::set<int> seen;
    for (int round = 0; round < 50; ++round)
    {
        pattern.Build(With(ArpMode::random), Held(ceg), std::nullopt, random);
        ASSERT_EQ(pattern.Size(), 3u);
        for (int note : Notes(pattern))
            seen.insert(note);
    }
    EXPECT_EQ(seen, std::set<int>({60, 64, 67}));
}

} // namespace
} // namespace qel
