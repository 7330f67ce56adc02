#include "foundation/AsyncCommandManagerCommand.h"

namespace qel
{
namespace
{
// Commands may be constructed on several threads at once, so the serial counter is atomic.
std::atomic<std::uint32_t> commandCounter { 0 };
} // namespace

AsyncCommandManager::Command::Command() noexcept
    : id(commandCounter.fetch_add(1, std::memory_order_relaxed))
{
}

AsyncCommandManager::Command::~Command() = default;

bool AsyncCommandManager::Command::IsFinished() const noexcept
{
    const State s = GetState();
    return s == State::Finished || s == State::Cancelled;
}

const char* AsyncCommandManager::Command::GetStateName(State s) noexcept
{
    switch (s)
    {
        case State::Pending: return "pending";
        case State::Running: return "running";
        case State::Finished: return "finished";
        case State::Cancelled: return "cancelled";
    }
    return "pending";
}

void AsyncCommandManager::Command::MarkCancelled() noexcept
{
    SetCancelled();
}

void AsyncCommandManager::Command::SetCancelled() noexcept
{
    success.store(false, std::memory_order_release);
    progress.store(1.0, std::memory_order_release);
    state.store(State::Cancelled, std::memory_order_release);
}

void* AsyncCommandManager::Command::operator new(std::size_t bytes)
{
    if (void* memory = AsyncCommandManager::Allocate(bytes))
        return memory;
    throw std::bad_alloc();
}

void* AsyncCommandManager::Command::operator new(std::size_t bytes, const std::nothrow_t&) noexcept
{
    return AsyncCommandManager::Allocate(bytes);
}

void AsyncCommandManager::Command::operator delete(void* block) noexcept
{
    AsyncCommandManager::Free(block);
}

void AsyncCommandManager::Command::operator delete(void* block, const std::nothrow_t&) noexcept
{
    AsyncCommandManager::Free(block);
}

} // namespace qel
