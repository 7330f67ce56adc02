// The memory of streamed blocks: aligned buffers that never overlap, freed buffers and slabs
// reused before new memory is mapped, empty slabs cut anew for any size and kept until they are
// asked back.

#include "engine/sample/StreamingBlockMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
using qel::StreamingBlockMemory;

struct Buffer
{
    std::byte* data;
    std::size_t bytes;
    unsigned char fill;
};

TEST(StreamingBlockMemory, BuffersOfEverySizeAreAlignedAndKeepTheirBytes)
{
    // Sizes around the smallest buffer and the page, a streamed stereo float block, the largest buffer
    // cut from a slab and the first one taken from the heap. Each buffer is filled whole with its
    // own byte: a buffer overlapping another (slab memory is no heap block: ASan would not see it)
    // shows as a changed byte.
    const std::size_t sizes[] = { 0, 1, 63, 64, 65, 4095, 4096, 4097, 16408, 17408, StreamingBlockMemory::largestSlabBuffer,
                                  StreamingBlockMemory::largestSlabBuffer + 1, std::size_t { 3 } << 20 };
    StreamingBlockMemory memory;
    std::vector<Buffer> buffers;
    unsigned char fill = 1;
    for (int round = 0; round < 3; ++round)
        for (const std::size_t bytes : sizes)
        {
            std::byte* data = memory.Allocate(bytes);
            ASSERT_NE(data, nullptr) << bytes;
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % 64, 0u) << bytes;
            std::memset(data, fill, bytes);
            buffers.push_back({ data, bytes, fill++ });
        }
    for (const Buffer& buffer : buffers)
        for (std::size_t i = 0; i < buffer.bytes; ++i)
            ASSERT_EQ(static_cast<unsigned char>(buffer.data[i]), buffer.fill) << buffer.bytes << " bytes, byte " << i;
    for (const Buffer& buffer : buffers)
        memory.Free(buffer.data, buffer.bytes);
    memory.Free(nullptr, 100);
    memory.ReleaseSpare();
    EXPECT_EQ(memory.GetSlabBytes(), 0u);
}

TEST(StreamingBlockMemory, FreedBuffersAndSlabsAreReusedBeforeNewMemoryIsMapped)
{
    constexpr std::size_t blockBytes = 16408; // 17,408 with its rounding
    constexpr std::size_t perSlab = StreamingBlockMemory::slabBytes / 17408;
    StreamingBlockMemory memory;

    // One full slab, then one buffer more maps a second.
    std::vector<std::byte*> buffers;
    for (std::size_t i = 0; i < perSlab; ++i)
        buffers.push_back(memory.Allocate(blockBytes));
    EXPECT_EQ(memory.GetSlabBytes(), StreamingBlockMemory::slabBytes);
    EXPECT_EQ(memory.GetSpareBytes(), StreamingBlockMemory::slabBytes - perSlab * 17408);

    // A buffer freed in the full slab is the next one handed out, before any new slab.
    std::byte* const freed = buffers[10];
    memory.Free(freed, blockBytes);
    EXPECT_EQ(memory.Allocate(blockBytes), freed);
    EXPECT_EQ(memory.GetSlabBytes(), StreamingBlockMemory::slabBytes);

    buffers.push_back(memory.Allocate(blockBytes));
    EXPECT_EQ(memory.GetSlabBytes(), 2 * StreamingBlockMemory::slabBytes);

    // A larger size never takes the room of this one's slabs.
    std::byte* const other = memory.Allocate(30000);
    EXPECT_EQ(memory.GetSlabBytes(), 3 * StreamingBlockMemory::slabBytes);
    EXPECT_EQ(memory.GetEmptySlabBytes(), 0u);
    memory.Free(other, 30000);
    EXPECT_EQ(memory.GetEmptySlabBytes(), StreamingBlockMemory::slabBytes);

    // Emptied slabs stay for the next blocks; ReleaseSpare gives back as many as asked, or all.
    for (std::byte* buffer : buffers)
        memory.Free(buffer, blockBytes);
    EXPECT_EQ(memory.GetSlabBytes(), 3 * StreamingBlockMemory::slabBytes);
    EXPECT_EQ(memory.GetEmptySlabBytes(), 3 * StreamingBlockMemory::slabBytes);
    EXPECT_EQ(memory.GetSpareBytes(), memory.GetSlabBytes());
    std::byte* const again = memory.Allocate(blockBytes);
    EXPECT_EQ(memory.GetSlabBytes(), 3 * StreamingBlockMemory::slabBytes);
    EXPECT_EQ(memory.GetEmptySlabBytes(), 2 * StreamingBlockMemory::slabBytes);

    memory.ReleaseSpare(1);
    EXPECT_EQ(memory.GetSlabBytes(), 2 * StreamingBlockMemory::slabBytes);
    EXPECT_EQ(memory.GetEmptySlabBytes(), StreamingBlockMemory::slabBytes);
    memory.ReleaseSpare();
    EXPECT_EQ(memory.GetSlabBytes(), StreamingBlockMemory::slabBytes);
    EXPECT_EQ(memory.GetEmptySlabBytes(), 0u);
    // The slab still in use keeps its buffer.
    std::memset(again, 7, blockBytes);
    memory.Free(again, blockBytes);
    memory.ReleaseSpare();
    EXPECT_EQ(memory.GetSlabBytes(), 0u);
    EXPECT_EQ(memory.GetSpareBytes(), 0u);
}

