#include "foundation/AsyncCommandManager.h"

#include "foundation/AsyncCommandManagerChannel.h"
#include "foundation/AsyncCommandManagerCommand.h"
#include "foundation/AsyncCommandManagerHolder.h"

#include <boost/lockfree/queue.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

namespace qel
{
namespace
{
// The pool behind every command and command buffer. It lives for the whole process rather than with
// the manager, so commands that clients still hold after the thread has shut down stay valid and
// can still be released.
struct CommandPool
{
    CommandPool() { allocator.SetRegionLimit(AsyncCommandManager::kPoolRegionLimit); }

    RecursiveSpinLock lock; // the memory lock
    TlsfAllocator allocator { AsyncCommandManager::kPoolRegionSize };
    // Blocks released while another thread held the lock; the next holder frees them.
    boost::lockfree::queue<void*, boost::lockfree::capacity<AsyncCommandManager::kQueueCapacity>> deferred;

    // Lock held.
    void ReleaseDeferred() noexcept
    {
        void* block = nullptr;
        while (deferred.pop(block))
            allocator.Reallocate(block, SIZE_MAX, 0);
    }
    // Lock held.
    void* Allocate(std::size_t bytes) noexcept
    {
        ReleaseDeferred();
        return allocator.Reallocate(nullptr, 0, bytes);
    }
};

CommandPool& GetCommandPool()
{
    // Never destroyed: a block may still be freed while the process exits, by a static made before
    // the pool (and so destroyed after it) or by a thread winding down, and must find it intact.
    static CommandPool* const pool = new CommandPool;
    return *pool;
}
} // namespace

AsyncCommandManager::AsyncCommandManager()
    : juce::Thread("AsyncCommandManager")
{
    GetCommandPool();
    pending.reserve(kPendingReserve);
    startThread();
}

AsyncCommandManager::~AsyncCommandManager()
{
    signalThreadShouldExit();
    notify();
    waitForThreadToExit(-1);

    // Nothing queued is lost silently: what the thread did not reach comes back "cancelled", and
    // the channels stop taking posts. A full done queue is not waited for at shut-down; its poster
    // still sees the state through its own reference.
    std::vector<Command*> undelivered;
    {
        const std::lock_guard<std::mutex> registration(RegistrationMutex());
        const ScopedSpinLock lock(channelLock);
        for (Channel* channel : channels)
        {
            channel->manager.store(nullptr, std::memory_order_release);
            Command* command = nullptr;
            while (channel->todo.pop(command))
            {
                command->SetCancelled();
                if (! channel->done.push(command))
                    undelivered.push_back(command);
            }
        }
        channels.clear();
    }
    for (Command* command : undelivered)
        intrusive_ptr_release(command);
    pending.clear();
}

AsyncCommandManager& AsyncCommandManager::GetInstance()
{
    return AsyncCommandManagerHolder::GetManager();
}

void* AsyncCommandManager::Allocate(std::size_t bytes) noexcept
{
    auto& pool = GetCommandPool();
    const ScopedSpinLock lock(pool.lock);
    return pool.Allocate(bytes);
}

void* AsyncCommandManager::TryAllocate(std::size_t bytes) noexcept
{
    // A script posting several commands in a row meets the command thread releasing the ones
    // already done, and on a busy machine that thread may be preempted while it holds the lock:
    // a post must not fail for that alone. The wait is bounded in time, never open-ended.
    constexpr auto budget = std::chrono::milliseconds(2);
    auto& pool = GetCommandPool();
    const auto deadline = std::chrono::steady_clock::now() + budget;
    for (int attempt = 0;; ++attempt)
    {
        {
            const ScopedTrySpinLock lock(pool.lock);
            if (lock.IsLocked())
                return pool.Allocate(bytes);
        }
        if (attempt >= 64 && std::chrono::steady_clock::now() >= deadline)
            return nullptr;
        std::this_thread::yield();
    }
}

void AsyncCommandManager::Free(void* block) noexcept
{
    if (block == nullptr)
        return;
    auto& pool = GetCommandPool();
    {
        const ScopedTrySpinLock lock(pool.lock);
        if (lock.IsLocked())
        {
            pool.ReleaseDeferred();
            pool.allocator.Reallocate(block, SIZE_MAX, 0);
            return;
        }
    }
    while (! pool.deferred.push(block))
        std::this_thread::yield();
}

TlsfPoolStats AsyncCommandManager::GetPoolStats() noexcept
{
    auto& pool = GetCommandPool();
    const ScopedSpinLock lock(pool.lock);
    pool.ReleaseDeferred();
    return pool.allocator.GetStats();
}

void AsyncCommandManager::run()
{
    while (! threadShouldExit())
    {
        {
            auto& pool = GetCommandPool();
            const ScopedTrySpinLock lock(pool.lock);
            if (lock.IsLocked())
                pool.ReleaseDeferred();
        }

        // Posts made after this point either are drained below or signal the event.
        wakeRequested.store(false, std::memory_order_seq_cst);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (! DrainChannels())
        {
            // A channel is being added or removed; try again at once.
            std::this_thread::yield();
            continue;
        }
        if (pending.empty())
        {
            // A signal given while the thread was busy is kept, so this returns at once then.
            wait(kIdleWaitMs);
            continue;
        }
        for (auto& entry : pending)
            RunPending(entry);
        pending.clear();
    }
}

bool AsyncCommandManager::DrainChannels()
{
    const ScopedTrySpinLock lock(channelLock);
    if (! lock.IsLocked())
        return false;
    for (Channel* channel : channels)
    {
        Command* command = nullptr;
        while (channel->todo.pop(command))
            pending.emplace_back(command, false); // the queue's reference moves into the list
    }
    return true;
}

void AsyncCommandManager::RunPending(boost::intrusive_ptr<Command>& entry)
{
    const boost::intrusive_ptr<Command> command = entry;
    std::shared_ptr<Channel> channel = command->channel.lock();
    if (channel == nullptr)
        return; // its client is gone: not run, not handed back

    if (command->IsCancelRequested())
    {
        command->SetCancelled();
    }
    else
    {
        command->progress.store(0.0, std::memory_order_release);
        command->state.store(Command::State::Running, std::memory_order_release);
        command->Execute();
        // Work that stopped on a cancel request and said so stays "cancelled".
        command->progress.store(1.0, std::memory_order_release);
        if (command->GetState() != Command::State::Cancelled)
            command->state.store(Command::State::Finished, std::memory_order_release);
    }

    Channel::PushWaiting(channel->done, boost::intrusive_ptr<Command>(command).detach());
    entry.reset();
    // This may be the channel's last reference; its destructor never waits for this thread.
    channel.reset();
}

void AsyncCommandManager::RequestWake() noexcept
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (! wakeRequested.exchange(true, std::memory_order_seq_cst))
        notify();
}

void AsyncCommandManager::RegisterChannel(Channel& channel)
{
    const std::lock_guard<std::mutex> registration(RegistrationMutex());
    const ScopedSpinLock lock(channelLock);
    channels.push_back(&channel);
    channel.manager.store(this, std::memory_order_release);
}

void AsyncCommandManager::UnregisterChannel(Channel& channel)
{
    const std::lock_guard<std::mutex> registration(RegistrationMutex());
    AsyncCommandManager* owner = channel.manager.exchange(nullptr, std::memory_order_acq_rel);
    if (owner == nullptr)
        return; // the manager has shut down and let go of the channel already

    const ScopedSpinLock lock(owner->channelLock);
    const auto it = std::find(owner->channels.begin(), owner->channels.end(), &channel);
    jassert(it != owner->channels.end());
    if (it != owner->channels.end())
        owner->channels.erase(it);
}

std::mutex& AsyncCommandManager::RegistrationMutex() noexcept
{
    static std::mutex mutex;
    return mutex;
}

} // namespace qel
