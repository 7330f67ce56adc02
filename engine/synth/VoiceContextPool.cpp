#include "engine/synth/VoiceContextPool.h"

#include "engine/element/ArenaBlockReserve.h"

#include <cassert>

namespace qel
{

VoiceContextPool& VoiceContextPool::GetInstance()
{
    static VoiceContextPool pool;
    return pool;
}

VoiceContextPool::VoiceContextPool(std::size_t numContexts, std::size_t arenaBlockSize)
    : capacity(numContexts), freeIndices(numContexts)
{
    assert(numContexts < LockFreeIndexStack::none);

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
    if (index == LockFreeIndexStack::none)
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
    freeIndices.Push(index);
}

std::uint32_t VoiceContextPool::Pop() noexcept
{
    const std::uint32_t index = freeIndices.Pop();
    if (index != LockFreeIndexStack::none)
        numFree.fetch_sub(1, std::memory_order_relaxed);
    return index;
}

} // namespace qel
