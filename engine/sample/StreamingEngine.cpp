#include "engine/sample/StreamingEngine.h"

#include "engine/sample/StreamedSample.h"
#include "engine/sample/StreamingBlockCache.h"
#include "engine/sample/StreamingBlockMemory.h"
#include "engine/sample/StreamingRecordPool.h"
#include "engine/sample/StreamingRecordQueue.h"

#include <boost/heap/priority_queue.hpp>
#include <juce_core/juce_core.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <new>
#include <semaphore>
#include <thread>
#include <unordered_map>
#include <vector>

namespace qel
{

namespace
{
using Block = StreamingEngine::Block;
using TimePoint = StreamingEngine::TimePoint;
using Fit = StreamingBlockMemory::Fit;

struct RequestRecord
{
    Block* block = nullptr;
    std::uint32_t generation = 0;
    TimePoint deadline = 0;
};

// boost heaps put the greatest element on top: "greater deadline" puts the earliest there.
struct LaterDeadline
{
    bool operator()(const RequestRecord* a, const RequestRecord* b) const noexcept { return a->deadline > b->deadline; }
};

// How long the idle thread sleeps before looking at its queues again when no producer woke it.
constexpr auto idlePoll = std::chrono::milliseconds(10);
// A sample's reader not read for this long gives back what it keeps between reads (a FLAC
// decoder's buffers and frames). A playing voice asks for its next block far sooner; a preloaded
// sample waiting for its first note, or one whose voices ended, lets go of that memory.
constexpr auto readerRestAfter = std::chrono::milliseconds(250);
// After readers rest the heap is trimmed once the thread has read nothing for this long (a
// load's preloads all read, the voices ended).
constexpr auto trimWhenQuietFor = std::chrono::milliseconds(50);
// A request due within this wakes the idle thread; one due later waits for the thread's next look
// (at most idlePoll away), so that read-ahead requests neither cost their producer a system call
// nor the thread a wake-up each. A new voice's first block of its own is due when its preload ends
// (0.125 s at the default preset, less in a render faster than real time): it wakes the thread, so
// that the poll's delay does not eat that margin. A voice reading on asks for blocks a whole
// read-ahead (0.25 s or more) ahead, which do not.
constexpr StreamingEngine::TimePoint wakeHorizon =
    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::milliseconds(200)).count();

// The table of live records AcquireBlock shares from: one entry per hash of (sample, first frame),
// the record last acquired there. An entry is only a hint, checked once its record is retained:
// a lost or stale one costs a read, never a wrong block. 128 KB, a few times the records that
// voices hold at once, so that their entries seldom collide.
constexpr std::size_t liveSlotCount = 16384;

// Beyond this many users a record is not shared, so that its count cannot overflow.
constexpr std::int32_t maxSharedUsers = 1 << 24;

std::uint32_t LiveSlotOf(const StreamedSample& sample, std::uint64_t firstFrame) noexcept
{
    std::uint64_t key = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&sample))
                        ^ (firstFrame * 0x9e3779b97f4a7c15ull);
    key ^= key >> 31;
    key *= 0xbf58476d1ce4e5b9ull;
    key ^= key >> 29;
    return static_cast<std::uint32_t>(key & (liveSlotCount - 1));
}

// The time of reads, for the readers' rests and the heap's trims: the clock's coarse reading,
// a few milliseconds fine and far cheaper than the precise one, as it is taken for every block.
std::chrono::steady_clock::time_point ReadTime() noexcept
{
#if defined(CLOCK_MONOTONIC_COARSE)
    timespec now {};
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) == 0)
        return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
#endif
    return std::chrono::steady_clock::now();
}

std::mutex instanceMutex;
std::shared_ptr<StreamingEngine> instance; // guarded by instanceMutex
std::int32_t clientCount = 0;              // guarded by instanceMutex
} // namespace

//==================================================================================================

