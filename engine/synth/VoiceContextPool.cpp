#include "engine/synth/VoiceContextPool.h"

#include "engine/element/ArenaBlockReserve.h"

#include <cassert>

namespace qel
{

namespace
{

constexpr std::uint64_t Pack(std::uint32_t tag, std::uint32_t index) noexcept
{
    return (static_cast<std::uint64_t>(tag) << 32) | index;
}

constexpr std::uint32_t IndexPart(std::uint64_t packed) noexcept { return static_cast<std::uint32_t>(packed); }
constexpr std::uint32_t TagPart(std::uint64_t packed) noexcept { return static_cast<std::uint32_t>(packed >> 32); }

} // namespace

VoiceContextPool& VoiceContextPool::GetInstance()
{
    static VoiceContextPool pool;
    return pool;
}

VoiceContextPool::VoiceContextPool(std::size_t numContexts, std::size_t arenaBlockSize)
    : capacity(numContexts), nextFree(std::make_unique<std::atomic<std::uint32_t>[]>(numContexts)),
      head(Pack(0, noIndex))
{
    assert(numContexts < noIndex);

    // The reserve is made first, so it outlives the process-wide pool.
    ArenaBlockReserve& reserve = ArenaBlockReserve::GetInstance();
    contexts = std::allocator<VoiceContext>().allocate(capacity);
    for (std::size_t i = 0; i < capacity; ++i)
    {
        new (contexts + i) VoiceContext(arenaBlockSize, this);
        contexts[i].GetArena().UseReserve(&reserve);
    }

    // Pushed in reverse so the first Take gives context 0.
    for (std::size_t i = capacity; i-- > 0;)
        Push(static_cast<std::uint32_t>(i));
}

VoiceContextPool::~VoiceContextPool()
{
    assert(GetNumFree() == capacity && "a voice context outlives its pool");

    for (std::size_t i = 0; i < capacity; ++i)
        std::destroy_at(contexts + i);
    std::allocator<VoiceContext>().deallocate(contexts, capacity);
}

VoiceContextPtr VoiceContextPool::Take() noexcept
{
    const std::uint32_t index = Pop();
    if (index == noIndex)
        return nullptr;

    return VoiceContextPtr(contexts + index); // adds the first reference
}

void VoiceContextPool::ReturnVoiceContext(VoiceContext& voice) noexcept
{
    voice.Reset();
    Push(IndexOf(voice));
}

std::uint32_t VoiceContextPool::IndexOf(const VoiceContext& voice) const noexcept
{
    return static_cast<std::uint32_t>(&voice - contexts);
}

void VoiceContextPool::Push(std::uint32_t index) noexcept
{
    // Counted before the entry shows, so the count never drops below the stack's size.
    numFree.fetch_add(1, std::memory_order_release);

    std::uint64_t top = head.load(std::memory_order_relaxed);
    do
        nextFree[index].store(IndexPart(top), std::memory_order_relaxed);
    while (! head.compare_exchange_weak(top, Pack(TagPart(top) + 1, index), std::memory_order_release,
                                        std::memory_order_relaxed));
}

std::uint32_t VoiceContextPool::Pop() noexcept
{
    std::uint64_t top = head.load(std::memory_order_acquire);
    for (;;)
    {
        const std::uint32_t index = IndexPart(top);
        if (index == noIndex)
            return noIndex;

        // The next index may be stale when another thread popped this entry meanwhile; the tag
        // in the head then differs and the exchange fails.
        const std::uint32_t next = nextFree[index].load(std::memory_order_relaxed);
        if (head.compare_exchange_weak(top, Pack(TagPart(top) + 1, next), std::memory_order_acquire,
                                       std::memory_order_acquire))
        {
            numFree.fetch_sub(1, std::memory_order_relaxed);
            return index;
        }
    }
}

} // namespace qel
