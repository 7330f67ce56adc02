#pragma once

#include "engine/sample/StreamingRecordStack.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

namespace qel
{

/** A fixed pool of records (the streaming engine's block and request records) made on first
    use: the array is reserved whole, but a record is constructed, and its memory touched, only
    when it is first handed out. A loaded program holds a few thousand of the 32,768 block
    records; the rest take no resident memory until play needs them.

    Take gives a record given back before (StreamingRecordStack, last in first out), else the next
    record never used; Give puts one back. FindMade tells the records made so far, for walks over
    every record in use.

    Thread safety: Take, Give and FindMade from any thread, without locks or allocation; a record
    is given back only by the thread that last took it (or its hand-over).
*/
template <typename Record>
class StreamingRecordPool
{
    static_assert(std::is_trivially_destructible_v<Record>, "records are never destroyed one by one");

public:
    /** Room for capacity records (fewer than 2^32 - 1), none made. Allocates. */
    explicit StreamingRecordPool(std::size_t capacity)
        : count(capacity),
          records(static_cast<Record*>(::operator new(sizeof(Record) * capacity, alignment))),
          made(std::make_unique<std::atomic<bool>[]>(capacity)), freeRecords(records, capacity)
    {
    }

    ~StreamingRecordPool() { ::operator delete(records, alignment); }

    StreamingRecordPool(const StreamingRecordPool&) = delete;
    StreamingRecordPool& operator=(const StreamingRecordPool&) = delete;

    /** A free record, or nullptr when every record is in use. */
    [[nodiscard]] Record* Take() noexcept
    {
        Record* record = nullptr;
        if (freeRecords.Pop(record))
            return record;
        std::uint32_t fresh = taken.load(std::memory_order_relaxed);
        while (fresh < count)
            if (taken.compare_exchange_weak(fresh, fresh + 1, std::memory_order_relaxed))
            {
                record = new (records + fresh) Record();
                made[fresh].store(true, std::memory_order_release);
                return record;
            }
        return nullptr;
    }

    /** Puts back a record Take gave. */
    void Give(Record* record) noexcept { freeRecords.Push(record); }

    [[nodiscard]] std::size_t GetCapacity() const noexcept { return count; }

    /** The array the records live in (for queues that name records by index). */
    [[nodiscard]] Record* GetRecords() const noexcept { return records; }

    /** Records [0, GetMadeBound()) may have been made; none beyond. */
    [[nodiscard]] std::size_t GetMadeBound() const noexcept { return taken.load(std::memory_order_acquire); }

    /** The record at index once it has been made (its construction seen), else nullptr. */
    [[nodiscard]] Record* FindMade(std::size_t index) const noexcept
    {
        return index < count && made[index].load(std::memory_order_acquire) ? records + index : nullptr;
    }

private:
    static constexpr std::align_val_t alignment { alignof(Record) };

    const std::size_t count;
    Record* const records;
    std::unique_ptr<std::atomic<bool>[]> made;
    std::atomic<std::uint32_t> taken { 0 }; // records handed out for the first time
    StreamingRecordStack<Record> freeRecords;
};

} // namespace qel