struct StreamingEngine::Impl
{
    static_assert((requestRecordCount & (requestRecordCount - 1)) == 0, "record queues take powers of two");
    static_assert((blockRecordCount & (blockRecordCount - 1)) == 0, "record queues take powers of two");

    using CacheKey = StreamingBlockCache::Key;
    using CacheIndex = StreamingBlockCache::Index;

    enum class ControlKind
    {
        ForgetSample,
        Barrier,
    };

    struct Control
    {
        ControlKind kind = ControlKind::Barrier;
        StreamedSample* sample = nullptr;
        std::uint64_t ticket = 0;
    };

    Impl(StreamingEngine& engine, std::size_t budget);

    // Blocks of a sample's full length are most of the memory: their buffers fit them exactly.
    // The last block of each sample, of a length of its own, shares the few rounded sizes.
    static Fit FitOf(const Block& block) noexcept { return block.whole ? Fit::exact : Fit::shared; }

    void Wake() noexcept
    {
        if (! wakeRequested.exchange(true, std::memory_order_acq_rel))
            wake.release();
    }

    // Streaming thread (or the message thread under controlMutex while no thread runs).
    void Run();
    void DrainReturns();
    void DrainCommands();
    void ServeNext();
    void Recycle(Block& block);
    std::byte* TakeData(const Block& block, StreamedSample& sample, bool& fromCache);
    /** Keeps a returned block's data for reuse; false (data not taken) when memory runs out. */
    bool KeepInCache(const CacheKey& key, std::byte* data, std::size_t bytes, Fit fit);
    void FreeCacheEntry(CacheIndex entry);
    /** Memory for a block within the budget, cached blocks giving way (least recently used
        first); null when even an empty cache leaves no room. */
    std::byte* TakeSlabBuffer(std::size_t bytes, Fit fit);
    std::byte* TakeHeapBuffer(std::size_t bytes);
    /** Frees cached blocks to make room for one of bytes bytes; false when none of them can. */
    bool EvictFor(std::size_t bytes, Fit fit);
    bool EvictSlab();
    bool EvictOldestHeapBlock();
    /** Gives memory beyond the budget back. */
    void TrimCache();
    /** Maps memory for blocks to come while the thread is idle. */
    void MapAhead();
    void Forget(StreamedSample& sample);
    /** Records a read of the sample's reader, for RestIdleReaders. */
    void NoteRead(StreamedSample& sample);
    /** Rests the readers not read for readerRestAfter. */
    void RestIdleReaders();
    /** Rests the sample's reader now (a block marked by RestReaderAfter was read). */
    void RestReader(StreamedSample& sample);
    void HandleControls();
    void PublishFigures() noexcept;

    StreamingEngine& owner;
    // Made as they are first needed: which free record comes next does not matter.
    StreamingRecordPool<Block> blocks;
    StreamingRecordPool<RequestRecord> requests;
    // Every record fits in its queue at once.
    StreamingRecordQueue<RequestRecord> commands;
    StreamingRecordQueue<Block> returns;
    // Written by acquirers, cleared by Recycle; see liveSlotCount.
    std::unique_ptr<std::atomic<Block*>[]> live;

    boost::heap::priority_queue<RequestRecord*, boost::heap::compare<LaterDeadline>, boost::heap::stable<true>> pending;
    StreamingBlockCache cache;
    std::vector<StreamedSample*> awakeReaders; // samples whose reader was read since it last rested
    std::chrono::steady_clock::time_point lastRead {}; // when a block was last read from its file
    bool trimDue = false;
    bool blocksTurnOver = false; // a block with data came back since the last spare slab was mapped
    const std::size_t budgetBytes;
    std::size_t held = 0;
    std::size_t cached = 0;
    StreamingBlockMemory memory; // the data of every block, held or cached

    std::thread thread;
    std::counting_semaphore<> wake { 0 };
    std::atomic<bool> wakeRequested { false };
    std::atomic<bool> stopRequested { false };

