/*
 * Renders random and per-note modulation sources through a SourceDriver and judges the values by
 * range, step size, mean and repeatability. Walk() and Noise() seed a source, start a note, write
 * parameters into the voice's state and return the timeline, which holds one value per 32-frame
 * sub-block, 1500 per second at 48000 Hz. The seed is set before the note starts, so runs with
 * equal seeds can be compared value by value. Per-note sources are checked against known values
 * and, without a voice, against a single zero.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "SourceDriver.h"
#include "engine/modulation/Drunk.h"
#include "engine/modulation/PerNoteSources.h"
#include "engine/modulation/StdRandom.h"

namespace qel::test
{
namespace
{

struct Stats
{
    double mean = 0.0;
    // The limits start reversed, low at the largest float and high at the most negative one, so
    // the first value replaces both.
    float low = std::numeric_limits<float>::max();
    float high = std::numeric_limits<float>::lowest();
    float largestStep = 0.0f;
};

// Needs at least one value, since the mean of an empty list would be 0 / 0. The sum is a double
// because a run of 30 s adds up 45000 values.
Stats StatsOf(const std::vector<float>& values)
{
    Stats s;
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        s.mean += values[i];
        s.low = std::min(s.low, values[i]);
        s.high = std::max(s.high, values[i]);
        if (i > 0)
            s.largestStep = std::max(s.largestStep, std::fabs(values[i] - values[i - 1]));
    }
    s.mean /= static_cast<double>(values.size());
    return s;
}

//==================================================================================================
// Drunk walk

std::vector<float> Walk(std::uint64_t seed, bool bipolar, float bias = 0.0f, double seconds = 20.0)
{
    Drunk drunk("D");
    drunk.SetBipolar(bipolar);
    drunk.SetRandomSeed(seed);
    SourceDriver driver(drunk, 48000.0f);
    driver.NoteOn();
    // The parameters go into the state that this note plays, so they are written after NoteOn()
    // and before the first block.
    auto& state = static_cast<Drunk::State&>(*driver.state);
    state.bias = bias;
    state.walkSpeed = 4.0f;
    state.smoothingFrequency = 1000.0f; // ramp of 48 frames
    driver.RenderFor(seconds);
    return driver.timeline;
}

TEST(DrunkWalk, StaysInRangeWithStepsOfItsSpeedAndReplaysExactly)
{
    for (const bool bipolar : {true, false})
    {
        const std::vector<float> a = Walk(11, bipolar);
        // Exact equality is meant: equal seeds have to give the same 30000 values.
        EXPECT_EQ(a, Walk(11, bipolar));
        EXPECT_NE(a, Walk(12, bipolar));
        const Stats s = StatsOf(a);
        EXPECT_GE(s.low, bipolar ? -1.0f : 0.0f);
        EXPECT_LE(s.high, 1.0f);
        // 4 per second, 32 frames at 48 kHz: at most 0.0026667 per sub-block.
        EXPECT_LE(s.largestStep, 4.0f * 32.0f / 48000.0f + 1e-6f);
        EXPECT_GT(s.high - s.low, 0.1f) << "a walk of 20 s moves";
    }
}

TEST(DrunkWalk, FullBiasSweepsBetweenTheBoundsLikeATriangle)
{
    // Full bias is expected to give a fixed triangle that can be read at set times; 0.25 s is
    // entry 375. At speed 4 the tolerance of 0.02 is worth 0.005 s, which leaves room for the
    // 48-frame ramp of 0.001 s.
    const std::vector<float> walk = Walk(3, true, 1.0f, 2.0);
    // From 0 up at 4 per second (1 at 0.25 s), back down through 0 at 0.5 s.
    EXPECT_NEAR(walk[static_cast<std::size_t>(0.25 * 1500)], 1.0f, 0.02f);
    EXPECT_NEAR(walk[static_cast<std::size_t>(0.5 * 1500)], 0.0f, 0.02f);
    EXPECT_NEAR(walk[static_cast<std::size_t>(0.75 * 1500)], -1.0f, 0.02f);
}

TEST(DrunkWalk, RefusesValuesThatAreNotFiniteAndSkipsARateOfZero)
{
    Drunk drunk("D");
    auto& shared = static_cast<Drunk::State&>(*drunk.GetSharedState());
    // Both setters have to keep the defaults 4 and 0, because a NaN or an infinity would carry
    // over into the values computed from it.
    drunk.SetStep(shared, std::numeric_limits<float>::infinity());
    drunk.SetBias(shared, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(shared.walkSpeed, 4.0f);
    EXPECT_EQ(shared.bias, 0.0f);

    // Prepared without a rate: the walk holds (it would never leave its reflection loop otherwise).
    SourceDriver driver(drunk, 0.0f);
    driver.UseShared();
    for (int i = 0; i < 4; ++i)
        for (float v : driver.RenderBlock())
            ASSERT_EQ(v, 0.0f);
}

TEST(DrunkWalk, VoicesClonedAtOnceWalkApart)
{
    Drunk drunk("D");
    // No seed is set here, so the two voices have to get different random sequences by themselves
    // although they start directly after each other.
    SourceDriver first(drunk, 48000.0f);
    SourceDriver second(drunk, 48000.0f);
    first.NoteOn();
    second.NoteOn();
    first.RenderFor(1.0);
    second.RenderFor(1.0);
    EXPECT_NE(first.timeline, second.timeline);
}

//==================================================================================================
// Smooth random

std::vector<float> Noise(std::uint64_t seed, float rateHz, bool bipolar = true)
{
    StdRandom random("S");
    random.SetRandomSeed(seed);
    random.SetBipolar(bipolar);
    SourceDriver driver(random, 48000.0f);
    driver.NoteOn();
    // The rate is written straight into the voice's state, so negative, infinite and NaN rates
    // reach the rendering code as they are.
    static_cast<StdRandom::State&>(*driver.state).rate = rateHz;
    driver.RenderFor(30.0);
    return driver.timeline;
}

TEST(SmoothRandom, SpreadMeanAndSmoothnessOverASeededRun)
{
    const std::vector<float> a = Noise(5, 20.0f);
    EXPECT_EQ(a, Noise(5, 20.0f));
    EXPECT_NE(a, Noise(6, 20.0f));
    const Stats s = StatsOf(a);
    EXPECT_NEAR(s.mean, 0.0, 0.05);
    double variance = 0.0;
    for (float v : a)
        variance += (v - s.mean) * (v - s.mean);
    // A standard deviation of 1/3 places the bounds -1 and 1 three deviations from the mean.
    EXPECT_NEAR(std::sqrt(variance / static_cast<double>(a.size())), 1.0 / 3.0, 0.06);
    EXPECT_GT(s.low, -1.0f);
    EXPECT_LT(s.high, 1.0f);
    // A 20 Hz band limit moves little in one 32-frame step; a 1000 Hz one moves much more.
    EXPECT_LT(s.largestStep, 0.15f);
    // Both runs use seed 5, so only the band limit differs between them.
    EXPECT_GT(StatsOf(Noise(5, 1000.0f)).largestStep, 3.0f * s.largestStep);

    const Stats unipolar = StatsOf(Noise(5, 20.0f, false));
    EXPECT_GE(unipolar.low, 0.0f);
    EXPECT_LT(unipolar.high, 1.0f);
}

TEST(SmoothRandom, ARateBelowZeroHoldsInsteadOfTurningToNaN)
{
    // NaN makes every ordered comparison false, so a plain test for rates below zero would miss
    // it; it needs a case of its own.
    for (const float rate : {-5.0f, -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
    {
        const std::vector<float> values = Noise(1, rate);
        for (float v : values)
            ASSERT_TRUE(std::isfinite(v)) << rate;
    }
}

//==================================================================================================
// Per-note values

TEST(PerNoteValues, UnisonPlacesAndOrganPan)
{
    struct UnisonCase
    {
        int count;
        std::vector<float> bipolar;
        std::vector<float> unipolar;
    };
    // Bipolar places go outward in pairs, positive first, and odd counts begin in the middle.
    // Unipolar places are i / (count - 1), in steps of 1/3 for 4 voices; a count of 1 has to give
    // 0 without that division.
    const UnisonCase unison[] = {
        {1, {0.0f}, {0.0f}},
        {2, {1.0f, -1.0f}, {0.0f, 1.0f}},
        {3, {0.0f, 1.0f, -1.0f}, {0.0f, 0.5f, 1.0f}},
        {4, {0.5f, -0.5f, 1.0f, -1.0f}, {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f}},
        {5, {0.0f, 0.5f, -0.5f, 1.0f, -1.0f}, {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}},
    };
    for (const UnisonCase& c : unison)
        for (int i = 0; i < c.count; ++i)
        {
            EXPECT_FLOAT_EQ(UnisonModulation::ValueFor(i, c.count, true), c.bipolar[static_cast<std::size_t>(i)]);
            EXPECT_FLOAT_EQ(UnisonModulation::ValueFor(i, c.count, false), c.unipolar[static_cast<std::size_t>(i)]);
        }

    struct PanCase
    {
        int key;
        float pan;
    };
    // The pans fit 0.5 * (1 - key / 127), positive for even keys and negative for odd ones: key 60
    // gives 0.5 * 67 / 127 = 0.263779.
    for (const PanCase c : {PanCase{0, 0.5f}, PanCase{1, -0.496063f}, PanCase{60, 0.263779f}, PanCase{61, -0.259843f},
                            PanCase{126, 0.003937f}, PanCase{127, 0.0f}})
        EXPECT_NEAR(OrganPan::ValueFor(c.key), c.pan, 1e-5f) << c.key;
}

TEST(PerNoteValues, AlternateAndRandomPerVoiceAndZeroWithoutAVoice)
{
    AlternateModulation alternate;
    RandomModulation random(true);
    random.SetRandomSeed(42);
    std::vector<float> signs, draws;
    for (int i = 0; i < 64; ++i)
    {
        for (ControlSignalSource* source : {static_cast<ControlSignalSource*>(&alternate),
                                            static_cast<ControlSignalSource*>(&random)})
        {
            // Each note gets a new driver, so the alternation and the random sequence have to live
            // in the source, which outlasts the drivers.
            SourceDriver driver(*source, 48000.0f);
            driver.NoteOn(40 + i);
            (source == &alternate ? signs : draws).push_back(driver.RenderBlock()[0]);
        }
    }
    for (std::size_t i = 0; i < signs.size(); ++i)
        EXPECT_EQ(signs[i], i % 2 == 0 ? 1.0f : -1.0f);
    const Stats s = StatsOf(draws);
    EXPECT_GE(s.low, -1.0f);
    EXPECT_LE(s.high, 1.0f);
    // The mean of only 64 draws can stray from 0, hence the wide limit; the fixed seed keeps the
    // run repeatable.
    EXPECT_NEAR(s.mean, 0.0, 0.25);
    EXPECT_GT(s.high - s.low, 1.0f);

    for (ControlSignalSource* source :
         {static_cast<ControlSignalSource*>(&alternate), static_cast<ControlSignalSource*>(&random)})
    {
        SourceDriver driver(*source, 48000.0f);
        driver.UseShared();
        // The comparison covers the length too: a block without a voice gives exactly one value,
        // 0.
        EXPECT_EQ(driver.RenderBlock(), std::vector<float>{0.0f});
    }
    UnisonModulation unison(true);
    OrganPan pan;
    for (ControlSignalSource* source : {static_cast<ControlSignalSource*>(&unison), static_cast<ControlSignalSource*>(&pan)})
    {
        SourceDriver driver(*source, 48000.0f);
        driver.UseShared();
        EXPECT_EQ(driver.RenderBlock(), std::vector<float>{0.0f});
    }
    // A name that is not accepted gives null, so callers have to test the result.
    EXPECT_EQ(CreatePerNoteSource("@random"), nullptr);
    EXPECT_NE(CreatePerNoteSource("@UnipolarRandom"), nullptr);
}

} // namespace
} // namespace qel::test