TEST(StreamingBlockMemory, MappedMemoryServesBlocksOfAnySizeWithoutMappingMore)
{
    StreamingBlockMemory memory;
    EXPECT_EQ(memory.AllocateMapped(16408), nullptr) << "nothing mapped yet";
    ASSERT_TRUE(memory.AddSpareSlab());
    EXPECT_EQ(memory.GetEmptySlabBytes(), StreamingBlockMemory::slabBytes);

    // The spare slab is cut for the first size that needs it, then, once empty, for another.
    std::vector<std::byte*> buffers;
    for (std::byte* buffer = memory.AllocateMapped(16408); buffer != nullptr; buffer = memory.AllocateMapped(16408))
        buffers.push_back(buffer);
    EXPECT_EQ(buffers.size(), StreamingBlockMemory::slabBytes / 17408);
    EXPECT_EQ(memory.AllocateMapped(8204), nullptr) << "a slab in use is never cut for another size";
    for (std::byte* buffer : buffers)
        memory.Free(buffer, 16408);
    std::byte* const other = memory.AllocateMapped(8204);
    ASSERT_NE(other, nullptr);
    std::memset(other, 3, 8204);
    EXPECT_EQ(memory.GetSlabBytes(), StreamingBlockMemory::slabBytes);

    // With the one slab cut for the other size, the first size needs a new slab.
    std::byte* const first = memory.Allocate(16408);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(memory.GetSlabBytes(), 2 * StreamingBlockMemory::slabBytes);
    memory.Free(first, 16408);
    memory.Free(other, 8204);
    EXPECT_EQ(memory.AllocateMapped(StreamingBlockMemory::largestSlabBuffer + 1), nullptr);
}

TEST(StreamingBlockMemory, ExactBuffersTakeTheirLengthToTheAlignmentAndNoMore)
{
    // A whole 16-bit stereo block of 2,048 frames and its guard rows: 8,204 bytes, 8,256 taken
    // exactly against 9,216 shared.
    constexpr std::size_t blockBytes = 8204;
    using Fit = StreamingBlockMemory::Fit;
    EXPECT_EQ(StreamingBlockMemory::GetTakenSize(blockBytes, Fit::exact), 8256u);
    EXPECT_EQ(StreamingBlockMemory::GetTakenSize(blockBytes, Fit::shared), 9216u);
    EXPECT_EQ(StreamingBlockMemory::GetTakenSize(1, Fit::exact), 64u);

    StreamingBlockMemory memory;
    std::vector<std::byte*> exact;
    for (std::size_t i = 0; i < StreamingBlockMemory::slabBytes / 8256; ++i)
    {
        exact.push_back(memory.Allocate(blockBytes, Fit::exact));
        ASSERT_NE(exact.back(), nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(exact.back()) % 64, 0u);
        std::memset(exact.back(), static_cast<int>(i), blockBytes);
    }
    EXPECT_EQ(memory.GetSlabBytes(), StreamingBlockMemory::slabBytes) << "254 to a slab, not 227";
    for (std::size_t i = 0; i < exact.size(); ++i)
        EXPECT_EQ(exact[i][blockBytes - 1], static_cast<std::byte>(i)) << "buffers overlap";

    // The two fits of one length are two sizes: a shared buffer takes a slab of its own.
    std::byte* const shared = memory.Allocate(blockBytes);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(memory.GetSlabBytes(), 2 * StreamingBlockMemory::slabBytes);

    // Freed, an exact buffer serves the next exact one without new memory.
    memory.Free(exact.back(), blockBytes);
    EXPECT_EQ(memory.AllocateMapped(blockBytes, Fit::exact), exact.back());
    for (std::byte* buffer : exact)
        memory.Free(buffer, blockBytes);
    memory.Free(shared, blockBytes);
    EXPECT_EQ(memory.GetSpareBytes(), memory.GetSlabBytes());
    EXPECT_EQ(memory.GetEmptySlabBytes(), memory.GetSlabBytes());
}