    std::mutex controlMutex;
    std::condition_variable controlDone;
    std::vector<Control> controls; // controlMutex
    std::uint64_t nextTicket = 1;  // controlMutex
    std::uint64_t doneTicket = 0;  // controlMutex
    bool threadActive = false;     // controlMutex: a thread was started and not yet joined
    std::atomic<bool> controlPending { false };
};

StreamingEngine::Impl::Impl(StreamingEngine& engine, std::size_t budget)
    : owner(engine), blocks(blockRecordCount), requests(requestRecordCount),
      commands(requests.GetRecords(), requestRecordCount), returns(blocks.GetRecords(), blockRecordCount),
      live(new std::atomic<Block*>[liveSlotCount]), budgetBytes(budget)
{
    for (std::size_t i = 0; i < liveSlotCount; ++i)
        live[i].store(nullptr, std::memory_order_relaxed);
    pending.reserve(requestRecordCount);
    awakeReaders.reserve(4096);
}

void StreamingEngine::Impl::Run()
{
    juce::Thread::setCurrentThreadName("StreamingThread");
    while (! stopRequested.load(std::memory_order_acquire))
    {
        if (controlPending.load(std::memory_order_acquire))
            HandleControls();
        DrainReturns();
        DrainCommands();
        if (! pending.empty())
        {
            ServeNext();
            continue;
        }
        // Idle: clear the wake flag, then look once more so that a request pushed in between is
        // not left waiting for the poll.
        wakeRequested.store(false, std::memory_order_seq_cst);
        if (! commands.IsEmpty() || controlPending.load(std::memory_order_seq_cst))
            continue;
        MapAhead();
        RestIdleReaders();
        (void) wake.try_acquire_for(idlePoll);
    }
}

void StreamingEngine::Impl::DrainReturns()
{
    Block* block = nullptr;
    bool any = false;
    while (returns.Pop(block))
    {
        Recycle(*block);
        any = true;
    }
    if (any)
        TrimCache();
}

void StreamingEngine::Impl::DrainCommands()
{
    RequestRecord* request = nullptr;
    while (commands.Pop(request))
        pending.push(request);
}

void StreamingEngine::Impl::ServeNext()
{
    RequestRecord* request = pending.top();
    pending.pop();
    Block& block = *request->block;
    const std::uint32_t generation = request->generation;
    requests.Give(request);

    // A request for an earlier use of the record, or for a block already served or failed.
    if (block.generation.load(std::memory_order_relaxed) != generation
        || block.state.load(std::memory_order_acquire) != Block::State::Pending)
        return;

    StreamedSample* sample = block.sample.load(std::memory_order_acquire);
    if (sample == nullptr)
    {
        block.state.store(Block::State::Failed, std::memory_order_release);
        return;
    }

    bool fromCache = false;
    std::byte* data = TakeData(block, *sample, fromCache);
    if (data == nullptr)
    {
        block.state.store(Block::State::Failed, std::memory_order_release);
        return;
    }

    bool ok = fromCache;
    if (! fromCache)
    {
        try
        {
            ok = sample->ReadBlock(block.firstFrame, block.frames, data);
        }
        catch (...)
        {
            ok = false;
        }
        NoteRead(*sample);
        owner.blocksRead.fetch_add(1, std::memory_order_relaxed);
    }
    else
    {
        owner.cacheHits.fetch_add(1, std::memory_order_relaxed);
    }
    if (block.restsReader.load(std::memory_order_relaxed))
        RestReader(*sample);

    if (ok)
    {
        block.data = data;
        block.state.store(Block::State::Ready, std::memory_order_release);
    }
    else
    {
        memory.Free(data, block.bytes);
        held -= block.bytes;
        block.state.store(Block::State::Failed, std::memory_order_release);
    }
    PublishFigures();
}

