#include "plugin/bus/BufferSet.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace
{

TEST(BufferSet, StartsEmpty)
{
    qel::BufferSet set;
    EXPECT_FALSE(set.skip);
    EXPECT_EQ(set.GetNumAuxBuses(), 0u);
    EXPECT_EQ(set.main.GetNumFrames(), 0u);
    EXPECT_EQ(set.main.GetNumChannels(), 0u);
    EXPECT_EQ(set.main.GetInterleaved(), nullptr);
    EXPECT_FALSE(set.main.IsSplit());
}

TEST(ChannelBuffers, SetGivesTheHostChannelsInPlace)
{
    std::array<float, 8> left {}, right {};
    float* host[] { left.data(), right.data() };

    qel::ChannelBuffers buffers;
    buffers.Set(2, 8, host);

    float* const* table = buffers.GetChannels();
    EXPECT_EQ(table[0], left.data());
    EXPECT_EQ(table[1], right.data());
    EXPECT_EQ(buffers.GetNumFrames(), 8u);
    ASSERT_EQ(buffers.GetStorage().size(), 16u);
    EXPECT_EQ(buffers.GetInternalChannels()[1], buffers.GetStorage().data() + 8);
}

TEST(ChannelBuffers, ZeroFramesStillGiveOneFloatPerChannel)
{
    qel::ChannelBuffers buffers;
    buffers.Set(3, 0, nullptr);
    ASSERT_EQ(buffers.GetStorage().size(), 3u);
    const auto& internal = buffers.GetInternalChannels();
    EXPECT_EQ(internal[1] - internal[0], 1);
    EXPECT_EQ(internal[2] - internal[1], 1);
}

TEST(ChannelBuffers, ZeroChannelsGiveEmptyTables)
{
    qel::ChannelBuffers buffers;
    buffers.Set(0, 64, nullptr);
    EXPECT_EQ(buffers.GetNumChannels(), 0u);
    EXPECT_TRUE(buffers.GetInternalChannels().empty());
    EXPECT_TRUE(buffers.GetStorage().empty());
}

TEST(ChannelBuffers, ShrinkingKeepsCapacityAndNullKeepsThePointers)
{
    std::array<std::array<float, 4>, 4> channels {};
    float* host[] { channels[0].data(), channels[1].data(), channels[2].data(), channels[3].data() };

    qel::ChannelBuffers buffers;
    buffers.Set(4, 4, host);
    const float* storage = buffers.GetStorage().data();
    const std::size_t capacity = buffers.GetHostChannels().capacity();

    buffers.Set(2, 4, nullptr);
    EXPECT_EQ(buffers.GetNumChannels(), 2u);
    EXPECT_EQ(buffers.GetChannels()[1], channels[1].data()); // a null table keeps the entries
    EXPECT_EQ(buffers.GetHostChannels().capacity(), capacity);

    buffers.Set(4, 4, nullptr);
    EXPECT_EQ(buffers.GetStorage().data(), storage); // the larger count reuses the capacity
    EXPECT_EQ(buffers.GetHostChannels()[3], nullptr); // regrown entries start null
}

TEST(ChannelBuffers, InterleavedBufferIsSplitOncePerBlock)
{
    const std::vector<float> interleaved { 1, -1, 2, -2, 3, -3 };
    qel::ChannelBuffers buffers;
    buffers.Set(2, 3, nullptr);
    buffers.AttachInterleaved(interleaved.data());

    float* const* table = buffers.GetChannels();
    EXPECT_TRUE(buffers.IsSplit());
    EXPECT_EQ(table, buffers.GetInternalChannels().data());
    EXPECT_EQ(std::vector<float>(table[0], table[0] + 3), (std::vector<float> { 1, 2, 3 }));
    EXPECT_EQ(std::vector<float>(table[1], table[1] + 3), (std::vector<float> { -1, -2, -3 }));

    table[0][0] = 42.0f; // the plugin's render is not overwritten by a second call
    EXPECT_EQ(buffers.GetChannels()[0][0], 42.0f);

    buffers.Set(2, 3, nullptr); // the next block detaches the interleaved buffer
    EXPECT_EQ(buffers.GetInterleaved(), nullptr);
    EXPECT_FALSE(buffers.IsSplit());
}

TEST(BufferSet, AuxListGrowsWithFreshEntriesAndShrinksFromTheEnd)
{
    std::array<float, 4> channel {};
    float* host[] { channel.data() };

    qel::BufferSet set;
    set.SetNumAuxBuses(2);
    set.aux[1].Set(1, 4, host);
    set.SetNumAuxBuses(0);
    EXPECT_EQ(set.GetNumAuxBuses(), 0u);

    set.SetNumAuxBuses(2);
    EXPECT_EQ(set.aux[1].GetNumChannels(), 0u);
    EXPECT_EQ(set.aux[1].GetNumFrames(), 0u);
}

} // namespace
