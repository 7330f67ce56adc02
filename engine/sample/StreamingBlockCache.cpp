/*
 * Keeps each cached block in one array entry that is reachable in three ways: by key through the
 * hash table, by age, and through its sample's own list, whose head lives in the sample. Insert
 * and Remove update all three together, so they agree between calls. Unused entries form a free
 * list, which MakeRoom fills before Insert takes from it.
 */
#include "engine/sample/StreamingBlockCache.h"

#include "engine/sample/StreamedSample.h"

#include <algorithm>
#include <new>

namespace qel
{

namespace
{
// The table is at most half full, so that a probe seldom goes past a slot or two.
constexpr std::size_t smallestTable = 1024;
} // namespace

std::uint32_t StreamingBlockCache::HashOf(const Key& key) noexcept
{
    std::uint64_t mixed = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key.sample) >> 4) ^
                          (key.firstFrame * 0x9e3779b97f4a7c15ull) ^ (std::uint64_t{key.frames} << 40);
    mixed ^= mixed >> 31;
    mixed *= 0xbf58476d1ce4e5b9ull;
    mixed ^= mixed >> 29;
    return static_cast<std::uint32_t>(mixed);
}

StreamingBlockCache::Index StreamingBlockCache::Find(const Key& key) const noexcept
{
    // Before the first insert the table has no slots, and the mask below would be meaningless.
    if (count == 0)
        return none;
    const std::size_t mask = table.size() - 1;
    const std::uint32_t hash = HashOf(key);
    // Ends because at least half the slots are empty.
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask)
    {
        const Index entry = table[slot];
        if (entry == none)
            return none;
        if (entries[entry].hash == hash && entries[entry].key == key)
            return entry;
    }
}

bool StreamingBlockCache::MakeRoom()
{
    try
    {
        if (freeEntries == none)
        {
            if (entries.size() >= none - 1)
                return false;
            entries.emplace_back();
            entries.back().newer = none;
            freeEntries = static_cast<Index>(entries.size() - 1);
        }
        // With 1024 slots the 512th entry still fits, as 512 * 2 is not above 1024; the 513th
        // doubles the table to 2048.
        if ((count + 1) * 2 > table.size())
        {
            // Allocated before the swap, so a failure leaves the old table intact, and an entry
            // just added to the array waits in the free list for a later call.
            std::vector<Index> grown(std::max(smallestTable, table.size() * 2), none);
            table.swap(grown);
            for (Index entry = oldest; entry != none; entry = entries[entry].newer)
                PlaceInTable(entry);
        }
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    return true;
}

void StreamingBlockCache::PlaceInTable(Index entry) noexcept
{
    const std::size_t mask = table.size() - 1;
    std::size_t slot = entries[entry].hash & mask;
    while (table[slot] != none)
        slot = (slot + 1) & mask;
    table[slot] = entry;
}

bool StreamingBlockCache::Insert(const Key& key, std::byte* data, std::size_t bytes, Fit fit)
{
    if (! MakeRoom())
        return false;
    const Index index = freeEntries;
    Entry& entry = entries[index];
    // Read before the entry is overwritten, because newer holds the free list's link until then.
    freeEntries = entry.newer;

    SampleLinks& links = key.sample->cacheLinks;
    entry = Entry{key, data, bytes, fit, HashOf(key), newest, none, none, links.first};
    if (newest != none)
        entries[newest].newer = index;
    else
        oldest = index;
    newest = index;
    if (links.first != none)
        entries[links.first].previousOfSample = index;
    links.first = index;
    ++links.count;

    // Needs the hash stored above.
    PlaceInTable(index);
    ++count;
    return true;
}

void StreamingBlockCache::Remove(Index index) noexcept
{
    Entry& entry = entries[index];

    // Out of the table, closing the gap: each entry after it in the probe run moves back when
    // the slot it would be found from is not between the gap and where it sits.
    const std::size_t mask = table.size() - 1;
    std::size_t gap = entry.hash & mask;
    while (table[gap] != index)
        gap = (gap + 1) & mask;
    for (std::size_t slot = (gap + 1) & mask; table[slot] != none; slot = (slot + 1) & mask)
    {
        const std::size_t home = entries[table[slot]].hash & mask;
        // The range wraps at the table's end. With the gap at 5 and the slot at 7, an entry whose
        // home is 6 stays, while one from 5 or 4 moves; with the gap at 1022 and the slot at 1 of
        // 1024, homes 1023, 0 and 1 stay.
        const bool reachable = gap <= slot ? (home <= gap || home > slot) : (home <= gap && home > slot);
        if (reachable)
        {
            table[gap] = table[slot];
            gap = slot;
        }
    }
    table[gap] = none;

    if (entry.older != none)
        entries[entry.older].newer = entry.newer;
    else
        oldest = entry.newer;
    if (entry.newer != none)
        entries[entry.newer].older = entry.older;
    else
        newest = entry.older;

    // The sample is written to here, so it must outlive its cached entries.
    SampleLinks& links = entry.key.sample->cacheLinks;
    if (entry.previousOfSample != none)
        entries[entry.previousOfSample].nextOfSample = entry.nextOfSample;
    else
        links.first = entry.nextOfSample;
    if (entry.nextOfSample != none)
        entries[entry.nextOfSample].previousOfSample = entry.previousOfSample;
    --links.count;

    // Cleared only once its neighbours have been joined; the data pointer is dropped without being
    // freed.
    entry = Entry{};
    entry.newer = freeEntries;
    freeEntries = index;
    --count;
}

StreamingBlockCache::Index StreamingBlockCache::GetFirstOf(const StreamedSample& sample) noexcept
{
    return sample.cacheLinks.first;
}

std::size_t StreamingBlockCache::GetCountOf(const StreamedSample& sample) noexcept
{
    return sample.cacheLinks.count;
}

} // namespace qel
