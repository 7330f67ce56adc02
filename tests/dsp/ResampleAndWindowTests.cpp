#include "FilterTestSupport.h"

#include "dsp/ResampleSignal.h"
#include "dsp/Windows.h"

#include <gtest/gtest.h>

#include <numeric>

namespace resample_and_window_tests
{

double Mean(const std::vector<float>& v)
{
    return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
}

TEST(CosineWindow, ShapeAndNormalisation)
{
    for (const int mode : { 0, 1, 2 })
    {
        float one = 0.0f;
        EXPECT_NEAR(qel::ApplyCosineWindow(&one, 1, mode, 1.0f), 1.0, 1e-12);
        EXPECT_FLOAT_EQ(one, 1.0f);
    }
    std::vector<float> w(64);
    const double mean = qel::ApplyCosineWindow(w.data(), 64, 2, 1.0f);
    EXPECT_NEAR(mean, 0.5, 1e-9);
    for (int j = 0; j < 32; ++j)
        EXPECT_EQ(w[std::size_t(j)], w[std::size_t(63 - j)]);
    EXPECT_LT(w[0], 0.01f);

    qel::ApplyCosineWindow(w.data(), 64, 1, 2.0f);
    EXPECT_NEAR(Mean(w), 1.0, 1e-6);
    std::vector<float> odd(33);
    qel::ApplyCosineWindow(odd.data(), 33, 0, 1.0f);
    double square = 0.0;
    for (const float v : odd)
        square += double(v) * v;
    EXPECT_NEAR(square / 33.0, 1.0, 1e-6);
}

TEST(KaiserWindow, SymmetryMiddleWeightAndNormalisation)
{
    std::vector<float> even(40, 1.0f);
    EXPECT_GT(qel::KaiserWindowVector(even, 2, 8.0), 0.0f);
    for (std::size_t j = 0; j < 20; ++j)
        EXPECT_FLOAT_EQ(even[j], even[39 - j]);

    std::vector<float> odd(41, 1.0f);
    const float mean = qel::KaiserWindowVector(odd, 2, 8.0);
    EXPECT_FLOAT_EQ(odd[20], 1.0f); // the middle has weight 1 before normalising
    EXPECT_NEAR(mean, Mean(odd), 1e-6);
    EXPECT_NEAR(odd[0], 1.0 / qel::BesselI0(8.0), 1e-6); // the ends have I0(0) / I0(beta)

    std::vector<float> m1(41, 1.0f);
    const float gain = qel::KaiserWindowVector(m1, 1, 8.0);
    EXPECT_NEAR(Mean(m1), 1.0, 1e-6);
    EXPECT_NEAR(gain, 1.0 / mean, 1e-5);
    std::vector<float> m0(41, 1.0f);
    qel::KaiserWindowVector(m0, 0, 8.0);
    double square = 0.0;
    for (const float v : m0)
        square += double(v) * v;
    EXPECT_NEAR(square / 41.0, 1.0, 1e-6);

    // Mode 2 leaves the products: a window over values of 2 is twice the window over ones.
    std::vector<float> twos(41, 2.0f);
    qel::KaiserWindowVector(twos, 2, 8.0);
    EXPECT_FLOAT_EQ(twos[5], 2.0f * odd[5]);

    std::vector<float> single { 3.0f };
    qel::KaiserWindowVector(single, 2, 12.0);
    EXPECT_EQ(single[0], 3.0f);
    EXPECT_NEAR(qel::BesselI0(0.0), 1.0, 1e-15);
    EXPECT_NEAR(qel::BesselI0(1.0), 1.2660658777520082, 1e-9);
}

TEST(ArgMaxAndRampedReads, Basics)
{
    const float v[] = { 1.0f, 5.0f, 5.0f, 2.0f };
    EXPECT_EQ(qel::ArgMax(v, 3, 3), 3);
    EXPECT_EQ(qel::ArgMax(v, 0, 3), 1);

    // A line reads back exactly, linearly and cubically; start = end repeats one position.
    std::vector<float> table(32);
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = 0.5f * float(i) - 3.0f;
    std::vector<float> out(10);
    qel::ReadRampedLinear(out.data(), table.data(), 10, 2.0f, 7.0f);
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(out[std::size_t(i)], 0.5f * (2.0f + 0.5f * float(i)) - 3.0f, 1e-6f);
    qel::ReadRampedCubic(out.data(), table.data(), 10, 2.25f, 9.0f);
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(out[std::size_t(i)], 0.5f * (2.25f + 0.675f * float(i)) - 3.0f, 1e-5f);
    qel::ReadRampedCubic(out.data(), table.data(), 10, 4.5f, 4.5f);
    for (const float x : out)
        EXPECT_NEAR(x, -0.75f, 1e-6f);

    // The cubic read is exact on a cubic polynomial.
    for (std::size_t i = 0; i < table.size(); ++i)
    {
        const float t = float(i) * 0.1f;
        table[i] = t * t * t - t;
    }
    qel::ReadRampedCubic(out.data(), table.data(), 10, 3.3f, 11.0f);
    for (int i = 0; i < 10; ++i)
    {
        const float t = (3.3f + 0.77f * float(i)) * 0.1f;
        EXPECT_NEAR(out[std::size_t(i)], t * t * t - t, 1e-5f);
    }
}

TEST(ResampleSignal, LengthPaddingAndDelayFrom44100To48000)
{
    std::vector<float> out;
    const std::vector<float> x(1000, 0.0f);
    qel::ResampleSignal(44100, 48000, 1000, x.data(), out);
    EXPECT_EQ(out.size(), std::size_t((1000 + 5) * 160 / 147 - 5));
}

// A constant keeps its level and a sine its frequency and level, up and down, at rates the
// engine runs at (32 kHz included).
TEST(ResampleSignal, ConstantAndSineKeepTheirLevelAndFrequency)
{
    const std::pair<std::uint32_t, std::uint32_t> conversions[] = {
        { 44100, 48000 }, { 48000, 44100 }, { 48000, 32000 }, { 32000, 96000 }, { 96000, 44100 }, { 44100, 192000 }, { 48000, 48000 },
    };
    for (const auto& [from, to] : conversions)
    {
        SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
        const std::size_t n = from / 2;
        std::vector<float> out;
        qel::ResampleSignal(from, to, std::uint32_t(n), std::vector<float>(n, 0.75f).data(), out);
        EXPECT_NEAR(out[out.size() / 2], 0.75f, 1e-3f);

        const double hz = 1000.0;
        std::vector<float> sine(n);
        for (std::size_t i = 0; i < n; ++i)
            sine[i] = float(0.5 * std::sin(2.0 * std::numbers::pi * hz * double(i) / from));
        qel::ResampleSignal(from, to, std::uint32_t(n), sine.data(), out);
        // Correlate the middle half with the expected frequency at the new rate.
        const std::size_t a = out.size() / 4;
        const std::size_t b = 3 * out.size() / 4;
        qel::test::Complex sum = 0.0;
        double weight = 0.0;
        for (std::size_t i = a; i < b; ++i)
        {
            const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i - a) / double(b - a));
            sum += double(out[i]) * std::polar(hann, -2.0 * std::numbers::pi * hz * double(i) / to);
            weight += hann;
        }
        EXPECT_NEAR(2.0 * std::abs(sum) / weight, 0.5, 1e-3);
    }
}

