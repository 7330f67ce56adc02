#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel
{

class ArenaBlockReserve;

/** Bump allocator over a growing list of heap blocks, rewound wholesale.

    Allocation moves a pointer forward in 16-byte steps; there is no per-allocation free. Rewind
    makes all memory reusable at once, and a saved position can be restored to give back
    everything taken since. Blocks are never released before the arena dies, so once the busiest
    block has been seen the arena stops calling the heap.

    A request that fits in no remaining block adds one of the larger of the request and the first
    block's size, taken from the arena's block reserve when it has one and the block fits a
    reserve block, else from the heap. When neither gives a block, Allocate returns nullptr and
    the arena stays as it was. An arena made with a first block has room for 16 blocks in its
    block list, so growing it does not grow the list either.

    Every result is 16-byte aligned.

    Thread safety: one thread at a time (the audio thread for the render context's arenas and for
    voice arenas). Construction with a first block and destruction may allocate and free.
*/
class BlockArena
{
public:
    /** Allocation granule and alignment of every result, in bytes. */
    static constexpr std::size_t alignment = 16;
    /** The cache line AllocateOnCacheLine aligns to. */
    static constexpr std::size_t cacheLineBytes = 64;

    /** A saved allocation point: block index and next free byte within that block. */
    struct Position
    {
        std::uint32_t blockIndex = 0;
        std::byte* next = nullptr;
    };

    /** An arena without blocks; the first allocation adds a block of exactly its size. */
    BlockArena() noexcept = default;

    /** An arena with a first block of firstBlockSize bytes (may allocate). */
    explicit BlockArena(std::size_t firstBlockSize) noexcept;

    ~BlockArena();

    BlockArena(BlockArena&& other) noexcept;
    BlockArena& operator=(BlockArena&& other) noexcept;
    BlockArena(const BlockArena&) = delete;
    BlockArena& operator=(const BlockArena&) = delete;

    /** Appends a heap block of size bytes and makes it current, the bump pointer at its start.
        Returns false, changing nothing, when the heap refuses. Calls the heap. */
    bool AddBlock(std::size_t size) noexcept;

    /** Later blocks come from reserve (owned by the caller, outliving the arena) while it has
        spare blocks. Before the arena is used. */
    void UseReserve(ArenaBlockReserve* blockReserve) noexcept { reserve = blockReserve; }

    /** size bytes, rounded up to a multiple of 16, 16-byte aligned; nullptr when a needed new
        block cannot be had. Calls the heap only when no remaining block has room. */
    [[nodiscard]] void* Allocate(std::size_t size) noexcept
    {
        if (size > maxRequest)
            return nullptr;

        size = RoundUp(size);

        if (size <= static_cast<std::size_t>(end - next))
        {
            std::byte* const result = next;
            next += size;
            return result;
        }

        return AllocateFromFollowingBlock(size);
    }

    /** size bytes starting on a cache line, or nullptr as Allocate. An object that a render
        reads whole every call then spans as few lines as its size allows (two for 128 bytes,
        not three). Up to three 16-byte granules before it stay unused until a rewind. */
    [[nodiscard]] void* AllocateOnCacheLine(std::size_t size) noexcept
    {
        static_assert(cacheLineBytes % alignment == 0);
        if (size > maxRequest - cacheLineBytes)
            return nullptr;
        void* const memory = Allocate(size + cacheLineBytes - alignment);
        if (memory == nullptr)
            return nullptr;
        const auto address = reinterpret_cast<std::uintptr_t>(memory);
        return reinterpret_cast<void*>((address + cacheLineBytes - 1) & ~std::uintptr_t { cacheLineBytes - 1 });
    }

    /** Room for count objects of T (uninitialised); nullptr on failure or size overflow. */
    template <typename T>
    [[nodiscard]] T* AllocateArray(std::size_t count) noexcept
    {
        static_assert(alignof(T) <= alignment, "arena memory is only 16-byte aligned");

        if (count > maxRequest / sizeof(T))
            return nullptr;

        return static_cast<T*>(Allocate(count * sizeof(T)));
    }

    /** Makes all memory reusable: first block current, bump pointer at its start. */
    void Rewind() noexcept;

    /** The current allocation point, to be given back later through SetPosition. */
    [[nodiscard]] Position GetPosition() const noexcept { return { currentBlock, next }; }

    /** Returns to a position saved earlier from this arena; everything allocated since is free again.
        A position saved before the arena had a block is the start of its first block. */
    void SetPosition(Position position) noexcept
    {
        // Most scopes end in the block they began in: only the bump pointer goes back.
        if (position.blockIndex == currentBlock && position.next != nullptr && position.blockIndex < blocks.size())
            next = position.next;
        else
            SetPositionInOtherBlock(position);
    }

    [[nodiscard]] std::size_t GetNumBlocks() const noexcept { return blocks.size(); }

    /** Size in bytes of the block at index, or 0 for an index past the last block. */
    [[nodiscard]] std::size_t GetBlockSize(std::size_t index) const noexcept;

    /** Bytes held from the heap over all blocks. */
    [[nodiscard]] std::size_t GetTotalSize() const noexcept;

    [[nodiscard]] std::uint32_t GetCurrentBlockIndex() const noexcept { return currentBlock; }

    /** Bytes still free in the current block. */
    [[nodiscard]] std::size_t GetRoomInCurrentBlock() const noexcept { return static_cast<std::size_t>(end - next); }

private:
    struct Block
    {
        std::byte* start = nullptr;
        std::size_t size = 0;
    };

    static constexpr std::size_t maxRequest = ~std::size_t { 0 } - (alignment - 1);

    static constexpr std::size_t RoundUp(std::size_t size) noexcept
    {
        return (size + (alignment - 1)) & ~(alignment - 1);
    }

    void* AllocateFromFollowingBlock(std::size_t roundedSize) noexcept;
    bool AppendBlock(std::byte* start, std::size_t size) noexcept;
    void MakeCurrent(std::uint32_t index, std::byte* position) noexcept;
    void SetPositionInOtherBlock(Position position) noexcept;
    void FreeBlocks() noexcept;

    std::vector<Block> blocks;
    std::uint32_t currentBlock = 0;
    std::byte* next = nullptr; // bump pointer, within the current block
    std::byte* end = nullptr;  // end of the current block
    ArenaBlockReserve* reserve = nullptr;
};

/** Saves an arena's position and restores it when the scope ends, giving back all scratch taken
    in between. Audio thread. */
class ScopedArenaPosition
{
public:
    explicit ScopedArenaPosition(BlockArena& a) noexcept : arena(a), saved(a.GetPosition()) {}
    ~ScopedArenaPosition() { arena.SetPosition(saved); }

    ScopedArenaPosition(const ScopedArenaPosition&) = delete;
    ScopedArenaPosition& operator=(const ScopedArenaPosition&) = delete;

private:
    BlockArena& arena;
    const BlockArena::Position saved;
};

} // namespace qel
