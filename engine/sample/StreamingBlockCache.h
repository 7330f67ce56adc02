#pragma once

#include "engine/sample/StreamingBlockMemory.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel
{

class StreamedSample;

/** The blocks the streaming engine keeps after their last user let go: their data by sample and
    frame range, the order they came back in (the one used longest ago gives its memory first),
    and each sample's own (so that letting go of a sample looks only at its blocks).

    Entries sit in one array linked by index, found through an open-addressed table of indices
    (linear probing, no tombstones). Both grow, doubling, only when more blocks are cached than
    ever before: steady streaming, which caches one block as it takes another, asks the heap for
    nothing.

    Thread safety: the streaming thread's (or the engine's owner while no thread runs).
*/
class StreamingBlockCache
{
public:
    using Index = std::uint32_t;
    static constexpr Index none = ~Index{0};
    using Fit = StreamingBlockMemory::Fit;

    struct Key
    {
        StreamedSample* sample = nullptr;
        std::uint64_t firstFrame = 0;
        std::uint32_t frames = 0;

        bool operator==(const Key& other) const noexcept = default;
    };

    struct Entry
    {
        Key key;
        std::byte* data = nullptr;
        std::size_t bytes = 0;
        Fit fit = Fit::shared;
        std::uint32_t hash = 0;
        // The age list, oldest first (newer also links the free entries).
        Index older = none;
        Index newer = none;
        // The sample's entries.
        Index previousOfSample = none;
        Index nextOfSample = none;
    };

    /** A sample's cached blocks; each StreamedSample holds one. */
    struct SampleLinks
    {
        Index first = none;
        std::size_t count = 0;
    };

    StreamingBlockCache() = default;
    StreamingBlockCache(const StreamingBlockCache&) = delete;
    StreamingBlockCache& operator=(const StreamingBlockCache&) = delete;

    /** The entry of key; none when it is not cached. */
    [[nodiscard]] Index Find(const Key& key) const noexcept;
    /** Caches data of key (not cached yet) as the newest entry; false, nothing changed, when the
        bookkeeping's memory cannot grow. */
    bool Insert(const Key& key, std::byte* data, std::size_t bytes, Fit fit);
    /** Drops an entry; its data is the caller's again. */
    void Remove(Index entry) noexcept;

    [[nodiscard]] const Entry& Get(Index entry) const noexcept { return entries[entry]; }
    [[nodiscard]] Index GetOldest() const noexcept { return oldest; }
    [[nodiscard]] Index GetNewer(Index entry) const noexcept { return entries[entry].newer; }
    /** The first of the sample's entries; none when it has none. */
    [[nodiscard]] static Index GetFirstOf(const StreamedSample& sample) noexcept;
    [[nodiscard]] static std::size_t GetCountOf(const StreamedSample& sample) noexcept;
    [[nodiscard]] Index GetNextOfSample(Index entry) const noexcept { return entries[entry].nextOfSample; }

    [[nodiscard]] bool IsEmpty() const noexcept { return count == 0; }
    [[nodiscard]] std::size_t GetCount() const noexcept { return count; }

private:
    static std::uint32_t HashOf(const Key& key) noexcept;
    /** Room for one entry more in the array and the table; false when memory runs out. */
    bool MakeRoom();
    void PlaceInTable(Index entry) noexcept;

    std::vector<Entry> entries;
    std::vector<Index> table; // entry indices, none for an empty slot; a power of two long
    Index freeEntries = none;
    Index oldest = none;
    Index newest = none;
    std::size_t count = 0;
};

} // namespace qel
