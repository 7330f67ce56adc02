/*
 * Tests a low-frequency oscillator built on a 32-bit phase accumulator. Rate and frequency set an
 * increment, Advance adds it modulo 2^32, and a reading adds the phase offset and looks the sum up
 * in a table of 256 intervals: the top 8 bits pick the point, the lower 24 interpolate towards the
 * next. The expected values follow from that split, so many comparisons can be exact. Tests that
 * set just the sample rate rely on the default of 1 Hz. The waveforms come from shared tables,
 * which a caller's own table can replace.
 */
#include "dsp/LFOHelper.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace
{

using qel::LFOHelper;
using qel::WaveShape;
using qel::WaveTables;

// A full cycle is 2^32 phase units. A quarter is 2^30, which lands on table point 2^30 / 2^24 =
// 64, the peak of the sine.
constexpr std::uint32_t kQuarter = 1u << 30;
constexpr std::uint32_t kHalf = 1u << 31;

TEST(LFOHelper, DefaultsToASineAtOneHertzAt44100)
{
    const LFOHelper lfo;
    // The pointers are compared, not the contents: an oscillator reads the shared table in place.
    EXPECT_EQ(lfo.GetTable(), WaveTables::Get(WaveShape::Sine));
    EXPECT_EQ(lfo.GetShapeIndex(), 0);
    EXPECT_EQ(lfo.GetSampleRate(), 44100.0f);
    EXPECT_EQ(lfo.GetFrequency(), 1.0f);
    EXPECT_EQ(lfo.GetPhase(), 0u);
    // 2^32 / 44100 = 97391.55, truncated; rounding to nearest would give 97392.
    EXPECT_EQ(lfo.GetPhaseIncrement(), 97391u);
    EXPECT_EQ(lfo.GetPhaseOffset(), 0u);
    EXPECT_EQ(LFOHelper::ComputeIncrement(1.0f, 44100.0f), 97391u);
}

TEST(LFOHelper, IncrementIsTheTruncatedFractionOfTheFullPhaseRange)
{
    struct Case
    {
        float hz;
        float rate;
        std::uint32_t increment;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The increment is hz / rate x 2^32 without its fraction: 0.5 Hz at 44.1 kHz gives 48695.77,
    // stored as 48695. In the wrapping rows, 60000 / 48000 = 1.25 cycles per sample keeps the
    // quarter, 2^30, and -1 Hz becomes 2^32 - 97391, which steps the phase backwards.
    const Case cases[] = {
        { 1.0f, 48000.0f, 89478u },
        { 440.0f, 44100.0f, 42852281u },
        { 1000.0f, 48000.0f, 89478485u },
        { 0.5f, 44100.0f, 48695u },
        { 0.0f, 44100.0f, 0u },
        { 1.0f, 256.0f, 1u << 24 },
        { 24000.0f, 48000.0f, kHalf },
        // At or beyond the rate and below zero the increment wraps modulo 2^32.
        { 48000.0f, 48000.0f, 0u },
        { 60000.0f, 48000.0f, 1u << 30 },
        { -1.0f, 44100.0f, 4294869905u },
        // Unusable inputs stop the phase instead of converting out of range.
        { 1.0f, 0.0f, 0u },
        { 1.0f, -44100.0f, 0u },
        { nan, 44100.0f, 0u },
        { 1.0f, nan, 0u },
        { inf, 44100.0f, 0u },
    };
    for (const Case& c : cases)
    {
        LFOHelper lfo;
        lfo.SetSampleRate(c.rate);
        lfo.SetFrequency(c.hz);
        EXPECT_EQ(lfo.GetPhaseIncrement(), c.increment) << c.hz << " Hz at " << c.rate;

        // The same result whichever of the two is set last.
        LFOHelper other;
        other.SetFrequency(c.hz);
        other.SetSampleRate(c.rate);
        EXPECT_EQ(other.GetPhaseIncrement(), c.increment) << c.hz << " Hz at " << c.rate;
    }
}

TEST(LFOHelper, RunsAtItsFrequencyOverALongRun)
{
    struct Case
    {
        float hz;
        float rate;
    };
    for (const Case c : { Case { 1.0f, 44100.0f }, Case { 1000.0f, 48000.0f }, Case { 7.3f, 96000.0f },
                          Case { 0.05f, 22050.0f } })
    {
        LFOHelper lfo;
        lfo.SetSampleRate(c.rate);
        lfo.SetFrequency(c.hz);

        // Sixty seconds, sample by sample; each wrap of the phase is one cycle.
        const auto samples = static_cast<std::uint32_t>(c.rate) * 60u;
        std::uint32_t wraps = 0;
        for (std::uint32_t i = 0; i < samples; ++i)
        {
            const std::uint32_t before = lfo.GetPhase();
            lfo.Advance(1);
            // A phase lower than before means one wrap, because an increment is less than a full
            // cycle and so cannot pass zero twice in a step.
            if (lfo.GetPhase() < before)
                ++wraps;
        }
        // Whole cycles plus the fraction of the current one. The truncated increment loses less
        // than one phase unit per sample, far below a thousandth of a cycle over this run.
        const double cycles = wraps + lfo.GetPhase() / 4294967296.0;
        EXPECT_NEAR(cycles, c.hz * 60.0, 2e-3) << c.hz << " Hz at " << c.rate;

        // One block advance lands on the same phase as the per-sample steps.
        LFOHelper block;
        block.SetSampleRate(c.rate);
        block.SetFrequency(c.hz);
        // The phase is taken modulo 2^32, so increment times count ends where the repeated
        // additions do, and the comparison can be exact.
        block.Advance(samples);
        EXPECT_EQ(block.GetPhase(), lfo.GetPhase());
    }
}

TEST(LFOHelper, ReadsTheTableWithLinearInterpolation)
{
    LFOHelper lfo;
    EXPECT_EQ(lfo.GetValue(), 0.0f);
    lfo.SetPhase(kQuarter);
    EXPECT_EQ(lfo.GetValue(), 1.0f);
    lfo.SetPhase(3u * kQuarter);
    EXPECT_EQ(lfo.GetValue(), -1.0f);

    // Just before the wrap the sine reads towards its guard point, close to 0.
    lfo.SetPhase(0xFFFFFFFFu);
    EXPECT_NEAR(lfo.GetValue(), 0.0f, 1e-6f);

    // Half-way between the square's last +1 and first -1.
    lfo.SetShape(WaveShape::Square);
    // Index 127 with a fraction of 2^23 / 2^24 = 0.5: the mean of +1 and -1 is exactly 0.
    lfo.SetPhase((127u << 24) | (1u << 23));
    EXPECT_EQ(lfo.GetValue(), 0.0f);

    // A quarter of the way from triangle point 10 to 11.
    lfo.SetShape(WaveShape::Triangle);
    // The triangle climbs from 0 to 1 over 64 points, so point 10 is 10/64, and a fraction of 2^22
    // / 2^24 = 0.25 adds a quarter of a step.
    lfo.SetPhase((10u << 24) | (1u << 22));
    EXPECT_EQ(lfo.GetValue(), 10.25f / 64.0f);
}

TEST(LFOHelper, SawUpStartsAtMinusOneAndApproachesPlusOneBeforeTheWrap)
{
    LFOHelper lfo;
    lfo.SetShape(WaveShape::SawUp);
    EXPECT_EQ(lfo.GetShapeIndex(), 3);
    EXPECT_EQ(lfo.GetValue(), -1.0f);
    lfo.SetPhase(0xFFFFFFFFu);
    // The reading is almost entirely the guard point after point 255. For this shape the guard has
    // to hold +1: a copy of point 0 would pull the end of the ramp down to -1.
    EXPECT_EQ(lfo.GetValue(), 1.0f);
    lfo.SetPhaseIncrement(1);
    lfo.Advance(1);
    EXPECT_EQ(lfo.GetPhase(), 0u);
    EXPECT_EQ(lfo.GetValue(), -1.0f);
}

TEST(LFOHelper, EachShapeOverOneCycle)
{
    // 1 Hz at 256 Hz: one table point per sample.
    struct Case
    {
        WaveShape shape;
        int maxAt;
        float max;
        int minAt;
        float min;
    };
    const Case cases[] = {
        { WaveShape::Sine, 64, 1.0f, 192, -1.0f },
        { WaveShape::Square, 0, 1.0f, 128, -1.0f },
        { WaveShape::Triangle, 64, 1.0f, 192, -1.0f },
        { WaveShape::SawUp, 255, 1.0f, 0, -1.0f },
        { WaveShape::SawDown, 0, 1.0f, 255, -1.0f },
    };
    for (const Case& c : cases)
    {
        LFOHelper lfo;
        // 1 / 256 x 2^32 = 2^24, so the fraction stays zero and each sample is a bare table point.
        // After 256 steps the phase is back at 0.
        lfo.SetSampleRate(256.0f);
        lfo.SetShape(c.shape);
        std::array<float, 256> cycle {};
        for (float& v : cycle)
        {
            v = lfo.GetValue();
            lfo.Advance(1);
        }
        EXPECT_EQ(lfo.GetPhase(), 0u);

        int maxAt = 0;
        int minAt = 0;
        for (int k = 1; k < 256; ++k)
        {
            // Strict comparisons keep the first of equal values, so the flat halves of the square
            // report their starting points, 0 and 128.
            if (cycle[static_cast<std::size_t>(k)] > cycle[static_cast<std::size_t>(maxAt)])
                maxAt = k;
            if (cycle[static_cast<std::size_t>(k)] < cycle[static_cast<std::size_t>(minAt)])
                minAt = k;
        }
        const int shape = static_cast<int>(c.shape);
        EXPECT_EQ(maxAt, c.maxAt) << shape;
        EXPECT_EQ(minAt, c.minAt) << shape;
        EXPECT_EQ(cycle[static_cast<std::size_t>(maxAt)], c.max) << shape;
        EXPECT_EQ(cycle[static_cast<std::size_t>(minAt)], c.min) << shape;
    }
}

TEST(LFOHelper, PhaseOffsetShiftsTheReadingOnly)
{
    LFOHelper lfo;
    lfo.SetPhaseOffset(kQuarter);
    EXPECT_EQ(lfo.GetValue(), 1.0f);
    lfo.SetSampleRate(4.0f); // a quarter cycle per sample
    lfo.Advance(1);
    EXPECT_EQ(lfo.GetPhase(), kQuarter);
    EXPECT_EQ(lfo.GetPhaseOffset(), kQuarter);
    // Phase and offset add up to half a cycle. The tolerance allows for a sine table whose
    // midpoint is not exactly zero.
    EXPECT_NEAR(lfo.GetValue(), 0.0f, 1e-6f);
    lfo.Advance(1);
    EXPECT_EQ(lfo.GetValue(), -1.0f);
}

TEST(LFOHelper, ValueAheadMatchesAdvancingWithoutMoving)
{
    LFOHelper lfo;
    lfo.SetSampleRate(48000.0f);
    lfo.SetFrequency(313.0f);
    lfo.SetPhaseOffset(12345u);
    for (const std::uint32_t n : { 0u, 1u, 32u, 1000u, 48000u })
    {
        const float ahead = lfo.GetValueAhead(n);
        const std::uint32_t phase = lfo.GetPhase();
        // The copy does the moving, so the original can be checked for an unchanged phase. At 313
        // Hz the longest look-ahead, one second, wraps the phase hundreds of times.
        LFOHelper moved = lfo;
        moved.Advance(n);
        EXPECT_EQ(ahead, moved.GetValue()) << n;
        EXPECT_EQ(lfo.GetPhase(), phase);
    }
}

TEST(LFOHelper, CustomTableIsReadInsteadOfTheSharedOnes)
{
    std::array<float, WaveTables::kTableSize> ramp {};
    // Each entry holds its own index, so a reading shows directly which fractional position was
    // looked up. The last entry, 256, is the guard point.
    for (std::size_t k = 0; k < ramp.size(); ++k)
        ramp[k] = static_cast<float>(k);

    LFOHelper lfo;
    lfo.SetCustomTable(ramp.data());
    EXPECT_EQ(lfo.GetShapeIndex(), LFOHelper::kCustomShape);
    // The oscillator keeps the caller's pointer, so the array has to outlive its use as the table.
    EXPECT_EQ(lfo.GetTable(), ramp.data());
    lfo.SetPhase((200u << 24) | (1u << 23));
    EXPECT_EQ(lfo.GetValue(), 200.5f);
    lfo.SetPhase(0xFFFFFFFFu);
    EXPECT_NEAR(lfo.GetValue(), 256.0f, 1e-4f);

    lfo.SetShape(WaveShape::SoftSquare);
    EXPECT_EQ(lfo.GetShapeIndex(), 5);
    EXPECT_EQ(lfo.GetTable(), WaveTables::Get(WaveShape::SoftSquare));
}

TEST(LFOHelper, ProcessingDoesNotAllocate)
{
    LFOHelper lfo;
    float sum = 0.0f;
    // Counting starts after the oscillator is built and covers the setters, the change of shape
    // and the reads.
    const qel::test::ScopedAllocationCounter counter;
    lfo.SetSampleRate(48000.0f);
    lfo.SetFrequency(5.0f);
    lfo.SetShape(WaveShape::Triangle);
    for (int i = 0; i < 1000; ++i)
    {
        lfo.Advance(32);
        sum += lfo.GetValue() + lfo.GetValueAhead(16);
    }
    EXPECT_EQ(counter.GetCount(), 0u);
    EXPECT_TRUE(std::isfinite(sum));
}

} // namespace
