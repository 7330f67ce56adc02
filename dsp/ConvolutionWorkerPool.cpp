#include "dsp/ConvolutionWorkerPool.h"

#include "dsp/ConvolutionEngine.h"

#include <algorithm>
#include <thread>

namespace qel
{

ConvolutionWorker::ConvolutionWorker() : juce::Thread("ConvolutionWorkerThread")
{
    // The lowest real-time priority (the toolkit maps 0 to the scheduler's minimum).
    juce::Thread::RealtimeOptions options;
    options.priority = 0;
    realtime = startRealtimeThread(options);
    if (! realtime)
        startThread(juce::Thread::Priority::high);
}

ConvolutionWorker::~ConvolutionWorker()
{
    signalThreadShouldExit();
    sleeping.store(false);
    wakeups.fetch_add(1);
    wakeups.notify_all();
    stopThread(-1);
}

void ConvolutionWorker::Add(const std::vector<UniformPartConvWrapper*>& added)
{
    const std::lock_guard<std::mutex> lock(listLock);
    for (auto* segment : added)
    {
        // After the segments of the same size already there: the order among engines is fixed.
        const auto at =
            std::upper_bound(segments.begin(), segments.end(), segment,
                             [](const auto* a, const auto* b) { return a->GetBlockSize() < b->GetBlockSize(); });
        segments.insert(at, segment);
    }
}

void ConvolutionWorker::Remove(const std::vector<UniformPartConvWrapper*>& removed)
{
    const std::lock_guard<std::mutex> lock(listLock);
    segments.erase(std::remove_if(segments.begin(), segments.end(),
                                  [&](const auto* s)
                                  { return std::find(removed.begin(), removed.end(), s) != removed.end(); }),
                   segments.end());
}

void ConvolutionWorker::Wake() noexcept
{
    if (sleeping.exchange(false))
    {
        wakeups.fetch_add(1);
        wakeups.notify_one();
    }
}

bool ConvolutionWorker::WaitFor(const UniformPartConvWrapper& segment) noexcept
{
    // `finished` moves after the segment's idle store, so a block finished after the look below
    // ends the wait.
    bool waited = false;
    for (;;)
    {
        const std::uint32_t seen = finished.load();
        if (! segment.IsBusy())
            return waited;
        waited = true;
        finished.wait(seen);
    }
}

UniformPartConvWrapper* ConvolutionWorker::FindBusy(std::memory_order order) const noexcept
{
    for (auto* segment : segments)
        if (segment->IsBusy(order))
            return segment;
    return nullptr;
}

bool ConvolutionWorker::ComputeOne() noexcept
{
    const std::lock_guard<std::mutex> lock(listLock);
    UniformPartConvWrapper* next = FindBusy();
    if (next == nullptr)
        return false;
    next->ComputeHandedOver();
    next->MarkIdle();
    finished.fetch_add(1);
    finished.notify_all();
    return true;
}

void ConvolutionWorker::Sleep() noexcept
{
    // Looks again for a while, yielding, before it sleeps: a hand-over found meanwhile costs
    // the engine thread no system call.
    for (int i = 0; i < kSpinLooks; ++i)
    {
        if (threadShouldExit())
            return;
        {
            const std::lock_guard<std::mutex> lock(listLock);
            if (FindBusy() != nullptr)
                return;
        }
        std::this_thread::yield();
    }
    const std::uint32_t ticket = wakeups.load();
    sleeping.store(true);
    bool found = false;
    {
        const std::lock_guard<std::mutex> lock(listLock);
        found = FindBusy(std::memory_order_seq_cst) != nullptr;
    }
    if (found || threadShouldExit())
    {
        // Taken back unless the engine thread took it first (then `wakeups` moves, harmlessly).
        sleeping.store(false);
        return;
    }
    wakeups.wait(ticket);
}

void ConvolutionWorker::run()
{
    // The smallest busy segment first; after each, look again from the smallest, since a
    // hand-over may have come in meanwhile.
    while (! threadShouldExit())
        if (! ComputeOne())
            Sleep();
}

std::shared_ptr<ConvolutionWorkerPool> ConvolutionWorkerPool::GetShared()
{
    static std::mutex lock;
    static std::weak_ptr<ConvolutionWorkerPool> shared;
    const std::lock_guard<std::mutex> guard(lock);
    auto pool = shared.lock();
    if (pool == nullptr)
    {
        pool = std::make_shared<ConvolutionWorkerPool>();
        shared = pool;
    }
    return pool;
}

ConvolutionWorkerPool::ConvolutionWorkerPool()
{
    for (auto& worker : workers)
        worker = std::make_unique<ConvolutionWorker>();
}

bool ConvolutionWorkerPool::IsRealtime() const noexcept
{
    return std::all_of(std::begin(workers), std::end(workers), [](const auto& w) { return w->IsRealtime(); });
}

} // namespace qel
