/*
 * Heap blocks wait on a fixed-size lock-free stack: TopUp allocates and pushes, Take pops, and an
 * atomic counter beside the stack tells TopUp when to stop.
 */
#include "engine/element/ArenaBlockReserve.h"

#include <new>

namespace qel
{

ArenaBlockReserve::~ArenaBlockReserve()
{
    std::byte* block = nullptr;
    while (blocks.pop(block))
        ::operator delete(block);
}

ArenaBlockReserve& ArenaBlockReserve::GetInstance()
{
    static ArenaBlockReserve reserve;
    return reserve;
}

void ArenaBlockReserve::TopUp(std::size_t count)
{
    // A request for 20000 becomes 16384, the most the stack can hold.
    count = count < capacity ? count : capacity;
    // Rereading the counter each pass also replaces blocks taken meanwhile.
    while (numSpare.load(std::memory_order_acquire) < count)
    {
        auto* const block = static_cast<std::byte*>(::operator new(blockSize, std::nothrow));
        if (block == nullptr)
            return;
        if (! blocks.bounded_push(block))
        {
            ::operator delete(block);
            return;
        }
        numSpare.fetch_add(1, std::memory_order_acq_rel);
    }
}

std::byte* ArenaBlockReserve::Take() noexcept
{
    std::byte* block = nullptr;
    // An empty stack returns before the counter is lowered, which would wrap below zero.
    if (! blocks.pop(block))
        return nullptr;
    numSpare.fetch_sub(1, std::memory_order_acq_rel);
    return block;
}

} // namespace qel
