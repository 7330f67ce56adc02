#include "dsp/ConvolutionWorkerPool.h"

#include "dsp/ConvolutionEngine.h"

#include <algorithm>
#include <chrono>
#include <thread>

#if defined(__linux__)
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace qel
{

namespace
{

// Naps: the first one ends a sixteenth of the learnt period after the next hand-over is due,
// the later ones last a sixteenth of it. Beyond the longest period, or after eight periods
// without work, the thread sleeps rather than naps. The longest covers the far thread's period
// at 256-frame blocks (4,096 frames, 85 ms at 48 kHz): a sleeping thread costs the engine
// thread a system call to wake it.
constexpr std::int64_t kNapDivisor = 16;
constexpr std::int64_t kLongestPeriod = 200'000'000; // ns
constexpr std::int64_t kShortestNap = 20'000;        // ns
constexpr std::int64_t kLongestIdle = 8;             // periods

} // namespace

std::int64_t ConvolutionWorker::Now() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

ConvolutionWorker::ConvolutionWorker(Rank rank_) : juce::Thread("ConvolutionWorkerThread"), rank(rank_)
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
    Hurry();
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

void ConvolutionWorker::NoteHandOver(std::int64_t nanoseconds) noexcept
{
    handedOverAt.store(nanoseconds, std::memory_order_relaxed);
#if defined(__linux__)
    if (! realtime)
        return;
    const auto self = static_cast<unsigned long>(pthread_self());
    const bool due = handOvers.fetch_add(1, std::memory_order_relaxed) % kFollowCheck == 0;
    if (handingThread.exchange(self, std::memory_order_relaxed) != self || due)
    {
        const int policy = sched_getscheduler(0);
        engineRealtime.store(policy == SCHED_RR || policy == SCHED_FIFO, std::memory_order_relaxed);
    }
#endif
}

void ConvolutionWorker::FollowEngineThreads() noexcept
{
#if defined(__linux__)
    const bool wanted = engineRealtime.load(std::memory_order_relaxed);
    if (realtimePriority == 0 || wanted == runsRealtime.load(std::memory_order_relaxed))
        return;
    // Above an ordinary engine thread, a busy or napping worker would take the processor from
    // the host's threads whenever it wants it; below a real-time one, its results come late.
    sched_param priority {};
    priority.sched_priority = wanted ? realtimePriority : 0;
    (void) pthread_setschedparam(pthread_self(), wanted ? SCHED_RR : SCHED_OTHER, &priority);
    // Also when refused: the thread does not ask again at every look.
    runsRealtime.store(wanted, std::memory_order_relaxed);
#endif
}

void ConvolutionWorker::Wake() noexcept
{
    if (sleeping.exchange(false))
        Hurry();
}

void ConvolutionWorker::Hurry() noexcept
{
    wakeups.fetch_add(1);
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&wakeups), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
#else
    wakeups.notify_all();
#endif
}

void ConvolutionWorker::WaitForWakeup(std::uint32_t ticket, std::int64_t napNanoseconds) noexcept
{
#if defined(__linux__)
    timespec limit {};
    limit.tv_sec = time_t(napNanoseconds / 1'000'000'000);
    limit.tv_nsec = long(napNanoseconds % 1'000'000'000);
    // Returns at once when `wakeups` has moved since the ticket was taken.
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&wakeups), FUTEX_WAIT_PRIVATE, ticket,
            napNanoseconds > 0 ? &limit : nullptr, nullptr, 0);
#else
    (void) napNanoseconds; // no timed wait: the thread always sleeps until woken
    wakeups.wait(ticket);
#endif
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
        if (! waited)
            Hurry(); // it may be napping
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
    const std::int64_t now = Now();
    if (period > 0 && now - lastHandOver < kLongestIdle * period)
    {
        // Napping: engine threads do not wake the thread, it looks again when the nap ends, a
        // little after the next hand-over is due (by then every engine of the callback has
        // handed over), or, when that one is late, a sixteenth of a period later. Within a
        // sixteenth of the latest hand-over the callback's other engines may still be handing
        // over: then it looks again a sixteenth later, not a period.
        looking = true;
        const std::int64_t step = std::max(period / kNapDivisor, kShortestNap);
        const std::int64_t firstNapEnd = lastHandOver + period + step;
        const bool callbackUnderWay = now - handedOverAt.load(std::memory_order_relaxed) < step;
        const std::int64_t nap = firstNapEnd > now && ! callbackUnderWay ? firstNapEnd - now : step;
        const std::uint32_t ticket = wakeups.load();
        WaitForWakeup(ticket, nap);
        return;
    }
    // Right after a block it looks again for a while, yielding, before it sleeps: a hand-over
    // found meanwhile costs the engine thread no system call.
    for (int i = 0; i < (looking ? 0 : kSpinLooks); ++i)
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
    looking = true;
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
    WaitForWakeup(ticket, 0);
}

