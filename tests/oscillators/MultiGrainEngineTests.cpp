// The multi-stream grain engine: sub-frame grain placement on every interpolation path, steady
// sums, the scheduling and bounds edge cases, reversed and centred copies, switching streams on,
// and a ring long enough for the longest delayed grain.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "engine/oscillators/sample/GrainShared.h"
#include "engine/oscillators/sample/MultiGrainEngine.h"

namespace
{

using qel::MultiGrainEngine;

/** An engine over one source on the C heap, prepared for maxGrain frames. */
struct MgRig
{
    MgRig(int streams, int maxGrain, int maxDelay, int maxBlock, const std::vector<float>& source, int channels = 1)
    {
        engine.Init(nullptr, nullptr, channels, streams, 128);
        engine.Prepare(maxGrain, maxDelay, maxBlock, 16.0, 48000.0);
        engine.SetSourceTable(&table);
        engine.SetSource(0, source.data(), nullptr, static_cast<int>(source.size()) / channels, channels, 0, 0,
                         48000.0);
        for (int s = 0; s < streams; ++s)
        {
            engine.SetStreamFadeIn(s, 0.0, 0.0);
            engine.SetStreamFadeOut(s, 0.0, 0.0);
            engine.SetStreamCentred(s, false);
            engine.SetStreamLoop(s, 0.0, static_cast<double>(source.size()) / channels);
        }
    }

    std::vector<float> Render(int frames, int block)
    {
        std::vector<float> out(static_cast<std::size_t>(frames), -99.0f);
        for (int done = 0; done < frames; done += block)
        {
            float* pointer = out.data() + done;
            engine.Process(&pointer, std::min(block, frames - done));
        }
        return out;
    }

    MultiGrainEngine engine;
    MultiGrainEngine::SourceTable table;
};

double MgCentroid(const std::vector<float>& y)
{
    double sum = 0.0, moment = 0.0;
    for (std::size_t k = 0; k < y.size(); ++k)
    {
        sum += y[k];
        moment += y[k] * static_cast<double>(k);
    }
    return moment / sum;
}

} // namespace

TEST(MultiGrainEngine, AGrainLandsWithinAHundredthOfAFrameOfItsPlace)
{
    // A smooth bump at source frame 50: each grain at the unit ratio must place it at its exact
    // sub-frame time, on the plain-copy path and on the fractional one (which writes the
    // kernel's leading frames too).
    std::vector<float> bump(200);
    for (std::size_t k = 0; k < bump.size(); ++k)
        bump[k] = static_cast<float>(std::exp(-0.5 * std::pow((static_cast<double>(k) - 50.0) / 3.0, 2.0)));
    struct Case
    {
        double position, delay, cents;
    };
    const Case cases[] = {{0.0, 10.0, 0.0}, {0.0, 10.3, 0.0}, {0.4, 10.0, 0.0},
                          {0.75, 3.5, 0.0}, {0.0, 0.25, 0.0}, {0.3, 7.6, 0.0}};
    for (const Case& c : cases)
    {
        MgRig rig(1, 1000, 100, 64, bump);
        const double ratio = std::exp2(c.cents / 1200.0);
        rig.engine.SetStreamPeriod(0, 100000.0, 0.0);
        rig.engine.SetStreamDuration(0, 150.0, 0.0);
        rig.engine.SetStreamTranspose(0, c.cents);
        rig.engine.SetStreamDelay(0, c.delay);
        rig.engine.SetStreamPosition(0, c.position);
        rig.engine.SetStreamActive(0, true);
        const std::vector<float> out = rig.Render(400, 64);
        const double expected = (50.0 - c.position) / ratio + c.delay;
        EXPECT_NEAR(MgCentroid(out), expected, 0.01) << c.position << " " << c.delay << " " << c.cents;
    }
}

