#include "FilterTestSupport.h"

#include "dsp/Oversampler.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <string>

namespace oversampler_tests
{

constexpr double kAttenuationDb = 78.0;

std::vector<float> Sine(std::size_t n, double normalised, float level = 1.0f)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = level * float(std::sin(2.0 * std::numbers::pi * normalised * double(i)));
    return x;
}

// Level (amplitude) and phase of the component at a normalised frequency, Hann-windowed over
// x[from .. end).
qel::test::Complex Component(const std::vector<float>& x, std::size_t from, double normalised)
{
    qel::test::Complex sum = 0.0;
    double weight = 0.0;
    const std::size_t n = x.size() - from;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(n));
        sum += double(x[from + i]) * std::polar(hann, -2.0 * std::numbers::pi * normalised * double(from + i));
        weight += hann;
    }
    return 2.0 * sum / weight;
}

struct RateAndFactor
{
    double rate;
    int stages;
};

std::vector<RateAndFactor> Setups()
{
    std::vector<RateAndFactor> setups;
    for (const double rate : qel::test::kFilterTestRates)
        for (const int stages : { 1, 2, 3, 4 })
            setups.push_back({ rate, stages });
    return setups;
}

// Round trip of n blocks through up-sampling and down-sampling.
std::vector<float> RoundTrip(qel::Oversampler& up, qel::Oversampler& down, const std::vector<float>& x, int stages,
                             std::uint32_t block = 256)
{
    std::vector<float> high(std::size_t(block) << stages);
    std::vector<float> y(x.size());
    for (std::size_t at = 0; at < x.size(); at += block)
    {
        const auto n = std::uint32_t(std::min<std::size_t>(block, x.size() - at));
        up.Upsample(high.data(), x.data() + at, n, stages);
        down.Downsample(y.data() + at, high.data(), n, stages);
    }
    return y;
}

TEST(Oversampler, CoefficientCountsAtTheEffectsRates)
{
    const auto counts = [](double rate) {
        qel::Oversampler o;
        o.Design(20000.0 / rate, kAttenuationDb);
        std::vector<int> c;
        for (int i = 0; i < qel::Oversampler::kMaxStages; ++i)
            c.push_back(o.GetCoefficientCount(i));
        return c;
    };
    EXPECT_EQ(counts(44100.0), (std::vector<int> { 6, 4, 2, 2 }));
    EXPECT_EQ(counts(48000.0), (std::vector<int> { 6, 4, 2, 2 }));
    EXPECT_EQ(counts(88200.0), (std::vector<int> { 4, 2, 2, 2 }));
    EXPECT_EQ(counts(96000.0), (std::vector<int> { 4, 2, 2, 2 }));
    // 20 kHz lies beyond half of 32 kHz: the edge is clamped and the design fits four pairs.
    EXPECT_EQ(counts(32000.0), (std::vector<int> { 8, 4, 2, 2 }));

    qel::Oversampler o;
    o.Design(20000.0 / 32000.0, kAttenuationDb);
    for (int s = 0; s < 4; ++s)
        for (int i = 0; i < o.GetCoefficientCount(s); ++i)
        {
            const float a = o.GetCoefficient(s, i);
            EXPECT_TRUE(std::isfinite(a) && a > 0.0f && a < 1.0f) << s << ", " << i;
        }
}

// A constant comes back at the same level, and a sine in the passband keeps its frequency and
// level (ripple within 0.01 dB) through the round trip, at every rate and factor.
TEST(Oversampler, RoundTripKeepsLevelAndFrequencyInThePassband)
{
    for (const RateAndFactor& s : Setups())
    {
        SCOPED_TRACE(std::to_string(s.rate) + " Hz, 2^" + std::to_string(s.stages));
        qel::Oversampler up;
        qel::Oversampler down;
        up.Design(20000.0 / s.rate, kAttenuationDb);
        down.Design(20000.0 / s.rate, kAttenuationDb);

        const auto dc = RoundTrip(up, down, std::vector<float>(4096, 0.5f), s.stages);
        EXPECT_NEAR(dc.back(), 0.5f, 1e-4f);

        const double top = std::min(18000.0, 0.42 * s.rate);
        for (const double hz : { 100.0, 1000.0, 10000.0, top })
        {
            up.Reset();
            down.Reset();
            const double f = hz / s.rate;
            const auto y = RoundTrip(up, down, Sine(16384, f, 0.5f), s.stages, 333);
            EXPECT_NEAR(qel::test::ToDb(std::abs(Component(y, 4096, f)) / 0.5), 0.0, 0.01) << hz;
            if (hz == 100.0)
            {
                // The round trip's latency: a few base-rate samples (1 to 4.3 measured).
                const double delay = -std::arg(Component(y, 4096, f) / Component(Sine(16384, f, 0.5f), 4096, f)) /
                                     (2.0 * std::numbers::pi * f);
                EXPECT_GT(delay, 0.5);
                EXPECT_LT(delay, 5.0);
            }
            // Everything else (images folded back, distortion) stays far below.
            auto residue = y;
            const auto c = Component(y, 4096, f);
            for (std::size_t i = 0; i < residue.size(); ++i)
                residue[i] -= float(std::real(c * std::polar(1.0, 2.0 * std::numbers::pi * f * double(i))));
            double energy = 0.0;
            for (std::size_t i = 4096; i < residue.size(); ++i)
                energy += double(residue[i]) * residue[i];
            EXPECT_LT(qel::test::ToDb(std::sqrt(energy / double(residue.size() - 4096)) / 0.5), -60.0) << hz;
        }
    }
}

