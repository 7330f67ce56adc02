#pragma once

#include "engine/sample/MemorySample.h"
#include "engine/sample/SampleProperties.h"
#include "foundation/InputStream.h"
#include "foundation/String.h"

#include <cstdint>
#include <memory>

namespace qel
{

/** Reader of one sample file: its properties at once, its frames on demand.

    SampleReader::Create picks the reader by the file's first four bytes: "fLaC" gives the FLAC
    reader (libFLAC); "RIFF", "RIFX", "FORM" and "caff" give the chunk-file reader for WAV, AIFF,
    AIFC and CAF. Volumes make readers through Path::CreateSampleReader once the samples subsystem
    has installed its factories (InstallSampleReaderHooks).

    Readers are deleted by their owner through the virtual destructor and delete their stream with
    themselves when they own it.

    Thread safety: one thread at a time (loading, message or streaming thread); never the audio
    thread.
*/
class SampleReader
{
public:
    /** Plausibility limits for header fields; files beyond them are refused as broken. */
    static constexpr std::uint32_t maxChannels = 1024;
    static constexpr double minSampleRate = 1.0;
    static constexpr double maxSampleRate = 4'000'000.0;
    /** A memory sample keeps three guard frames beyond its frames in a 32-bit frame count. */
    static constexpr std::uint32_t maxFrames = 0xFFFFFFFFu - 3u;

    virtual ~SampleReader();

    SampleReader(const SampleReader&) = delete;
    SampleReader& operator=(const SampleReader&) = delete;

    /** A reader for the sample file that starts at byte offset of stream (offset counts as byte 0
        of the file); null when the stream is null, the format is not recognised or the file is
        broken. With ownsStream the reader takes the stream, and a null answer deletes it. name is
        the file's path text, used in properties and messages. */
    static SampleReader* Create(const String& name, InputStream* stream, std::int64_t offset, bool ownsStream);

    /** As Create, but a file that cannot be read raises SampleException with the reason. A null
        stream raises too. */
    static std::unique_ptr<SampleReader> Open(const String& name, InputStream* stream, std::int64_t offset,
                                              bool ownsStream);

    /** A copy of the file's properties. */
    [[nodiscard]] virtual SampleProperties GetProperties() const { return properties; }

    /** Reads every frame into a new memory sample owned by the caller, with the file's channel
        count, frame count, rate and metadata and its guard frames set; null when reading fails
        (GetErrorText then tells why). */
    [[nodiscard]] virtual std::unique_ptr<MemorySample> ReadMemorySample();

    /** Reads frameCount frames from firstFrame on into interleaved destination (frameCount x
        channels values); returns the frames read, fewer at the end of the sample or when the
        file cannot be read further. 16-bit values come out as the 16-bit form reads them scaled
        by 2^-15; the 16-bit form is exact for 16-bit files and rounds the others. */
    virtual std::uint32_t ReadFrames(std::uint32_t firstFrame, std::uint32_t frameCount, float* destination) = 0;
    virtual std::uint32_t ReadFrames(std::uint32_t firstFrame, std::uint32_t frameCount,
                                     std::int16_t* destination) = 0;

    /** Gives back memory the reader keeps between reads (decoder buffers, frames decoded ahead)
        until the next read, which takes it again. For a reader that waits, as a streamed sample's
        between its preload and the voices that play it. Reads are unchanged by it; readers that
        keep nothing ignore it. Same thread rules as the reads. */
    virtual void Rest() noexcept {}

    /** Why the last ReadMemorySample failed; empty when it did not. A ReadFrames that stops short
        of the end because the file cannot be read further sets it too. */
    [[nodiscard]] const String& GetErrorText() const noexcept { return errorText; }

protected:
    SampleReader() = default;

    /** The last component of a path text. */
    static String FileNameOf(const String& pathText);

    SampleProperties properties;
    String errorText;
};

} // namespace qel
