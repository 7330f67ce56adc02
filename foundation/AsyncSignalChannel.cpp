#include "foundation/AsyncSignalChannel.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace qel
{

namespace
{
std::atomic<AsyncSignalChannel*> instance { nullptr };

// Serialises creation only; emission reads the pointer without locking.
std::mutex& CreationLock()
{
    static std::mutex lock;
    return lock;
}
} // namespace

AsyncSignalChannel::AsyncSignalChannel() : records(std::make_unique<PendingEmission[]>(Capacity))
{
    for (std::size_t i = 0; i < Capacity; ++i)
        pool.bounded_push(&records[i]);

    startTimerHz(TimerHz);
}

AsyncSignalChannel::~AsyncSignalChannel()
{
    stopTimer();

    AsyncSignalChannel* self = this;
    instance.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);

    // Records still pending are discarded undelivered; their weak references to signal bodies
    // are released with the record array.
    PendingEmission* record = nullptr;
    while (pending.pop(record))
        record->body.reset();
    while (pool.pop(record))
    {
    }
}

AsyncSignalChannel& AsyncSignalChannel::GetInstance()
{
    if (auto* existing = instance.load(std::memory_order_acquire))
        return *existing;

    const std::lock_guard<std::mutex> lock(CreationLock());
    auto* channel = instance.load(std::memory_order_acquire);
    if (channel == nullptr)
    {
        channel = new AsyncSignalChannel();
        instance.store(channel, std::memory_order_release);
    }
    return *channel;
}

AsyncSignalChannel* AsyncSignalChannel::GetInstanceIfExists() noexcept
{
    return instance.load(std::memory_order_acquire);
}

void AsyncSignalChannel::DeliverPending()
{
    if (auto* channel = GetInstanceIfExists())
        channel->Drain();
}

void AsyncSignalChannel::DeleteInstance()
{
    const std::lock_guard<std::mutex> lock(CreationLock());
    delete instance.load(std::memory_order_acquire);
}

AsyncSignalChannel::PendingEmission* AsyncSignalChannel::AcquireRecord() noexcept
{
    PendingEmission* record = nullptr;
    return pool.pop(record) ? record : nullptr;
}

bool AsyncSignalChannel::Submit(PendingEmission* record) noexcept
{
    if (pending.bounded_push(record))
        return true;

    record->body.reset();
    Recycle(record);
    return false;
}

void AsyncSignalChannel::timerCallback()
{
    Drain();
}

void AsyncSignalChannel::Drain()
{
    PendingEmission* record = nullptr;
    while (pending.pop(record))
    {
        // The record goes back to the pool even when a slot throws; the rest stay queued.
        struct Release
        {
            AsyncSignalChannel& channel;
            PendingEmission* record;
            ~Release()
            {
                record->body.reset();
                channel.Recycle(record);
            }
        } release { *this, record };

        if (const auto body = record->body.lock())
            record->deliver(*body, *record);
    }
}

void AsyncSignalChannel::Recycle(PendingEmission* record) noexcept
{
    // The pool has a node for every record, so this only waits for a concurrent pop to finish.
    while (! pool.bounded_push(record))
        std::this_thread::yield();
}

} // namespace qel
