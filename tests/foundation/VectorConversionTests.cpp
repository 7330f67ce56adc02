/*
 * Checks conversions between 16-bit integer, float and double samples, and the joining and
 * splitting of channels, against scalar expectations. Many pointers are moved one element into
 * their buffers, so the routines meet uneven start addresses and the cells beside the output can
 * reveal a stray write. The shared lengths run from an empty request to 131 and fall on and around
 * multiples of 8, which exercises whole blocks as well as leftovers. MakeSamples supplies the
 * integer input, and Tag supplies floats that identify their own position.
 */
#include "foundation/SampleConversion.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{

constexpr std::array<std::uint32_t, 8> lengths { 0, 1, 3, 7, 8, 9, 17, 131 };

// Gives repeatable values spread over the 16-bit range; index 2 yields 15838 - 32768 = -16930. The
// extremes are put in the first two places so that short runs meet them, and a caller that skips
// the first sample still gets 32767.
std::vector<std::int16_t> MakeSamples(std::size_t count)
{
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<std::int32_t>(i * 7919 % 65536) - 32768);
    if (count > 0)
        samples[0] = -32768;
    if (count > 1)
        samples[1] = 32767;
    return samples;
}

TEST(SampleConversion, Int16ToFloatScalesByTheGivenPowerOfTwo)
{
    // bits is the shift count handed over and divisor the power of two it must amount to; 47 wraps
    // to 47 - 32 = 15 and therefore shares 32768.
    struct Case
    {
        std::uint32_t bits;
        float divisor;
    };
    // The shift count wraps at 32, as a 32-bit shift does.
    for (const Case c : { Case { 15, 32768.0f }, Case { 0, 1.0f }, Case { 12, 4096.0f }, Case { 47, 32768.0f },
                          Case { 24, 16777216.0f } })
    {
        for (const auto n : lengths)
        {
            const auto src = MakeSamples(n + 1);
            std::vector<float> dst(n + 2, 99.0f);
            // The results can be compared exactly: a 16-bit integer fits into a float's
            // significand, and dividing by these powers of two changes only the exponent.
            qel::Int16ToFloat(n, src.data() + 1, dst.data() + 1, c.bits);
            for (std::uint32_t i = 0; i < n; ++i)
                ASSERT_EQ(dst[i + 1], static_cast<float>(src[i + 1]) / c.divisor) << "bits " << c.bits << " i " << i;
            EXPECT_EQ(dst.front(), 99.0f);
            EXPECT_EQ(dst.back(), 99.0f);
        }
    }
}

TEST(SampleConversion, FifteenBitsMapTheFullRangeToMinusOneUpToOne)
{
    const std::array<std::int16_t, 3> src { -32768, 32767, 0 };
    std::array<float, 3> dst {};
    qel::Int16ToFloat(3, src.data(), dst.data(), 15);
    EXPECT_EQ(dst[0], -1.0f);
    EXPECT_NEAR(dst[1], 0.999969f, 1e-6f);
    EXPECT_EQ(dst[2], 0.0f);

    std::array<float, 3> unit {};
    // Takes the count last, unlike the call above, and must agree with it for a shift of 15.
    qel::Int16ToFloatUnit(src.data(), unit.data(), 3);
    EXPECT_EQ(unit, dst);
}

TEST(SampleConversion, WideningAndNarrowing)
{
    // 1e300 exceeds the float range and has to become infinity. Floats just above 3 lie about
    // 2.4e-7 apart, so 3.000000179 is closer to the next float than to 3, and truncation would
    // give 3.
    const std::array<double, 5> wide { 0.1, -1.0 / 3.0, 1e300, 3.000000179, 0.0 };
    std::array<float, 5> narrow {};
    qel::DoubleToFloat(5, wide.data(), narrow.data());
    EXPECT_EQ(narrow[0], 0.1f);
    EXPECT_EQ(narrow[1], -1.0f / 3.0f);
    EXPECT_TRUE(std::isinf(narrow[2]));
    EXPECT_EQ(narrow[3], std::nextafter(3.0f, 4.0f)); // nearest, not truncated
    EXPECT_EQ(narrow[4], 0.0f);

    std::array<double, 5> back {};
    // Widening loses nothing, so the round trip is exact even for the infinity.
    qel::FloatToDouble(5, narrow.data(), back.data());
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(back[i], static_cast<double>(narrow[i]));
}

// Channel c of frame i sits at i * nch + c; values carry their own coordinates so any
// misplaced word shows.
float Tag(std::uint32_t frame, std::uint32_t channel)
{
    // Channel numbers stay below 16 in these tests, so no two cells share a tag: frame 2, channel
    // 3 gives 35. The largest tags are still small enough for a float to hold exactly.
    return static_cast<float>(frame) * 16.0f + static_cast<float>(channel);
}