void ConvolutionWorker::run()
{
#if defined(__linux__)
    if (rank == Rank::ahead)
    {
        // One step above the lowest real-time priority the thread was started at, if it was.
        int policy = 0;
        sched_param priority {};
        if (pthread_getschedparam(pthread_self(), &policy, &priority) == 0 && policy == SCHED_RR &&
            priority.sched_priority < sched_get_priority_max(SCHED_RR))
        {
            ++priority.sched_priority;
            (void) pthread_setschedparam(pthread_self(), SCHED_RR, &priority);
        }
    }
    int policy = 0;
    sched_param priority {};
    if (pthread_getschedparam(pthread_self(), &policy, &priority) == 0 && policy == SCHED_RR)
    {
        realtimePriority = priority.sched_priority;
        runsRealtime.store(true, std::memory_order_relaxed);
    }
#endif
    // The smallest busy segment first; after each, look again from the smallest, since a
    // hand-over may have come in meanwhile.
    while (! threadShouldExit())
    {
        FollowEngineThreads();
        if (! ComputeOne())
        {
            Sleep();
            continue;
        }
        // A block computed: the engine threads' latest hand-over teaches the period. Within a
        // quarter period of the last one (or before it: engines of several threads) it is
        // another engine's in the same audio callback. Otherwise its distance from the last one
        // is the period: when shorter, as its mean with the interval before, since a late
        // callback and the next one on time give a longer and a shorter interval around the
        // same period (a host that goes faster is followed within two hand-overs: a nap too
        // long makes results late); when longer, slowly (a skipped block should not lengthen
        // the naps much). Every hand-over counts, also one found while the thread was still
        // busy: missing those would lengthen the period, the naps with it, and results would
        // come later still.
        looking = false;
        const std::int64_t at = handedOverAt.load(std::memory_order_relaxed);
        const std::int64_t interval = at - lastHandOver;
        if (interval <= 0 || (period > 0 && interval < period / 4))
            continue;
        lastHandOver = at;
        const std::int64_t before = lastInterval;
        lastInterval = interval;
        if (interval >= kLongestPeriod)
            continue;
        if (period == 0)
            period = interval;
        else if (interval < period)
        {
            const std::int64_t other = before > 0 ? std::min(before, kLongestPeriod) : interval;
            period = std::min(period, (interval + other) / 2);
        }
        else
            period += (interval - period) / 8;
    }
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
    // The near thread's results are due within its smallest block: it goes ahead of the far one.
    workers[nearLane] = std::make_unique<ConvolutionWorker>(ConvolutionWorker::Rank::ahead);
    workers[farLane] = std::make_unique<ConvolutionWorker>(ConvolutionWorker::Rank::lowest);
}

bool ConvolutionWorkerPool::IsRealtime() const noexcept
{
    return std::all_of(std::begin(workers), std::end(workers), [](const auto& w) { return w->IsRealtime(); });
}

} // namespace qel
