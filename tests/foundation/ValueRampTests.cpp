/*
 * Checks a value that travels from a start to an end over a number of samples, in equal increments
 * or along a curve, giving one float per started step. MakeRamp fills the fields and calls Start
 * last, because Start derives increment and ratio from them; several tests then go through
 * RenderValues, which also verifies how many floats were written. Render, Advance and
 * RenderBySteps are played against one another on identical ramps, so a change to one must be
 * matched in the others. Two end conditions recur: the count in remaining running out, and done,
 * after which the end value is held.
 */
#include "foundation/ValueRamp.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
// Sets currentValue and remaining by hand because Start leaves both alone. Start has to follow the
// assignments, as it clamps curve and works out the increment from the end points and length.
qel::ValueRamp MakeRamp(double start, double end, double curve, std::uint32_t length, std::uint32_t step = 32)
{
    qel::ValueRamp ramp;
    ramp.startValue = start;
    ramp.endValue = end;
    ramp.currentValue = start;
    ramp.curve = curve;
    ramp.length = length;
    ramp.step = step;
    ramp.remaining = static_cast<std::int32_t>(length);
    ramp.Start();
    return ramp;
}

// Lies far outside the values the ramps here cover (-3 to 200), and a float holds it exactly, so
// comparing with == is reliable.
constexpr float sentinel = -1234.5f;

// Renders n samples into a buffer with room to spare and returns what was written before the
// sentinel; fails when the count is not ceil(n / step).
std::vector<float> RenderValues(qel::ValueRamp& ramp, std::uint32_t n, bool* reachedEnd = nullptr)
{
    std::vector<float> buffer(n + 4, sentinel);
    const bool result = ramp.Render(buffer.data(), n);
    if (reachedEnd != nullptr)
        *reachedEnd = result;
    // Rounds up: 40 samples at step 32 must give (40 + 31) / 32 = 2 values.
    const std::uint32_t expectedCount = (n + ramp.step - 1) / ramp.step;
    std::size_t written = 0;
    while (written < buffer.size() && buffer[written] != sentinel)
        ++written;
    EXPECT_EQ(written, expectedCount) << "for " << n << " samples";
    buffer.resize(written);
    return buffer;
}

TEST(ValueRamp, StraightRampRendersTheValueAtTheStartOfEachStep)
{
    // The two values belong to samples 0 and 32, hence 0 and 32/64. The end value appears only in
    // the next call, since a value is taken at the start of its step, yet the first call already
    // returns true because the count landed on 0.
    auto ramp = MakeRamp(0.0, 1.0, 0.5, 64);
    bool reachedEnd = false;
    EXPECT_EQ(RenderValues(ramp, 64, &reachedEnd), (std::vector<float> { 0.0f, 0.5f }));
    EXPECT_TRUE(reachedEnd);
    EXPECT_EQ(RenderValues(ramp, 32), std::vector<float> { 1.0f });
    EXPECT_TRUE(ramp.done);
    EXPECT_EQ(ramp.currentValue, 1.0);

    // Asked past its end, a straight ramp renders what is left and then holds the end value.
    auto shortRamp = MakeRamp(0.0, 1.0, 0.5, 40);
    // The values belong to samples 0, 32, 64 and 96: 32/40 gives 0.8 and the last two lie past the
    // end. The count falls from 40 to -88.
    EXPECT_EQ(RenderValues(shortRamp, 128, &reachedEnd), (std::vector<float> { 0.0f, 0.8f, 1.0f, 1.0f }));
    EXPECT_FALSE(reachedEnd); // the count went past 0 rather than to it
    EXPECT_TRUE(shortRamp.done);
    EXPECT_EQ(shortRamp.currentValue, 1.0);
}

// curve is the fraction of the way from start to end covered at half the length. 0.5 would be the
// straight line, which the strict lead checks below could not accept.
struct CurveCase
{
    double start, end, curve;
};

class ValueRampCurves : public ::testing::TestWithParam<CurveCase>
{
};

