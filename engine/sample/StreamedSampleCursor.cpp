/*
 * Turns blocks loaded by a streaming engine into separate float channels for one forward-playing
 * voice. A read splits its frames at play events (loop start, loop end, stop), then at block
 * borders, and hands each piece to an interpolation kernel that moves the position on. Entering
 * another block refills a ring of requested blocks along the play path; a walker lists them with
 * the distance that sets each deadline. Refilling clears the current-block pointer, so a block
 * must be entered again before a kernel runs. A flag records requests that did not go through, and
 * the next block entry repeats the refill.
 */
#include "engine/sample/StreamedSampleCursor.h"

#include "engine/sample/StreamedSample.h"
#include "engine/sample/StreamedSamplePreload.h"
#include "foundation/Prefetch.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <thread>

namespace qel
{

namespace
{
// 16-bit values read as v x 2^-15.
constexpr float int16Scale = 1.0f / 32768.0f;

// Below this play rate deadlines are computed as if the voice moved at it (they would lie
// hours ahead otherwise).
constexpr double slowestDeadlineRate = 1.0 / 64.0;

// Seconds a waiting read tries to get a block record from an empty pool before it gives up.
constexpr double noRecordPatience = 1.0;

inline float Value(std::int16_t v) noexcept
{
    return static_cast<float>(v) * int16Scale;
}

inline float Value(float v) noexcept
{
    return v;
}

// FixedChannels above 0 makes the channel count a compile-time constant for the inner loops; 0
// takes runtimeChannels. Only limit is checked here, not the extent of rows: mode 2 reads floor(p)
// - 1 to floor(p) + 2 even when the fraction is zero, so the caller must supply those frames.
template <typename T, std::uint32_t FixedChannels>
std::uint32_t Kernel(const T* rows, std::int64_t firstRowFrame, std::uint32_t runtimeChannels, double& position,
                     double rate, double limit, std::int32_t mode, float* const* outputs, std::uint32_t offset,
                     std::uint32_t count) noexcept
{
    const std::uint32_t channels = FixedChannels != 0 ? FixedChannels : runtimeChannels;
    double p = position;
    // The negated comparison also turns away a NaN position, which an ordinary p >= limit test
    // would let through.
    if (count == 0 || ! (p < limit))
        return 0;

    // The subtraction happens in signed arithmetic because firstRowFrame is -1 for a sample's
    // first block. Frame 0 then lies in row 1, which with two channels starts at value 2.
    auto rowOf = [&](std::int64_t frame) noexcept {
        return rows + static_cast<std::size_t>(frame - firstRowFrame) * channels;
    };

    if (rate == 1.0 && p == std::floor(p))
    {
        // Whole frames at the stored speed: a plain copy, whatever the mode.
        const double room = limit - p;
        // Comparing in double first means room is converted only when it is below count and so
        // fits 32 bits. With limit 1000, p 990 and count 64, room is 10 and ten frames are copied.
        const std::uint32_t n = room >= static_cast<double>(count) ? count : static_cast<std::uint32_t>(room);
        const T* source = rowOf(static_cast<std::int64_t>(p));
        for (std::uint32_t c = 0; c < channels; ++c)
        {
            float* out = outputs[c] + offset;
            for (std::uint32_t f = 0; f < n; ++f)
                out[f] = Value(source[static_cast<std::size_t>(f) * channels + c]);
        }
        position = p + static_cast<double>(n);
        return n;
    }

    std::uint32_t k = 0;
    switch (mode)
    {
        case 0:
            for (; k < count && p < limit; ++k, p += rate)
            {
                // Halves round up, so 7.5 picks frame 8. Just below the limit this reaches past
                // it: with limit 1000, position 999.6 reads frame 1000, which rows must hold.
                const T* row = rowOf(static_cast<std::int64_t>(std::floor(p + 0.5)));
                for (std::uint32_t c = 0; c < channels; ++c)
                    outputs[c][offset + k] = Value(row[c]);
            }
            break;

        case 1:
            for (; k < count && p < limit; ++k, p += rate)
            {
                const double whole = std::floor(p);
                const auto f = static_cast<float>(p - whole);
                const T* row = rowOf(static_cast<std::int64_t>(whole));
                for (std::uint32_t c = 0; c < channels; ++c)
                {
                    const float x0 = Value(row[c]);
                    // Read even when f is 0, so the frame at limit must be present for a position
                    // in the last frame. With x0 = 0.4, x1 = 0.8 and f = 0.25 the output is 0.5.
                    const float x1 = Value(row[channels + c]);
                    outputs[c][offset + k] = x0 + (x1 - x0) * f;
                }
            }
            break;

        default:
            // Four-point Catmull-Rom spline; t = 0 gives the frame itself.
            for (; k < count && p < limit; ++k, p += rate)
            {
                const double whole = std::floor(p);
                const auto t = static_cast<float>(p - whole);
                const T* row = rowOf(static_cast<std::int64_t>(whole));
                const T* previous = row - channels;
                for (std::uint32_t c = 0; c < channels; ++c)
                {
                    const float a = Value(previous[c]);
                    const float b = Value(row[c]);
                    const float d1 = Value(row[channels + c]);
                    const float d2 = Value(row[2 * channels + c]);
                    // c1 is the slope at b, half the difference of its two neighbours. At t = 1
                    // the terms add up to d1, so neighbouring segments meet. With a = b = 0 and d1
                    // = d2 = 1 the coefficients are 0.5, 1.5 and -1, and t = 0.5 gives 0.5.
                    const float c1 = 0.5f * (d1 - a);
                    const float c2 = a - 2.5f * b + 2.0f * d1 - 0.5f * d2;
                    const float c3 = 0.5f * (d2 - a) + 1.5f * (b - d1);
                    outputs[c][offset + k] = ((c3 * t + c2) * t + c1) * t + b;
                }
            }
            break;
    }
    position = p;
    return k;
}

template <typename T>
std::uint32_t Dispatch(const T* rows, std::int64_t firstRowFrame, std::uint32_t channels, double& position,
                       double rate, double limit, std::int32_t mode, float* const* outputs, std::uint32_t offset,
                       std::uint32_t count) noexcept
{
    // Kernel takes any mode other than 0 and 1 as four-point, so a negative mode has to be clamped
    // here to become nearest: -3 turns into 0, 7 into 2.
    mode = std::clamp(mode, 0, 2);
    switch (channels)
    {
        case 1:
            return Kernel<T, 1>(rows, firstRowFrame, 1, position, rate, limit, mode, outputs, offset, count);
        case 2:
            return Kernel<T, 2>(rows, firstRowFrame, 2, position, rate, limit, mode, outputs, offset, count);
        default:
            return Kernel<T, 0>(rows, firstRowFrame, channels, position, rate, limit, mode, outputs, offset, count);
    }
}

// Preload slots are addressed by block number, which means the same frames only for the same
// sample object cut into the same block size. A preload that differs in either is ignored as if it
// were null.
bool PreloadFits(const StreamedSample& sample, const StreamedSamplePreload* preload) noexcept
{
    return preload != nullptr && preload->GetSample().get() == &sample
           && preload->GetBlockFrames() == sample.GetBlockFrames();
}

// Used both for sizing the ring memory and for setting the ring's capacity, so the two agree while
// the settings stay the same. The cap keeps one ring from wanting more than blockRecordCount
// records.
std::uint64_t ReadAheadBlocks(const StreamedSample& sample) noexcept
{
    const std::uint64_t blocks =
        sample.GetEngine().GetSettings().GetReadAheadBlocks(sample.GetSampleRate(), sample.GetBlockFrames());
    return std::min<std::uint64_t>(blocks, StreamingEngine::blockRecordCount);
}
} // namespace

//==================================================================================================

std::uint32_t StreamedSampleCursor::ReadInterleaved(const std::int16_t* rows, std::int64_t firstRowFrame,
                                                    std::uint32_t channels, double& position, double rate,
                                                    double limit, std::int32_t mode, float* const* outputs,
                                                    std::uint32_t outputOffset, std::uint32_t count) noexcept
{
    return Dispatch(rows, firstRowFrame, channels, position, rate, limit, mode, outputs, outputOffset, count);
}

std::uint32_t StreamedSampleCursor::ReadInterleaved(const float* rows, std::int64_t firstRowFrame,
                                                    std::uint32_t channels, double& position, double rate,
                                                    double limit, std::int32_t mode, float* const* outputs,
                                                    std::uint32_t outputOffset, std::uint32_t count) noexcept
{
    return Dispatch(rows, firstRowFrame, channels, position, rate, limit, mode, outputs, outputOffset, count);
}

//==================================================================================================
// The blocks along the play path, from a position on: forward to the end of play, or round the
// loop once. Yields the blocks the preload does not cover, with the frames until each is reached.

class StreamedSampleCursor::PathWalker
{
public:
    // Works on its own copy of the position and leaves the cursor unchanged. maxSteps bounds the
    // walk: at most preloadCount blocks can be skipped, which leaves enough steps to find a full
    // ring of others if the path is that long.
    PathWalker(const StreamedSampleCursor& cursor, double position) noexcept
        : owner(cursor), loops(cursor.PathLoops(position)),
          endFrame(loops ? cursor.loopEnd : std::min(cursor.stopFrame, cursor.frameCount)),
          maxSteps(static_cast<std::uint64_t>(cursor.preloadCount) + cursor.ringCapacity + 1)
    {
        // Reached only when already in the loop and past its end, before the read has wrapped the
        // position. With a loop from 100 to 300, position 350 becomes 100 + fmod(250, 200) = 150.
        if (loops && position >= static_cast<double>(cursor.loopEnd))
        {
            const auto length = static_cast<double>(cursor.loopEnd - cursor.loopStart);
            position = static_cast<double>(cursor.loopStart)
                       + std::fmod(position - static_cast<double>(cursor.loopStart), length);
        }
        scan = std::max(position, 0.0);
        block = static_cast<std::uint64_t>(scan) / cursor.blockFrames;
        startBlock = block;
        done = scan >= static_cast<double>(endFrame);
    }

