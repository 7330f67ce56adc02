#pragma once

#include <boost/lockfree/stack.hpp>

#include <atomic>
#include <cstddef>

namespace qel
{

/** Spare arena blocks, made off the audio thread, that growing arenas take instead of calling the
    heap. A voice whose states outgrow its arena's first block takes one of these on the audio
    thread; the message thread tops the reserve up before audio needs it (a layer's prepare asks
    for room for each of its voices), so the first notes of a rich program never allocate.

    A block taken belongs to the arena that took it and is freed with it (plain operator delete).

    Thread safety: Take from any thread, lock-free and without allocation; TopUp and destruction
    on the message thread. */
class ArenaBlockReserve
{
public:
    /** Size of every block, in bytes. */
    static constexpr std::size_t blockSize = 4096;
    /** Most blocks the reserve holds. */
    static constexpr std::size_t capacity = 16384;

    ArenaBlockReserve() = default;
    ~ArenaBlockReserve();

    ArenaBlockReserve(const ArenaBlockReserve&) = delete;
    ArenaBlockReserve& operator=(const ArenaBlockReserve&) = delete;

    /** The process-wide reserve of the voice arenas. */
    [[nodiscard]] static ArenaBlockReserve& GetInstance();

    /** Makes blocks until at least count are spare (at most capacity). Message thread. */
    void TopUp(std::size_t count);

    /** A spare block of blockSize bytes, or null when none is left. Any thread, lock-free. */
    [[nodiscard]] std::byte* Take() noexcept;

    /** Blocks spare right now (a snapshot while other threads take). */
    [[nodiscard]] std::size_t GetNumSpare() const noexcept { return numSpare.load(std::memory_order_acquire); }

private:
    boost::lockfree::stack<std::byte*, boost::lockfree::capacity<capacity>> blocks;
    std::atomic<std::size_t> numSpare { 0 };
};

} // namespace qel