// One converter for several buffers (the channels of an impulse): its kernel is built at most
// once, each buffer comes out as from a converter of its own, from silence, whatever came before
// it, and the next converter at the same rates builds none while the pair is one of the last two.
TEST(ResampleSignal, ConvertersOfOnePairBuildTheKernelOnce)
{
    std::vector<float> ramp(3000), noise(2000);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = float(i) / 3000.0f;
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = float((i * 7919) % 201) / 100.0f - 1.0f;
    for (const auto& [from, to] : { std::pair<std::uint32_t, std::uint32_t> { 44100, 48000 }, { 47921, 48000 } })
    {
        SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
        std::vector<float> other; // two other pairs first: no kernel of this pair is kept
        qel::ResampleSignal(32000, 44100, std::uint32_t(noise.size()), noise.data(), other);
        qel::ResampleSignal(96000, 22050, std::uint32_t(noise.size()), noise.data(), other);
        const auto before = qel::SignalResampler::GetKernelBuildCount();
        qel::SignalResampler converter(from, to);
        std::vector<float> first, second, again;
        converter.Process(std::uint32_t(ramp.size()), ramp.data(), first);
        converter.Process(std::uint32_t(noise.size()), noise.data(), second);
        converter.Process(std::uint32_t(ramp.size()), ramp.data(), again);
        std::vector<float> alone;
        qel::ResampleSignal(from, to, std::uint32_t(noise.size()), noise.data(), alone);
        EXPECT_EQ(qel::SignalResampler::GetKernelBuildCount() - before, 1u);

        EXPECT_EQ(second, alone);
        EXPECT_EQ(again, first);
        EXPECT_FALSE(first.empty());
    }
}

TEST(ResampleSignal, ZeroRatesGiveNothing)
{
    std::vector<float> out { 1.0f };
    const float x[] = { 1.0f, 2.0f };
    qel::ResampleSignal(0, 48000, 2, x, out);
    EXPECT_TRUE(out.empty());
}

} // namespace resample_and_window_tests