    // The distance is noted before Advance moves on, so it counts the frames up to where this
    // block is entered, 0 for the first. A preloaded block that failed is yielded too, which lets
    // the ring request a replacement for it.
    bool Next(std::uint64_t& index, double& distance) noexcept
    {
        while (! done && steps < maxSteps)
        {
            const std::uint64_t current = block;
            const double reached = travelled;
            Advance();
            ++steps;
            const Slot* preloaded = owner.FindPreloadSlot(current);
            if (preloaded == nullptr || preloaded->block == nullptr || preloaded->block->HasFailed())
            {
                index = current;
                distance = reached;
                return true;
            }
        }
        return false;
    }

private:
    // Example with blocks of 100 frames, a loop from 250 to 650 and position 420: the walk gives
    // block 4 at distance 0, 5 at 80, 6 at 180, then wraps after 50 more frames to block 2 at 230
    // and block 3 at 280. Block 4 comes next, where the walk began, so it ends there.
    void Advance() noexcept
    {
        const std::uint64_t size = owner.blockFrames;
        if (loops && block == (owner.loopEnd - 1) / size)
        {
            travelled += static_cast<double>(owner.loopEnd) - scan;
            scan = static_cast<double>(owner.loopStart);
            block = owner.loopStart / size;
            // Round the loop once: stop at the first block seen before.
            done = wrapped || block >= startBlock;
            wrapped = true;
            return;
        }
        const std::uint64_t next = (block + 1) * size;
        travelled += static_cast<double>(next) - scan;
        scan = static_cast<double>(next);
        ++block;
        done = next >= endFrame || (wrapped && block >= startBlock);
    }

