/*
 * Checks the zone arithmetic and the choice of the next oscillator as plain calculations, with no
 * keygroup, layer or audio rendering involved. The fade tests compare ComputeZoneFadeGain with
 * sine values worked out here, and the clamp tests pass a range to ClampZoneFades, which edits it
 * in place and reports which fades it changed. The rotation tests draw one index per note from a
 * KeygroupOscillatorChoice. That object carries its position from one draw to the next, so seeding
 * and reserving room for the list come before the first draw.
 */
#include <cmath>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "engine/synth/KeygroupOscillatorChoice.h"
#include "engine/synth/KeygroupZone.h"

namespace qel
{
namespace
{

constexpr double pi = 3.14159265358979323846;

//==================================================================================================
// Crossfade gains at the low edge of keys 60..64 with a 4-key fade.

struct FadeCase
{
    // Goes into the gain as the exponent 2 / fadeCurve on the sine: curve 2 gives exponent 1,
    // curve 1 gives exponent 2.
    float fadeCurve;
    int key;
    double expected;
};

// Holds no state and only hands a FadeCase to TEST_P. Googletest wants one fixture class per
// suite, so the plain tests further down need a different suite name.
class ZoneFadeGain : public ::testing::TestWithParam<FadeCase>
{
};

TEST_P(ZoneFadeGain, FollowsSineLawOfCurve)
{
    const FadeCase& c = GetParam();
    // The order is low, high, lowFade, highFade. With no high fade, only the low edge shapes the
    // gain.
    const KeygroupZoneRange keys { 60, 127, 4, 0 };
    // Key 61 is one of four steps into the fade, so the sine is sin(1/4 x pi/2) = sin(pi/8) =
    // 0.3827; curve 1 squares it to 0.1464.
    EXPECT_NEAR(ComputeZoneFadeGain(keys, c.key, 2.0f / c.fadeCurve), c.expected, 1.0e-6);
}

std::vector<FadeCase> MakeFadeCases()
{
    std::vector<FadeCase> cases;
    // Entry i is sin(i x pi/8) for key 60 + i. The lowest key of the zone is thus silent, and full
    // gain is reached at key 64, a whole fade length above the edge.
    const double sines[] = { 0.0, std::sin(pi / 8), std::sin(pi / 4), std::sin(3 * pi / 8), 1.0 };
    for (int i = 0; i < 5; ++i)
    {
        cases.push_back({ 2.0f, 60 + i, sines[i] });            // equal power: plain sine
        cases.push_back({ 1.0f, 60 + i, sines[i] * sines[i] }); // linear: squared sine
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(LowKeyFade60To64, ZoneFadeGain, ::testing::ValuesIn(MakeFadeCases()));

TEST(ZoneFadeGainEdges, HighFadeMirrorsLowFadeAndValuesOutsideAreClamped)
{
    const KeygroupZoneRange velocities { 1, 100, 0, 10 };
    EXPECT_FLOAT_EQ(ComputeZoneFadeGain(velocities, 100, 1.0f), 0.0f);
    // Velocity 95 is 5 of 10 steps below the upper edge, which gives sin(pi/4) = 0.7071.
    EXPECT_NEAR(ComputeZoneFadeGain(velocities, 95, 1.0f), std::sin(5 * pi / 20), 1.0e-6);
    EXPECT_FLOAT_EQ(ComputeZoneFadeGain(velocities, 90, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ(ComputeZoneFadeGain(velocities, 127, 1.0f), 0.0f); // clamped to the edge
    // A fade length of 0 means full gain right at the edge, not a division by zero.
    EXPECT_FLOAT_EQ(ComputeZoneFadeGain(velocities, 1, 1.0f), 1.0f);
}

TEST(ZoneFadeGainEdges, OverlappingFadesMultiply)
{
    // Fades of 4 and 4 do not fit five keys, but the gain is computed from the range as given. Key
    // 62 is two steps from both edges, so the result is 0.7071 x 0.7071 = 0.5.
    const KeygroupZoneRange keys { 60, 64, 4, 4 };
    const double lowPart = std::sin(2 * pi / 8);
    const double highPart = std::sin(2 * pi / 8);
    EXPECT_NEAR(ComputeZoneFadeGain(keys, 62, 1.0f), lowPart * highPart, 1.0e-6);
}

//==================================================================================================
// Fade clamping after a range change.

TEST(ZoneFadeClamp, NarrowedRangeShortensBothFades)
{
    // Three keys remain for fades of 3 and 4. The high fade has precedence: it is cut from 4 to 3
    // and takes all of them, which leaves 0 for the low fade.
    KeygroupZoneRange keys { 60, 62, 3, 4 }; // was 60..64, now HighKey 62
    const KeygroupFadeClamp changed = ClampZoneFades(keys);
    EXPECT_EQ(keys.lowFade, 0);
    EXPECT_EQ(keys.highFade, 3);
    EXPECT_TRUE(changed.lowFadeChanged);
    EXPECT_TRUE(changed.highFadeChanged);
    EXPECT_LE(keys.lowFade + keys.highFade, keys.high - keys.low + 1);
}

TEST(ZoneFadeClamp, FadesThatFitAreLeftAlone)
{
    // The range has 13 keys and the fades need 9.
    KeygroupZoneRange keys { 60, 72, 4, 5 };
    const KeygroupFadeClamp changed = ClampZoneFades(keys);
    EXPECT_FALSE(changed.lowFadeChanged);
    EXPECT_FALSE(changed.highFadeChanged);
    EXPECT_EQ(keys.lowFade, 4);
    EXPECT_EQ(keys.highFade, 5);
}

TEST(ZoneFadeClamp, EmptyZoneNeverGivesNegativeFade)
{
    // Here high - low + 1 is -9, so a fade cut to the width without a floor at 0 would turn
    // negative.
    KeygroupZoneRange keys { 70, 60, 3, 4 };
    ClampZoneFades(keys);
    EXPECT_EQ(keys.lowFade, 0);
    EXPECT_EQ(keys.highFade, 0);
}

//==================================================================================================
// Oscillator rotation.

std::vector<int> Play(KeygroupOscillatorChoice& choice, TriggerRule rule, int numOscillators, int notes)
{
    std::vector<int> played;
    for (int i = 0; i < notes; ++i)
        played.push_back(choice.TakeNext(rule, numOscillators));
    return played;
}

TEST(KeygroupOscillatorRotation, CyclePlaysInListOrder)
{
    KeygroupOscillatorChoice choice;
    choice.Reserve(3);
    EXPECT_EQ(Play(choice, TriggerRule::Cycle, 3, 7), (std::vector<int> { 0, 1, 2, 0, 1, 2, 0 }));
    // This is the index of the seventh note just played, not the 1 that would come next.
    EXPECT_EQ(choice.GetLastStartedIndex(), 0);
}

TEST(KeygroupOscillatorRotation, RandomCyclePlaysEachOncePerRoundWithoutRepeats)
{
    // Shuffling each round on its own would repeat an index across a round boundary about one time
    // in three, so many seeds are tried instead of one.
    for (std::int64_t seed = 1; seed <= 50; ++seed)
    {
        KeygroupOscillatorChoice choice;
        choice.SetSeed(seed);
        choice.Reserve(3);
        // 31 notes are the opening note plus ten rounds of three.
        const std::vector<int> played = Play(choice, TriggerRule::RandomCycle, 3, 31);

        EXPECT_EQ(played.front(), 0) << "seed " << seed;
        for (std::size_t i = 1; i < played.size(); ++i)
            EXPECT_NE(played[i], played[i - 1]) << "seed " << seed << " note " << i;

        // After the first note every group of three notes is one round: a permutation.
        for (std::size_t start = 1; start + 3 <= played.size(); start += 3)
        {
            // A set drops duplicates, so three entries mean that three different oscillators
            // played.
            const std::set<int> round(played.begin() + static_cast<std::ptrdiff_t>(start),
                                      played.begin() + static_cast<std::ptrdiff_t>(start + 3));
            EXPECT_EQ(round.size(), 3u) << "seed " << seed << " round at " << start;
        }
    }
}

TEST(KeygroupOscillatorRotation, RandomStaysInRange)
{
    KeygroupOscillatorChoice choice;
    choice.SetSeed(7);
    choice.Reserve(4);
    std::set<int> seen;
    for (int played : Play(choice, TriggerRule::Random, 4, 200))
    {
        EXPECT_GE(played, 0);
        EXPECT_LT(played, 4);
        seen.insert(played);
    }
    EXPECT_EQ(seen.size(), 4u);
}

TEST(KeygroupOscillatorRotation, IndexLeftFromLongerListStartsAgainAtZero)
{
    KeygroupOscillatorChoice choice;
    choice.Reserve(4);
    Play(choice, TriggerRule::Cycle, 4, 3); // next index 3
    choice.Reserve(2);
    // The stale index 3 restarts at 0; wrapping it with 3 % 2 would give 1.
    EXPECT_EQ(choice.TakeNext(TriggerRule::Cycle, 2), 0);
    EXPECT_EQ(choice.TakeNext(TriggerRule::Cycle, 2), 1);
}

TEST(KeygroupOscillatorRotation, RandomCycleDrawsNothingWithoutReservedRoom)
{
    KeygroupOscillatorChoice choice; // nothing reserved: the bag stays empty, nothing allocates
    // Index 0 is also the usual first note, so it is the bag size below that shows nothing was
    // drawn.
    EXPECT_EQ(choice.TakeNext(TriggerRule::RandomCycle, 3), 0);
    EXPECT_EQ(choice.GetBagSize(), 0u);
}

} // namespace
} // namespace qel