std::byte* StreamingEngine::Impl::TakeData(const Block& block, StreamedSample& sample, bool& fromCache)
{
    if (const CacheIndex found = cache.Find(CacheKey { &sample, block.firstFrame, block.frames });
        found != StreamingBlockCache::none)
    {
        std::byte* data = cache.Get(found).data;
        const std::size_t bytes = cache.Get(found).bytes;
        cached -= bytes;
        cache.Remove(found);
        held += bytes;
        fromCache = true;
        return data;
    }

    fromCache = false;
    const std::size_t bytes = block.bytes;
    const Fit fit = FitOf(block);
    std::byte* data =
        bytes <= StreamingBlockMemory::largestSlabBuffer ? TakeSlabBuffer(bytes, fit) : TakeHeapBuffer(bytes);
    // A block a voice or a preload holds is never refused for the budget: with the cache empty
    // the memory goes beyond it, and back as those blocks return.
    if (data == nullptr)
        data = memory.Allocate(bytes, fit);
    if (data != nullptr)
        held += bytes;
    return data;
}

std::byte* StreamingEngine::Impl::TakeSlabBuffer(std::size_t bytes, Fit fit)
{
    // The room of the slabs mapped so far, then a new slab while the budget has room for it,
    // then the room of cached blocks.
    for (;;)
    {
        if (std::byte* data = memory.AllocateMapped(bytes, fit))
            return data;
        if (memory.GetTakenBytes() + StreamingBlockMemory::slabBytes <= budgetBytes)
            if (std::byte* data = memory.Allocate(bytes, fit))
                return data;
        if (! EvictFor(bytes, fit))
            return nullptr;
    }
}

std::byte* StreamingEngine::Impl::TakeHeapBuffer(std::size_t bytes)
{
    while (memory.GetTakenBytes() + bytes > budgetBytes && ! cache.IsEmpty())
        FreeCacheEntry(cache.GetOldest());
    if (const std::size_t taken = memory.GetTakenBytes() + bytes; taken > budgetBytes)
        memory.ReleaseSpare(taken - budgetBytes);
    if (memory.GetTakenBytes() + bytes > budgetBytes)
        return nullptr;
    return memory.Allocate(bytes);
}

bool StreamingEngine::Impl::EvictFor(std::size_t bytes, Fit fit)
{
    // The least recently used cached block of the same taken size: its buffer serves at once.
    const std::size_t size = StreamingBlockMemory::GetTakenSize(bytes, fit);
    for (CacheIndex entry = cache.GetOldest(); entry != StreamingBlockCache::none; entry = cache.GetNewer(entry))
        if (StreamingBlockMemory::GetTakenSize(cache.Get(entry).bytes, cache.Get(entry).fit) == size)
        {
            FreeCacheEntry(entry);
            return true;
        }
    return EvictSlab() || EvictOldestHeapBlock();
}

