// The per-voice random generator and the oscillators' voice seeds: replayable from a seed,
// distinct per voice.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>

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
