#pragma once

#include <cstddef>
#include <cstdint>

namespace qel
{

/** A two-level segregated fit memory pool: constant-time allocation and release with immediate
    coalescing. Memory comes from the system in regions of one fixed size; a region is added when no
    free block fits and given back the moment it is entirely free, so an empty pool holds nothing.

    Requests are rounded up to 16 bytes (at least 16) and, from 128 bytes up, further to the start
    of their size class (1/32 of a power of two: 1,040 becomes 1,056, 5,000 becomes 5,120); a block's
    size is its rounded request. Every block starts with a 16-byte header;
    the data of every block is aligned to 16 bytes. Each region spends 48 bytes on bookkeeping.

    A pool has no lock: it serves one thread at a time.
*/
struct TlsfPool;

/** Gives a region of the requested size, aligned to 16 bytes (as malloc does), or null. */
using TlsfAllocateCallback = void* (*) (std::size_t bytes);
/** Takes back a region given by the allocate callback. */
using TlsfReleaseCallback = void (*)(void* region);

/** A snapshot of a pool, taken by walking every block. For tests and diagnostics only: it is not
    constant-time. `consistent` is false when a structural invariant is broken (two neighbouring
    free blocks, a wrong back link or flag, a free list or bitmap that disagrees with the blocks). */
struct TlsfPoolStats
{
    std::size_t regionCount = 0;
    std::size_t usedBlockCount = 0;
    std::size_t usedBytes = 0; // data bytes of allocated blocks
    std::size_t freeBlockCount = 0;
    std::size_t freeBytes = 0; // data bytes of free blocks
    std::size_t largestFreeBlock = 0;
    bool consistent = true;
};

/** Creates a pool whose first region has initialSize bytes and whose later regions have regionSize
    bytes. Null (with a message on standard output) when the pool structure or the first region
    cannot be had, or a size is outside [64 bytes, 1 GiB]. Any thread; calls the allocate callback. */
TlsfPool* TlsfCreatePool(TlsfAllocateCallback allocate,
                         TlsfReleaseCallback release,
                         std::size_t initialSize,
                         std::size_t regionSize) noexcept;

/** Releases every region, including those that still hold allocated blocks, then the pool itself.
    A null pool does nothing. */
void TlsfDestroyPool(TlsfPool* pool) noexcept;

/** At least `bytes` bytes aligned to 16, or null (with a message on standard output) when the
    request can never fit a region or a new region cannot be had. */
void* TlsfMalloc(std::size_t bytes, TlsfPool* pool) noexcept;

/** Gives a block back, merging it with free neighbours; a null pointer does nothing. */
void TlsfFree(void* block, TlsfPool* pool) noexcept;

/** Shrinks an allocated block in place to at least `bytes` bytes (bytes must not exceed the block's
    size). The tail, when it is large enough to be a block, becomes free. Never fails, never moves. */
void TlsfShrink(void* block, std::size_t bytes, TlsfPool* pool) noexcept;

/** Data size of an allocated block: its request rounded up to the block's granularity. */
std::size_t TlsfGetBlockSize(const void* block) noexcept;

/** Caps the regions the pool may hold (0: no cap, the default); a request that would need one
    more fails with null and no message. */
void TlsfSetRegionLimit(TlsfPool* pool, std::size_t maxRegions) noexcept;

/** Number of regions the pool currently holds. */
std::size_t TlsfGetRegionCount(const TlsfPool* pool) noexcept;

/** Walks the whole pool; see TlsfPoolStats. */
TlsfPoolStats TlsfGetStats(const TlsfPool* pool) noexcept;

/** A TLSF pool over malloc and free with one region size, used through a Lua-style reallocation.

    The background command thread uses one with 1,024,000-byte regions; each script host's Lua state
    has its own with 1 MiB regions, and the script host overrides Reallocate to report a script's
    out-of-memory failure.

    Thread safety: one thread at a time (the owner provides any locking).
*/
class TlsfAllocator
{
public:
    /** Creates the pool and its first region; throws std::bad_alloc when it cannot. May allocate. */
    explicit TlsfAllocator(std::size_t regionSize);

    /** Frees every region, including those still holding blocks. */
    virtual ~TlsfAllocator();

    TlsfAllocator(const TlsfAllocator&) = delete;
    TlsfAllocator& operator=(const TlsfAllocator&) = delete;

    /** The contract of a Lua allocation function:
        - block null or oldSize 0: newSize 0 gives null; otherwise a new allocation or null.
        - newSize 0 frees the block and gives null.
        - newSize equal to oldSize gives the same block.
        - newSize below oldSize shrinks in place and gives the same block; this never fails.
        - newSize above oldSize moves the data to a new allocation; when that fails the result is
          null and the old block is left untouched.
        The owner's thread. */
    virtual void* Reallocate(void* block, std::size_t oldSize, std::size_t newSize) noexcept;

    /** Allocation function in the form lua_newstate takes; userData is the allocator. Calls
        Reallocate through the virtual slot, so derived allocators are used. */
    static void* LuaAlloc(void* userData, void* block, std::size_t oldSize, std::size_t newSize) noexcept;

    /** See TlsfSetRegionLimit. The owner's thread. */
    void SetRegionLimit(std::size_t maxRegions) noexcept;

    /** Regions currently held. */
    [[nodiscard]] std::size_t GetRegionCount() const noexcept;

    /** Walks the whole pool; for tests and diagnostics. */
    [[nodiscard]] TlsfPoolStats GetStats() const noexcept;

private:
    TlsfPool* pool = nullptr;
};

} // namespace qel