TEST(MultiGrainEngine, OverlappingTrianglesSumToTheGain)
{
    const std::vector<float> dc(30000, 1.0f);
    MgRig rig(1, 4000, 100, 64, dc);
    rig.engine.SetStreamPeriod(0, 300.0, 0.0);
    rig.engine.SetStreamDuration(0, 600.0, 0.0);
    rig.engine.SetStreamFadeIn(0, 0.0, 0.5);
    rig.engine.SetStreamFadeOut(0, 0.0, 0.5);
    rig.engine.SetStreamGain(0, 0.5);
    rig.engine.SetStreamSpeed(0, 1.0);
    rig.engine.SetStreamActive(0, true);
    const std::vector<float> out = rig.Render(6000, 45);
    for (std::size_t k = 300; k < out.size(); ++k)
        ASSERT_NEAR(out[k], 0.5f, 1e-6) << k;
}

TEST(MultiGrainEngine, SchedulingAndBoundsEdges)
{
    const std::vector<float> dc(1000, 1.0f);
    struct IntervalCase
    {
        double periodAbsolute, periodRelative, duration, expectedInterval;
    };
    for (const IntervalCase c : {IntervalCase{1.0, 0.0, 0.0, 2.0}, IntervalCase{2000000.0, 0.0, 10.0, 960000.0},
                                 IntervalCase{0.0, 1.0, 40.0, 40.0}})
    {
        MgRig rig(1, 100, 10, 64, dc);
        rig.engine.SetStreamPeriod(0, c.periodAbsolute, c.periodRelative);
        rig.engine.SetStreamDuration(0, c.duration, 0.0);
        rig.engine.SetStreamActive(0, true);
        rig.Render(1, 1);
        EXPECT_DOUBLE_EQ(rig.engine.GetStream(0).nextOnset, c.expectedInterval) << c.periodAbsolute;
    }

    // Ping-pong at speed 3 in a loop of 2 frames lands inside after as many reflections as needed.
    {
        MgRig rig(1, 100, 10, 64, dc);
        rig.engine.SetStreamLoop(0, 10.0, 12.0);
        rig.engine.SetStreamLoopMode(0, 2);
        rig.engine.SetStreamPosition(0, 10.0);
        rig.engine.SetStreamSpeed(0, 3.0);
        rig.engine.SetStreamPeriod(0, 5.0, 0.0);
        rig.engine.SetStreamActive(0, true);
        for (int block = 0; block < 8; ++block)
        {
            rig.Render(7, 7);
            const double p = rig.engine.GetStreamPosition(0);
            EXPECT_GE(p, 10.0);
            EXPECT_LE(p, 12.0);
        }
    }

    // Switched on twice: one first grain. Switched off and on: a new first grain next block.
    {
        MgRig rig(1, 100, 10, 64, dc);
        rig.engine.SetStreamPeriod(0, 50.0, 0.0);
        rig.engine.SetStreamDuration(0, 10.0, 0.0);
        rig.engine.SetStreamActive(0, true);
        rig.engine.SetStreamActive(0, true);
        std::vector<float> out = rig.Render(40, 40);
        EXPECT_EQ(std::count(out.begin(), out.end(), 1.0f), 10);
        rig.engine.SetStreamActive(0, false);
        rig.engine.SetStreamActive(0, true);
        out = rig.Render(40, 40);
        EXPECT_EQ(std::count(out.begin(), out.end(), 1.0f), 10);
        EXPECT_FLOAT_EQ(out[0], 1.0f);
    }

    // Raising the active count leaves the new streams off until they are switched on.
    {
        MgRig rig(4, 100, 10, 64, dc);
        rig.engine.SetActiveStreamCount(2);
        rig.Render(8, 8);
        rig.engine.SetStreamActive(3, true);
        rig.engine.SetActiveStreamCount(4);
        rig.Render(8, 8);
        EXPECT_FALSE(rig.engine.GetStream(2).on);
        EXPECT_FALSE(rig.engine.GetStream(3).on);
    }

    // Delays are clamped to the prepared maximum and to 0.
    {
        MgRig rig(2, 100, 10, 64, dc);
        rig.engine.SetStreamDelay(0, 25.0);
        rig.engine.SetStreamDelay(1, -4.0);
        EXPECT_DOUBLE_EQ(rig.engine.GetStream(0).delay, 10.0);
        EXPECT_DOUBLE_EQ(rig.engine.GetStream(1).delay, 0.0);
    }

    // Without a source the onsets keep their distance from the block start.
    {
        MgRig rig(1, 100, 10, 64, dc);
        rig.engine.SetStreamPeriod(0, 30.0, 0.0);
        rig.engine.SetStreamActive(0, true);
        rig.Render(10, 10);
        const double before = rig.engine.GetStream(0).nextOnset;
        rig.engine.SetSourceTable(nullptr);
        rig.Render(16, 16);
        EXPECT_DOUBLE_EQ(rig.engine.GetStream(0).nextOnset, before + 16.0);
    }
}

