#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/sample/SampleWriter.h"
#include "foundation/OutputStream.h"
#include "foundation/String.h"

namespace qel
{

class SamplingUnit;

/** One recording of a sampling unit into one sample file: it waits for the signal to reach its
    threshold, writes from that frame on with a linear fade-in, and finishes its file when it is
    removed. A job that lost audio because the unit's rings overflowed is marked damaged.

    Thread safety: created on the message thread, then owned and run by the unit's writing thread;
    IsDamaged, IsTriggered and GetFramesWritten may be read from any thread.
*/
class SamplingJob
{
public:
    /** The job writes through writer into stream (both owned). threshold: the sample value that
        starts the recording; fadeFrames: length of the fade-in (0: none). */
    SamplingJob(const String& filePath, std::unique_ptr<OutputStream> stream, std::unique_ptr<SampleWriter> writer,
                float threshold, std::int32_t fadeFrames);

    /** A job writing 32-bit float frames of the given layout in a file format of SampleWriter
        (wavFormat, aiffFormat); nullptr when the writer cannot be made or refuses the header.
        Message thread, may allocate. */
    static std::unique_ptr<SamplingJob> Create(const String& filePath, std::unique_ptr<OutputStream> stream,
                                               std::int32_t format, std::uint32_t channels, float sampleRate,
                                               float threshold, std::int32_t fadeFrames);
    /** Finishes the file (flushes and closes the stream). */
    ~SamplingJob();

    SamplingJob(const SamplingJob&) = delete;
    SamplingJob& operator=(const SamplingJob&) = delete;

    [[nodiscard]] const String& GetPath() const noexcept { return path; }
    [[nodiscard]] bool IsTriggered() const noexcept { return triggered.load(std::memory_order_acquire); }
    [[nodiscard]] bool IsDamaged() const noexcept { return damaged.load(std::memory_order_acquire); }
    [[nodiscard]] std::uint64_t GetFramesWritten() const noexcept { return framesWritten.load(std::memory_order_acquire); }

    /** Writing thread: the drained stretch of frames (interleaved, channels values per frame).
        True when the job started writing in this stretch. The stretch is shared by every job and
        is not changed. */
    bool Feed(const float* interleaved, std::uint32_t channels, std::uint32_t frames);
    void MarkDamaged() noexcept { damaged.store(true, std::memory_order_release); }

private:
    void FadeIn(float* values, std::uint32_t channels, std::uint32_t frames) noexcept;

    String path;
    std::unique_ptr<OutputStream> stream;
    std::unique_ptr<SampleWriter> writer;
    float threshold;
    std::int32_t fadeLength;
    std::int32_t fadePosition = 0;
    std::uint64_t valuesWritten = 0;
    std::vector<float> faded; // writing thread: the stretch with the fade-in applied
    std::atomic<std::uint64_t> framesWritten {0};
    std::atomic<bool> triggered {false};
    std::atomic<bool> damaged {false};
};

} // namespace qel