TEST_P(ValueRampCurves, PassesTheCurveFractionAtHalfLengthAndEndsExactlyOnTime)
{
    const auto [start, end, curve] = GetParam();
    constexpr std::uint32_t length = 1024;
    auto ramp = MakeRamp(start, end, curve, length);

    // Owners render at most the remaining count, one step per call.
    std::vector<float> values;
    int calls = 0;
    bool reachedEnd = false;
    while (! reachedEnd)
    {
        // Stops a ramp that never reports its end; 1024 samples need only 32 calls.
        ASSERT_LT(calls++, 100);
        // Capping at remaining lets the count land on 0 exactly, which Render's true result
        // depends on.
        const auto n = static_cast<std::uint32_t>(std::min<std::int32_t>(ramp.remaining, 32));
        const auto v = RenderValues(ramp, n, &reachedEnd);
        values.insert(values.end(), v.begin(), v.end());
    }
    EXPECT_EQ(values.size(), length / 32);
    EXPECT_TRUE(ramp.done);
    EXPECT_EQ(ramp.currentValue, end);
    EXPECT_EQ(values.front(), static_cast<float>(start));

    const double distance = end - start;
    // Index 16 of 32 is sample 512, half the length. From -3 to 5 with curve 0.05 it should be
    // near -3 + 0.05 * 8 = -2.6.
    EXPECT_NEAR(values[values.size() / 2], start + curve * distance, 1e-4 * std::abs(distance));

    // Below 0.5 the ramp lags the straight line, above it leads.
    for (std::size_t i = 1; i < values.size(); ++i)
    {
        const double line = start + distance * static_cast<double>(i) / static_cast<double>(values.size());
        // Dividing by the signed distance makes the sign mean the same for falling ramps: from 1
        // to 0 with curve 0.2, a middle value of 0.8 against a line of 0.5 gives -0.3, a lag.
        const double lead = (values[i] - line) / distance;
        if (curve < 0.5)
            EXPECT_LT(lead, 0.0) << "value " << i;
        else
            EXPECT_GT(lead, 0.0) << "value " << i;
    }
    EXPECT_EQ(RenderValues(ramp, 32), std::vector<float> { static_cast<float>(end) });
}

INSTANTIATE_TEST_SUITE_P(Shapes, ValueRampCurves,
                         ::testing::Values(CurveCase { 0.0, 1.0, 0.2 }, CurveCase { 0.0, 1.0, 0.8 },
                                           CurveCase { 1.0, 0.0, 0.2 }, CurveCase { 1.0, 0.0, 0.8 },
                                           CurveCase { -3.0, 5.0, 0.05 }, CurveCase { 200.0, 100.0, 0.97 }));

TEST(ValueRamp, CurveIsClampedAndExtremeCurvesStillEndOnTheEndValue)
{
    auto slow = MakeRamp(0.0, 1.0, 0.0, 512);
    EXPECT_EQ(slow.curve, 0.0001);
    auto fast = MakeRamp(0.0, 1.0, 1.0, 512);
    EXPECT_EQ(fast.curve, 0.9999);

    for (auto* ramp : { &slow, &fast })
    {
        // 512 samples at step 32 fill the 16 values exactly. The range checks below catch a steep
        // curve overshooting before it settles on the end value.
        std::vector<float> out(16);
        ramp->Render(out.data(), 512);
        EXPECT_TRUE(ramp->done);
        EXPECT_EQ(ramp->currentValue, 1.0);
        EXPECT_GE(*std::min_element(out.begin(), out.end()), 0.0f);
        EXPECT_LE(*std::max_element(out.begin(), out.end()), 1.0f);
    }
}

TEST(ValueRamp, RenderAndAdvanceAgreeForBlocksOffTheStepGrid)
{
    for (double curve : { 0.5, 0.3, 0.9 })
    {
        SCOPED_TRACE(curve);
        auto rendered = MakeRamp(10.0, -2.0, curve, 1000);
        auto advanced = MakeRamp(10.0, -2.0, curve, 1000);
        // Mixes blocks shorter than a step, whole steps and odd remainders. One round adds up to
        // 200, so 35 blocks use up the 1000 samples exactly.
        const std::uint32_t blocks[] = { 7, 13, 32, 50, 1, 64, 33 };
        for (std::size_t b = 0; ! rendered.done; ++b)
        {
            ASSERT_LT(b, 200u);
            const std::uint32_t n = blocks[b % std::size(blocks)];
            float values[8];
            std::fill(std::begin(values), std::end(values), sentinel);
            const double before = advanced.currentValue;
            {
                // Its own scope limits the count to the two calls, so the buffer setup and the
                // checks outside don't enter into it.
                const qel::test::ScopedAllocationCounter heapCalls;
                rendered.Render(values, n);
                advanced.Advance(n);
                ASSERT_EQ(heapCalls.GetCount(), 0u);
            }
            const auto written = std::find(std::begin(values), std::end(values), sentinel) - std::begin(values);
            EXPECT_EQ(written, (n + 31) / 32) << "for " << n << " samples";
            // A block begins a new step even if the block before it stopped inside one, so its
            // first value is the one held before the call.
            EXPECT_EQ(values[0], static_cast<float>(before));
            EXPECT_NEAR(rendered.currentValue, advanced.currentValue, 1e-9);
            EXPECT_EQ(rendered.remaining, advanced.remaining);
        }
        EXPECT_EQ(rendered.currentValue, -2.0);
        EXPECT_LE(rendered.remaining, 0);
    }
}

