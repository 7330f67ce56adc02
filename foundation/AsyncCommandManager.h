#pragma once

#include "foundation/RecursiveSpinLock.h"
#include "foundation/TlsfAllocator.h"

#include <boost/intrusive_ptr.hpp>
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

namespace qel
{

/** The one background thread that runs slow work for scripts (loading samples and files, saving,
    browsing, purging) so that the audio thread never waits for it.

    Clients post reference-counted commands to their own Channel; the thread drains every registered
    channel in registration order, runs the commands one after another in posting order and hands
    each back through its channel's done queue, which the client polls. Commands and the buffers they
    allocate live in one process-wide TLSF pool of 1,024,000-byte regions, at most kPoolRegionLimit
    of them, so posting from the audio thread does not call the system allocator and no client can
    take memory without bound.

    Created with its thread on first use through AsyncCommandManagerHolder; stopped at shut-down.
    Commands still queued at shut-down come back through their channels as "cancelled"; posts made
    after it fail.

    Declarations: Command in AsyncCommandManagerCommand.h, Channel in AsyncCommandManagerChannel.h.
*/
class AsyncCommandManager final : public juce::Thread
{
public:
    class Command;
    class Channel;

    static constexpr std::size_t kPoolRegionSize = 1'024'000;
    /** The pool grows to at most this many regions; beyond, allocations fail (null). */
    static constexpr std::size_t kPoolRegionLimit = 10;
    static constexpr std::size_t kQueueCapacity = 32'768;
    static constexpr int kIdleWaitMs = 1'000;
    static constexpr std::size_t kPendingReserve = 1'024;

    ~AsyncCommandManager() override;

    /** The process-wide manager, created (with its thread) when absent. Any thread but the audio
        thread; may allocate. */
    static AsyncCommandManager& GetInstance();

    /** Memory from the command pool, waiting for the pool lock; null when the pool cannot give it.
        Any thread but the audio thread. */
    static void* Allocate(std::size_t bytes) noexcept;

    /** Memory from the command pool without waiting for the pool lock: its holder keeps it only for
        one allocation or release, so a busy lock is tried again for at most 2 ms before the call
        gives up. Null when the lock stayed busy or the pool cannot give the memory. Audio thread. */
    static void* TryAllocate(std::size_t bytes) noexcept;

    /** Gives memory back to the command pool; null does nothing. Never waits: when another thread
        holds the pool lock the block is queued and released by the next holder. Any thread. */
    static void Free(void* block) noexcept;

    /** A walk of the command pool, after releasing queued blocks. For tests and diagnostics; waits
        for the pool lock. */
    static TlsfPoolStats GetPoolStats() noexcept;

private:
    friend class AsyncCommandManagerHolder;

    AsyncCommandManager();

    void run() override;

    // Moves every queued command of every registered channel into `pending`. False when another
    // thread holds the channel lock (nothing is drained then). Command thread.
    bool DrainChannels();
    // Runs one drained command and hands it back; drops it when its channel is gone. Command thread.
    static void RunPending(boost::intrusive_ptr<Command>& entry);

    // Wakes the thread unless a wake-up is already due since its last drain. Any thread.
    void RequestWake() noexcept;

    void RegisterChannel(Channel& channel);
    static void UnregisterChannel(Channel& channel);

    // Serialises registration against shut-down; taken before channelLock. Never on the audio thread.
    static std::mutex& RegistrationMutex() noexcept;

    RecursiveSpinLock channelLock; // guards channels; the command thread only tries it
    std::vector<Channel*> channels; // registration order
    std::vector<boost::intrusive_ptr<Command>> pending; // command thread only
    // Set by the first post after a drain (which then signals the thread); cleared before each drain.
    std::atomic<bool> wakeRequested { false };
};

} // namespace qel
