#pragma once

#include "engine/sample/StreamingSettings.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace qel
{

class StreamedSample;

/** The disk-streaming engine: one thread, "StreamingThread", that reads blocks of streamed
    samples ahead of the time voices need them.

    Producers (preloads on the message thread, voice cursors on the audio thread) take a block
    record from a pool of 32,768, name the sample and its frame range, and send a request record
    (pool of 32,768) carrying a deadline on the monotonic clock. Both pools (lock-free stacks)
    and the two command queues towards the thread (lock-free queues) are taken and fed without
    locks, so producers never wait and never allocate.
    The thread keeps the requests in a stable priority queue by deadline (earliest first, equal
    deadlines in arrival order), reads each block through its sample and marks it ready.

    A block record is shared by counting its users; the last Release hands it back to the
    thread, which keeps its data in a cache for reuse (keyed by sample and frame range) until the
    memory budget needs the room. All block data, held or cached, counts against the budget of
    StreamingSettings (the "Streaming.cacheSize" preference): the memory taken for blocks stays
    within it whatever is played, cached blocks giving their memory to new ones, least recently
    used first. Blocks held by preloads and voices are never given up, nor refused for the budget:
    when they alone fill it, the cache keeps nothing and the memory beyond the budget goes back as
    they return. A block that cannot get memory at all is marked failed, like a block whose file
    cannot be read.

    Memory once taken is kept and reused (StreamingBlockMemory): the idle thread maps the next
    slab ahead of need while the budget has room, and once the budget is mapped nothing is mapped
    or given back while play goes on, so that steady streaming touches no fresh page.

    A voice that needs a block that has not arrived counts an underrun here (CountUnderrun) and
    renders less, or, in a render that waits for data, counts a wait (CountWait) and waits; see
    StreamedSampleCursor.

    The process-wide engine is made by the first AddClient and stopped by the last RemoveClient.
    Engines can also be made directly (tests, offline tools); they run once Start is called.

    Thread safety: AddClient, RemoveClient, GetInstance, Start, Stop and the destructor on the
    message thread; the block operations (AcquireBlock, RetainBlock, ReleaseBlock, RequestBlock,
    CountUnderrun, CountWait) from any thread, the audio thread included: lock-free, no allocation.
*/
class StreamingEngine
{
    struct Impl;

public:
    static constexpr std::size_t requestRecordCount = 32768;
    static constexpr std::size_t blockRecordCount = 32768;

    /** Monotonic time in nanoseconds, the clock of every deadline. Any thread, no allocation. */
    using TimePoint = std::int64_t;
    [[nodiscard]] static TimePoint Now() noexcept;
    [[nodiscard]] static TimePoint FromSeconds(double seconds) noexcept;

    /** One block record: the frames [firstFrame, firstFrame + frames) of a sample, stored with one
        frame before and two after (see StreamedSample::ReadBlock), C values per frame.

        Written by the acquiring thread before its first request, by the streaming thread until
        the state becomes Ready or Failed; read by its users after an acquiring load of the state.
        Each record has a cache line of its own: the streaming thread marking one block ready
        does not disturb the voices counting their uses of the next. */
    class alignas(64) Block
    {
    public:
        enum class State : std::uint8_t
        {
            Free,
            Pending,
            Ready,
            Failed,
        };

        /** Any thread, acquire ordering: after Ready the data may be read. */
        [[nodiscard]] State GetState() const noexcept { return state.load(std::memory_order_acquire); }
        [[nodiscard]] bool IsReady() const noexcept { return GetState() == State::Ready; }
        [[nodiscard]] bool HasFailed() const noexcept { return GetState() == State::Failed; }
        [[nodiscard]] std::uint64_t GetFirstFrame() const noexcept { return firstFrame; }
        [[nodiscard]] std::uint32_t GetFrameCount() const noexcept { return frames; }
        /** Row 0 holds frame firstFrame - 1. Only while Ready. */
        [[nodiscard]] const void* GetData() const noexcept { return data; }

    private:
        friend class StreamingEngine;
        friend struct StreamingEngine::Impl;

        std::atomic<State> state { State::Free };
        std::atomic<std::int32_t> users { 0 };
        // Changed on every recycling: a request made for an earlier use of the record is dropped.
        std::atomic<std::uint32_t> generation { 0 };
        // Cleared by the streaming thread when the sample is destroyed under a live record.
        std::atomic<StreamedSample*> sample { nullptr };
        std::uint64_t firstFrame = 0;
        std::uint32_t frames = 0;
        std::uint32_t liveSlot = 0; // its entry in the table of live records, see AcquireBlock
        std::size_t bytes = 0;
        bool whole = false;        // of the sample's full block length: its memory fits exactly
        // The sample's reader rests once this block is read; set by any of its users.
        std::atomic<bool> restsReader { false };
        std::byte* data = nullptr; // streaming thread
    };

    //==============================================================================================
    // The process-wide engine. Message thread.

    /** Counts one more user; the first creates the engine (settings from the preferences store)
        and starts its thread. */
    static void AddClient();
    /** Counts one user less; the last stops the thread and drops the process-wide engine (objects
        that still hold it keep a stopped engine whose blocks never arrive). */
    static void RemoveClient();
    /** The process-wide engine; empty when there is no client. Any thread but the audio thread. */
    [[nodiscard]] static std::shared_ptr<StreamingEngine> GetInstance();
    [[nodiscard]] static std::int32_t GetClientCount();

    //==============================================================================================

    /** An engine with its pools; not running until Start. Message thread, allocates. */
    explicit StreamingEngine(const StreamingSettings& settings = {});
    /** Stops the thread and frees every block. Nothing may still hold a block record. */
    ~StreamingEngine();

    StreamingEngine(const StreamingEngine&) = delete;
    StreamingEngine& operator=(const StreamingEngine&) = delete;

    /** Starts "StreamingThread" (nothing when running). Message thread. */
    void Start();
    /** Stops and joins the thread; queued requests stay queued for a later Start. Message thread. */
    void Stop();
    /** Any thread. */
    [[nodiscard]] bool IsRunning() const noexcept { return running.load(std::memory_order_acquire); }

    [[nodiscard]] const StreamingSettings& GetSettings() const noexcept { return settings; }

    //==============================================================================================
    // Block operations. Any thread, lock-free, no allocation.

    /** A record for frames [firstFrame, firstFrame + frames) of sample, counting the caller as
        one of its users; null when the pool is empty. The caller requests it with RequestBlock.
        While another user holds a record of the same frames (voices of one sample playing the
        same part), that record is shared: it may be Pending, Ready or Failed already, and is
        read from the file once for all of them. Otherwise the record is fresh and Pending. */
    [[nodiscard]] Block* AcquireBlock(StreamedSample& sample, std::uint64_t firstFrame, std::uint32_t frames) noexcept;
    /** One more user of a block. */
    void RetainBlock(Block& block) noexcept;
    /** One user less; the last hands the block back to the streaming thread. */
    void ReleaseBlock(Block& block) noexcept;
    /** Asks the thread to read a Pending block by the deadline; false when no request record is
        free (ask again later). A request due within 200 ms wakes the idle thread; later ones are
        collected on its next look at the queues, at most 10 ms away. Each user of a shared record
        asks with its own deadline, and the earliest counts; a block no longer Pending needs no
        request (true). */
    bool RequestBlock(Block& block, TimePoint deadline) noexcept;
    /** The sample's reader rests (SampleReader::Rest) as soon as the thread has read this
        Pending block, not only once it has been left unread for a while: for the last block a
        preload asks for, after which nothing reads the sample until a voice plays it. Call before
        RequestBlock; a later read wakes the reader again, so a voice that reads the sample
        meanwhile only costs its reader a fresh start. */
    void RestReaderAfter(Block& block) noexcept { block.restsReader.store(true, std::memory_order_relaxed); }
    /** Wakes the idle thread at once: a caller waits for a block requested for later. */
    void Hurry() noexcept;

    /** A voice needed a block that had not arrived. */
    void CountUnderrun() noexcept { underruns.fetch_add(1, std::memory_order_relaxed); }
    [[nodiscard]] std::uint64_t GetUnderrunCount() const noexcept { return underruns.load(std::memory_order_relaxed); }
    /** A voice of a render that waits for data (an offline render) waited for a block. */
    void CountWait() noexcept { waits.fetch_add(1, std::memory_order_relaxed); }
    [[nodiscard]] std::uint64_t GetWaitCount() const noexcept { return waits.load(std::memory_order_relaxed); }

    /** The longest a voice of a render that waits for data waits for one block (and for its
        preload at its start), in seconds: a block that has not come by then counts as one that
        cannot be had, so that a dead disk cannot hold an export for ever. */
    static constexpr double defaultWaitPatience = 10.0;
    [[nodiscard]] double GetWaitPatience() const noexcept { return waitPatience.load(std::memory_order_relaxed); }
    /** Any thread; values that are not positive and finite give the default. */
    void SetWaitPatience(double seconds) noexcept
    {
        waitPatience.store(seconds > 0.0 && seconds < 1.0e9 ? seconds : defaultWaitPatience, std::memory_order_relaxed);
    }

    //==============================================================================================
    // Figures. Any thread; they trail the streaming thread slightly.

    /** Block records taken from the pool and not yet recycled. */
    [[nodiscard]] std::size_t GetBlocksInUse() const noexcept { return blocksInUse.load(std::memory_order_relaxed); }
    /** Bytes of block data held by records, and kept in the cache for reuse. */
    [[nodiscard]] std::size_t GetHeldBytes() const noexcept { return heldBytes.load(std::memory_order_relaxed); }
    [[nodiscard]] std::size_t GetCachedBytes() const noexcept { return cachedBytes.load(std::memory_order_relaxed); }
    /** Bytes of memory taken for block data: what held and cached blocks use, the free room of
        the slabs they are cut from, and empty slabs kept for reuse; within the budget unless held
        blocks alone need more. */
    [[nodiscard]] std::size_t GetBlockMemoryBytes() const noexcept
    {
        return blockMemoryBytes.load(std::memory_order_relaxed);
    }
    /** Blocks read from their file, and blocks served from the cache. */
    [[nodiscard]] std::uint64_t GetBlocksRead() const noexcept { return blocksRead.load(std::memory_order_relaxed); }
    [[nodiscard]] std::uint64_t GetCacheHits() const noexcept { return cacheHits.load(std::memory_order_relaxed); }

    /** Waits until the thread has handled every request and hand-back queued before the call
        (for tests and offline rendering); returns at once when the engine is not running.
        Not the audio thread. */
    void WaitUntilIdle();

private:
    friend class StreamedSample;

    /** Makes the engine let go of a sample being destroyed: its cached blocks are freed and live
        records that still name it fail. Waits for the streaming thread. Message thread. */
    void ForgetSample(StreamedSample& sample);

    const StreamingSettings settings;
    std::unique_ptr<Impl> impl;

    std::atomic<bool> running { false };
    std::atomic<std::uint64_t> underruns { 0 };
    std::atomic<std::uint64_t> waits { 0 };
    std::atomic<double> waitPatience { defaultWaitPatience };
    std::atomic<std::size_t> blocksInUse { 0 };
    std::atomic<std::size_t> heldBytes { 0 };
    std::atomic<std::size_t> cachedBytes { 0 };
    std::atomic<std::size_t> blockMemoryBytes { 0 };
    std::atomic<std::uint64_t> blocksRead { 0 };
    std::atomic<std::uint64_t> cacheHits { 0 };
};

} // namespace qel
