// The analog chorus and flanger's fractional reader: the phase layout of its design, unity gain
// in every phase, a flat fractional delay of sines up to 0.4 of the rate, and reads across the
// ring's wrap point.

#include "effects/modulation/ChorusFlangerResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace qel::chorus_flanger_resampler_tests
{

using ChorusFlangerModel::Resampler;

TEST(ChorusFlangerResampler, PhasesHaveUnitGainAndTheDesignedLayout)
{
    const Resampler& r = Resampler::Shared();
    ASSERT_EQ(r.GetPrototypeLength(), 16385);
    ASSERT_EQ(r.GetPhaseCount(), 1024);
    for (int i = 0; i <= r.GetPhaseCount(); ++i)
    {
        double sum = 0.0;
        for (const float t : r.GetTaps(i))
            sum += t;
        ASSERT_NEAR(sum, 1.0, 1.0e-3) << "phase " << i;
        EXPECT_EQ(r.GetStartOffset(i), i == 0 ? 8 : 7) << "phase " << i;
        const auto taps = r.GetTaps(i).size();
        EXPECT_TRUE(taps == 16 || taps == 17) << "phase " << i;
    }
    // The last phase is the first one a sample later.
    EXPECT_EQ(r.GetTaps(1024), r.GetTaps(0));
}

TEST(ChorusFlangerResampler, FractionalDelayOfSinesIsFlatToAThirdOfTheRate)
{
    // Sixteen taps under a Kaiser window of beta 12: flat within 0.05 dB to 16 kHz at 48 kHz;
    // above that the window's transition band begins (0.6 dB down at 0.4 of the rate).
    struct Case
    {
        double frequency, maxErrorDb;
    };
    const Resampler& r = Resampler::Shared();
    constexpr double rate = 48000.0;
    constexpr int length = 8192;
    const Case cases[] = {{100.0, 0.05}, {1000.0, 0.05}, {4000.0, 0.05}, {8000.0, 0.05},
                          {12000.0, 0.05}, {16000.0, 0.05}, {0.4 * rate, 1.0}};
    for (const auto [frequency, maxErrorDb] : cases)
    {
        SCOPED_TRACE(frequency);
        const double w = 2.0 * std::numbers::pi * frequency / rate;
        std::vector<float> ring(length);
        for (int i = 0; i < length; ++i)
            ring[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(w * i));
        const float* channels[] = {ring.data()};
        double got = 0.0;
        double want = 0.0;
        double worstError = 0.0;
        for (int k = 0; k < 4000; ++k)
        {
            const double position = 2000.0 + k * 0.7321;
            float value = 0.0f;
            float* out[] = {&value};
            r.Interpolate(position, channels, 1, length, out, 0);
            const double ideal = std::sin(w * position);
            got += static_cast<double>(value) * value;
            want += ideal * ideal;
            worstError = std::max(worstError, std::fabs(value - ideal));
        }
        EXPECT_LT(std::fabs(10.0 * std::log10(got / want)), maxErrorDb) << "amplitude error in dB";
        if (maxErrorDb < 0.1)
        {
            EXPECT_LT(worstError, 0.01) << "the nearest of 1024 phases and the pass band's ripple";
        }
    }
}

TEST(ChorusFlangerResampler, WholePositionsAndReadsAcrossTheWrap)
{
    const Resampler& r = Resampler::Shared();
    constexpr int length = 64;
    std::vector<float> ring(length);
    for (int i = 0; i < length; ++i)
        ring[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(0.3 * i) + 0.2 * std::cos(1.1 * i));
    // Three copies end to end: the middle one is read without any wrap.
    std::vector<float> unwrapped(3 * length);
    for (int i = 0; i < 3 * length; ++i)
        unwrapped[static_cast<std::size_t>(i)] = ring[static_cast<std::size_t>(i % length)];
    const float* wrapped[] = {ring.data()};
    const float* straight[] = {unwrapped.data()};
    for (const double position : {0.0, 0.25, 3.5, 7.9, 31.0, 55.3, 60.0, 63.75, 0.99975})
    {
        float a = 0.0f;
        float b = 0.0f;
        float* outA[] = {&a};
        float* outB[] = {&b};
        r.Interpolate(position, wrapped, 1, length, outA, 0);
        r.Interpolate(position + length, straight, 1, 3 * length, outB, 0);
        EXPECT_NEAR(a, b, 1.0e-6) << position;
        if (position == std::trunc(position))
        {
            EXPECT_NEAR(a, ring[static_cast<std::size_t>(position)], 1.0e-4) << "phase 0 at a whole position";
        }
    }
}

} // namespace qel::chorus_flanger_resampler_tests
