#include "engine/sample/StreamingBlockMemory.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <iterator>
#include <new>

#ifndef MADV_POPULATE_WRITE
    #define MADV_POPULATE_WRITE 23
#endif

namespace qel
{

namespace
{
// A slab's pages, aligned to its size (a buffer finds its slab by masking its address, and a
// huge page can back it), all present: one system call instead of a fault per page. Null when
// the memory cannot be had.
std::byte* MapSlab(std::size_t size) noexcept
{
    void* mapped = ::mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + size - 1) & ~(static_cast<std::uintptr_t>(size) - 1);
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    if (const std::uintptr_t end = start + 2 * size; end > aligned + size)
        ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    auto* slab = reinterpret_cast<std::byte*>(aligned);
    // Advice only: without huge pages the slab is made of small ones.
    (void) ::madvise(slab, size, MADV_HUGEPAGE);
    // A kernel without the advice leaves the pages to fault in as they are written; one that
    // cannot find the memory says so here rather than in a fault on the first write.
    if (::madvise(slab, size, MADV_POPULATE_WRITE) != 0 && errno != EINVAL)
    {
        ::munmap(slab, size);
        return nullptr;
    }
    return slab;
}
} // namespace

StreamingBlockMemory::~StreamingBlockMemory()
{
    for (auto& entry : slabs)
        ::munmap(entry.second.base, slabBytes);
}

std::size_t StreamingBlockMemory::RoundedSize(std::size_t bytes, Fit fit) noexcept
{
    if (fit == Fit::exact)
        return std::max(alignment, (bytes + alignment - 1) & ~(alignment - 1));
    // Few sizes, so that blocks of every length share few slabs: the last block of each sample
    // has a length of its own, and a size of its own would hold a whole slab for one buffer.
    // Powers of two up to a page, then whole kilobytes (at most 1/16 more than asked for a
    // block of 16 KB and over).
    if (bytes <= pageBytes)
        return std::max(alignment, std::bit_ceil(bytes));
    return (bytes + stepBytes - 1) & ~(stepBytes - 1);
}