TEST(StreamingBlockMemory, ARareSizeFillsTheRoomOfASlabInUseBeforeTakingOneOfItsOwn)
{
    // Whole blocks fill slabs of their exact size; the last blocks of samples, of other sizes,
    // take the room left in those slabs rather than a slab each, and leave the spare slab whole.
    using Fit = StreamingBlockMemory::Fit;
    constexpr std::size_t wholeBytes = 8204; // 8,256 taken, 254 to a slab
    constexpr std::size_t perSlab = StreamingBlockMemory::slabBytes / 8256;
    StreamingBlockMemory memory;
    std::vector<std::byte*> whole { memory.Allocate(wholeBytes, Fit::exact) };
    ASSERT_TRUE(memory.AddSpareSlab());

    const std::size_t lastBytes[] = { 100, 3000, 5000, 6000, 7000 }; // 128 to 7,168 taken
    std::vector<std::byte*> last;
    for (std::size_t i = 0; i < std::size(lastBytes); ++i)
    {
        last.push_back(memory.Allocate(lastBytes[i]));
        ASSERT_NE(last.back(), nullptr) << lastBytes[i];
        std::memset(last.back(), static_cast<int>(i + 1), lastBytes[i]);
        EXPECT_EQ(StreamingBlockMemory::GetSlabOf(last.back()), StreamingBlockMemory::GetSlabOf(whole[0]))
            << lastBytes[i];
    }
    std::memset(whole[0], 9, wholeBytes);
    for (std::size_t i = 0; i < last.size(); ++i)
        EXPECT_EQ(last[i][lastBytes[i] - 1], static_cast<std::byte>(i + 1)) << "buffers overlap";
    EXPECT_EQ(memory.GetSlabBytes(), 2 * StreamingBlockMemory::slabBytes);
    EXPECT_EQ(memory.GetEmptySlabBytes(), StreamingBlockMemory::slabBytes) << "the spare slab stays whole";
    EXPECT_EQ(memory.GetSpareBytes(), 2 * StreamingBlockMemory::slabBytes - 6 * 8256);

    // A larger size never takes a smaller one's room: the shared size of a whole block (9,216)
    // takes the spare slab.
    std::byte* const larger = memory.Allocate(9000);
    EXPECT_NE(StreamingBlockMemory::GetSlabOf(larger), StreamingBlockMemory::GetSlabOf(whole[0]));
    EXPECT_EQ(memory.GetEmptySlabBytes(), 0u);
    memory.Free(larger, 9000);

    // Freed, their buffers serve whole blocks again: the slab holds as many as before.
    for (std::size_t i = 0; i < last.size(); ++i)
        memory.Free(last[i], lastBytes[i]);
    EXPECT_EQ(memory.GetSpareBytes(), 2 * StreamingBlockMemory::slabBytes - 8256);
    while (whole.size() < perSlab)
        whole.push_back(memory.AllocateMapped(wholeBytes, Fit::exact));
    for (std::byte* buffer : whole)
        EXPECT_EQ(StreamingBlockMemory::GetSlabOf(buffer), StreamingBlockMemory::GetSlabOf(whole[0]));
    EXPECT_EQ(memory.GetEmptySlabBytes(), StreamingBlockMemory::slabBytes);
    for (std::byte* buffer : whole)
        memory.Free(buffer, wholeBytes);
    EXPECT_EQ(memory.GetSpareBytes(), memory.GetSlabBytes());
    EXPECT_EQ(memory.GetEmptySlabBytes(), memory.GetSlabBytes());
}

TEST(StreamingBlockMemory, BlocksOfManyLengthsShareFewSlabs)
{
    // The last block of every sample has a length of its own: a thousand lengths from a few bytes
    // to a whole stereo float block must not hold a slab each.
    StreamingBlockMemory memory;
    std::vector<std::pair<std::byte*, std::size_t>> buffers;
    for (std::size_t bytes = 24; bytes <= 16408; bytes += 16)
        buffers.emplace_back(memory.Allocate(bytes), bytes);
    // Powers of two from 64 bytes to 4 KB (7 sizes), then whole kilobytes up to 17 KB (13 sizes).
    EXPECT_LE(memory.GetSlabBytes(), 20 * StreamingBlockMemory::slabBytes);
    for (const auto& [data, bytes] : buffers)
    {
        ASSERT_NE(data, nullptr) << bytes;
        memory.Free(data, bytes);
    }
    EXPECT_EQ(memory.GetEmptySlabBytes(), memory.GetSlabBytes());
}

} // namespace
