#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace qel
{

class UniformPartConvWrapper;

/** One worker thread ("ConvolutionWorkerThread") of the shared pool: computes every segment
    handed over to it by any engine, the smallest block first (its result is due soonest).

    While hand-overs come regularly the thread wakes itself: engine threads note when they hand
    over, the thread learns the time between hand-overs from these times and naps, on a timer,
    until a sixteenth of that period after the next one is due, then in sixteenths until it
    comes, so the engine threads make no system call to hand over (waking a thread from the audio
    thread was most of its cost) and the thread wakes about once per hand-over. A napping thread
    has a whole block of its smallest segment to deliver in, far longer than its naps. After a
    long pause without work it sleeps until an engine thread wakes it, and an engine thread that
    has to wait for a result wakes it too.

    The thread runs at the lowest real-time priority where the system grants it (above every
    ordinary thread, below a host's audio thread), otherwise quietly at the toolkit's high
    priority: a worker has one block period to deliver in, and an ordinary thread on a busy
    machine is not always scheduled that soon. A thread started `ahead` runs one real-time step
    above the others (still below any host's audio thread), so that on a shared core a long
    transform of another thread never holds up its smaller, sooner results: threads of one step
    take turns only every scheduler slice, far longer than a small block. */
class ConvolutionWorker : private juce::Thread
{
public:
    enum class Rank
    {
        lowest,
        ahead,
    };

    /** Starts the thread. */
    explicit ConvolutionWorker(Rank rank = Rank::lowest);
    /** Stops and joins the thread, without a time limit. */
    ~ConvolutionWorker() override;

    ConvolutionWorker(const ConvolutionWorker&) = delete;
    ConvolutionWorker& operator=(const ConvolutionWorker&) = delete;

    /** Set-up code: the thread computes these segments from now on when they are busy. */
    void Add(const std::vector<UniformPartConvWrapper*>& added);
    /** Set-up code, with the segments idle: the thread forgets them; on return it no longer
        touches them (it may wait for the block the thread is computing). */
    void Remove(const std::vector<UniformPartConvWrapper*>& removed);

    /** Engine thread, before marking a segment busy: the time of the hand-over (Now). The mark's
        store publishes it. A real-time worker also learns here whether the engine threads run at
        real-time priority: it asks the system (one call) when another thread hands over than
        the last one, and every kFollowCheck hand-overs (a thread may change its own). */
    void NoteHandOver(std::int64_t nanoseconds) noexcept;
    /** Engine thread: after marking segments busy. Wakes the thread only when it sleeps: after
        its last block it looks for work a little longer before it goes to sleep. */
    void Wake() noexcept;

    /** Any thread: the steady clock in nanoseconds, as NoteHandOver takes it. */
    [[nodiscard]] static std::int64_t Now() noexcept;

    /** Engine thread: waits until the segment is idle; true when it had to wait. */
    bool WaitFor(const UniformPartConvWrapper& segment) noexcept;

    /** True when the thread was granted real-time priority. */
    [[nodiscard]] bool IsRealtime() const noexcept { return realtime; }

    /** True while the thread runs at real-time priority now: a granted thread drops to ordinary
        priority while the engine threads handing over to it run at ordinary priority (a host
        whose audio threads have no real-time priority), and returns to real time when they do. */
    [[nodiscard]] bool RunsRealtimeNow() const noexcept { return runsRealtime.load(std::memory_order_relaxed); }

private:
    void run() override;

    // Looks for work, each after a yield, before sleeping: a few microseconds, enough for hand-overs
    // that come in a quick run (a host rendering faster than real time, or several engines
    // handing over one after the other), far shorter than a block period (there, a longer look
    // only costs processor time: measured). A napping thread does not look: it wakes after
    // every engine of the callback has handed over.
    static constexpr int kSpinLooks = 16;
    // Hand-overs between two looks at the handing thread's priority by the same thread.
    static constexpr std::uint32_t kFollowCheck = 1024;

    /** The thread's own: takes the engine threads' priority class (real time at its own step, or
        ordinary) when it differs from the one it runs at. */
    void FollowEngineThreads() noexcept;

    /** Between hand-overs: sleeps until woken, or with a time limit while napping. */
    void WaitForWakeup(std::uint32_t ticket, std::int64_t napNanoseconds) noexcept;
    /** Wakes the thread from a sleep or a nap. */
    void Hurry() noexcept;

    /** With `listLock` held. */
    [[nodiscard]] UniformPartConvWrapper* FindBusy(std::memory_order order = std::memory_order_acquire) const noexcept;
    /** Computes one busy segment, if any; false when there was none. */
    bool ComputeOne() noexcept;
    void Sleep() noexcept;

    // Held by the thread while it looks at or computes a segment, and by Add and Remove; never
    // by an engine thread.
    std::mutex listLock;
    std::vector<UniformPartConvWrapper*> segments; // ascending block size
    // Moves after every block computed; an engine thread waiting for a segment waits on it.
    std::atomic<std::uint32_t> finished { 0 };
    // The thread stores sleeping before its last look for work and then waits for `wakeups` to
    // move; the engine thread, after storing a segment busy, takes the flag back and moves
    // `wakeups` only when the flag was set. All four accesses are sequentially consistent, so
    // either the engine thread sees the flag or the thread's last look sees the segment busy.
    std::atomic<bool> sleeping { false };
    std::atomic<std::uint32_t> wakeups { 0 };
    // Written by engine threads before they mark a segment busy: when they handed over.
    std::atomic<std::int64_t> handedOverAt { 0 };
    // The thread's own: the hand-over of the last period, and its estimate of the time between
    // hand-overs (0: none yet).
    std::int64_t lastHandOver = 0;
    std::int64_t lastInterval = 0; // between the last two hand-overs
    std::int64_t period = 0;
    bool looking = false; // looked for work in vain since the last block
    bool realtime = false;
    // What the engine threads run at, noted by them; what the thread runs at, and its own
    // real-time priority (read when it starts).
    std::atomic<bool> engineRealtime { true };
    std::atomic<bool> runsRealtime { false };
    std::atomic<unsigned long> handingThread { 0 }; // the last engine thread's pthread_t
    std::atomic<std::uint32_t> handOvers { 0 };
    int realtimePriority = 0; // 0: never granted
    const Rank rank;
};

/** The worker threads every convolution engine of the process shares: a near one for each
    engine's smaller worker segments and a far one for its larger ones (a transform of tens of
    thousands of points takes milliseconds and would otherwise hold up a small segment's result
    due within one small block). Sharing them means one wake-up per hand-over burst for all the
    engines a host runs, rather than one per engine.

    The pool lives while an engine holds it: GetShared makes it on first use and the last engine
    to let go stops and joins its threads. */
class ConvolutionWorkerPool
{
public:
    enum Lane : std::uint8_t
    {
        nearLane = 0,
        farLane = 1,
    };
    static constexpr std::size_t laneCount = 2;

    /** Set-up code: the process's pool, started when no engine holds one. */
    [[nodiscard]] static std::shared_ptr<ConvolutionWorkerPool> GetShared();

    ConvolutionWorkerPool();

    [[nodiscard]] ConvolutionWorker& GetWorker(Lane lane) noexcept { return *workers[lane]; }
    /** True when every thread runs at real-time priority. */
    [[nodiscard]] bool IsRealtime() const noexcept;

private:
    std::unique_ptr<ConvolutionWorker> workers[laneCount];
};

} // namespace qel