StreamingBlockMemory::SizeClass* StreamingBlockMemory::FindClass(std::size_t size) noexcept
{
    for (SizeClass& sizeClass : classes)
        if (sizeClass.size == size)
            return &sizeClass;
    try
    {
        classes.push_back(SizeClass { size, nullptr });
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
    return &classes.back();
}

std::size_t StreamingBlockMemory::GetTakenSize(std::size_t bytes, Fit fit) noexcept
{
    return bytes > largestSlabBuffer ? bytes : RoundedSize(bytes, fit);
}

std::byte* StreamingBlockMemory::Allocate(std::size_t bytes, Fit fit) noexcept
{
    if (bytes > largestSlabBuffer)
    {
        void* buffer = ::operator new(bytes, std::align_val_t { alignment }, std::nothrow);
        if (buffer != nullptr)
            heapBytes += bytes;
        return static_cast<std::byte*>(buffer);
    }
    if (std::byte* buffer = AllocateMapped(bytes, fit))
        return buffer;
    SizeClass* sizeClass = FindClass(RoundedSize(bytes, fit));
    Slab* slab = sizeClass != nullptr ? MapNewSlab() : nullptr;
    if (slab == nullptr)
        return nullptr;
    Recut(*slab, *sizeClass);
    return CutFrom(*sizeClass, *slab);
}

std::byte* StreamingBlockMemory::AllocateMapped(std::size_t bytes, Fit fit) noexcept
{
    if (bytes > largestSlabBuffer)
        return nullptr;
    SizeClass* sizeClass = FindClass(RoundedSize(bytes, fit));
    if (sizeClass == nullptr)
        return nullptr;
    if (Slab* slab = sizeClass->withRoom)
        return CutFrom(*sizeClass, *slab);
    // The room of a slab in use for a larger size before an empty one: a size met only a few
    // times (the last block of a sample) would otherwise hold a whole slab for those few buffers.
    SizeClass* larger = nullptr;
    if (Slab* slab = FindLargerWithRoom(sizeClass->size, larger))
        return CutFrom(*larger, *slab);
    // An empty slab of any size: its pages are present already, whatever was cut from them.
    Slab* slab = FindEmptySlab();
    if (slab == nullptr)
        return nullptr;
    Recut(*slab, *sizeClass);
    return CutFrom(*sizeClass, *slab);
}

StreamingBlockMemory::Slab* StreamingBlockMemory::FindLargerWithRoom(std::size_t size, SizeClass*& found) noexcept
{
    // A slab in use only: an empty one stays whole, to be cut anew for a size that needs many.
    Slab* chosen = nullptr;
    found = nullptr;
    for (SizeClass& sizeClass : classes)
    {
        if (sizeClass.size <= size || (found != nullptr && sizeClass.size >= found->size))
            continue;
        for (Slab* slab = sizeClass.withRoom; slab != nullptr; slab = slab->next)
            if (slab->live > 0)
            {
                chosen = slab;
                found = &sizeClass;
                break;
            }
    }
    return chosen;
}

bool StreamingBlockMemory::AddSpareSlab() noexcept
{
    return MapNewSlab() != nullptr;
}

std::byte* StreamingBlockMemory::CutFrom(SizeClass& sizeClass, Slab& slab) noexcept
{
    const std::size_t size = sizeClass.size;
    std::byte* buffer = nullptr;
    if (slab.free != nullptr)
    {
        buffer = reinterpret_cast<std::byte*>(slab.free);
        slab.free = slab.free->next;
    }
    else
    {
        buffer = slab.base + static_cast<std::size_t>(slab.carved++) * size;
    }
    if (slab.live++ == 0)
        --emptySlabs;
    if (slab.free == nullptr && slab.carved == slab.capacity)
        Unlist(sizeClass, slab);
    usedBytes += size;
    return buffer;
}

StreamingBlockMemory::Slab* StreamingBlockMemory::FindEmptySlab() noexcept
{
    if (emptySlabs == 0)
        return nullptr;
    for (auto& entry : slabs)
        if (entry.second.live == 0)
            return &entry.second;
    return nullptr;
}

void StreamingBlockMemory::Recut(Slab& slab, SizeClass& sizeClass) noexcept
{
    if (slab.listed)
        Unlist(*FindClass(slab.size), slab);
    slab.size = sizeClass.size;
    slab.capacity = static_cast<std::uint32_t>(slabBytes / sizeClass.size);
    slab.carved = 0;
    slab.free = nullptr;
    List(sizeClass, slab);
}

std::uint32_t StreamingBlockMemory::GetBuffersInUse(std::uintptr_t slab) const noexcept
{
    const auto found = slabs.find(slab);
    return found != slabs.end() ? found->second.live : 0;
}

void StreamingBlockMemory::Free(std::byte* buffer, std::size_t bytes) noexcept
{
    if (buffer == nullptr)
        return;
    if (bytes > largestSlabBuffer)
    {
        ::operator delete(buffer, std::align_val_t { alignment });
        heapBytes -= bytes;
        return;
    }

    // The slab knows the size it was cut for, of either fit.
    const auto base = reinterpret_cast<std::uintptr_t>(buffer) & ~(static_cast<std::uintptr_t>(slabBytes) - 1);
    Slab& slab = slabs.find(base)->second;
    const std::size_t size = slab.size;
    SizeClass& sizeClass = *FindClass(size);
    auto* freed = reinterpret_cast<FreeBuffer*>(buffer);
    freed->next = slab.free;
    slab.free = freed;
    usedBytes -= size;
    if (! slab.listed)
        List(sizeClass, slab);
    if (--slab.live == 0)
        ++emptySlabs;
}

void StreamingBlockMemory::ReleaseSpare(std::size_t bytes) noexcept
{
    std::size_t released = 0;
    for (auto entry = slabs.begin(); emptySlabs > 0 && released < bytes && entry != slabs.end();)
    {
        const auto next = std::next(entry);
        if (Slab& slab = entry->second; slab.live == 0)
        {
            --emptySlabs;
            released += slabBytes;
            RemoveSlab(slab);
        }
        entry = next;
    }
}

StreamingBlockMemory::Slab* StreamingBlockMemory::MapNewSlab() noexcept
{
    std::byte* base = MapSlab(slabBytes);
    if (base == nullptr)
        return nullptr;
    Slab* slab = nullptr;
    try
    {
        slab = &slabs[reinterpret_cast<std::uintptr_t>(base)];
    }
    catch (const std::bad_alloc&)
    {
        ::munmap(base, slabBytes);
        return nullptr;
    }
    slab->base = base;
    mappedBytes += slabBytes;
    ++emptySlabs;
    return slab;
}

void StreamingBlockMemory::RemoveSlab(Slab& slab) noexcept
{
    if (slab.listed)
        Unlist(*FindClass(slab.size), slab);
    mappedBytes -= slabBytes;
    ::munmap(slab.base, slabBytes);
    slabs.erase(reinterpret_cast<std::uintptr_t>(slab.base));
}

void StreamingBlockMemory::List(SizeClass& sizeClass, Slab& slab) noexcept
{
    slab.previous = nullptr;
    slab.next = sizeClass.withRoom;
    if (slab.next != nullptr)
        slab.next->previous = &slab;
    sizeClass.withRoom = &slab;
    slab.listed = true;
}

void StreamingBlockMemory::Unlist(SizeClass& sizeClass, Slab& slab) noexcept
{
    if (slab.previous != nullptr)
        slab.previous->next = slab.next;
    else
        sizeClass.withRoom = slab.next;
    if (slab.next != nullptr)
        slab.next->previous = slab.previous;
    slab.previous = slab.next = nullptr;
    slab.listed = false;
}

} // namespace qel
