#include "foundation/AsyncCommandManagerHolder.h"

#include <mutex>

namespace qel
{
namespace
{
std::mutex& CreationMutex()
{
    static std::mutex mutex;
    return mutex;
}
} // namespace

std::atomic<AsyncCommandManagerHolder*> AsyncCommandManagerHolder::instance { nullptr };

AsyncCommandManagerHolder::~AsyncCommandManagerHolder()
{
    // Whoever deletes the holder (the toolkit at shut-down or DeleteInstance) comes here first:
    // static access must not reach a manager that is being destroyed.
    AsyncCommandManagerHolder* self = this;
    instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

AsyncCommandManager& AsyncCommandManagerHolder::GetManager()
{
    if (auto* holder = instance.load(std::memory_order_acquire))
        return holder->manager;

    const std::lock_guard<std::mutex> lock(CreationMutex());
    auto* holder = instance.load(std::memory_order_acquire);
    if (holder == nullptr)
    {
        holder = new AsyncCommandManagerHolder();
        instance.store(holder, std::memory_order_release);
    }
    return holder->manager;
}

void AsyncCommandManagerHolder::DeleteInstance()
{
    AsyncCommandManagerHolder* holder = nullptr;
    {
        const std::lock_guard<std::mutex> lock(CreationMutex());
        holder = instance.exchange(nullptr, std::memory_order_acq_rel);
    }
    delete holder;
}

} // namespace qel
