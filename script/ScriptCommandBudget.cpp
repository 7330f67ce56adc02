#include "script/ScriptCommandBudget.h"

#include "foundation/AsyncCommandManager.h"

namespace qel
{

bool BudgetedPayload::Take(const std::shared_ptr<ScriptCommandBudget>& owner, std::size_t bytes,
                           bool onAudioThread) noexcept
{
    Release();
    if (owner == nullptr || ! owner->TryTake(bytes))
        return false;
    void* block = onAudioThread ? AsyncCommandManager::TryAllocate(bytes) : AsyncCommandManager::Allocate(bytes);
    if (block == nullptr)
    {
        owner->Give(bytes);
        return false;
    }
    budget = owner; // a count, no allocation
    memory = static_cast<char*>(block);
    size = bytes;
    return true;
}

void BudgetedPayload::Release() noexcept
{
    if (memory == nullptr)
        return;
    AsyncCommandManager::Free(memory);
    budget->Give(size);
    budget.reset();
    memory = nullptr;
    size = 0;
}

} // namespace qel
