#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <boost/smart_ptr/intrusive_ptr.hpp>

#include "engine/element/VoiceContext.h"
#include "foundation/LockFreeIndexStack.h"

namespace qel
{

/** A counted reference to a pooled voice context. Copying and dropping never allocate; the last
    drop resets the context and hands it back to its pool. */
using VoiceContextPtr = boost::intrusive_ptr<VoiceContext>;

/** The voice contexts of the process: a fixed number made up front, handed out and taken back
    without allocating or locking.

    Take pops a free context off a lock-free stack; an empty pool gives none, and the layer then
    starts no voice. A context comes back when its last reference goes (the layer, exclusive-group
    slots, script voice ids may hold them): its states are destroyed, its arena rewound (the
    memory is kept, never freed state by state) and every field reset, phase New.

    Thread safety: Take and the return of contexts from any thread, lock-free and without
    allocation. Construction and destruction (message thread) allocate and free. Every context
    must have come back before the pool dies.
*/
class VoiceContextPool final : private VoiceContext::Owner
{
public:
    /** Contexts in the process-wide pool. */
    static constexpr std::size_t defaultCapacity = 4096;
    /** First arena block of each pooled context, in bytes; the arena grows when a voice needs more. */
    static constexpr std::size_t defaultArenaBlockSize = 4096;

    /** The process-wide pool of 4,096 contexts, made on the first call. Call it once from the
        message thread before audio starts (the first call allocates); any thread after that. */
    [[nodiscard]] static VoiceContextPool& GetInstance();

    /** A pool of capacity contexts, all made now. Message thread, allocates. */
    explicit VoiceContextPool(std::size_t capacity = defaultCapacity,
                              std::size_t arenaBlockSize = defaultArenaBlockSize);
    ~VoiceContextPool();

    VoiceContextPool(const VoiceContextPool&) = delete;
    VoiceContextPool& operator=(const VoiceContextPool&) = delete;

    /** A free context in phase New, or null when all are in use. Any thread; no allocation,
        no lock. */
    [[nodiscard]] VoiceContextPtr Take() noexcept;

    [[nodiscard]] std::size_t GetCapacity() const noexcept { return capacity; }

    /** Contexts not in use right now (a snapshot while other threads take and return). */
    [[nodiscard]] std::size_t GetNumFree() const noexcept { return numFree.load(std::memory_order_acquire); }

private:
    void ReturnVoiceContext(VoiceContext& voice) noexcept override;
    void Push(std::uint32_t index) noexcept;
    [[nodiscard]] std::uint32_t Pop() noexcept;
    [[nodiscard]] std::uint32_t IndexOf(const VoiceContext& voice) const noexcept;

    const std::size_t capacity;
    VoiceContext* contexts = nullptr; // capacity contexts side by side, so a context's index is its offset
    LockFreeIndexStack freeIndices; // the free contexts' indices
    std::atomic<std::size_t> numFree { 0 };
};

} // namespace qel
