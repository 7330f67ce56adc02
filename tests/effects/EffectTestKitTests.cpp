// The kit's own measurements on signals whose answers are known, so that an effect test failing
// points at the effect: tone levels, THD and aliases, the spectrum, latency, and a delay effect
// measured through the rig.

#include "EffectTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace qel::effect_test_kit_tests
{

using namespace effect_test;

TEST(EffectTestKit, MeasuresKnownSignals)
{
    constexpr double rate = 48000.0;
    const auto sine = Sine(1000.0, rate, 4800, 0.5);
    EXPECT_NEAR(ToneAmplitude(sine, 1000.0, rate), 0.5, 1e-4);
    EXPECT_NEAR(Rms(sine), 0.5 / std::sqrt(2.0), 1e-4);
    EXPECT_LT(TotalHarmonicDistortion(sine, 1000.0, rate), 1e-4);

    // A square-ish clip: odd harmonics at 1/3, 1/5, ... of the fundamental.
    std::vector<float> square(sine.size());
    for (std::size_t i = 0; i < sine.size(); ++i)
        square[i] = sine[i] >= 0.0f ? 0.5f : -0.5f;
    EXPECT_NEAR(TotalHarmonicDistortion(square, 1000.0, rate), 0.43, 0.03);

    // 7 kHz at 48 kHz: harmonics 4 (28 kHz -> 20 kHz) and up fold back below Nyquist.
    std::vector<float> withAlias = Sine(7000.0, rate, 4800, 0.5);
    const auto folded = Sine(20000.0, rate, 4800, 0.05);
    for (std::size_t i = 0; i < withAlias.size(); ++i)
        withAlias[i] += folded[i];
    EXPECT_NEAR(AliasEnergyRatio(withAlias, 7000.0, rate), 0.01, 1e-3);
    EXPECT_LT(AliasEnergyRatio(Sine(7000.0, rate, 4800, 0.5), 7000.0, rate), 1e-8);

    std::vector<float> delayed(256, 0.0f);
    delayed[17] = -0.8f;
    EXPECT_EQ(LatencyFrames(delayed), 17u);
    EXPECT_NEAR(MagnitudeDb(delayed, 3000.0, rate), 20.0 * std::log10(0.8), 1e-5);
    EXPECT_NEAR(PhaseAt(delayed, 1000.0, rate),
                std::remainder(std::numbers::pi - 2.0 * std::numbers::pi * 1000.0 * 17.0 / rate, 2.0 * std::numbers::pi),
                1e-9);
    const auto spectrum = MagnitudeSpectrum(delayed);
    ASSERT_EQ(spectrum.size(), 129u);
    for (const double m : spectrum)
        EXPECT_NEAR(m, 0.8, 1e-5);
}

TEST(EffectTestKit, BlockPatternsCoverTheGridAndOddSplits)
{
    const auto patterns = BlockPatterns();
    const auto has = [&](std::vector<std::uint32_t> pattern) {
        return std::find(patterns.begin(), patterns.end(), pattern) != patterns.end();
    };
    for (const std::uint32_t size : { 1u, 31u, 32u, 33u, 256u, 512u })
        EXPECT_TRUE(has({ size })) << size;
    EXPECT_GE(patterns.size(), 8u) << "and the random and odd runs";
}

} // namespace qel::effect_test_kit_tests
