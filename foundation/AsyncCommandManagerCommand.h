#pragma once

#include "foundation/AsyncCommandManager.h"

#include <boost/intrusive_ptr.hpp>
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace qel
{

/** A unit of background work: constructed "pending" by its poster, posted to a channel, run by the
    command thread ("running"), then handed back "finished", or "cancelled" when a cancel request
    stopped it. Held through boost::intrusive_ptr; deleted with its last reference.

    Every command object lives in the command pool. `new` waits for the pool lock and throws
    std::bad_alloc when the pool cannot give memory; on the audio thread use TryCreate, which never
    waits and gives null instead, so the poster can report the failed post.

    Thread safety: the state, success and progress are written by the command thread and may be
    read from any thread; Cancel from any thread.
*/
class AsyncCommandManager::Command : public juce::ReferenceCountedObject
{
public:
    /** The names the script sees: "pending", "running", "finished", "cancelled". */
    enum class State : std::int32_t
    {
        Pending = 0,
        Running = 1,
        Finished = 2,
        Cancelled = 3
    };

    Command() noexcept;
    ~Command() override;

    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    /** Serial number from a process-wide counter; consecutive for commands constructed in turn. */
    [[nodiscard]] std::uint32_t GetId() const noexcept { return id; }
    [[nodiscard]] State GetState() const noexcept { return state.load(std::memory_order_acquire); }
    [[nodiscard]] bool IsSuccess() const noexcept { return success.load(std::memory_order_acquire); }
    /** 0 while running unless the work reports progress; 1.0 once finished or cancelled. */
    [[nodiscard]] double GetProgress() const noexcept { return progress.load(std::memory_order_acquire); }
    /** True once finished or cancelled. */
    [[nodiscard]] bool IsFinished() const noexcept;

    /** The script's name of a state. */
    static const char* GetStateName(State state) noexcept;

    /** Asks the command not to run, or its running work to stop early. Any thread. */
    void Cancel() noexcept { cancelRequested.store(true, std::memory_order_release); }
    [[nodiscard]] bool IsCancelRequested() const noexcept { return cancelRequested.load(std::memory_order_acquire); }

    /** Creates a command in the command pool without waiting for its lock. Null when the lock is
        busy or the pool cannot give memory. Audio thread (the constructor must not allocate). */
    template <typename DerivedCommand, typename... Args>
    static boost::intrusive_ptr<DerivedCommand> TryCreate(Args&&... args);

    /** Class allocation in the command pool. Any thread but the audio thread; throws std::bad_alloc
        instead of returning null. */
    static void* operator new(std::size_t bytes);
    /** As above, but null on failure. */
    static void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept;
    /** Never waits. Any thread. */
    static void operator delete(void* block) noexcept;
    static void operator delete(void* block, const std::nothrow_t&) noexcept;

    friend void intrusive_ptr_add_ref(Command* command) noexcept { command->incReferenceCount(); }
    friend void intrusive_ptr_release(Command* command) noexcept { command->decReferenceCount(); }

protected:
    /** The work. Runs on the command thread with no lock held; may watch IsCancelRequested. Whatever
        it leaves, the command ends "finished" unless it called MarkCancelled. */
    virtual void Execute() = 0;

    /** For work that stopped on a cancel request: the command ends "cancelled", progress 1.0,
        success false. Command thread. */
    void MarkCancelled() noexcept;

    /** Command thread. */
    void SetSuccess(bool succeeded) noexcept { success.store(succeeded, std::memory_order_release); }
    /** Command thread; 0 to 1. */
    void SetProgress(double value) noexcept { progress.store(value, std::memory_order_release); }

private:
    friend class AsyncCommandManager;
    friend class Channel;

    // Final state without running (cancelled before it started, or at shut-down).
    void SetCancelled() noexcept;

    std::atomic<State> state { State::Pending };
    std::atomic<bool> success { false };
    std::atomic<bool> cancelRequested { false };
    std::atomic<double> progress { 0.0 };
    std::weak_ptr<Channel> channel; // set by Post, read by the command thread after the queue hand-over
    const std::uint32_t id;
};

template <typename DerivedCommand, typename... Args>
boost::intrusive_ptr<DerivedCommand> AsyncCommandManager::Command::TryCreate(Args&&... args)
{
    static_assert(std::is_base_of_v<Command, DerivedCommand>);
    static_assert(alignof(DerivedCommand) <= 16, "the command pool aligns to 16 bytes");

    void* memory = AsyncCommandManager::TryAllocate(sizeof(DerivedCommand));
    if (memory == nullptr)
        return {};
    try
    {
        return boost::intrusive_ptr<DerivedCommand>(::new (memory) DerivedCommand(std::forward<Args>(args)...));
    }
    catch (...)
    {
        AsyncCommandManager::Free(memory);
        throw;
    }
}

} // namespace qel