TEST(ValueRamp, ADoneRampHoldsTheEndValue)
{
    // Equal end points make Start finish the ramp at once, so increment and ratio take the neutral
    // values 0 and 1.
    auto flat = MakeRamp(0.25, 0.25, 0.8, 64);
    EXPECT_TRUE(flat.done);
    EXPECT_EQ(flat.increment, 0.0);
    EXPECT_EQ(flat.ratio, 1.0);
    EXPECT_EQ(flat.curve, 0.8); // not clamped or used

    flat.Advance(32);
    EXPECT_EQ(flat.remaining, 64); // Advance leaves the count of a done ramp alone
    bool reachedEnd = false;
    EXPECT_EQ(RenderValues(flat, 40, &reachedEnd), (std::vector<float> { 0.25f, 0.25f }));
    EXPECT_EQ(flat.remaining, 24); // Render still counts down
    EXPECT_FALSE(reachedEnd);
    RenderValues(flat, 24, &reachedEnd);
    EXPECT_TRUE(reachedEnd);
}

TEST(ValueRamp, StartLeavesCurrentValueAndCountAlone)
{
    // The current value and count match neither the start value nor the length. The increment must
    // still be (1 - 0) / 100; using 0.75 or 10 in its place would show.
    qel::ValueRamp ramp;
    ramp.startValue = 0.0;
    ramp.endValue = 1.0;
    ramp.currentValue = 0.75;
    ramp.curve = 0.5;
    ramp.length = 100;
    ramp.remaining = 10;
    ramp.Start();
    EXPECT_EQ(ramp.currentValue, 0.75);
    EXPECT_EQ(ramp.remaining, 10);
    EXPECT_DOUBLE_EQ(ramp.increment, 0.01);
    EXPECT_FALSE(ramp.done);
}

TEST(ValueRamp, StraightAdvanceEndsByCount)
{
    auto ramp = MakeRamp(0.0, 1.0, 0.5, 64);
    ramp.Advance(32);
    EXPECT_EQ(ramp.currentValue, 0.5);
    EXPECT_FALSE(ramp.done);
    // Asks for 64 with 32 left: the value stops at 1 while the count runs on to 32 - 64 = -32.
    ramp.Advance(64);
    EXPECT_TRUE(ramp.done);
    EXPECT_EQ(ramp.currentValue, 1.0);
    EXPECT_EQ(ramp.remaining, -32);
}

// RenderBySteps must leave exactly what one Render call per step leaves: every value's bits and
// the ramp's whole state, also where the ramp ends (by count or by the curve's tolerance) inside
// the request and where the request ends inside a step.
TEST(ValueRamp, RenderByStepsEqualsOneRenderPerStep)
{
    struct Case
    {
        const char* name;
        double start, end, curve;
        std::uint32_t length, frames;
    };
    // Some rows rest on their numbers: 250 frames are seven steps of 32 and one of 26, and two
    // passes of 4096 cannot use up 64000 samples, so only the tolerance can end that ramp.
    const Case cases[] = {
        { "straight, runs on", 0.25, 0.75, 0.5, 4096, 256 },
        { "straight, ends inside", 1.0, 0.0, 0.5, 200, 256 },
        { "straight from -0", -0.0, 1.0, 0.5, 3000, 256 },
        { "straight, partial step", 0.0, 1.0, 0.5, 1000, 250 },
        { "slow curve", 0.0, 1.0, 0.1, 5000, 512 },
        { "fast curve, ends by tolerance", 1.0, 0.0, 0.9999, 64000, 4096 },
        { "curve, ends by count", 0.0, 0.5, 0.3, 300, 512 },
        { "flat", 0.5, 0.5, 0.2, 100, 128 },
    };
    // Comparing with == would miss a lost sign, as 0.0f equals -0.0f.
    const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto bySteps = MakeRamp(c.start, c.end, c.curve, c.length);
        // Copied after Start, so both ramps begin with the same derived state.
        auto perStep = bySteps;

        // Twice, so that the second request starts where the first left the ramp.
        for (int pass = 0; pass < 2; ++pass)
        {
            const std::uint32_t count = (c.frames + 31) / 32;
            // The cell past count is compared too, so one side writing further than the other
            // shows.
            std::vector<float> a(count + 1, sentinel), b(count + 1, sentinel);
            bySteps.RenderBySteps(a.data(), c.frames);
            for (std::uint32_t done = 0; done < c.frames; done += 32)
                perStep.Render(b.data() + done / 32, std::min(32u, c.frames - done));

            for (std::uint32_t i = 0; i <= count; ++i)
                EXPECT_EQ(bits(a[i]), bits(b[i])) << "value " << i << " of pass " << pass;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(bySteps.currentValue), std::bit_cast<std::uint64_t>(perStep.currentValue));
            EXPECT_EQ(bySteps.remaining, perStep.remaining);
            EXPECT_EQ(bySteps.done, perStep.done);
            EXPECT_EQ(bySteps.increment, perStep.increment);
            EXPECT_EQ(bySteps.ratio, perStep.ratio);
        }
    }
}
} // namespace
