#pragma once

#include "engine/sample/PlaybackOptions.h"
#include "engine/sample/StreamingEngine.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qel
{

class StreamedSample;
class StreamedSamplePreload;

/** One voice's reader of a streamed sample: it plays the blocks of the preload first, keeps a
    ring of the blocks that follow along the play path (through the loop when there is one) and
    requests them from the streaming engine before they are due.

    Ring: the preload's blocks (shared with the preload and every other voice) plus read-ahead
    blocks of its own, as many as the streaming preset's read-ahead time covers at the sample's rate
    (at least 2). Each request's deadline is the time at which the voice will reach the block:
    the frames between the play position and the block along the path, at the sample rate times
    the current play rate. Blocks left behind go back to the engine.

    Play follows the rules of memory voices for forward play: the position runs from where the
    caller put it to the stop frame, or loops forward between loop Start and End (pos -= End -
    Start once it reaches End) when a forward loop is set with Start < End <= frame count.
    Without a loop the voice ends when fewer than one rate step is left before Stop - 1. The
    number of frames up to the next event is kept across reads and rescaled when the rate changes,
    as memory voices do. Reverse play, alternating loops and cross-fades are never streamed: an
    alternating loop plays through to Stop.

    A block that has not arrived when it is needed counts an underrun in the engine and ends the
    read early; the next read resumes from there. With the wait-for-data flag (offline rendering)
    the cursor yields until it arrives instead; it gives up when the block failed, the engine
    stopped, no block record could be had for a second (the pool is exhausted), or the block has
    not come within the engine's wait patience (StreamingEngine::GetWaitPatience, 10 s).

    Memory: the object is placed by its owner (in a voice arena); the ring lives in memory the
    owner provides, GetRingBytes bytes. The sample and its engine must outlive the cursor; the
    preload need not (the cursor keeps its own share of the preloaded blocks). A block that failed
    (unreadable, or no room in the memory budget) counts as an underrun like a late one.

    Thread safety: constructed, read and destroyed on the audio thread: no allocation, no lock,
    no I/O (the requests travel over the engine's lock-free queues). Waiting for data yields.
*/
class StreamedSampleCursor
{
public:
    /** A block held by the ring. */
    struct Slot
    {
        std::uint64_t index = 0;
        StreamingEngine::Block* block = nullptr;
        bool requested = false;
    };

    /** Ring memory a cursor over the sample and preload (may be null) uses. Any thread. */
    [[nodiscard]] static std::size_t GetRingBytes(const StreamedSample& sample, const StreamedSamplePreload* preload) noexcept;

    /** Takes shared use of the preload's blocks and, with readAhead, requests the blocks that
        follow. With waitForData it yields until the preload's blocks have arrived. ringMemory
        holds ringBytes bytes (GetRingBytes; less shortens the ring). options give Start, Stop
        and the loop; play starts where the first Read's position says. */
    StreamedSampleCursor(void* ringMemory, std::size_t ringBytes, const std::shared_ptr<StreamedSample>& sample,
                         const PlaybackOptions& options, const StreamedSamplePreload* preload, bool readAhead,
                         bool waitForData) noexcept;
    /** Returns every block it holds. */
    ~StreamedSampleCursor();

    StreamedSampleCursor(const StreamedSampleCursor&) = delete;
    StreamedSampleCursor& operator=(const StreamedSampleCursor&) = delete;

    /** Writes up to frames frames into outputs (one per sample channel) from position on, rate
        sample frames per output frame (above 0), with interpolation 0 nearest ("Lo-fi"), 1 linear
        ("Standard") or 2 four-point ("Best"; other values are clamped to 0..2). Advances and
        wraps the position; returns the frames written: fewer at the end of play, or when a block
        had not arrived (see above). */
    std::uint32_t Read(float* const* outputs, double& position, std::uint32_t frames, bool waitForData,
                       std::int32_t interpolationMode, double rate) noexcept;

    /** Kernels with ReadInterleaved's contract (below), giving the same values: a caller with
        faster ones hands them to Read. */
    struct RunReaders
    {
        std::uint32_t (*int16)(const std::int16_t* rows, std::int64_t firstRowFrame, std::uint32_t channels,
                               double& position, double rate, double limit, std::int32_t mode, float* const* outputs,
                               std::uint32_t outputOffset, std::uint32_t count) noexcept;
        std::uint32_t (*floats)(const float* rows, std::int64_t firstRowFrame, std::uint32_t channels,
                                double& position, double rate, double limit, std::int32_t mode,
                                float* const* outputs, std::uint32_t outputOffset, std::uint32_t count) noexcept;
    };

    /** Read through the given kernels instead of the cursor's own. */
    std::uint32_t Read(float* const* outputs, double& position, std::uint32_t frames, bool waitForData,
                       std::int32_t interpolationMode, double rate, const RunReaders& readers) noexcept;

    /** True once play has reached its end. */
    [[nodiscard]] bool IsFinished() const noexcept { return finished; }

    /** True when the last read ended early only because a block had not arrived yet: the next
        read resumes from there. False after a full read, at the end of play, and when reading
        cannot go on (a failed block, the engine stopped, no block record to be had). */
    [[nodiscard]] bool WasLate() const noexcept { return late; }

    //==============================================================================================
    // Kernels over interleaved frames; the cursor runs them over its blocks, memory data can use
    // them too. rows holds C values per frame, row 0 being frame firstRowFrame; every frame a
    // position reads (one before floor(p), two after) must be inside. From position on, at most
    // count frames are written to outputs[c][outputOffset + k], stopping before the first frame
    // whose position reaches limit; the position advances by rate per frame (a running sum, so
    // that a read split in pieces gives the same positions as one read). Frame selection: floor(p)
    // for linear and four-point, floor(p + 0.5) for nearest; the fraction is p - floor(p) in double,
    // rounded to float. An integral position at rate 1 copies frames. 16-bit values read as v x
    // 2^-15. Returns the frames written. Audio thread.

    static std::uint32_t ReadInterleaved(const std::int16_t* rows, std::int64_t firstRowFrame, std::uint32_t channels,
                                         double& position, double rate, double limit, std::int32_t mode,
                                         float* const* outputs, std::uint32_t outputOffset, std::uint32_t count) noexcept;
    static std::uint32_t ReadInterleaved(const float* rows, std::int64_t firstRowFrame, std::uint32_t channels,
                                         double& position, double rate, double limit, std::int32_t mode,
                                         float* const* outputs, std::uint32_t outputOffset, std::uint32_t count) noexcept;

private:
    class PathWalker;

    void FindNextEvent(double& position, double rate) noexcept;
    std::uint32_t ReadRun(float* const* outputs, std::uint32_t offset, double& position, std::uint32_t count,
                          bool waitForData, std::int32_t mode, double rate, const RunReaders& readers) noexcept;
    /** Makes the Ready block holding position the current one (refilling the ring when play has
        moved to another block); false when it has not arrived or cannot be had (see Read). */
    bool EnterBlock(double position, double rate, bool waitForData) noexcept;
    void Refill(double position, double rate) noexcept;
    /** Refill's common case, one block on along a straight path; false when it does not apply. */
    bool StepRing(double position, double rate) noexcept;
    [[nodiscard]] StreamingEngine::Block* FindBlock(std::uint64_t index) const noexcept;
    [[nodiscard]] const Slot* FindPreloadSlot(std::uint64_t index) const noexcept;
    [[nodiscard]] bool PathLoops(double position) const noexcept;
    void WaitForPreload() noexcept;

    Slot& RingAt(std::uint32_t i) noexcept { return ring[(ringHead + i) % ringCapacity]; }
    void PopRingHead() noexcept;
    void TruncateRing(std::uint32_t keep) noexcept;

    // What a read inside one block touches comes first and fits in 64 bytes (one cache line when
    // the owner places the cursor on a line boundary): the current
    // block (Ready and held by the ring or the preload share, so its data cannot change under
    // the cursor; cleared whenever the ring is refilled) and the event countdown.
    const void* blockData = nullptr; // null: no current block
    double blockStart = 0.0;         // the block's first frame
    double blockLimit = 0.0;         // one past its last frame
    std::int64_t blockFirstRow = 0;  // frame of the data's row 0 (the guard frame)
    double framesToEvent = 0.0;
    double lastRate = 0.0;
    std::uint32_t channels = 0;
    bool int16 = false;
    bool eventPending = true;
    bool inLoop = false;
    bool finished = false;
    bool late = false;
    bool retryRequests = false;

    StreamingEngine* engine = nullptr;
    StreamedSample* sample = nullptr;
    std::uint64_t frameCount = 0;
    std::uint64_t blockFrames = 1;
    double sampleRate = 44100.0;

    std::uint64_t stopFrame = 0;
    bool loopActive = false;
    std::uint64_t loopStart = 0;
    std::uint64_t loopEnd = 0;

    Slot* preloadSlots = nullptr;
    std::uint32_t preloadCount = 0;
    std::uint64_t preloadFirst = 0;

    Slot* ring = nullptr;
    std::uint32_t ringCapacity = 0;
    std::uint32_t ringHead = 0;
    std::uint32_t ringCount = 0;
    std::uint64_t refilledBlock = ~std::uint64_t { 0 };
};

} // namespace qel
