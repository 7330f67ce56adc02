#pragma once

#include "engine/sample/Sample.h"
#include "engine/sample/StreamingBlockCache.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace qel
{

class SampleReader;
class StreamingEngine;

/** A sample played from disk: its properties, and the reader from which the streaming engine
    fetches its frames block by block. SampleRef holds it (mode 1) as a shared pointer.

    The frames live in blocks of GetBlockFrames frames (2,048 by default); block k covers frames
    [k x B, (k + 1) x B). Each block is stored like a slice of a memory sample: interleaved,
    signed 16-bit when the properties' bits per sample is 16 and 32-bit float otherwise, with one
    frame before and two after the block's frames so that every interpolation kernel reads a
    position inside the block from that block alone. Frames outside the sample read as the
    memory sample's guard frames: zeros, except that the two frames after the last one copy the
    loop start when the file's forward loop ends at the last frame.

    Thread safety: constructed and destroyed on the loading or message thread (the destructor
    waits until the streaming thread has let go of the sample). SetBlockFrames before any preload
    or cursor is made over the sample. ReadBlock is the streaming thread's. The rest: any thread.
*/
class StreamedSample : public Sample
{
public:
    static constexpr std::uint64_t defaultBlockFrames = 2048;
    /** Block sizes are kept within 1 .. 2^24 frames. */
    static constexpr std::uint64_t maxBlockFrames = std::uint64_t { 1 } << 24;
    /** Rows stored with each block besides its frames: one before, two after. */
    static constexpr std::uint32_t guardRows = 3;

    /** A streamed sample reading through the reader (which it owns from now on, and which only
        the streaming thread uses after this) for the engine. */
    StreamedSample(std::unique_ptr<SampleReader> sampleReader, std::shared_ptr<StreamingEngine> streamingEngine);
    ~StreamedSample() override;

    /** Frames per streaming block; the preload and request sizes are counted in these blocks.
        0 counts as 1; sizes above 2^24 are cut to 2^24. */
    void SetBlockFrames(std::uint64_t frames) noexcept;
    [[nodiscard]] std::uint64_t GetBlockFrames() const noexcept { return blockFrames.load(std::memory_order_relaxed); }

    /** Block holding frame: frame / block frames. */
    [[nodiscard]] std::uint64_t GetBlockIndex(std::uint64_t frame) const noexcept { return frame / GetBlockFrames(); }
    /** Blocks covering the sample's frames. */
    [[nodiscard]] std::uint64_t GetBlockCount() const noexcept;

    /** The frame at which play of the options ends: Stop when it is positive (at most the frame
        count), else the frame count plus Stop (0 or negative values count back from the end; at
        least 0). */
    [[nodiscard]] std::uint64_t GetStopFrame(const PlaybackOptions& options) const noexcept;
    /** Frames [firstFrame, firstFrame + n) of the block starting at firstFrame: a whole block,
        or what is left of the sample. */
    [[nodiscard]] std::uint32_t GetBlockFramesAt(std::uint64_t firstFrame) const noexcept;

    /** True when blocks store signed 16-bit values, false for 32-bit floats. */
    [[nodiscard]] bool HoldsInt16() const noexcept { return int16; }
    /** Bytes of one stored block of frames frames, guard rows included. */
    [[nodiscard]] std::size_t GetBlockBytes(std::uint64_t frames) const noexcept;

    [[nodiscard]] StreamingEngine& GetEngine() const noexcept { return *engine; }
    [[nodiscard]] const std::shared_ptr<StreamingEngine>& GetEngineHandle() const noexcept { return engine; }

    /** The blocks belong to the engine and are counted by the preloads and cursors that hold
        them; the sample itself holds next to nothing. */
    [[nodiscard]] double GetMemoryUsageMB() const noexcept override { return 0.0; }

    /** Streaming thread: fills destination with frames [firstFrame - 1, firstFrame + frames + 2)
        (GetBlockBytes(frames) bytes), guard rules as above. False when the file could not be
        read; the destination is then partly undefined. */
    bool ReadBlock(std::uint64_t firstFrame, std::uint32_t frames, void* destination);

    /** Streaming thread: lets the reader give back what it keeps between reads (SampleReader::Rest). */
    void RestReader() noexcept;

private:
    friend class StreamingEngine;
    friend class StreamingBlockCache;

    std::unique_ptr<SampleReader> reader;
    std::shared_ptr<StreamingEngine> engine;
    std::atomic<std::uint64_t> blockFrames { defaultBlockFrames };
    const bool int16;
    // The engine's bookkeeping, so that letting go of the sample looks only where it has to: the
    // block records naming it (taken on any thread, given back on the streaming thread) and its
    // blocks kept in the cache (streaming thread).
    std::atomic<std::uint32_t> engineRecords { 0 };
    StreamingBlockCache::SampleLinks cacheLinks;
    // Streaming thread: the sample's reader was read since it last rested, and when.
    bool readerAwake = false;
    std::chrono::steady_clock::time_point lastRead {};
};

} // namespace qel