// Up-sampling puts a passband sine at the higher rate with its level, and its image (at the
// base rate minus its frequency) is rejected by the design's attenuation.
TEST(Oversampler, UpsamplingRejectsTheImage)
{
    for (const double rate : qel::test::kFilterTestRates)
    {
        SCOPED_TRACE(rate);
        qel::Oversampler up;
        up.Design(20000.0 / rate, kAttenuationDb);
        const double hz = std::min(5000.0, 0.15 * rate);
        const double f = hz / rate;
        const auto x = Sine(8192, f);
        std::vector<float> high(x.size() * 2);
        up.Upsample(high.data(), x.data(), std::uint32_t(x.size()), 1);
        EXPECT_NEAR(std::abs(Component(high, 4096, f / 2.0)), 1.0, 1e-3);
        EXPECT_LT(qel::test::ToDb(std::abs(Component(high, 4096, 0.5 - f / 2.0))), -70.0);
    }
}

// Down-sampling rejects what lies above the base rate's Nyquist frequency.
TEST(Oversampler, DownsamplingRejectsTheStopband)
{
    for (const double rate : qel::test::kFilterTestRates)
    {
        SCOPED_TRACE(rate);
        qel::Oversampler down;
        down.Design(20000.0 / rate, kAttenuationDb);
        const double edge = std::min(20000.0 / rate, qel::Oversampler::kMaxTransition);
        // At twice the rate, a tone at (1 - edge) times the base rate's Nyquist... above it.
        const double fHigh = 0.5 - 0.5 * edge + 0.02;
        auto high = Sine(16384, fHigh);
        std::vector<float> y(high.size() / 2);
        down.Downsample(y.data(), high.data(), std::uint32_t(y.size()), 1);
        double peak = 0.0;
        for (std::size_t i = 2048; i < y.size(); ++i)
            peak = std::max(peak, double(std::abs(y[i])));
        EXPECT_LT(qel::test::ToDb(peak), -65.0);
    }
}

// Blocks of 1, 31, 32, 33, 512 and random sizes give the output of one long block; the round
// trip's delay is the same whatever the block size.
TEST(Oversampler, BlockSizeDoesNotChangeTheOutput)
{
    for (const double rate : qel::test::kFilterTestRates)
        for (const int stages : { 1, 3 })
        {
            const auto x = Sine(6000, 1000.0 / rate);
            const auto run = [&](const std::vector<std::uint32_t>& sizes) {
                qel::Oversampler up;
                qel::Oversampler down;
                up.Design(20000.0 / rate, kAttenuationDb);
                down.Design(20000.0 / rate, kAttenuationDb);
                std::vector<float> high(std::size_t(6000) << stages);
                return qel::test::RenderInBlocks(x, sizes, [&](float* b, std::uint32_t n) {
                    up.Upsample(high.data(), b, n, stages);
                    down.Downsample(b, high.data(), n, stages);
                });
            };
            EXPECT_EQ(run({ 6000 }), run(qel::test::BlockPattern())) << rate << " Hz, 2^" << stages;
        }
}

TEST(Oversampler, ResetReproducesTheOutputAndNothingAllocates)
{
    qel::Oversampler up;
    qel::Oversampler down;
    up.Design(20000.0 / 48000.0, kAttenuationDb);
    down.Design(20000.0 / 48000.0, kAttenuationDb);
    const auto x = Sine(1000, 0.01);
    std::vector<float> a;
    {
        const qel::test::ScopedAllocationCounter counter;
        std::vector<float> high(std::size_t(64) << 4);
        std::vector<float> y(1000);
        // (the two vectors above allocate; count only the processing)
        const std::size_t before = counter.GetCount();
        for (std::size_t at = 0; at < 1000; at += 64)
        {
            const auto n = std::uint32_t(std::min<std::size_t>(64, 1000 - at));
            up.Upsample(high.data(), x.data() + at, n, 4);
            down.Downsample(y.data() + at, high.data(), n, 4);
        }
        EXPECT_EQ(counter.GetCount(), before);
        a = y;
    }
    up.Reset();
    down.Reset();
    EXPECT_EQ(RoundTrip(up, down, x, 4, 64), a);
}

} // namespace oversampler_tests
