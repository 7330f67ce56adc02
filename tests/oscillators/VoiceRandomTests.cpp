// The per-voice random generator and the oscillators' voice seeds: replayable from a seed,
// distinct per voice.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <set>
#include <vector>

#include "engine/oscillators/synth/VoiceRandom.h"

namespace
{

std::array<std::uint32_t, 8> VoiceRandomDraw(std::uint64_t seed)
{
    qel::VoiceRandom random(seed);
    std::array<std::uint32_t, 8> values {};
    for (auto& v : values)
        v = random.NextU32();
    return values;
}

TEST(VoiceRandom, SameSeedReplaysAndNeighbouringSeedsDiffer)
{
    EXPECT_EQ(VoiceRandomDraw(7), VoiceRandomDraw(7));
    EXPECT_NE(VoiceRandomDraw(7), VoiceRandomDraw(8));
    // Seed 0 is as usable as any other: the state never sticks at zero.
    const auto zero = VoiceRandomDraw(0);
    EXPECT_NE(zero, (std::array<std::uint32_t, 8> {}));
}

TEST(VoiceRandom, UnitValuesStayInRangeAndFillIt)
{
    qel::VoiceRandom random(3);
    float low = 1.0f;
    float high = 0.0f;
    for (int i = 0; i < 10000; ++i)
    {
        const float u = random.NextUnit();
        ASSERT_GE(u, 0.0f);
        ASSERT_LT(u, 1.0f);
        low = std::min(low, u);
        high = std::max(high, u);
        const float b = random.NextBipolar();
        ASSERT_GE(b, -1.0f);
        ASSERT_LT(b, 1.0f);
    }
    EXPECT_LT(low, 0.01f);
    EXPECT_GT(high, 0.99f);
}

std::vector<float> NoiseLanesDraw(std::uint64_t seed, std::uint32_t count, std::uint32_t split)
{
    qel::VoiceNoiseLanes noise;
    noise.Seed(seed);
    std::vector<float> values(count);
    for (std::uint32_t i = 0; i < count; i += split)
        noise.FillBipolar(values.data() + i, std::min(split, count - i));
    return values;
}

TEST(VoiceNoiseLanes, ReplaysFromTheSeedWhateverTheSplit)
{
    const std::vector<float> whole = NoiseLanesDraw(99, 1000, 1000);
    for (const std::uint32_t split : {1u, 3u, 8u, 13u, 32u})
        EXPECT_EQ(NoiseLanesDraw(99, 1000, split), whole) << split;
    EXPECT_NE(NoiseLanesDraw(100, 1000, 1000), whole);
    EXPECT_NE(NoiseLanesDraw(0, 16, 16), NoiseLanesDraw(1, 16, 16));
}

/** The lanes' sequence one value at a time, written out from its definition: eight xorshift32
    generators seeded from the voice seed, value n from generator n mod 8. */
std::vector<float> NoiseLanesByDefinition(std::uint64_t seed, std::uint32_t count)
{
    std::array<std::uint32_t, 8> lanes {};
    for (std::uint32_t k = 0; k < lanes.size(); ++k)
    {
        const auto s = static_cast<std::uint32_t>(qel::VoiceRandom::Mix(seed ^ qel::VoiceRandom::Mix(k + 1)) >> 32);
        lanes[k] = s != 0 ? s : 0x9E3779B9u + k;
    }
    std::vector<float> values(count);
    for (std::uint32_t n = 0; n < count; ++n)
    {
        std::uint32_t& x = lanes[n % lanes.size()];
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        values[n] = static_cast<float>(static_cast<std::int32_t>(x >> 8)) * 0x1.0p-23f - 1.0f;
    }
    return values;
}

TEST(VoiceNoiseLanes, TheWideDrawEqualsTheOneAtATimeDraw)
{
    // Whole steps go eight generators at once; every count, from short of one step to many steps
    // with a tail, and calls starting part-way through a step give the same sequence bit for bit.
    for (const std::uint64_t seed : {0ull, 1ull, 99ull, 0xFFFFFFFFFFFFFFFFull})
    {
        for (const std::uint32_t count : {1u, 7u, 8u, 9u, 64u, 333u})
            EXPECT_EQ(NoiseLanesDraw(seed, count, count), NoiseLanesByDefinition(seed, count))
                << "seed " << seed << ", count " << count;
        EXPECT_EQ(NoiseLanesDraw(seed, 500, 21), NoiseLanesByDefinition(seed, 500)) << "seed " << seed;
    }
}

TEST(VoiceNoiseLanes, IsUniformAndWhite)
{
    // Uniform in [-1, 1): mean 0 and variance 1/3; white: no correlation at any lag, the lane
    // width (8) and its multiples included, which bounds every spectral bump.
    constexpr std::uint32_t count = 1u << 20;
    const std::vector<float> x = NoiseLanesDraw(5, count, 32);
    double sum = 0.0, squares = 0.0;
    for (const float v : x)
    {
        ASSERT_GE(v, -1.0f);
        ASSERT_LT(v, 1.0f);
        sum += v;
        squares += static_cast<double>(v) * v;
    }
    EXPECT_NEAR(sum / count, 0.0, 0.003);
    EXPECT_NEAR(squares / count, 1.0 / 3.0, 0.002);
    for (std::uint32_t lag = 1; lag <= 33; ++lag)
    {
        double product = 0.0;
        for (std::uint32_t i = lag; i < count; ++i)
            product += static_cast<double>(x[i]) * x[i - lag];
        EXPECT_NEAR(product / (count - lag) * 3.0, 0.0, 0.005) << "lag " << lag;
    }
}

TEST(VoiceSeedSource, EveryVoiceGetsItsOwnSeedAndSetSeedReplaysThem)
{
    qel::VoiceSeedSource source;
    source.SetSeed(1234);
    std::set<std::uint64_t> seeds;
    std::array<std::uint64_t, 4> first {};
    for (auto& s : first)
    {
        s = source.NextVoiceSeed();
        seeds.insert(s);
    }
    EXPECT_EQ(seeds.size(), first.size());

    source.SetSeed(1234);
    for (const auto s : first)
        EXPECT_EQ(source.NextVoiceSeed(), s);

    source.SetSeed(1235);
    EXPECT_NE(source.NextVoiceSeed(), first[0]);
}

} // namespace
