#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace qel
{

/** How much of the command pool one script's background commands may hold at once in payloads
    (the texts they carry to a file or read from one). A payload is counted when it is taken and
    given back when its command releases it; one that would pass the budget is refused and its
    command ends with success false, so a script saving in a loop cannot fill the process's pool.

    Owned by the script's Lua manager and shared with its commands, which may outlive it.
    Thread safety: any thread, lock-free; the audio thread takes, the command thread and the
    audio thread give back. */
class ScriptCommandBudget
{
public:
    /** Four of the command pool's regions. */
    static constexpr std::size_t kDefaultBytes = 4 * 1'024'000;

    explicit ScriptCommandBudget(std::size_t bytes = kDefaultBytes) noexcept : limit(bytes) {}

    /** Counts bytes when they fit in what is left; false, and nothing counted, otherwise. */
    [[nodiscard]] bool TryTake(std::size_t bytes) noexcept
    {
        std::size_t current = held.load(std::memory_order_relaxed);
        do
        {
            if (bytes > limit - current)
                return false;
        } while (! held.compare_exchange_weak(current, current + bytes, std::memory_order_relaxed));
        return true;
    }

    /** Gives back bytes counted by TryTake. */
    void Give(std::size_t bytes) noexcept { held.fetch_sub(bytes, std::memory_order_relaxed); }

    [[nodiscard]] std::size_t GetHeld() const noexcept { return held.load(std::memory_order_relaxed); }
    [[nodiscard]] std::size_t GetLimit() const noexcept { return limit; }

private:
    const std::size_t limit;
    std::atomic<std::size_t> held { 0 };
};

/** A command's payload: bytes of the command pool counted against its script's budget, taken
    whole or not at all and given back (memory and count) when the payload is released.
    Not copyable; the command that holds it releases it in its destructor. */
class BudgetedPayload
{
public:
    BudgetedPayload() noexcept = default;
    ~BudgetedPayload() { Release(); }

    BudgetedPayload(const BudgetedPayload&) = delete;
    BudgetedPayload& operator=(const BudgetedPayload&) = delete;

    /** Takes bytes for the budget. onAudioThread: the pool lock is only tried (as the script's
        posts need). False, and nothing held, when there is no budget, the budget has no room or
        the pool cannot give the memory. */
    [[nodiscard]] bool Take(const std::shared_ptr<ScriptCommandBudget>& owner, std::size_t bytes,
                            bool onAudioThread) noexcept;

    /** The memory; null while nothing is held. */
    [[nodiscard]] char* Get() const noexcept { return memory; }

    void Release() noexcept;

private:
    std::shared_ptr<ScriptCommandBudget> budget;
    char* memory = nullptr;
    std::size_t size = 0;
};

} // namespace qel