bool StreamingEngine::Impl::EvictSlab()
{
    // No cached block of the size: the slab with the fewest buffers all of which are cached
    // empties, to be cut anew. Rare (a size met for the first time once the budget is mapped).
    std::unordered_map<std::uintptr_t, std::uint32_t> cachedInSlab;
    try
    {
        for (CacheIndex entry = cache.GetOldest(); entry != StreamingBlockCache::none; entry = cache.GetNewer(entry))
            if (cache.Get(entry).bytes <= StreamingBlockMemory::largestSlabBuffer)
                ++cachedInSlab[StreamingBlockMemory::GetSlabOf(cache.Get(entry).data)];
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    std::uintptr_t chosen = 0;
    std::uint32_t fewest = UINT32_MAX;
    for (const auto& [slab, count] : cachedInSlab)
        if (count < fewest && memory.GetBuffersInUse(slab) == count)
        {
            chosen = slab;
            fewest = count;
        }
    if (chosen == 0)
        return false;
    for (CacheIndex entry = cache.GetOldest(); entry != StreamingBlockCache::none;)
    {
        const CacheIndex next = cache.GetNewer(entry);
        if (cache.Get(entry).bytes <= StreamingBlockMemory::largestSlabBuffer
            && StreamingBlockMemory::GetSlabOf(cache.Get(entry).data) == chosen)
            FreeCacheEntry(entry);
        entry = next;
    }
    return true;
}

bool StreamingEngine::Impl::EvictOldestHeapBlock()
{
    for (CacheIndex entry = cache.GetOldest(); entry != StreamingBlockCache::none; entry = cache.GetNewer(entry))
        if (cache.Get(entry).bytes > StreamingBlockMemory::largestSlabBuffer)
        {
            FreeCacheEntry(entry);
            return true;
        }
    return false;
}

void StreamingEngine::Impl::Recycle(Block& block)
{
    // A record still naming its sample: the sample lives until Forget has run on this thread.
    StreamedSample* sample = block.sample.load(std::memory_order_acquire);
    if (sample != nullptr)
        sample->engineRecords.fetch_sub(1, std::memory_order_relaxed);
    Block* self = &block;
    live[block.liveSlot].compare_exchange_strong(self, nullptr, std::memory_order_relaxed);
    if (block.data != nullptr)
    {
        blocksTurnOver = true;
        held -= block.bytes;
        // Beyond the budget (held blocks took more) nothing is kept: the memory goes back.
        if (sample == nullptr || block.state.load(std::memory_order_acquire) != Block::State::Ready
            || memory.GetTakenBytes() > budgetBytes
            || ! KeepInCache(CacheKey { sample, block.firstFrame, block.frames }, block.data, block.bytes, FitOf(block)))
            memory.Free(block.data, block.bytes);
        block.data = nullptr;
    }
    block.sample.store(nullptr, std::memory_order_relaxed);
    block.users.store(0, std::memory_order_relaxed);
    block.generation.fetch_add(1, std::memory_order_relaxed);
    block.state.store(Block::State::Free, std::memory_order_release);
    owner.blocksInUse.fetch_sub(1, std::memory_order_relaxed);
    blocks.Give(&block);
}

bool StreamingEngine::Impl::KeepInCache(const CacheKey& key, std::byte* data, std::size_t bytes, Fit fit)
{
    if (const CacheIndex old = cache.Find(key); old != StreamingBlockCache::none)
        FreeCacheEntry(old);
    if (! cache.Insert(key, data, bytes, fit))
        return false;
    cached += bytes;
    return true;
}

void StreamingEngine::Impl::FreeCacheEntry(CacheIndex entry)
{
    memory.Free(cache.Get(entry).data, cache.Get(entry).bytes);
    cached -= cache.Get(entry).bytes;
    cache.Remove(entry);
}

void StreamingEngine::Impl::TrimCache()
{
    // Only after held blocks took memory beyond the budget: as they come back, their slabs go.
    if (const std::size_t taken = memory.GetTakenBytes(); taken > budgetBytes)
    {
        while (! cache.IsEmpty())
            FreeCacheEntry(cache.GetOldest());
        memory.ReleaseSpare(taken - budgetBytes);
    }
    PublishFigures();
}

void StreamingEngine::Impl::MapAhead()
{
    // One empty slab kept ready while the budget has room, so that a block seldom waits for
    // fresh memory; once the budget is mapped, blocks reuse it and nothing is mapped again. Only
    // while blocks come and go (voices stream past them): after a load the preloads hold their
    // blocks until their samples go, and a slab mapped then would only add to what a loaded,
    // silent program keeps.
    if (! blocksTurnOver || memory.GetTakenBytes() == 0 || memory.GetEmptySlabBytes() > 0
        || memory.GetTakenBytes() + StreamingBlockMemory::slabBytes > budgetBytes)
        return;
    if (memory.AddSpareSlab())
    {
        blocksTurnOver = false;
        PublishFigures();
    }
}

void StreamingEngine::Impl::NoteRead(StreamedSample& sample)
{
    sample.lastRead = ReadTime();
    lastRead = sample.lastRead;
    if (! sample.readerAwake)
    {
        sample.readerAwake = true;
        awakeReaders.push_back(&sample);
    }
}

void StreamingEngine::Impl::RestIdleReaders()
{
    const auto now = ReadTime();
    bool rested = false;
    for (std::size_t i = 0; i < awakeReaders.size();)
    {
        StreamedSample& sample = *awakeReaders[i];
        if (now - sample.lastRead < readerRestAfter)
        {
            ++i;
            continue;
        }
        sample.RestReader();
        sample.readerAwake = false;
        awakeReaders[i] = awakeReaders.back();
        awakeReaders.pop_back();
        rested = true;
    }
#if defined(__GLIBC__)
    // The readers' buffers are small heap blocks among others: without a trim the allocator keeps
    // their pages, and the process's memory would not fall by what they gave back. A trim walks
    // the whole heap (about a millisecond after the piano's load) and the pages it gives back are
    // faulted in again by the next decoders made, so it waits until reading has stopped: while
    // voices play, the readers that wake take the memory of those that rested.
    trimDue = trimDue || rested;
    if (trimDue && now - lastRead >= trimWhenQuietFor)
    {
        (void) malloc_trim(0);
        trimDue = false;
    }
#else
    (void) rested;
#endif
}

void StreamingEngine::Impl::RestReader(StreamedSample& sample)
{
    if (! sample.readerAwake)
        return;
    const auto found = std::find(awakeReaders.begin(), awakeReaders.end(), &sample);
    if (found != awakeReaders.end())
    {
        *found = awakeReaders.back();
        awakeReaders.pop_back();
    }
    sample.readerAwake = false;
    sample.RestReader();
    trimDue = true;
}

void StreamingEngine::Impl::Forget(StreamedSample& sample)
{
    // Everything handed over so far must be known before the sample's blocks are looked at.
    DrainReturns();
    DrainCommands();

    if (sample.readerAwake)
    {
        const auto found = std::find(awakeReaders.begin(), awakeReaders.end(), &sample);
        if (found != awakeReaders.end())
        {
            *found = awakeReaders.back();
            awakeReaders.pop_back();
        }
        sample.readerAwake = false;
    }

    // The cache links each sample's blocks; most samples go with nothing cached and no record
    // left, and the record count spares the walk of the records.
    while (StreamingBlockCache::GetCountOf(sample) > 0)
        FreeCacheEntry(StreamingBlockCache::GetFirstOf(sample));

    // Records still naming the sample are held by someone who outlived it: they fail, and their
    // data is freed, not cached, when they come back.
    for (std::size_t i = 0; i < blocks.GetMadeBound() && sample.engineRecords.load(std::memory_order_relaxed) > 0; ++i)
    {
        Block* const made = blocks.FindMade(i);
        if (made == nullptr)
            continue;
        Block& block = *made;
        if (block.sample.load(std::memory_order_relaxed) != &sample)
            continue;
        StreamedSample* expected = &sample;
        if (block.sample.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel))
        {
            sample.engineRecords.fetch_sub(1, std::memory_order_relaxed);
            Block::State waiting = Block::State::Pending;
            block.state.compare_exchange_strong(waiting, Block::State::Failed, std::memory_order_acq_rel);
        }
    }
    PublishFigures();
}