TEST(SampleConversion, InterleaveAndDeinterleaveEveryChannelCount)
{
    for (std::uint32_t nch = 1; nch <= 5; ++nch)
    {
        for (const auto n : lengths)
        {
            std::vector<std::vector<float>> channels(nch, std::vector<float>(n + 1));
            std::vector<const float*> sources;
            for (std::uint32_t c = 0; c < nch; ++c)
            {
                for (std::uint32_t i = 0; i < n; ++i)
                    channels[c][i + 1] = Tag(i, c);
                sources.push_back(channels[c].data() + 1);
            }

            // Tags are never negative, so -1 in the two guard cells cannot be mistaken for a
            // sample.
            std::vector<float> interleaved(n * nch + 2, -1.0f);
            qel::InterleaveChannels(nch, n, sources.data(), interleaved.data() + 1);
            for (std::uint32_t i = 0; i < n; ++i)
                for (std::uint32_t c = 0; c < nch; ++c)
                    ASSERT_EQ(interleaved[1 + i * nch + c], Tag(i, c)) << nch << " channels, n " << n;
            EXPECT_EQ(interleaved.front(), -1.0f);
            EXPECT_EQ(interleaved.back(), -1.0f);

            std::vector<std::vector<float>> split(nch, std::vector<float>(n + 2, -1.0f));
            std::vector<float*> targets;
            for (auto& channel : split)
                targets.push_back(channel.data() + 1);
            // Splits the block that was just verified, so a mismatch from here on points at the
            // splitting and not at the joining.
            qel::DeinterleaveChannels(nch, n, interleaved.data() + 1, targets.data());
            for (std::uint32_t c = 0; c < nch; ++c)
            {
                for (std::uint32_t i = 0; i < n; ++i)
                    ASSERT_EQ(split[c][i + 1], Tag(i, c)) << nch << " channels, n " << n;
                EXPECT_EQ(split[c].front(), -1.0f);
                EXPECT_EQ(split[c].back(), -1.0f);
            }
        }
    }
}

TEST(SampleConversion, InterleavingMovesBitPatternsUnchanged)
{
    // Values that == cannot judge or that arithmetic might alter: a NaN with payload bits,
    // negative zero and the smallest denormal. A routine that computed with them instead of
    // copying could drop the payload or flush the denormal to zero.
    const float payloadNaN = std::bit_cast<float>(0x7fc12345u);
    const float denormal = std::bit_cast<float>(0x00000001u);
    const std::array<float, 3> left { payloadNaN, -0.0f, denormal };
    const std::array<float, 3> right { denormal, payloadNaN, -0.0f };
    const std::array<const float*, 2> sources { left.data(), right.data() };
    std::array<float, 6> interleaved {};
    qel::InterleaveChannels(2, 3, sources.data(), interleaved.data());

    std::array<float, 3> l {};
    std::array<float, 3> r {};
    const std::array<float*, 2> targets { l.data(), r.data() };
    qel::DeinterleaveChannels(2, 3, interleaved.data(), targets.data());
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(l[i]), std::bit_cast<std::uint32_t>(left[i]));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(r[i]), std::bit_cast<std::uint32_t>(right[i]));
    }
}

TEST(SampleConversion, InterleaveInt16Pair)
{
    for (const auto n : lengths)
    {
        const auto a = MakeSamples(n);
        std::vector<std::int16_t> b(n);
        // Counts 0, -1, -2 and so on, unlike the first input, so exchanged channels show.
        for (std::uint32_t i = 0; i < n; ++i)
            b[i] = static_cast<std::int16_t>(-static_cast<std::int32_t>(i));
        std::vector<std::int16_t> out(2 * n + 1, 77);
        qel::InterleaveInt16Pair(n, a.data(), b.data(), out.data());
        for (std::uint32_t i = 0; i < n; ++i)
        {
            ASSERT_EQ(out[2 * i], a[i]);
            ASSERT_EQ(out[2 * i + 1], b[i]);
        }
        EXPECT_EQ(out.back(), 77);
    }
}

TEST(SampleConversion, DeinterleaveInt16ToFloatForEveryChannelCount)
{
    for (std::uint32_t nch = 1; nch <= 4; ++nch)
    {
        for (const auto n : lengths)
        {
            const auto src = MakeSamples(std::size_t { n } * nch + 1);
            // Converted samples lie from -1 up to just under 1, so a guard of 5 cannot come from a
            // conversion.
            std::vector<std::vector<float>> split(nch, std::vector<float>(n + 2, 5.0f));
            std::vector<float*> targets;
            for (auto& channel : split)
                targets.push_back(channel.data() + 1);

            qel::DeinterleaveInt16ToFloat(src.data() + 1, targets.data(), nch, n);
            for (std::uint32_t c = 0; c < nch; ++c)
            {
                // The leading 1 matches the shifted source pointer: with 3 channels, frame 2 of
                // channel 1 comes from sample 1 + 2 * 3 + 1 = 8.
                for (std::uint32_t i = 0; i < n; ++i)
                    ASSERT_EQ(split[c][i + 1], static_cast<float>(src[1 + i * nch + c]) / 32768.0f)
                        << nch << " channels, n " << n;
                EXPECT_EQ(split[c].front(), 5.0f);
                EXPECT_EQ(split[c].back(), 5.0f);
            }
        }
    }
}

} // namespace
