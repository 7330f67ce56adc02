// The fractional delay ring: exact whole-sample delays, interpolated reads against an ideal
// delayed sine, glides, sizes and the guard zone.

#include "dsp/PhantomDelay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace
{

using qel::DelayInterpolation;
using qel::PhantomDelay;

constexpr DelayInterpolation kAllTypes[] = { DelayInterpolation::None, DelayInterpolation::Linear,
                                             DelayInterpolation::Lagrange, DelayInterpolation::Hermite,
                                             DelayInterpolation::BSpline };

/** Writes x block by block and reads each block at a delay gliding by `glide` per block from
    `delay`; returns what was read. */
std::vector<float> RunDelay(PhantomDelay& line, const std::vector<float>& x, std::uint32_t block, float delay,
                            float glide = 0.0f)
{
    std::vector<float> y(x.size());
    float d = delay;
    for (std::size_t at = 0; at + block <= x.size(); at += block)
    {
        line.Write(x.data() + at, block);
        line.Read(y.data() + at, block, d, d + glide);
        line.Advance(block);
        d += glide;
    }
    return y;
}

TEST(PhantomDelay, SizesFollowTheBlockAndTheMaximum)
{
    PhantomDelay line;
    line.SetSize(128, 44100);
    EXPECT_EQ(line.GetRingLength(), 44231u);
    EXPECT_EQ(line.GetBufferSize(), 44362u);

    PhantomDelay small;
    small.SetSize(64, 10); // raised to block + 3
    EXPECT_EQ(small.GetMaximumDelay(), 67u);
    EXPECT_EQ(small.GetRingLength(), 134u);
}

TEST(PhantomDelay, WholeSampleDelaysAreExactForEveryInterpolation)
{
    std::vector<float> x(4096);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = float(i % 997) - 400.0f;
    for (const auto type : kAllTypes)
        for (const std::uint32_t delay : { 0u, 1u, 37u, 300u })
        {
            PhantomDelay line;
            line.SetSize(64, 300);
            line.SetInterpolation(type);
            const auto y = RunDelay(line, x, 64, float(delay));
            for (std::size_t i = 0; i < x.size(); ++i)
                ASSERT_EQ(y[i], i >= delay ? x[i - delay] : 0.0f) << int(type) << " delay " << delay << " at " << i;
        }
}

TEST(PhantomDelay, FractionalDelaysMatchAnIdealDelayedSine)
{
    struct Case
    {
        DelayInterpolation type;
        double maxError; // of a unit sine at 0.02 cycles per sample
    };
    // Errors of each interpolator at this frequency (the B-spline smooths, so it errs the most).
    const Case cases[] = { { DelayInterpolation::None, 0.13 },
                           { DelayInterpolation::Linear, 2.5e-3 },
                           { DelayInterpolation::Lagrange, 1.5e-4 },
                           { DelayInterpolation::Hermite, 5e-4 },
                           { DelayInterpolation::BSpline, 0.03 } };
    const double f = 0.02;
    std::vector<float> x(8192);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = float(std::sin(2.0 * std::numbers::pi * f * double(i)));
    for (const auto& c : cases)
        for (const double delay : { 10.25, 100.5, 1000.8 })
        {
            PhantomDelay line;
            line.SetSize(128, 2000);
            line.SetInterpolation(c.type);
            const auto y = RunDelay(line, x, 128, float(delay));
            double worst = 0.0;
            for (std::size_t i = 1200; i < x.size(); ++i)
                worst = std::max(worst, std::abs(double(y[i]) - std::sin(2.0 * std::numbers::pi * f * (double(i) - delay))));
            EXPECT_LT(worst, c.maxError) << int(c.type) << " delay " << delay;
            if (c.type != DelayInterpolation::None)
            {
                EXPECT_LT(worst, 0.13 / 5.0) << "interpolation must beat truncation";
            }
        }
}

TEST(PhantomDelay, GlidesMoveTheReadLinearly)
{
    // A ramp signal read at a delay growing by one sample over each block of 64: the output
    // advances by 63/64 per sample.
    std::vector<float> x(64 * 40);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = float(i);
    PhantomDelay linear;
    linear.SetSize(64, 1000);
    const auto y = RunDelay(linear, x, 64, 100.0f, 1.0f);
    for (std::size_t i = 200; i < 64 * 10; ++i)
        ASSERT_NEAR(y[i + 1] - y[i], 63.0 / 64.0, 1e-3) << i;

    // Truncation produces steps: each output is a whole sample of the input.
    PhantomDelay steps;
    steps.SetSize(64, 1000);
    steps.SetInterpolation(DelayInterpolation::None);
    const auto z = RunDelay(steps, x, 64, 100.0f, 1.0f);
    for (std::size_t i = 200; i < 64 * 10; ++i)
        ASSERT_EQ(z[i], std::floor(z[i]));
}

TEST(PhantomDelay, ClearSilencesAndUnsizedRingsReadSilence)
{
    PhantomDelay line;
    std::vector<float> out(32, 1.0f);
    line.Read(out.data(), 32, 5.0f, 5.5f); // before SetSize
    for (float v : out)
        EXPECT_EQ(v, 0.0f);

    line.SetSize(32, 100);
    const std::vector<float> ones(32, 1.0f);
    for (int b = 0; b < 10; ++b)
    {
        line.Write(ones.data(), 32);
        line.Advance(32);
    }
    line.Clear();
    line.Read(out.data(), 32, 40.5f, 41.0f);
    for (float v : out)
        EXPECT_EQ(v, 0.0f);
}

TEST(PhantomDelay, ReadsStayInsideTheBufferForAnyRequest)
{
    // Runs near the ring's wrap with extreme delays and glides; out-of-range requests are clamped
    // (the sanitizers catch any access beyond the buffer). Release builds only: debug builds
    // assert on glides beyond the documented range.
#ifdef NDEBUG
    PhantomDelay line;
    line.SetSize(16, 40);
    line.SetInterpolation(DelayInterpolation::Hermite);
    std::vector<float> x(16, 0.5f), y(16);
    for (int b = 0; b < 100; ++b)
    {
        line.Write(x.data(), 16);
        line.Read(y.data(), 16, float(b % 7) * 20.0f - 30.0f, float(b % 5) * 30.0f - 40.0f);
        line.Advance(16);
        for (float v : y)
            ASSERT_TRUE(std::isfinite(v));
    }
    // A shorter size keeps the memory and restarts the write index inside the new ring.
    line.SetSize(8, 12);
    EXPECT_LT(line.GetWriteIndex(), line.GetRingLength());
#else
    GTEST_SKIP() << "checked by assertions in debug builds";
#endif
}

} // namespace