void StreamingEngine::Impl::HandleControls()
{
    std::vector<Control> taken;
    {
        const std::scoped_lock guard(controlMutex);
        taken.swap(controls);
        controlPending.store(false, std::memory_order_release);
    }

    std::uint64_t lastTicket = 0;
    for (const Control& control : taken)
    {
        if (control.kind == ControlKind::ForgetSample)
        {
            Forget(*control.sample);
        }
        else
        {
            // Serve everything queued before the barrier; later requests wait for the next round.
            DrainReturns();
            DrainCommands();
            while (! pending.empty())
                ServeNext();
        }
        lastTicket = std::max(lastTicket, control.ticket);
    }

    {
        const std::scoped_lock guard(controlMutex);
        doneTicket = std::max(doneTicket, lastTicket);
    }
    controlDone.notify_all();
}

void StreamingEngine::Impl::PublishFigures() noexcept
{
    owner.heldBytes.store(held, std::memory_order_relaxed);
    owner.cachedBytes.store(cached, std::memory_order_relaxed);
    owner.blockMemoryBytes.store(memory.GetTakenBytes(), std::memory_order_relaxed);
}

//==================================================================================================

StreamingEngine::TimePoint StreamingEngine::Now() noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

StreamingEngine::TimePoint StreamingEngine::FromSeconds(double seconds) noexcept
{
    // Within a day either way: deadlines further off mean nothing and must not overflow.
    constexpr double limit = 86400.0;
    if (! (seconds > -limit))
        seconds = -limit;
    else if (seconds > limit)
        seconds = limit;
    return static_cast<TimePoint>(seconds * 1.0e9);
}