TEST(MultiGrainEngine, ReversedAndCentredGrains)
{
    std::vector<float> ramp(100);
    for (std::size_t k = 0; k < ramp.size(); ++k)
        ramp[k] = static_cast<float>(k);
    struct Case
    {
        bool reverse, centred;
        double position, length;
        std::vector<float> expected;
    };
    const Case cases[] = {{true, false, 10.0, 10.0, {19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 0}},
                          {false, true, 5.0, 10.0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}},
                          {false, false, 10.0, 10.0, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0}}};
    for (const Case& c : cases)
    {
        MgRig rig(1, 100, 10, 64, ramp);
        rig.engine.SetStreamReverse(0, c.reverse);
        rig.engine.SetStreamCentred(0, c.centred);
        rig.engine.SetStreamPeriod(0, 1000.0, 0.0);
        rig.engine.SetStreamDuration(0, c.length, 0.0);
        rig.engine.SetStreamPosition(0, c.position);
        rig.engine.SetStreamActive(0, true);
        const std::vector<float> out = rig.Render(16, 16);
        for (std::size_t k = 0; k < c.expected.size(); ++k)
            EXPECT_FLOAT_EQ(out[k], c.expected[k]) << c.reverse << c.centred << " frame " << k;
    }
}

TEST(MultiGrainEngine, ADelayedLongGrainDoesNotWrapOntoEarlierFrames)
{
    // The longest delay and the lowest ratio together: the grain must come out whole, after its
    // delay, and nothing of it before.
    constexpr int maxGrain = 100, maxDelay = 500, block = 64;
    const std::vector<float> dc(1000, 1.0f);
    MgRig rig(1, maxGrain, maxDelay, block, dc);
    rig.engine.SetStreamPeriod(0, 100000.0, 0.0);
    rig.engine.SetStreamDuration(0, 100.0, 0.0);
    rig.engine.SetStreamTranspose(0, -4800.0);
    rig.engine.SetStreamDelay(0, maxDelay);
    rig.engine.SetStreamPosition(0, 200.0);
    rig.engine.SetStreamActive(0, true);
    const std::vector<float> out = rig.Render(3000, block);
    for (int k = 0; k < maxDelay; ++k)
        ASSERT_EQ(out[static_cast<std::size_t>(k)], 0.0f) << k;
    for (int k = maxDelay; k < maxDelay + 1575; ++k)
        ASSERT_NEAR(out[static_cast<std::size_t>(k)], 1.0f, 0.1f) << k;
}