    const StreamedSampleCursor& owner;
    const bool loops;
    const std::uint64_t endFrame;
    const std::uint64_t maxSteps;
    double scan = 0.0;
    double travelled = 0.0;
    std::uint64_t block = 0;
    std::uint64_t startBlock = 0;
    std::uint64_t steps = 0;
    bool wrapped = false;
    bool done = false;
};

//==================================================================================================

std::size_t StreamedSampleCursor::GetRingBytes(const StreamedSample& sample,
                                               const StreamedSamplePreload* preload) noexcept
{
    const std::size_t preloaded = PreloadFits(sample, preload) ? preload->GetBlockCount() : 0;
    const auto slots = preloaded + static_cast<std::size_t>(ReadAheadBlocks(sample));
    // The extra alignof(Slot) bytes make up for what std::align may skip at the front when the
    // owner's memory is not aligned for a Slot.
    return slots * sizeof(Slot) + alignof(Slot);
}

StreamedSampleCursor::StreamedSampleCursor(void* ringMemory, std::size_t ringBytes,
                                           const std::shared_ptr<StreamedSample>& streamedSample,
                                           const PlaybackOptions& options, const StreamedSamplePreload* preload,
                                           bool readAhead, bool waitForData) noexcept
    : sample(streamedSample.get())
{
    // retryRequests is the last of those fields, so a member added before it that pushes it beyond
    // byte 63 stops the build.
    static_assert(offsetof(StreamedSampleCursor, retryRequests) < 64, "a read's fields share one cache line");
    // engine stays null here and both slot counts stay 0, so reads return at once and the
    // destructor never dereferences the engine.
    if (sample == nullptr)
    {
        finished = true;
        return;
    }
    engine = &sample->GetEngine();
    channels = sample->GetChannelCount();
    frameCount = sample->GetFrameCount();
    blockFrames = sample->GetBlockFrames();
    int16 = sample->HoldsInt16();
    // A rate of zero or below keeps the 44100 default, because deadlines divide by this value.
    if (sample->GetSampleRate() > 0.0f)
        sampleRate = sample->GetSampleRate();

    stopFrame = sample->GetStopFrame(options);
    const SampleLoop& loop = options.loop;
    // Start < End gives a loop length above zero, on which the walker's fmod and loopEnd - 1
    // depend. End <= frameCount keeps the wrap inside the sample. A loop that fails any test is
    // ignored and play runs to the stop frame.
    loopActive = options.loopEnabled && loop.GetType() == SampleLoop::forwardType && loop.GetStart() < loop.GetEnd()
                 && loop.GetEnd() <= frameCount;
    loopStart = loop.GetStart();
    loopEnd = loop.GetEnd();

    void* memory = ringMemory;
    std::size_t space = ringBytes;
    // Null or too small memory gives 0 slots. The preload takes its slots first and the ring gets
    // the remainder, so short memory shrinks the ring before it cuts into the preload.
    const std::size_t slots =
        memory != nullptr && std::align(alignof(Slot), sizeof(Slot), memory, space) != nullptr ? space / sizeof(Slot) : 0;
    auto* slotMemory = static_cast<Slot*>(memory);

    if (PreloadFits(*sample, preload))
    {
        preloadFirst = preload->GetFirstBlock();
        preloadCount = static_cast<std::uint32_t>(std::min(preload->GetBlockCount(), slots));
        preloadSlots = slotMemory;
        for (std::uint32_t i = 0; i < preloadCount; ++i)
        {
            StreamingEngine::Block* block = preload->GetBlock(i);
            // This share belongs to the cursor and lets the preload go away first; the destructor
            // returns it.
            engine->RetainBlock(*block);
            new (preloadSlots + i) Slot { preloadFirst + i, block, true };
        }
    }
    ring = slotMemory + preloadCount;
    // May come out as 0. Refill then does nothing and only preloaded blocks can be played.
    ringCapacity = static_cast<std::uint32_t>(std::min<std::uint64_t>(slots - preloadCount, ReadAheadBlocks(*sample)));
    for (std::uint32_t i = 0; i < ringCapacity; ++i)
        new (ring + i) Slot {};

    if (readAhead)
    {
        // Noted as refilled so that a first read in this block does not refill again. Without
        // readAhead the field keeps its all-ones start value, which makes the first block entry
        // refill. The play rate is not known yet, so the deadlines assume 1.0.
        refilledBlock = options.start / blockFrames;
        Refill(static_cast<double>(options.start), 1.0);
    }
    if (waitForData)
        WaitForPreload();
}

StreamedSampleCursor::~StreamedSampleCursor()
{
    // Ring blocks and preload shares are released separately, each exactly once per acquire or
    // retain. The slots themselves need no destruction, and their memory stays with the owner.
    TruncateRing(0);
    for (std::uint32_t i = 0; i < preloadCount; ++i)
        engine->ReleaseBlock(*preloadSlots[i].block);
}

void StreamedSampleCursor::WaitForPreload() noexcept
{
    // One bound for the whole preload; a block still missing then is waited for (or not) again
    // when play reaches it.
    StreamingEngine::TimePoint waitingSince = 0;
    // waited starts afresh for each block, so a wait is counted once per block that was pending,
    // while waitingSince keeps running across all of them. A block that failed is no longer
    // Pending and is passed over.
    for (std::uint32_t i = 0; i < preloadCount; ++i)
        for (bool waited = false;
             preloadSlots[i].block->GetState() == StreamingEngine::Block::State::Pending && engine->IsRunning();
             waited = true)
        {
            const StreamingEngine::TimePoint now = StreamingEngine::Now();
            if (waitingSince == 0)
                waitingSince = now;
            else if (now - waitingSince > StreamingEngine::FromSeconds(engine->GetWaitPatience()))
                return;
            if (! waited)
            {
                engine->CountWait();
                engine->Hurry();
            }
            std::this_thread::yield();
        }
}

//==================================================================================================

std::uint32_t StreamedSampleCursor::Read(float* const* outputs, double& position, std::uint32_t frames,
                                         bool waitForData, std::int32_t interpolationMode, double rate) noexcept
{
    static constexpr RunReaders own { &ReadInterleaved, &ReadInterleaved };
    return Read(outputs, position, frames, waitForData, interpolationMode, rate, own);
}

std::uint32_t StreamedSampleCursor::Read(float* const* outputs, double& position, std::uint32_t frames,
                                         bool waitForData, std::int32_t interpolationMode, double rate,
                                         const RunReaders& readers) noexcept
{
    // A cursor without a sample starts finished: the read touches only the cursor's first line.
    late = false;
    if (finished || frames == 0)
        return 0;
    // Streamed voices only play forward; anything else cannot be followed and reads nothing.
    if (! (rate > 0.0) || ! std::isfinite(rate) || ! (position >= 0.0) || ! std::isfinite(position))
        return 0;

    // The next event stays at the same sample frame when the rate changes.
    if (lastRate > 0.0 && rate != lastRate)
        framesToEvent *= lastRate / rate;
    // Stored only after the rescaling above, which needs the old rate: 100 output frames left at
    // rate 1 become 100 x 1 / 2 = 50 at rate 2. The initial 0 keeps the first read from rescaling.
    lastRate = rate;

    // Put off until the first read because only then are the real position and rate known. Play
    // may turn out to be over already, in which case nothing is written.
    if (eventPending)
    {
        eventPending = false;
        FindNextEvent(position, rate);
        if (finished)
            return 0;
    }

    // The countdown must be strictly larger than frames: when equal, the event falls due as this
    // read ends and the loop below has to handle it. A pending retry goes that way as well, since
    // the requests are repeated on entering a block.
    std::uint32_t written = 0;
    // Most reads lie inside the current block with the next event further on: one kernel call.
    // A read that reaches the block's end goes on below, as ReadRun would have gone on.
    if (framesToEvent > static_cast<double>(frames) && blockData != nullptr && position >= blockStart
        && position < blockLimit && ! retryRequests)
    {
        // Other voices' frames have come through the cache since this cursor's last read: its own
        // are asked for together now, to arrive while the kernel plans its positions.
        PrefetchRowsForRead(blockData, (int16 ? sizeof(std::int16_t) : sizeof(float)) * channels,
                            static_cast<std::size_t>(blockLimit - static_cast<double>(blockFirstRow)),
                            position - static_cast<double>(blockFirstRow), rate, frames);
        written = int16 ? readers.int16(static_cast<const std::int16_t*>(blockData), blockFirstRow, channels, position,
                                        rate, blockLimit, interpolationMode, outputs, 0, frames)
                        : readers.floats(static_cast<const float*>(blockData), blockFirstRow, channels, position, rate,
                                         blockLimit, interpolationMode, outputs, 0, frames);
        framesToEvent -= static_cast<double>(written); // exact: whole frames off a larger count
        if (written == frames)
            return written;
    }
    while (written < frames)
    {
        const std::uint32_t remaining = frames - written;
        // Rounded up, since the frame that starts before the event still belongs to this side of
        // it. With 2.5 frames to go, three are read and the countdown ends at -0.5. A countdown at
        // or below zero leaves run at 0 and goes straight to the event.
        std::uint32_t run = 0;
        if (framesToEvent > 0.0)
            run = framesToEvent >= static_cast<double>(remaining) ? remaining
                                                                   : static_cast<std::uint32_t>(std::ceil(framesToEvent));
        if (run > 0)
        {
            const std::uint32_t got =
                ReadRun(outputs, written, position, run, waitForData, interpolationMode, rate, readers);
            written += got;
            // Reduced by what was really written, so after a short run the position and the
            // countdown still match and the next read can resume there.
            framesToEvent -= static_cast<double>(got);
            if (got < run)
                return written;
        }
        // An event due exactly at the end of the read is handled now, not in the next one. The
        // position is then handed back already wrapped, or IsFinished is already true.
        if (written == frames && framesToEvent > 0.0)
            break;
        FindNextEvent(position, rate);
        if (finished)
            break;
    }
    return written;
}

// A position at or beyond loop End still follows the loop if play has entered it, since it is
// about to be wrapped. Play that started beyond End never entered it and runs straight on.
bool StreamedSampleCursor::PathLoops(double position) const noexcept
{
    return loopActive && (inLoop || position < static_cast<double>(loopEnd));
}

// Sets framesToEvent in output frames, not sample frames, hence the divisions by rate. The
// position changes only when it is wrapped at loop End.
void StreamedSampleCursor::FindNextEvent(double& position, double rate) noexcept
{
    const auto start = static_cast<double>(loopStart);
    const auto end = static_cast<double>(loopEnd);
    const auto stop = static_cast<double>(stopFrame);

    if (! loopActive)
    {
        // Memory voices end one frame before Stop, so that the frame after the last read exists.
        framesToEvent = (stop - 1.0 - position) / rate;
        // With Stop 1000 and rate 1, position 0 gives 999 frames, positions 0 to 998. At 999
        // nothing is left and play is finished.
        if (framesToEvent < 1.0)
        {
            framesToEvent = 0.0;
            finished = true;
        }
        return;
    }
    // The loop start counts as an event only so that inLoop gets set once play arrives there.
    if (position < start && ! inLoop)
    {
        framesToEvent = (start - position) / rate;
        return;
    }
    // Play began behind the loop and passes it by; the distance is measured to Stop itself.
    if (position >= end && ! inLoop)
    {
        framesToEvent = (stop - position) / rate;
        if (framesToEvent < 1.0)
        {
            framesToEvent = 0.0;
            finished = true;
        }
        return;
    }
    inLoop = true;
    // Subtracting the length keeps the fraction: in a loop from 100 to 300, position 300.5 becomes
    // 100.5 and, at rate 1, leaves 199.5 frames to the next wrap. If a rate step is longer than
    // the loop, one subtraction is not enough; the countdown then stays at or below zero and Read
    // comes back here.
    if (position >= end)
        position -= end - start;
    framesToEvent = (end - position) / rate;
}

// Handles block borders inside one run that holds no event. A kernel stops at blockLimit with the
// position already moved on, so the next pass enters the block that now contains it. Returns less
// than count when that block cannot be had.
std::uint32_t StreamedSampleCursor::ReadRun(float* const* outputs, std::uint32_t offset, double& position,
                                            std::uint32_t count, bool waitForData, std::int32_t mode, double rate,
                                            const RunReaders& readers) noexcept
{
    std::uint32_t done = 0;
    while (done < count)
    {
        // Inside the current block nothing needs looking up: the ring was refilled when play
        // entered it and the block stays Ready while held.
        if (blockData == nullptr || ! (position >= blockStart && position < blockLimit) || retryRequests)
            if (! EnterBlock(position, rate, waitForData))
                return done;

        const std::uint32_t got =
            int16 ? readers.int16(static_cast<const std::int16_t*>(blockData), blockFirstRow, channels, position, rate,
                                  blockLimit, mode, outputs, offset + done, count - done)
                  : readers.floats(static_cast<const float*>(blockData), blockFirstRow, channels, position, rate,
                                   blockLimit, mode, outputs, offset + done, count - done);
        if (got == 0)
            return done; // past the sample's last frame: nothing more to read
        done += got;
    }
    return done;
}

// On failure blockData stays null, so the next read comes back here and tries again from the same
// position.
bool StreamedSampleCursor::EnterBlock(double position, double rate, bool waitForData) noexcept
{
    blockData = nullptr;
    const std::uint64_t index = static_cast<std::uint64_t>(position) / blockFrames;
    // Refilling once per block is enough, as the path ahead changes little within one. A pending
    // retry overrides this, so refused requests are repeated even without a block change.
    if (index != refilledBlock || retryRequests)
    {
        refilledBlock = index;
        Refill(position, rate);
    }

    StreamingEngine::Block* block = FindBlock(index);
    StreamingEngine::TimePoint waitingSince = 0;
    StreamingEngine::TimePoint recordWaitingSince = 0;
    bool waited = false;
    while (block == nullptr || ! block->IsReady())
    {
        // Worked out anew on each pass, because the block may fail or the engine may stop during
        // the wait.
        bool hopeless = (block != nullptr && block->HasFailed()) || ! engine->IsRunning();
        if (waitForData && ! hopeless)
        {
            // A disk that delivers nothing for that long will not: the wait is bounded.
            const StreamingEngine::TimePoint now = StreamingEngine::Now();
            if (waitingSince == 0)
                waitingSince = now;
            hopeless = now - waitingSince > StreamingEngine::FromSeconds(engine->GetWaitPatience());
            if (block == nullptr)
            {
                // No record for it: the pool is empty. Records come back as the streaming thread
                // collects them; one that does not come within a while will not come.
                if (recordWaitingSince == 0)
                    recordWaitingSince = now;
                hopeless = hopeless || now - recordWaitingSince > StreamingEngine::FromSeconds(noRecordPatience);
            }
        }
        if (! waitForData || hopeless)
        {
            // Giving up and being early both count as an underrun. Only the second sets late,
            // which tells the caller that a later read can succeed; a wait that ran out of
            // patience leaves it false.
            engine->CountUnderrun();
            late = ! hopeless;
            return false;
        }
        if (! waited)
        {
            engine->CountWait();
            engine->Hurry();
        }
        waited = true;
        std::this_thread::yield();
        // Refilling again is what obtains a missing record or repeats a refused request. It may
        // also release ring blocks, so the pointer is looked up afresh afterwards.
        if (block == nullptr || retryRequests)
            Refill(position, rate);
        block = FindBlock(index);
    }

    const std::uint64_t first = block->GetFirstFrame();
    blockData = block->GetData();
    blockStart = static_cast<double>(first);
    blockLimit = static_cast<double>(first + block->GetFrameCount());
    // Row 0 holds the frame before the block, so four-point reads can look back from the first
    // frame. For the first block this is -1, which is why the field is signed.
    blockFirstRow = static_cast<std::int64_t>(first) - 1;
    return true;
}

//==================================================================================================
// The ring.

const StreamedSampleCursor::Slot* StreamedSampleCursor::FindPreloadSlot(std::uint64_t index) const noexcept
{
    // The first test must come before the subtraction, which would wrap round in unsigned
    // arithmetic.
    if (index < preloadFirst || index - preloadFirst >= preloadCount)
        return nullptr;
    return preloadSlots + (index - preloadFirst);
}

StreamingEngine::Block* StreamedSampleCursor::FindBlock(std::uint64_t index) const noexcept
{
    // A failed preload block is passed over in favour of a replacement in the ring, if one is
    // there. Null means that neither holds the block.
    const Slot* preloaded = FindPreloadSlot(index);
    if (preloaded != nullptr && ! preloaded->block->HasFailed())
        return preloaded->block;
    // From the head on; the slot steps wrap without a division per step.
    std::uint32_t at = ringHead;
    for (std::uint32_t i = 0; i < ringCount; ++i)
    {
        const Slot& slot = ring[at];
        if (slot.index == index)
            return slot.block;
        if (++at == ringCapacity)
            at = 0;
    }
    return nullptr;
}

// Needs a ring that is not empty. Clearing the slot drops the pointer to a block that is no longer
// held.
void StreamedSampleCursor::PopRingHead() noexcept
{
    engine->ReleaseBlock(*ring[ringHead].block);
    ring[ringHead] = Slot {};
    ringHead = (ringHead + 1) % ringCapacity;
    --ringCount;
}

// Drops blocks from the far end, so the ones due soonest stay. The head does not move.
void StreamedSampleCursor::TruncateRing(std::uint32_t keep) noexcept
{
    while (ringCount > keep)
    {
        Slot& slot = RingAt(ringCount - 1);
        engine->ReleaseBlock(*slot.block);
        slot = Slot {};
        --ringCount;
    }
}

bool StreamedSampleCursor::StepRing(double position, double rate) noexcept
{
    // Play went on into the ring's second block, along a path without loop, preload or end
    // within the ring's reach, every block already requested: the walk below would drop the
    // first block, keep the others and take one more at the far end. Done here without walking.
    if (retryRequests || ringCount != ringCapacity || ! (position >= 0.0) || PathLoops(position))
        return false;
    const std::uint64_t index = static_cast<std::uint64_t>(position) / blockFrames;
    const std::uint64_t newest = index + ringCapacity - 1;
    const std::uint64_t endFrame = std::min(stopFrame, frameCount);
    // Index 0 is excluded first because index - 1 would wrap. With capacity 3 and blocks 4, 5 and
    // 6 held, entering block 5 passes: the head is 4 and newest is 7, which must start before the
    // end of play. The last condition rejects any overlap between blocks 5 to 7 and the preload.
    if (index == 0 || RingAt(0).index != index - 1 || ! (position < static_cast<double>(endFrame))
        || newest * blockFrames >= endFrame
        || (preloadCount != 0 && newest >= preloadFirst && index < preloadFirst + preloadCount))
        return false;
    for (std::uint32_t i = 1; i < ringCount; ++i)
    {
        const Slot& slot = RingAt(i);
        if (slot.index != index - 1 + i || ! slot.requested)
            return false;
    }

    // From here on the ring is changed, so every way out must return true; nothing above this line
    // has touched it.
    PopRingHead();
    const StreamingEngine::TimePoint now = StreamingEngine::Now();
    // The distance the walk sums: to the next block's start, then whole blocks.
    double distance = 0.0;
    if (ringCapacity > 1)
    {
        // For blocks of 1000 frames, capacity 3 and position 5010, this is 990 to block 6 plus
        // 1000, so 1990 to block 7. With capacity 1 the new block is the one being entered and its
        // distance stays 0.
        distance = static_cast<double>((index + 1) * blockFrames) - position;
        for (std::uint32_t i = 2; i < ringCapacity; ++i)
            distance += static_cast<double>(blockFrames);
    }
    const std::uint64_t firstFrame = newest * blockFrames;
    const auto frames = static_cast<std::uint32_t>(std::min(blockFrames, frameCount - firstFrame));
    StreamingEngine::Block* block = engine->AcquireBlock(*sample, firstFrame, frames);
    if (block == nullptr)
    {
        // The ring is now one block short. The flag makes the next block entry refill again, and
        // this function then declines, leaving the work to the full walk.
        retryRequests = true;
        return true;
    }
    // At 44100 Hz and rate 2, a block 44100 frames away is due in half a second. Rates below 1/64
    // count as 1/64, which makes it 64 seconds at most.
    const double framesPerSecond = sampleRate * std::max(rate, slowestDeadlineRate);
    Slot& slot = RingAt(ringCount);
    slot = Slot { newest, block, engine->RequestBlock(*block, now + StreamingEngine::FromSeconds(distance / framesPerSecond)) };
    retryRequests = ! slot.requested;
    ++ringCount;
    return true;
}

// Brings the ring in line with the path: blocks at its front that still match are kept, the rest
// are released and new ones are added at the end. Ring order is therefore play order, which
// StepRing and the head-first release rely on.
void StreamedSampleCursor::Refill(double position, double rate) noexcept
{
    blockData = nullptr; // the ring may let go of it
    if (ringCapacity == 0 || StepRing(position, rate))
        return;
    retryRequests = false;

    PathWalker walker(*this, position);
    std::uint64_t index = 0;
    double distance = 0.0;
    bool have = walker.Next(index, distance);
    if (! have)
    {
        // Everything still ahead is covered by the preload, or play is at its end, so the ring
        // needs to hold nothing.
        TruncateRing(0);
        return;
    }

    // Blocks left behind go back first.
    while (ringCount > 0 && RingAt(0).index != index)
        PopRingHead();

    const StreamingEngine::TimePoint now = StreamingEngine::Now();
    const double framesPerSecond = sampleRate * std::max(rate, slowestDeadlineRate);
    // Captures distance by reference, so each call gives the deadline of the block the walker
    // returned last.
    auto deadline = [&] { return now + StreamingEngine::FromSeconds(distance / framesPerSecond); };

    std::uint32_t kept = 0;
    while (have && kept < ringCapacity)
    {
        if (kept < ringCount)
        {
            Slot& slot = RingAt(kept);
            if (slot.index == index)
            {
                // A refused request leaves the block in its slot with requested false; only the
                // request is repeated, with a fresh deadline.
                if (! slot.requested)
                    slot.requested = engine->RequestBlock(*slot.block, deadline());
                retryRequests = retryRequests || ! slot.requested;
                ++kept;
                have = walker.Next(index, distance);
                continue;
            }
            // The path changed from here on.
            TruncateRing(kept);
        }

        const std::uint64_t firstFrame = index * blockFrames;
        // The sample's last block may be shorter: with 2500 frames in blocks of 1000, block 2 gets
        // 500.
        const auto frames = static_cast<std::uint32_t>(std::min(blockFrames, frameCount - firstFrame));
        StreamingEngine::Block* block = engine->AcquireBlock(*sample, firstFrame, frames);
        if (block == nullptr)
        {
            // The blocks kept so far stay in the ring. Going on to farther blocks would leave a
            // gap in play order.
            retryRequests = true;
            return;
        }
        Slot& slot = RingAt(ringCount);
        slot = Slot { index, block, engine->RequestBlock(*block, deadline()) };
        retryRequests = retryRequests || ! slot.requested;
        ++ringCount;
        ++kept;
        have = walker.Next(index, distance);
    }
    // The path ended before the ring was full, so slots beyond kept are no longer on it. When the
    // loop stopped because the ring was full, there are none to drop.
    if (! have)
        TruncateRing(kept);
}

} // namespace qel