StreamingEngine::StreamingEngine(const StreamingSettings& streamingSettings)
    : settings(streamingSettings), impl(std::make_unique<Impl>(*this, streamingSettings.GetCacheSizeBytes()))
{
}

StreamingEngine::~StreamingEngine()
{
    Stop();
    for (std::size_t i = 0; i < impl->blocks.GetMadeBound(); ++i)
        if (const Block* block = impl->blocks.FindMade(i))
            impl->memory.Free(block->data, block->bytes);
    for (auto entry = impl->cache.GetOldest(); entry != StreamingBlockCache::none; entry = impl->cache.GetNewer(entry))
        impl->memory.Free(impl->cache.Get(entry).data, impl->cache.Get(entry).bytes);
}

void StreamingEngine::Start()
{
    const std::scoped_lock guard(impl->controlMutex);
    if (impl->threadActive)
        return;
    impl->stopRequested.store(false, std::memory_order_release);
    impl->threadActive = true;
    running.store(true, std::memory_order_release);
    impl->thread = std::thread([this] { impl->Run(); });
}

void StreamingEngine::Stop()
{
    std::unique_lock guard(impl->controlMutex);
    if (! impl->threadActive)
        return;
    // Cleared first so that waiting readers give up at once.
    running.store(false, std::memory_order_release);
    impl->stopRequested.store(true, std::memory_order_release);
    impl->wake.release();
    // The thread takes controlMutex to answer controls: it must be able to finish.
    guard.unlock();
    impl->thread.join();
    guard.lock();
    impl->threadActive = false;
    // Controls the thread did not reach are handled by their callers, who see it gone.
    impl->controls.clear();
    impl->controlPending.store(false, std::memory_order_release);
    impl->controlDone.notify_all();
}

void StreamingEngine::WaitUntilIdle()
{
    std::unique_lock guard(impl->controlMutex);
    if (! impl->threadActive)
        return;
    const std::uint64_t ticket = impl->nextTicket++;
    impl->controls.push_back({ Impl::ControlKind::Barrier, nullptr, ticket });
    impl->controlPending.store(true, std::memory_order_release);
    impl->Wake();
    impl->controlDone.wait(guard, [&] { return impl->doneTicket >= ticket || ! impl->threadActive; });
}

void StreamingEngine::ForgetSample(StreamedSample& sample)
{
    std::unique_lock guard(impl->controlMutex);
    if (impl->threadActive)
    {
        const std::uint64_t ticket = impl->nextTicket++;
        impl->controls.push_back({ Impl::ControlKind::ForgetSample, &sample, ticket });
        impl->controlPending.store(true, std::memory_order_release);
        impl->Wake();
        impl->controlDone.wait(guard, [&] { return impl->doneTicket >= ticket || ! impl->threadActive; });
        if (impl->doneTicket >= ticket)
            return;
    }
    // No thread: the streaming structures are ours while controlMutex keeps Start away.
    impl->Forget(sample);
}

//==================================================================================================
// The process-wide engine.

void StreamingEngine::AddClient()
{
    const std::scoped_lock guard(instanceMutex);
    if (clientCount++ == 0)
    {
        instance = std::make_shared<StreamingEngine>(StreamingSettings::FromPreferences());
        instance->Start();
    }
}

