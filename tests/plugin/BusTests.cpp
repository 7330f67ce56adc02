// The bus record as the element model uses it: layouts, state bits, writable buffers and buffers
// carved from an arena.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "plugin/bus/Bus.h"

namespace qel::test
{
namespace
{

/** A bump arena over a fixed buffer that records every request, standing in for the render
    context's block arena (the bus library sits below it). */
class BusRecordingArena
{
public:
    void* Allocate(std::size_t bytes) noexcept
    {
        // Recorded before the checks below, so refused requests are listed too.
        requests.push_back(bytes);
        // Rounds up to a multiple of 16: 5 becomes 16, and 32 stays 32. Together with the aligned
        // storage this keeps each result aligned to 16 bytes.
        const std::size_t rounded = (bytes + 15) & ~std::size_t { 15 };
        if (failAfter == 0 || used + rounded > storage.size())
            return nullptr;
        --failAfter;
        void* result = storage.data() + used;
        used += rounded;
        return result;
    }

    alignas(16) std::array<std::byte, 4096> storage {};
    std::size_t used = 0;
    // The number of requests still granted. Each success takes one off, and at 0 every further
    // request returns null.
    int failAfter = 1000;
    std::vector<std::size_t> requests;
};

TEST(ChannelSetType, ChannelCounts)
{
    struct Case
    {
        ChannelSetType layout;
        std::uint32_t channels;
    };
    // Codes without a named layout, such as 9 and 20, are cast from numbers and still need a
    // channel count.
    const Case cases[] = {
        { ChannelSetType::Empty, 0 },       { ChannelSetType::Mono, 1 },  { ChannelSetType::Stereo, 2 },
        { ChannelSetType::Surround71, 8 },  { static_cast<ChannelSetType>(9), 9 },
        { ChannelSetType::Surround102, 12 }, { ChannelSetType::LCRS, 4 }, { ChannelSetType::BFormat, 4 },
        { static_cast<ChannelSetType>(20), 20 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetChannelCount(c.layout), c.channels) << static_cast<int>(c.layout);
}

TEST(Bus, ConstructorsSetNameAndStateBits)
{
    const Bus outside(ChannelSetType::Stereo, 64, nullptr);
    EXPECT_EQ(outside.GetName(), "Main Out");
    EXPECT_TRUE(outside.IsSilent());
    EXPECT_FALSE(outside.OwnsStorage());
    EXPECT_FALSE(outside.ClearsOnFirstWrite());
    EXPECT_EQ(outside.GetUseCount(), 0u);

    // Leaving out the table argument makes a bus that owns its storage, and with it comes the
    // clear-on-first-write mark. Passing a table, even a null one, makes a bus over outside
    // channels.
    const Bus owning(ChannelSetType::Stereo, 64);
    EXPECT_TRUE(owning.IsSilent());
    EXPECT_TRUE(owning.OwnsStorage());
    EXPECT_TRUE(owning.ClearsOnFirstWrite());
}

TEST(Bus, UseCountOnlyCounts)
{
    Bus bus(ChannelSetType::Mono, 16, nullptr);
    bus.Retain();
    bus.Retain();
    bus.Release();
    EXPECT_EQ(bus.GetUseCount(), 1u);
    EXPECT_TRUE(bus.IsSilent());
}

TEST(Bus, WritableBuffersZeroOnlyASilentBusThatClearsOnFirstWrite)
{
    for (const bool clearOnFirstWrite : { false, true })
    {
        SCOPED_TRACE(clearOnFirstWrite);
        std::vector<float> left(8, 3.0f);
        std::vector<float> right(8, 3.0f);
        std::array<float*, 2> table { left.data(), right.data() };
        // The constructor takes the table but leaves the bus silent, unlike SetBuffers. The
        // vectors hold 8 samples against 5 frames, so clearing too far would show.
        Bus bus(ChannelSetType::Stereo, 5, table.data());
        bus.SetClearOnFirstWrite(clearOnFirstWrite);

        float* const* written = bus.GetWritableBuffers();
        EXPECT_EQ(written, table.data());
        EXPECT_FALSE(bus.IsSilent());
        const float expected = clearOnFirstWrite ? 0.0f : 3.0f;
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(left[i], expected);
        EXPECT_EQ(left[5], 3.0f) << "only the frame count is cleared";

        // Once written, a second request leaves the content alone.
        left[0] = 1.0f;
        (void) bus.GetWritableBuffers();
        EXPECT_EQ(left[0], 1.0f);
    }
}

TEST(Bus, SetBuffersClearsSilentAndClearKeepsTheStateBits)
{
    std::vector<float> mono(4, 2.0f);
    float* table[] = { mono.data() };
    Bus bus(ChannelSetType::Mono, 4, nullptr);
    bus.SetBuffers(table);
    EXPECT_FALSE(bus.IsSilent());

    // The mark is set before Clear to show that Clear zeroes the samples without touching it.
    bus.SetSilent(true);
    bus.Clear();
    EXPECT_TRUE(bus.IsSilent());
    EXPECT_EQ(mono, std::vector<float>(4, 0.0f));
}

TEST(Bus, AllocateCarvesTableAndBuffersOfWholeFours)
{
    BusRecordingArena arena;
    Bus stereo(ChannelSetType::Stereo, 0);
    ASSERT_TRUE(stereo.Allocate(arena, 5));
    EXPECT_EQ(stereo.GetNumFrames(), 5u);
    EXPECT_TRUE(stereo.IsSilent());
    // The table (two pointers), then 8 samples per channel.
    EXPECT_EQ(arena.requests, (std::vector<std::size_t> { 2 * sizeof(float*), 32, 32 }));
    // Allocate leaves the samples as they are in the arena. This first request for writing is what
    // zeroes them.
    float* const* channels = stereo.GetWritableBuffers();
    ASSERT_NE(channels, nullptr);
    EXPECT_EQ(channels[0][0], 0.0f) << "zeroed on the first write";
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(channels[1]) % 16, 0u);

    BusRecordingArena none;
    Bus empty(ChannelSetType::Empty, 0);
    // With no channels there is nothing to carve, which counts as success and not as failure.
    EXPECT_TRUE(empty.Allocate(none, 5));
    EXPECT_TRUE(none.requests.empty());

    // A bus over outside channels takes nothing and keeps its table.
    std::vector<float> samples(8, 1.0f);
    float* table[] = { samples.data() };
    Bus outside(ChannelSetType::Mono, 8, table);
    outside.Allocate(8);
    EXPECT_TRUE(outside.IsSilent());
    EXPECT_EQ(outside.GetBuffers(), table);

    BusRecordingArena failing;
    // One request is granted, so the table is carved and the first channel buffer is refused.
    // Allocate then reports failure, and the bus must not hand out the half-filled table.
    failing.failAfter = 1;
    Bus starved(ChannelSetType::Stereo, 0);
    EXPECT_FALSE(starved.Allocate(failing, 16));
    EXPECT_EQ(starved.GetWritableBuffers(), nullptr);
}

} // namespace
} // namespace qel::test
