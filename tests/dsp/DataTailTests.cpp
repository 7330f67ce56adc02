/*
 * Exercises the write position, the resizing and the bounds of a multichannel sample store and its
 * one-channel counterpart. Each array holds the length plus a number of extra leading samples, and
 * Clear puts the position just behind those. WriteCircular wraps at the end of the array, while
 * Append only moves forward. The checks read position and contents after each call, so the calls
 * within a test depend on their order.
 */
#include "dsp/DataTail.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <numeric>

namespace data_tail_tests
{

std::vector<float> Ramp(std::size_t n, float from)
{
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}

TEST(DataTail, SetLengthKeepsTheHistoryRegion)
{
    qel::DataTail tail;
    tail.Allocate(2, 0, 16, 8, true);
    const auto a = Ramp(24, 1.0f);
    const auto b = Ramp(24, 100.0f);
    const float* inputs[] = { a.data(), b.data() };
    // Without a Clear the position is still 0, so 24 samples fill the 16 + 8 array exactly and
    // sample i lands at index i.
    tail.WriteCircular(inputs, 24, 0);

    tail.SetLength(40);
    EXPECT_EQ(tail.GetLength(), 40);
    EXPECT_EQ(tail.GetPosition(), 8);
    for (int c = 0; c < 2; ++c)
    {
        const float* data = tail.GetChannel(c);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(data[i], (c == 0 ? a : b)[std::size_t(i)]);
        for (int i = 8; i < 48; ++i)
            EXPECT_EQ(data[i], 0.0f);
    }

    qel::DataTail plain;
    plain.Setup(1, 0, 16);
    plain.SetLength(0);
    EXPECT_EQ(plain.GetLength(), 1);
}

TEST(DataTail, CircularWriteEndsAtTheRingSizeThenWraps)
{
    qel::DataTail tail;
    tail.Allocate(1, 0, 8, 2, true);
    tail.Clear();
    EXPECT_EQ(tail.GetPosition(), 2);
    const auto x = Ramp(10, 1.0f);
    const float* inputs[] = { x.data() };
    tail.WriteCircular(inputs, 8, 0); // exactly R - position
    EXPECT_EQ(tail.GetPosition(), 10);
    // The position was left at 10, not folded to 0, so this write has to wrap before it stores
    // anything: samples 1 to 3 go to indices 0 to 2.
    tail.WriteCircular(inputs, 3, 0);
    EXPECT_EQ(tail.GetPosition(), 3);
    EXPECT_EQ(tail.GetChannel(0)[0], 1.0f);
    EXPECT_EQ(tail.GetChannel(0)[2], 3.0f);
    EXPECT_EQ(tail.GetChannel(0)[9], 8.0f);

    tail.WriteCircular(inputs, 9, 1); // wraps: 7 to the end, 2 to the start
    EXPECT_EQ(tail.GetPosition(), 2);
    EXPECT_EQ(tail.GetChannel(0)[3], 2.0f);
    EXPECT_EQ(tail.GetChannel(0)[1], 10.0f);
}

TEST(DataTail, AppendAndEnsureLength)
{
    qel::DataTail tail;
    tail.Allocate(1, 7, 32, 4, true);
    tail.Clear();
    EXPECT_EQ(tail.GetSetupValue(), 7u);
    const auto x = Ramp(20, 1.0f);
    const float* inputs[] = { x.data() };
    {
        const qel::test::ScopedAllocationCounter counter;
        // Takes 10 samples starting at input index 5: x[5] = 6 lands at index 4, and the position
        // goes from 4 to 14.
        tail.Append(inputs, 10, 5);
        tail.Append(inputs, 0, 0);
        tail.EnsureLength(32); // no larger: nothing changes, nothing allocates
        EXPECT_EQ(counter.GetCount(), 0u);
    }
    EXPECT_EQ(tail.GetPosition(), 14);
    EXPECT_EQ(tail.GetChannel(0)[4], 6.0f);
    EXPECT_EQ(tail.GetLength(), 32);
    tail.EnsureLength(64);
    EXPECT_EQ(tail.GetLength(), 64);
}

// Writes beyond the arrays are caught in debug builds and cut short at the end otherwise, never
// written past it.
TEST(DataTailDeathTest, WritesBeyondTheArraysAreGuarded)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<float> x(64, 1.0f);
    const float* inputs[] = { x.data() };
    qel::DataTail tail;
    tail.Allocate(1, 0, 8, 2, true);
    tail.Clear();
    EXPECT_DEBUG_DEATH(tail.Append(inputs, 20, 0), "");
    // In a debug build the write dies in a child process, but otherwise it runs here and moves the
    // position, so the second case needs its own reset.
    tail.Clear();
    EXPECT_DEBUG_DEATH(tail.WriteCircular(inputs, 40, 0), "");
}

TEST(DataTail1D, ConstructionFillAndSetLength)
{
    qel::DataTail1D tail(0);
    EXPECT_EQ(tail.GetLength(), 1);
    tail.Setup(3, 9, 16);
    EXPECT_EQ(tail.GetLength(), 16);
    tail.Fill(0.5f);
    EXPECT_EQ(tail.GetData()[15], 0.5f);
    EXPECT_EQ(tail.GetPosition(), 0);
    tail.SetLength(4);
    EXPECT_EQ(tail.GetLength(), 4);
    EXPECT_EQ(tail.GetData()[3], 0.0f);
    tail.EnsureLength(2);
    EXPECT_EQ(tail.GetLength(), 4);
}

} // namespace data_tail_tests