TEST(MultiGrainEngine, AVariedRatioStaysWithinTheLowestTransposition)
{
    // The seed whose next value is 1 draws almost -1: an octave below the lowest transposition
    // unless the varied ratio is clamped, and a grain twice as long as it may be.
    std::uint64_t inverse = 1;
    for (std::uint64_t base = 16807, e = 0x7FFFFFFFull - 2; e != 0; e >>= 1, base = base * base % 0x7FFFFFFFull)
        if ((e & 1) != 0)
            inverse = inverse * base % 0x7FFFFFFFull;
    const std::vector<float> dc(1000, 1.0f);
    MgRig rig(1, 100, 0, 64, dc);
    rig.engine.SetStreamPeriod(0, 100000.0, 0.0);
    rig.engine.SetStreamDuration(0, 100.0, 0.0);
    rig.engine.SetStreamTranspose(0, -4800.0);
    rig.engine.SetStreamPitchVariation(0, 1200.0);
    rig.engine.SetStreamPosition(0, 200.0);
    rig.engine.SetStreamActive(0, true);
    MultiGrainEngine::SetRandomSeed(static_cast<std::uint32_t>(inverse));
    const std::vector<float> out = rig.Render(4000, 64);
    const auto sounding = std::count_if(out.begin(), out.end(), [](float v) { return v != 0.0f; });
    EXPECT_NEAR(static_cast<double>(sounding), 1600.0, 2.0);
}

TEST(MultiGrainEngine, TheRingGrowsWithoutAChangeInTheOutput)
{
    // The ring first wraps early and grows when a grain needs more. Engines made for short grains
    // switch their streams to grains 16 times as long at a block of every phase of the early ring,
    // so that some switches find frames waiting past the early seam; each must sound exactly like
    // an engine made for long grains, whose early length already holds them.
    std::vector<float> noise(2 * 30000);
    std::uint32_t seed = 3;
    for (float& v : noise)
        v = static_cast<float>(qel::grain::DrawOf(seed = qel::grain::NextSeed(seed)));
    const auto render = [&](int maxGrain, int switchBlock)
    {
        MgRig rig(2, maxGrain, 40, 64, noise, 2);
        for (int s = 0; s < 2; ++s)
        {
            rig.engine.SetStreamLoop(s, 0.0, 30000.0);
            rig.engine.SetStreamLoopMode(s, 1);
            rig.engine.SetStreamSpeed(s, 0.7);
            rig.engine.SetStreamPeriod(s, 331.0 + 40.0 * s, 0.0);
            rig.engine.SetStreamDuration(s, 900.5, 0.0);
            rig.engine.SetStreamFadeIn(s, 0.0, 0.5);
            rig.engine.SetStreamFadeOut(s, 0.0, 0.5);
            rig.engine.SetStreamTranspose(s, 7.0 * s);
            rig.engine.SetStreamDelay(s, 17.5 * s);
            rig.engine.SetStreamPosition(s, 1000.0 + 5000.0 * s);
            rig.engine.SetStreamActive(s, true);
        }
        std::vector<float> left(64), right(64), out;
        float* rows[2] = {left.data(), right.data()};
        for (int block = 0; block < switchBlock + 300; ++block)
        {
            if (block == switchBlock)
                for (int s = 0; s < 2; ++s)
                    rig.engine.SetStreamTranspose(s, -4800.0 + 7.0 * s);
            rig.engine.Process(rows, 64);
            out.insert(out.end(), left.begin(), left.end());
            out.insert(out.end(), right.begin(), right.end());
        }
        return std::make_pair(out, rig.engine.GetRingLength());
    };
    int grew = 0;
    for (int switchBlock = 100; switchBlock < 136; ++switchBlock)
    {
        const auto [grown, grownLength] = render(1000, switchBlock);
        const auto [roomy, roomyLength] = render(20000, switchBlock);
        grew += grownLength > 2 * (1000 + 40 + 64 + 8) ? 1 : 0;
        EXPECT_EQ(roomyLength, 2 * (20000 + 40 + 64 + 8));
        ASSERT_EQ(grown.size(), roomy.size());
        for (std::size_t k = 0; k < grown.size(); ++k)
            ASSERT_EQ(grown[k], roomy[k]) << "switch at block " << switchBlock << " value " << k;
    }
    EXPECT_EQ(grew, 36);
}
