#include "foundation/TlsfAllocator.h"

#include "foundation/PrintQueue.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace qel
{
namespace
{
// Sizes below 128 bytes share first-level class 0 (32 lists of 4-byte steps); from 128 up, class f
// covers [2^(f+6), 2^(f+7)) in 32 linear lists. 24 classes reach blocks just under 1 GiB.
constexpr int kFirstLevelCount = 24;
constexpr int kSecondLevelCount = 32;
constexpr int kSecondLevelLog2 = 5;
constexpr std::size_t kSmallBlockLimit = 128;
constexpr int kFirstLevelShift = 6; // floor(log2(128)) - 1

constexpr std::size_t kAlignment = 16;
constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kMinBlockSize = 16;                      // room for the two free-list links
constexpr std::size_t kMinSplitRest = kHeaderSize + kMinBlockSize; // smallest tail worth a block
constexpr std::size_t kRegionOverhead = 48;                    // region link, first header, end marker
constexpr std::size_t kMinRegionSize = kRegionOverhead + kMinBlockSize;
constexpr std::size_t kMaxRegionSize = std::size_t { 1 } << 30;
constexpr std::size_t kSearchLimit = std::size_t { 1 } << 30; // no block reaches this size

constexpr std::uint32_t kFreeBit = 1;
constexpr std::uint32_t kPrevFreeBit = 2;
constexpr std::uint32_t kFlagMask = kFreeBit | kPrevFreeBit;

// Every block starts with this header; its data follows at +16. The free-list links live in the
// first 16 data bytes and are valid only while the block is free.
struct Block
{
    Block* prevPhysical; // null in the first block of a region
    std::uint32_t sizeWord; // data size (multiple of 16) | flags
    std::uint32_t unused;
    Block* prevFree;
    Block* nextFree;
};
static_assert(offsetof(Block, prevFree) == kHeaderSize);

// Sits in the first 16 bytes of every region so the pool can release all of them at destruction.
struct Region
{
    Region* prev;
    Region* next;
};
static_assert(sizeof(Region) == 16);

std::size_t SizeOf(const Block* b) noexcept { return b->sizeWord & ~kFlagMask; }
bool IsFree(const Block* b) noexcept { return (b->sizeWord & kFreeBit) != 0; }
bool IsPrevFree(const Block* b) noexcept { return (b->sizeWord & kPrevFreeBit) != 0; }
bool IsEndMarker(const Block* b) noexcept { return SizeOf(b) == 0; }

void SetSize(Block* b, std::size_t size) noexcept
{
    b->sizeWord = static_cast<std::uint32_t>(size) | (b->sizeWord & kFlagMask);
}
void SetFlag(Block* b, std::uint32_t flag, bool on) noexcept
{
    b->sizeWord = on ? (b->sizeWord | flag) : (b->sizeWord & ~flag);
}

char* DataOf(Block* b) noexcept { return reinterpret_cast<char*>(b) + kHeaderSize; }
Block* BlockOf(void* data) noexcept { return reinterpret_cast<Block*>(static_cast<char*>(data) - kHeaderSize); }
Block* NextPhysical(Block* b) noexcept { return reinterpret_cast<Block*>(DataOf(b) + SizeOf(b)); }

int FloorLog2(std::size_t x) noexcept { return static_cast<int>(std::bit_width(x)) - 1; }

std::size_t RoundUpRequest(std::size_t bytes) noexcept
{
    return bytes < kMinBlockSize ? kMinBlockSize : (bytes + kAlignment - 1) & ~(kAlignment - 1);
}

std::size_t RegionDataSize(std::size_t regionBytes) noexcept
{
    return (regionBytes - kRegionOverhead) & ~(kAlignment - 1);
}

struct ListIndex
{
    int fl = 0;
    int sl = 0;
};

ListIndex MapInsert(std::size_t size) noexcept
{
    if (size < kSmallBlockLimit)
        return { 0, static_cast<int>(size / (kSmallBlockLimit / kSecondLevelCount)) };
    const int log2 = FloorLog2(size);
    return { log2 - kFirstLevelShift,
             static_cast<int>(size >> (log2 - kSecondLevelLog2)) - kSecondLevelCount };
}

// Rounds a request up to the start of the next list, so that any block found in that list or above
// fits without looking at its size. Returns the list and the rounded size.
ListIndex MapSearch(std::size_t& size) noexcept
{
    if (size >= kSmallBlockLimit)
    {
        size += (std::size_t { 1 } << (FloorLog2(size) - kSecondLevelLog2)) - 1;
        const auto index = MapInsert(size);
        size = static_cast<std::size_t>(index.sl + kSecondLevelCount) << (index.fl + kFirstLevelShift - kSecondLevelLog2);
        return index;
    }
    return MapInsert(size);
}

} // namespace

struct TlsfPool
{
    std::uint32_t firstLevelMap;
    std::uint32_t secondLevelMap[kFirstLevelCount];
    Block* heads[kFirstLevelCount][kSecondLevelCount];
    std::size_t regionSize;
    std::size_t regionCount;
    std::size_t regionLimit; // 0: no limit
    Region* regions;
    TlsfAllocateCallback allocate;
    TlsfReleaseCallback release;
};

namespace
{
void InsertFree(TlsfPool* pool, Block* b) noexcept
{
    const auto [fl, sl] = MapInsert(SizeOf(b));
    Block* head = pool->heads[fl][sl];
    b->prevFree = nullptr;
    b->nextFree = head;
    if (head != nullptr)
        head->prevFree = b;
    pool->heads[fl][sl] = b;
    pool->secondLevelMap[fl] |= 1u << sl;
    pool->firstLevelMap |= 1u << fl;
}

void RemoveFree(TlsfPool* pool, Block* b) noexcept
{
    const auto [fl, sl] = MapInsert(SizeOf(b));
    if (b->prevFree != nullptr)
        b->prevFree->nextFree = b->nextFree;
    if (b->nextFree != nullptr)
        b->nextFree->prevFree = b->prevFree;
    if (pool->heads[fl][sl] == b)
    {
        pool->heads[fl][sl] = b->nextFree;
        if (b->nextFree == nullptr)
        {
            pool->secondLevelMap[fl] &= ~(1u << sl);
            if (pool->secondLevelMap[fl] == 0)
                pool->firstLevelMap &= ~(1u << fl);
        }
    }
}

Block* FindFree(const TlsfPool* pool, ListIndex index) noexcept
{
    std::uint32_t slMap = pool->secondLevelMap[index.fl] & (~0u << index.sl);
    int fl = index.fl;
    if (slMap == 0)
    {
        const std::uint32_t flMap = pool->firstLevelMap & (~0u << (index.fl + 1));
        if (flMap == 0)
            return nullptr;
        fl = std::countr_zero(flMap);
        slMap = pool->secondLevelMap[fl];
    }
    return pool->heads[fl][std::countr_zero(slMap)];
}

// Takes a region from the callback, lays out one free block and the end marker, and files the block.
bool AddRegion(TlsfPool* pool, std::size_t regionBytes) noexcept
{
    void* memory = pool->allocate(regionBytes);
    if (memory == nullptr)
        return false;
    if (reinterpret_cast<std::uintptr_t>(memory) % kAlignment != 0)
    {
        assert(false && "TLSF region callback returned memory not aligned to 16 bytes");
        pool->release(memory);
        return false;
    }

    auto* region = static_cast<Region*>(memory);
    region->prev = nullptr;
    region->next = pool->regions;
    if (pool->regions != nullptr)
        pool->regions->prev = region;
    pool->regions = region;

    auto* block = reinterpret_cast<Block*>(static_cast<char*>(memory) + sizeof(Region));
    block->prevPhysical = nullptr;
    block->sizeWord = static_cast<std::uint32_t>(RegionDataSize(regionBytes)) | kFreeBit;

    Block* end = NextPhysical(block);
    end->prevPhysical = block;
    end->sizeWord = kPrevFreeBit;

    InsertFree(pool, block);
    ++pool->regionCount;
    return true;
}

void ReleaseRegion(TlsfPool* pool, Block* firstBlock) noexcept
{
    auto* region = reinterpret_cast<Region*>(reinterpret_cast<char*>(firstBlock) - sizeof(Region));
    if (region->prev != nullptr)
        region->prev->next = region->next;
    else
        pool->regions = region->next;
    if (region->next != nullptr)
        region->next->prev = region->prev;
    --pool->regionCount;
    pool->release(region);
}

// Turns the bytes of `block` beyond `size` into a free block and returns it (not yet filed).
// The caller guarantees SizeOf(block) - size >= kMinSplitRest.
Block* SplitOff(Block* block, std::size_t size) noexcept
{
    auto* rest = reinterpret_cast<Block*>(DataOf(block) + size);
    rest->prevPhysical = block;
    rest->sizeWord = static_cast<std::uint32_t>(SizeOf(block) - size - kHeaderSize) | kFreeBit;
    SetSize(block, size);
    NextPhysical(rest)->prevPhysical = rest;
    return rest;
}

} // namespace

TlsfPool* TlsfCreatePool(TlsfAllocateCallback allocate,
                         TlsfReleaseCallback release,
                         std::size_t initialSize,
                         std::size_t regionSize) noexcept
{
    assert(allocate != nullptr && release != nullptr);
    // The pool's failures on the audio thread are printed by the print thread.
    PrintQueue::Start();
    auto* pool = static_cast<TlsfPool*>(allocate(sizeof(TlsfPool)));
    if (pool == nullptr)
    {
        std::printf("Error allocating pool structure.\n");
        return nullptr;
    }
    std::memset(static_cast<void*>(pool), 0, sizeof(TlsfPool));
    pool->regionSize = regionSize;
    pool->allocate = allocate;
    pool->release = release;

    const bool usable = regionSize >= kMinRegionSize && regionSize <= kMaxRegionSize
                        && initialSize >= kMinRegionSize && initialSize <= kMaxRegionSize;
    if (! usable || ! AddRegion(pool, initialSize))
    {
        std::printf("Error allocating first region: size=%zu\n", initialSize);
        release(pool);
        return nullptr;
    }
    return pool;
}

void TlsfDestroyPool(TlsfPool* pool) noexcept
{
    if (pool == nullptr)
        return;
    for (Region* region = pool->regions; region != nullptr;)
    {
        Region* next = region->next;
        pool->release(region);
        region = next;
    }
    pool->release(pool);
}

void* TlsfMalloc(std::size_t bytes, TlsfPool* pool) noexcept
{
    // This runs on the audio thread (Lua state, command pool), where nothing is printed: failure
    // lines are queued for the print thread. Requests beyond every size class fail with null.
    if (bytes >= kSearchLimit)
        return nullptr;
    std::size_t searchSize = RoundUpRequest(bytes);
    const ListIndex index = MapSearch(searchSize);
    // From 128 bytes up a block is as large as its request's size class: a block freed and found
    // again in that list then fits any request of the class, and neighbours sit at class spacing.
    const std::size_t request = searchSize;
    if (searchSize >= kSearchLimit)
        return nullptr;

    Block* block = FindFree(pool, index);
    if (block == nullptr)
    {
        if (searchSize > RegionDataSize(pool->regionSize))
        {
            (void) PrintQueue::Queue("tlsf: Impossible allocation request: size=%zu\n", searchSize);
            return nullptr;
        }
        if (pool->regionLimit != 0 && pool->regionCount >= pool->regionLimit)
            return nullptr; // the owner's policy, not a failure worth a message
        if (! AddRegion(pool, pool->regionSize))
        {
            (void) PrintQueue::Queue("tlsf: Error allocating new region\n", 0);
            return nullptr;
        }
        block = FindFree(pool, index);
        assert(block != nullptr);
    }

    RemoveFree(pool, block);
    if (SizeOf(block) - request >= kMinSplitRest)
        InsertFree(pool, SplitOff(block, request));
    else
        SetFlag(NextPhysical(block), kPrevFreeBit, false);

    SetFlag(block, kFreeBit, false);
    return DataOf(block);
}

void TlsfFree(void* data, TlsfPool* pool) noexcept
{
    if (data == nullptr)
        return;
    Block* block = BlockOf(data);
    assert(! IsFree(block) && "TLSF block freed twice");
    SetFlag(block, kFreeBit, true);

    Block* next = NextPhysical(block);
    if (IsFree(next))
    {
        RemoveFree(pool, next);
        SetSize(block, SizeOf(block) + SizeOf(next) + kHeaderSize);
        next = NextPhysical(block);
    }
    if (IsPrevFree(block))
    {
        Block* prev = block->prevPhysical;
        RemoveFree(pool, prev);
        SetSize(prev, SizeOf(prev) + SizeOf(block) + kHeaderSize);
        block = prev;
    }

    // The first block of a region reaching the end marker spans the whole region.
    if (block->prevPhysical == nullptr && IsEndMarker(next))
    {
        ReleaseRegion(pool, block);
        return;
    }

    InsertFree(pool, block);
    SetFlag(next, kPrevFreeBit, true);
    next->prevPhysical = block;
}

void TlsfShrink(void* data, std::size_t bytes, TlsfPool* pool) noexcept
{
    Block* block = BlockOf(data);
    assert(! IsFree(block));
    const std::size_t size = RoundUpRequest(bytes);
    if (size > SizeOf(block) || SizeOf(block) - size < kMinSplitRest)
        return;

    Block* rest = SplitOff(block, size);
    Block* next = NextPhysical(rest);
    if (IsFree(next))
    {
        RemoveFree(pool, next);
        SetSize(rest, SizeOf(rest) + SizeOf(next) + kHeaderSize);
        next = NextPhysical(rest);
        next->prevPhysical = rest;
    }
    InsertFree(pool, rest);
    SetFlag(next, kPrevFreeBit, true);
}

std::size_t TlsfGetBlockSize(const void* data) noexcept
{
    return SizeOf(BlockOf(const_cast<void*>(data)));
}

std::size_t TlsfGetRegionCount(const TlsfPool* pool) noexcept
{
    return pool != nullptr ? pool->regionCount : 0;
}

TlsfPoolStats TlsfGetStats(const TlsfPool* pool) noexcept
{
    TlsfPoolStats stats;
    if (pool == nullptr)
        return stats;

    for (const Region* region = pool->regions; region != nullptr; region = region->next)
    {
        ++stats.regionCount;
        auto* block = reinterpret_cast<Block*>(const_cast<char*>(reinterpret_cast<const char*>(region)) + sizeof(Region));
        const Block* prev = nullptr;
        for (;;)
        {
            const bool prevFree = prev != nullptr && IsFree(prev);
            if (block->prevPhysical != prev || IsPrevFree(block) != prevFree)
                stats.consistent = false;
            if (IsEndMarker(block))
            {
                if (IsFree(block))
                    stats.consistent = false;
                break;
            }
            if (SizeOf(block) % kAlignment != 0)
            {
                stats.consistent = false;
                break;
            }
            if (IsFree(block))
            {
                if (prevFree)
                    stats.consistent = false; // neighbours should have merged
                ++stats.freeBlockCount;
                stats.freeBytes += SizeOf(block);
                stats.largestFreeBlock = std::max(stats.largestFreeBlock, SizeOf(block));
            }
            else
            {
                ++stats.usedBlockCount;
                stats.usedBytes += SizeOf(block);
            }
            prev = block;
            block = NextPhysical(block);
        }
    }
    if (stats.regionCount != pool->regionCount)
        stats.consistent = false;

    std::size_t listed = 0;
    for (int fl = 0; fl < kFirstLevelCount; ++fl)
    {
        if (((pool->firstLevelMap >> fl) & 1u) != (pool->secondLevelMap[fl] != 0 ? 1u : 0u))
            stats.consistent = false;
        for (int sl = 0; sl < kSecondLevelCount; ++sl)
        {
            const Block* head = pool->heads[fl][sl];
            if (((pool->secondLevelMap[fl] >> sl) & 1u) != (head != nullptr ? 1u : 0u))
                stats.consistent = false;
            const Block* prev = nullptr;
            for (const Block* b = head; b != nullptr; prev = b, b = b->nextFree)
            {
                const auto index = MapInsert(SizeOf(b));
                if (! IsFree(b) || b->prevFree != prev || index.fl != fl || index.sl != sl)
                    stats.consistent = false;
                if (++listed > stats.freeBlockCount)
                {
                    stats.consistent = false; // a cycle or a block filed twice
                    return stats;
                }
            }
        }
    }
    if (listed != stats.freeBlockCount)
        stats.consistent = false;
    return stats;
}

//==================================================================================================

TlsfAllocator::TlsfAllocator(std::size_t regionSize)
    : pool(TlsfCreatePool([](std::size_t bytes) { return std::malloc(bytes); },
                          [](void* region) { std::free(region); },
                          regionSize,
                          regionSize))
{
    if (pool == nullptr)
        throw std::bad_alloc();
}

TlsfAllocator::~TlsfAllocator()
{
    TlsfDestroyPool(pool);
}

void* TlsfAllocator::Reallocate(void* block, std::size_t oldSize, std::size_t newSize) noexcept
{
    if (block == nullptr || oldSize == 0)
        return newSize == 0 ? nullptr : TlsfMalloc(newSize, pool);

    if (newSize == 0)
    {
        TlsfFree(block, pool);
        return nullptr;
    }
    if (newSize == oldSize)
        return block;
    if (newSize < oldSize)
    {
        // Lua assumes a shrink cannot fail.
        TlsfShrink(block, newSize, pool);
        return block;
    }

    void* moved = TlsfMalloc(newSize, pool);
    if (moved == nullptr)
        return nullptr;
    std::memcpy(moved, block, oldSize);
    TlsfFree(block, pool);
    return moved;
}

void* TlsfAllocator::LuaAlloc(void* userData, void* block, std::size_t oldSize, std::size_t newSize) noexcept
{
    return static_cast<TlsfAllocator*>(userData)->Reallocate(block, oldSize, newSize);
}

void TlsfSetRegionLimit(TlsfPool* pool, std::size_t maxRegions) noexcept
{
    if (pool != nullptr)
        pool->regionLimit = maxRegions;
}

void TlsfAllocator::SetRegionLimit(std::size_t maxRegions) noexcept
{
    TlsfSetRegionLimit(pool, maxRegions);
}

std::size_t TlsfAllocator::GetRegionCount() const noexcept
{
    return TlsfGetRegionCount(pool);
}

TlsfPoolStats TlsfAllocator::GetStats() const noexcept
{
    return TlsfGetStats(pool);
}

} // namespace qel
