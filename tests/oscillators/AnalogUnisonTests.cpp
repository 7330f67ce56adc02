// The Analog oscillators' unison copies: copies, detune mode and spread to cents, pan and gain
// per copy, and the start-phase spreads.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/oscillators/synth/AnalogUnison.h"

namespace
{

namespace unison = qel::analog_unison;

TEST(AnalogUnison, CopiesDetuneAndSpreadGiveCentsPanAndGainPerCopy)
{
    struct Case
    {
        int count;
        std::int32_t detuneMode;
        float spread;
        std::int32_t panMode;
        float stereoSpread;
        std::vector<float> cents;
        std::vector<float> pans;
        float gain;
    };
    const float h = 1.0f / std::sqrt(2.0f);
    const Case cases[] = {
        { 1, 0, 0.1f, 1, 0.5f, { 0.0f }, { 0.0f }, 1.0f },
        { 2, 0, 0.1f, 0, 1.0f, { -5.0f, 5.0f }, { -1.0f, 1.0f }, h },
        { 3, 1, 0.5f, 0, 0.5f, { 0.0f, -12.5f, 12.5f }, { 0.0f, -0.5f, 0.5f }, 1.0f / std::sqrt(3.0f) },
        { 4, 0, 1.0f, 1, 1.0f, { -25.0f, 25.0f, -50.0f, 50.0f }, { 1.0f, -1.0f, -1.0f, 1.0f }, 0.5f },
        { 4, 1, 0.5f, 0, 0.8f, { -12.5f, 12.5f, -25.0f, 25.0f }, { -0.4f, 0.4f, -0.8f, 0.8f }, 0.5f },
        { 5, 0, 0.2f, 1, 0.6f, { 0.0f, -5.0f, 5.0f, -10.0f, 10.0f }, { 0.0f, 0.6f, -0.6f, -0.6f, 0.6f },
          1.0f / std::sqrt(5.0f) },
        { 8, 0, 0.4f, 1, 1.0f, { -5.0f, 5.0f, -10.0f, 10.0f, -15.0f, 15.0f, -20.0f, 20.0f },
          { -1.0f, 1.0f, 1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f }, 1.0f / std::sqrt(8.0f) },
    };
    for (const Case& c : cases)
    {
        std::vector<float> cents(unison::maxCopies + 1, 99.0f);
        unison::ComputeDetune(c.count, c.spread, c.detuneMode, cents.data());
        for (int n = 0; n < c.count; ++n)
        {
            EXPECT_NEAR(cents[static_cast<std::size_t>(n)], c.cents[static_cast<std::size_t>(n)], 1e-4f)
                << c.count << " copies, copy " << n;
            EXPECT_NEAR(unison::PanPosition(c.count, n, c.stereoSpread, c.panMode), c.pans[static_cast<std::size_t>(n)],
                        1e-6f)
                << c.count << " copies, copy " << n;
        }
        EXPECT_EQ(cents[static_cast<std::size_t>(c.count)], 99.0f) << "copies past the count are left alone";
        EXPECT_FLOAT_EQ(unison::CopyGain(c.count), c.gain);
    }

    // Unknown modes: the pairs keep their detune (copy 0 of an odd count still goes to 0) and
    // every copy sits in the centre.
    std::vector<float> cents { 3.0f, 4.0f, 5.0f };
    unison::ComputeDetune(3, 0.5f, 7, cents.data());
    EXPECT_EQ(cents, (std::vector<float> { 0.0f, 4.0f, 5.0f }));
    EXPECT_EQ(unison::PanPosition(4, 1, 1.0f, 7), 0.0f);
}

TEST(AnalogUnison, StartPhaseSpreads)
{
    std::uint64_t seed = 42;
    float phases[unison::maxCopies] {};

    unison::ComputeStartPhases(4, 0.75f, 0, seed, phases);
    EXPECT_FLOAT_EQ(phases[0], 0.75f);
    EXPECT_FLOAT_EQ(phases[1], 0.875f);
    EXPECT_FLOAT_EQ(phases[2], 0.0f);
    EXPECT_FLOAT_EQ(phases[3], 0.125f);

    unison::ComputeStartPhases(1, 0.3f, 1, seed, phases);
    EXPECT_FLOAT_EQ(phases[0], 0.3f);
    unison::ComputeStartPhases(2, 0.0f, 1, seed, phases);
    EXPECT_NEAR(phases[1], std::sqrt(2.0f) - 1.0f, 1e-6f);
    EXPECT_EQ(seed, 42u);

    // Random: every copy elsewhere, the seed advanced once per copy, replayable from the seed.
    unison::ComputeStartPhases(3, 0.0f, 2, seed, phases);
    EXPECT_EQ(seed, ((42u * 1664525ull + 1013904223ull) * 1664525ull + 1013904223ull) * 1664525ull + 1013904223ull);
    EXPECT_NE(phases[0], phases[1]);
    EXPECT_NE(phases[1], phases[2]);
    for (int n = 0; n < 3; ++n)
    {
        EXPECT_GE(phases[n], 0.0f);
        EXPECT_LT(phases[n], 1.0f);
    }
    std::uint64_t again = 42;
    float replay[unison::maxCopies] {};
    unison::ComputeStartPhases(3, 0.0f, 2, again, replay);
    EXPECT_EQ(replay[2], phases[2]);
}

} // namespace