void StreamingEngine::RemoveClient()
{
    std::shared_ptr<StreamingEngine> stopped;
    {
        const std::scoped_lock guard(instanceMutex);
        if (clientCount == 0)
            return;
        if (--clientCount == 0)
            stopped = std::move(instance);
    }
    if (stopped != nullptr)
        stopped->Stop();
}

std::shared_ptr<StreamingEngine> StreamingEngine::GetInstance()
{
    const std::scoped_lock guard(instanceMutex);
    return instance;
}

std::int32_t StreamingEngine::GetClientCount()
{
    const std::scoped_lock guard(instanceMutex);
    return clientCount;
}

//==================================================================================================
// Block operations.

StreamingEngine::Block* StreamingEngine::AcquireBlock(StreamedSample& sample, std::uint64_t firstFrame,
                                                      std::uint32_t frames) noexcept
{
    const std::uint32_t slot = LiveSlotOf(sample, firstFrame);
    std::atomic<Block*>& entry = impl->live[slot];
    if (Block* shared = entry.load(std::memory_order_acquire); shared != nullptr)
    {
        // Counted as a user only while it has one: a record whose last user let go is on its
        // way back. Taking a use reads from the acquirer's release of users (or an increment
        // after it), so the frame range read next is that acquirer's.
        std::int32_t users = shared->users.load(std::memory_order_relaxed);
        while (users > 0 && users < maxSharedUsers
               && ! shared->users.compare_exchange_weak(users, users + 1, std::memory_order_acquire,
                                                        std::memory_order_relaxed))
        {
        }
        if (users > 0 && users < maxSharedUsers)
        {
            if (shared->sample.load(std::memory_order_relaxed) == &sample && shared->firstFrame == firstFrame
                && shared->frames == frames && shared->state.load(std::memory_order_acquire) != Block::State::Failed)
                return shared;
            ReleaseBlock(*shared);
        }
    }

    Block* const block = impl->blocks.Take();
    if (block == nullptr)
        return nullptr;
    block->firstFrame = firstFrame;
    block->frames = frames;
    block->liveSlot = slot;
    block->bytes = sample.GetBlockBytes(frames);
    block->whole = frames == sample.GetBlockFrames();
    block->restsReader.store(false, std::memory_order_relaxed);
    sample.engineRecords.fetch_add(1, std::memory_order_relaxed);
    block->sample.store(&sample, std::memory_order_relaxed);
    block->state.store(Block::State::Pending, std::memory_order_relaxed);
    // Last and releasing: whoever shares the record from here on sees all of the above.
    block->users.store(1, std::memory_order_release);
    entry.store(block, std::memory_order_release);
    blocksInUse.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void StreamingEngine::RetainBlock(Block& block) noexcept
{
    block.users.fetch_add(1, std::memory_order_relaxed);
}

void StreamingEngine::ReleaseBlock(Block& block) noexcept
{
    if (block.users.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // Every record fits in the queue at once, so this cannot fail; the loop only keeps the rule.
    // No wake-up: the idle thread collects hand-backs on its next round.
    while (! impl->returns.Push(&block))
        std::this_thread::yield();
}

bool StreamingEngine::RequestBlock(Block& block, TimePoint deadline) noexcept
{
    if (block.state.load(std::memory_order_acquire) != Block::State::Pending)
        return true;
    RequestRecord* const request = impl->requests.Take();
    if (request == nullptr)
        return false;
    request->block = &block;
    request->generation = block.generation.load(std::memory_order_relaxed);
    request->deadline = deadline;
    while (! impl->commands.Push(request))
    {
        std::fputs("Commands FIFO Full\n", stderr);
        std::this_thread::yield();
    }
    if (deadline - Now() < wakeHorizon)
        impl->Wake();
    return true;
}

void StreamingEngine::Hurry() noexcept
{
    impl->Wake();
}

} // namespace qel
