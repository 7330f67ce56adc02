#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace qel
{

/** The memory of streamed blocks: 64-byte aligned buffers, most of one size.

    Buffers of up to slabBytes / 4 are cut from slabs of slabBytes, each slab holding buffers of
    one size (rounded up to a power of two up to 4 KB, to whole kilobytes above; or, for the many
    buffers of one length that whole blocks ask for, to the alignment only) and mapped with
    all its pages present, so that the streaming thread writing a fresh block neither faults page
    by page nor grows the heap a few pages at a time. A freed buffer is kept for the next block of
    its size, and a slab none of whose buffers is in use stays mapped for the next blocks of any
    size (it is cut anew for the size that needs it) until ReleaseSpare gives it back or the object
    is destroyed: once mapped, memory serves block after block without the system being asked
    again. A size whose slabs have no room takes a buffer from a slab in use for the smallest
    larger size that has room before it takes an empty or a new slab: the few buffers of a rare
    size (the last blocks of samples) fill the room of slabs already in use rather than hold a
    slab each. Larger buffers come from the heap one by one.

    Slabs ask for huge pages: where the system has them, a slab costs one fault and one table
    entry instead of 512.

    Thread safety: one thread (the streaming thread, or the engine's owner while it stops).
    Allocate allocates and may make system calls; Free is cheap and never fails.
*/
class StreamingBlockMemory
{
public:
    static constexpr std::size_t slabBytes = std::size_t { 1 } << 21;
    static constexpr std::size_t alignment = 64;
    /** The largest buffer cut from a slab. */
    static constexpr std::size_t largestSlabBuffer = slabBytes / 4;
    /** Buffer sizes: powers of two from 64 bytes to pageBytes, then multiples of stepBytes. */
    static constexpr std::size_t pageBytes = 4096;
    static constexpr std::size_t stepBytes = 1024;

    /** How a size is rounded: shared, to the few sizes above, for blocks of any length (the last
        block of each sample has a length of its own); exact, to the alignment only, for the
        blocks of one length that most of the memory holds. */
    enum class Fit
    {
        shared,
        exact,
    };

    StreamingBlockMemory() = default;
    /** Gives back every slab; buffers still in use become invalid. */
    ~StreamingBlockMemory();

    StreamingBlockMemory(const StreamingBlockMemory&) = delete;
    StreamingBlockMemory& operator=(const StreamingBlockMemory&) = delete;

    /** A buffer of at least bytes bytes (at least 1), aligned to 64 bytes, from the room of the
        slabs already mapped (an empty slab is cut anew for the size) or else a new slab or the
        heap; null when the memory cannot be had. */
    [[nodiscard]] std::byte* Allocate(std::size_t bytes, Fit fit = Fit::shared) noexcept;
    /** The same from the slabs already mapped only: no system call, no fresh page. Null when they
        have no room for the size, and for buffers larger than largestSlabBuffer. */
    [[nodiscard]] std::byte* AllocateMapped(std::size_t bytes, Fit fit = Fit::shared) noexcept;
    /** Maps one empty slab ahead of need; false when the memory cannot be had. */
    bool AddSpareSlab() noexcept;
    /** Bytes a buffer of bytes bytes takes: its rounded size, or bytes itself from the heap. Two
        buffers of the same taken size can use each other's memory (a buffer cut from a larger
        size's room takes that size, and its memory serves that size once freed). */
    [[nodiscard]] static std::size_t GetTakenSize(std::size_t bytes, Fit fit = Fit::shared) noexcept;
    /** The slab a buffer of at most largestSlabBuffer bytes was cut from, and the buffers of that
        slab in use (0 for an address that is not a slab's). */
    [[nodiscard]] static std::uintptr_t GetSlabOf(const std::byte* buffer) noexcept
    {
        return reinterpret_cast<std::uintptr_t>(buffer) & ~(static_cast<std::uintptr_t>(slabBytes) - 1);
    }
    [[nodiscard]] std::uint32_t GetBuffersInUse(std::uintptr_t slab) const noexcept;
    /** Frees a buffer from Allocate with the same size (of either fit); null does nothing. */
    void Free(std::byte* buffer, std::size_t bytes) noexcept;

    /** Gives back slabs none of whose buffers is in use: all of them, or as many as make at least
        bytes bytes. */
    void ReleaseSpare(std::size_t bytes = SIZE_MAX) noexcept;

    /** Bytes mapped for slabs; the part of it not in use by a buffer; the bytes of the slabs none
        of whose buffers is in use (what ReleaseSpare gives back). */
    [[nodiscard]] std::size_t GetSlabBytes() const noexcept { return mappedBytes; }
    [[nodiscard]] std::size_t GetSpareBytes() const noexcept { return mappedBytes - usedBytes; }
    [[nodiscard]] std::size_t GetEmptySlabBytes() const noexcept { return emptySlabs * slabBytes; }
    /** Everything taken: the slabs and the buffers from the heap. */
    [[nodiscard]] std::size_t GetTakenBytes() const noexcept { return mappedBytes + heapBytes; }

private:
    struct FreeBuffer
    {
        FreeBuffer* next;
    };

    struct Slab
    {
        std::byte* base = nullptr;
        std::size_t size = 0;   // of its buffers; 0 while no size has cut it
        std::uint32_t capacity = 0;
        std::uint32_t carved = 0; // buffers cut so far, from the start
        std::uint32_t live = 0;
        FreeBuffer* free = nullptr;
        // The size's list of slabs with room.
        Slab* previous = nullptr;
        Slab* next = nullptr;
        bool listed = false;
    };

    struct SizeClass
    {
        std::size_t size = 0;
        Slab* withRoom = nullptr;
    };

    static std::size_t RoundedSize(std::size_t bytes, Fit fit) noexcept;
    SizeClass* FindClass(std::size_t size) noexcept;
    Slab* FindLargerWithRoom(std::size_t size, SizeClass*& found) noexcept;
    std::byte* CutFrom(SizeClass& sizeClass, Slab& slab) noexcept;
    Slab* FindEmptySlab() noexcept;
    void Recut(Slab& slab, SizeClass& sizeClass) noexcept;
    Slab* MapNewSlab() noexcept;
    void RemoveSlab(Slab& slab) noexcept;
    static void List(SizeClass& sizeClass, Slab& slab) noexcept;
    static void Unlist(SizeClass& sizeClass, Slab& slab) noexcept;

    std::vector<SizeClass> classes;
    std::unordered_map<std::uintptr_t, Slab> slabs; // by base address
    std::size_t mappedBytes = 0;
    std::size_t usedBytes = 0;
    std::size_t emptySlabs = 0;
    std::size_t heapBytes = 0;
};

} // namespace qel
