#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <utility>

namespace qel::ScriptUI
{

/** A single-producer, single-consumer ring over a fixed array of N slots, one slot always left
    empty (so it holds N - 1 records). Nothing is allocated per record.

    Neither side ever waits: TryPush reports a full ring and the producer decides what to do (the
    script thread marks the widget dirty, a view retries); TryPop reports an empty one.

    Thread safety: one producer thread and one consumer thread. The indices are published with
    release stores and read with acquire loads; each sits on its own cache line. */
template <typename Record, std::size_t N>
class SpscRing
{
    static_assert(N >= 2);

public:
    static constexpr std::size_t kCapacity = N - 1;

    /** Producer. False when the ring is full; the record is then left untouched. */
    [[nodiscard]] bool TryPush(Record&& record) noexcept
    {
        const std::uint64_t w = writeIndex.load(std::memory_order_relaxed);
        const std::uint64_t next = w + 1 == N ? 0 : w + 1;
        if (next == readIndex.load(std::memory_order_acquire))
            return false;
        slots[w] = std::move(record);
        writeIndex.store(next, std::memory_order_release);
        return true;
    }

    /** Producer. Whether a push would succeed now. */
    [[nodiscard]] bool HasSpace() const noexcept
    {
        const std::uint64_t w = writeIndex.load(std::memory_order_relaxed);
        return (w + 1 == N ? 0 : w + 1) != readIndex.load(std::memory_order_acquire);
    }

    /** Consumer. Moves the oldest record out (its slot keeps a moved-from value). */
    [[nodiscard]] std::optional<Record> TryPop() noexcept
    {
        const std::uint64_t r = readIndex.load(std::memory_order_relaxed);
        if (r == writeIndex.load(std::memory_order_acquire))
            return std::nullopt;
        std::optional<Record> record(std::move(slots[r]));
        slots[r] = Record {};
        readIndex.store(r + 1 == N ? 0 : r + 1, std::memory_order_release);
        return record;
    }

    /** Consumer. The oldest record, left in place; null when empty. */
    [[nodiscard]] Record* Front() noexcept
    {
        const std::uint64_t r = readIndex.load(std::memory_order_relaxed);
        return r == writeIndex.load(std::memory_order_acquire) ? nullptr : &slots[r];
    }

    /** Consumer. True when nothing is waiting. */
    [[nodiscard]] bool IsEmpty() const noexcept
    {
        return readIndex.load(std::memory_order_relaxed) == writeIndex.load(std::memory_order_acquire);
    }

private:
    static constexpr std::size_t kLine = 64;
    alignas(kLine) std::atomic<std::uint64_t> writeIndex { 0 };
    alignas(kLine) std::atomic<std::uint64_t> readIndex { 0 };
    alignas(kLine) std::array<Record, N> slots {};
};

} // namespace qel::ScriptUI
