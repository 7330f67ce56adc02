/*
 * Tests a linear parameter ramp that counts samples from a start value to an end value. SetTarget
 * begins a ramp at the current value, Advance moves along it and returns the value reached, Peek
 * looks ahead without moving, and Fill writes a block while advancing. The common rule is that the
 * end value is met exactly, not just approached, and then held. Init, a length of zero or less, or
 * a target equal to the current value leaves the ramp at rest.
 */
#include "dsp/LinearRamp.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace
{

using qel::LinearRamp;

TEST(LinearRamp, StartsAtRestAtItsValue)
{
    LinearRamp ramp(0.25f);
    EXPECT_EQ(ramp.GetValue(), 0.25f);
    EXPECT_FALSE(ramp.IsRamping());
    EXPECT_EQ(ramp.Advance(100), 0.25f);
    EXPECT_EQ(ramp.Peek(100), 0.25f);

    // Init in the middle of a ramp has to drop the pending target as well: start, end and value
    // all become -2 and the length 0.
    ramp.SetTarget(8, 1.0f);
    ramp.Init(-2.0f);
    EXPECT_EQ(ramp.GetValue(), -2.0f);
    EXPECT_EQ(ramp.GetStart(), -2.0f);
    EXPECT_EQ(ramp.GetEnd(), -2.0f);
    EXPECT_EQ(ramp.GetLength(), 0);
    EXPECT_EQ(ramp.GetPosition(), 0);
}

TEST(LinearRamp, ReachesItsTargetExactlyAfterTheCountedSamples)
{
    struct Case
    {
        float from;
        float to;
        int samples;
    };
    // Values such as 0.1 and 0.7 have no exact float form, so summing rounded steps could miss the
    // target. The 9999-sample case has steps of 0.00002, still far above float spacing, so its
    // last step stays distinct from the target.
    const Case cases[] = {
        { 0.0f, 1.0f, 10 }, { 1.0f, 0.0f, 7 },     { 0.1f, 0.7f, 3 },   { -3.3f, 1e-3f, 1000 },
        { 0.3f, 0.1f, 9999 }, { 5.0f, -5.0f, 1 }, { 1e-7f, 0.9f, 441 },
    };
    for (const Case& c : cases)
    {
        LinearRamp ramp(c.from);
        ramp.SetTarget(c.samples, c.to);
        EXPECT_TRUE(ramp.IsRamping());
        EXPECT_EQ(ramp.GetValue(), c.from);

        const bool rising = c.to > c.from;
        float previous = c.from;
        // Stops one sample short of the end. With a length of 1 the loop does not run, and the
        // first Advance must land on the target.
        for (int i = 1; i < c.samples; ++i)
        {
            const float v = ramp.Advance(1);
            EXPECT_TRUE(rising ? v >= previous : v <= previous) << i;
            EXPECT_NE(v, c.to) << i;
            previous = v;
        }
        EXPECT_EQ(ramp.Advance(1), c.to) << c.from << " -> " << c.to << " over " << c.samples;
        EXPECT_FALSE(ramp.IsRamping());
        EXPECT_EQ(ramp.Advance(1), c.to);
    }
}

TEST(LinearRamp, MovesLinearly)
{
    LinearRamp ramp(0.0f);
    ramp.SetTarget(10, 1.0f);
    EXPECT_FLOAT_EQ(ramp.Peek(5), 0.5f);
    EXPECT_EQ(ramp.GetPosition(), 0);
    EXPECT_FLOAT_EQ(ramp.Advance(3), 0.3f);
    EXPECT_FLOAT_EQ(ramp.Advance(2), 0.5f);
    EXPECT_EQ(ramp.GetPosition(), 5);
}

TEST(LinearRamp, AdvancePastTheEndStopsThere)
{
    LinearRamp ramp(2.0f);
    ramp.SetTarget(10, -1.0f);
    ramp.Advance(4);
    EXPECT_EQ(ramp.Peek(1000), -1.0f);
    EXPECT_EQ(ramp.GetPosition(), 4);
    EXPECT_EQ(ramp.Advance(1000), -1.0f);
    // The position is clamped to the length: 4 + 1000 stops at 10. A finished ramp keeps its
    // length, unlike a jump, which sets it to 0.
    EXPECT_EQ(ramp.GetPosition(), 10);
    EXPECT_EQ(ramp.GetLength(), 10);

    // Negative counts neither move nor look back.
    LinearRamp other(0.0f);
    other.SetTarget(10, 1.0f);
    other.Advance(5);
    const float v = other.GetValue();
    EXPECT_EQ(other.Advance(-3), v);
    EXPECT_EQ(other.Peek(-3), v);
    EXPECT_EQ(other.GetPosition(), 5);
}

TEST(LinearRamp, JumpsWhenThereIsNothingToRamp)
{
    struct Case
    {
        const char* what;
        float from;
        int samples;
        float to;
    };
    const Case cases[] = {
        { "zero length", 0.0f, 0, 3.0f },
        { "negative length", 0.0f, -5, 3.0f },
        { "already at the target", 3.0f, 100, 3.0f },
    };
    for (const Case& c : cases)
    {
        LinearRamp ramp(c.from);
        ramp.SetTarget(c.samples, c.to);
        EXPECT_EQ(ramp.GetValue(), c.to) << c.what;
        EXPECT_FALSE(ramp.IsRamping()) << c.what;
        EXPECT_EQ(ramp.GetLength(), 0) << c.what;
        EXPECT_EQ(ramp.GetStart(), c.to) << c.what;
        EXPECT_EQ(ramp.GetEnd(), c.to) << c.what;
    }
}

TEST(LinearRamp, RetargetingMidwayContinuesFromTheCurrentValue)
{
    LinearRamp ramp(0.0f);
    ramp.SetTarget(10, 1.0f);
    const float reached = ramp.Advance(4);

    // The new ramp takes its full 20 samples from about 0.4, in steps of about -0.07, so after 19
    // samples it is still near -0.93.
    ramp.SetTarget(20, -1.0f);
    EXPECT_EQ(ramp.GetValue(), reached);
    EXPECT_EQ(ramp.GetStart(), reached);
    EXPECT_EQ(ramp.GetPosition(), 0);
    EXPECT_EQ(ramp.Advance(19) > -1.0f, true);
    EXPECT_EQ(ramp.Advance(1), -1.0f);

    // Retargeting with no length from mid-ramp jumps.
    ramp.SetTarget(10, 5.0f);
    ramp.Advance(3);
    ramp.SetTarget(0, 0.5f);
    EXPECT_EQ(ramp.GetValue(), 0.5f);
    EXPECT_FALSE(ramp.IsRamping());
}

TEST(LinearRamp, FillWritesTheRampThenTheEndValue)
{
    LinearRamp ramp(0.0f);
    ramp.SetTarget(10, 1.0f);
    std::array<float, 64> buffer {};
    // A marker outside the ramp's range, so that a sample Fill did not write would show up.
    buffer.fill(-7.0f);
    ramp.Fill(buffer.data(), 64);

    // Fill writes the current value before it steps: sample 0 is the start value, sample 9 is 0.9,
    // and the end value first appears at index 10.
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_NEAR(buffer[i], 0.1f * static_cast<float>(i), 1e-6f) << i;
    for (std::size_t i = 10; i < 64; ++i)
        EXPECT_EQ(buffer[i], 1.0f) << i;
    EXPECT_EQ(ramp.GetPosition(), 10);
    EXPECT_EQ(ramp.GetValue(), 1.0f);
}

TEST(LinearRamp, FillInChunksFollowsTheRampValues)
{
    // The values Fill writes are the values GetValue shows sample by sample.
    const int lengths[] = { 0, 1, 3, 5, 16, 17 };
    for (const int length : { 1, 37, 100 })
    {
        LinearRamp stepped(-0.5f);
        stepped.SetTarget(length, 2.0f);
        LinearRamp filled = stepped;

        std::vector<float> buffer(200, -9.0f);
        std::size_t at = 0;
        for (std::size_t round = 0; at < buffer.size(); ++round)
        {
            const auto n = static_cast<std::size_t>(lengths[round % std::size(lengths)]);
            // Trims the last chunk to the buffer: at sample 193 the next length is 17, but 7
            // samples remain.
            const std::size_t count = std::min(n, buffer.size() - at);
            filled.Fill(buffer.data() + at, static_cast<int>(count));
            at += count;
        }

        for (std::size_t i = 0; i < buffer.size(); ++i)
        {
            // Read before stepping, in the order Fill uses. The tolerance lets the two routes
            // round differently on the way, while the end value is compared exactly below.
            EXPECT_NEAR(buffer[i], stepped.GetValue(), 1e-5f) << length << " sample " << i;
            stepped.Advance(1);
        }
        EXPECT_EQ(buffer.back(), 2.0f);
        EXPECT_EQ(filled.GetValue(), 2.0f);
    }
}

TEST(LinearRamp, ProcessingDoesNotAllocate)
{
    LinearRamp ramp(0.0f);
    std::array<float, 64> buffer {};
    float sum = 0.0f;
    const qel::test::ScopedAllocationCounter counter;
    for (int i = 0; i < 100; ++i)
    {
        ramp.SetTarget(50, static_cast<float>(i % 3));
        sum += ramp.Advance(7) + ramp.Peek(10);
        // 43 samples of the ramp are left after Advance(7), so 64 samples finish it: buffer[63] is
        // the target, and the next round starts from rest.
        ramp.Fill(buffer.data(), 64);
        sum += buffer[63];
    }
    EXPECT_EQ(counter.GetCount(), 0u);
    EXPECT_GT(sum, 0.0f);
}

} // namespace
