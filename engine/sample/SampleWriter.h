#pragma once

#include "engine/sample/MemorySample.h"
#include "engine/sample/SampleProperties.h"
#include "foundation/OutputStream.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qel
{

/** What a sample writer embeds beyond the sound and the properties' own chunks. */
struct SampleWriterOptions
{
    /** The instrument chunk: root key, key and velocity ranges, fine tune. */
    bool writeInstrument = false;
    /** The loop of the playback options ("smpl" in WAV, "MARK" and "INST" in AIFF). */
    bool writeLoop = false;

    /** Both: what an export "with options" writes. */
    static SampleWriterOptions WithPlaybackData() noexcept { return { true, true }; }
};

/** Writer of one sample file: the header from a SampleProperties, then the frames, then Finish,
    which completes the sizes in the header. The writer does not own its stream; the caller deletes
    the stream after the writer is finished.

    Encoding: the depth of the properties. Integer depths of 1 to 32 bits are written as integers
    in whole bytes (8, 16, 24 or 32 bits); float sources and anything else as 32-bit float.

    Chunks: the metadata of the properties go into the file before the sound data: the opaque
    chunks read from a file of the same kind (those read after the sound data go after it), the
    "LLab" and "Vave" chunks in the order of the loop-data-first flag, and, with the options, the
    instrument chunk and the loop. A chunk the writer makes replaces an opaque copy with the same
    identifier.

    Thread safety: one thread at a time (message, loading or the sampling job's writing thread).
*/
class SampleWriter
{
public:
    /** The format codes of Create. */
    static constexpr std::int32_t wavFormat = 0;
    static constexpr std::int32_t aiffFormat = 1;

    using Options = SampleWriterOptions;

    /** A writer of the format (0 WAV, 1 AIFF) on stream; null for another code. */
    static std::unique_ptr<SampleWriter> Create(OutputStream* stream, std::int32_t format, const Options& options = {});

    /** Writes all frames of the memory sample (16-bit or float) without its guard frames. A live
        stretch analysis of the sample becomes the file's "Vave" chunk when the file's header has
        not gone out yet. False when a write fails. */
    static bool WriteMemorySample(SampleWriter& writer, const MemorySample& sample);

    virtual ~SampleWriter() = default;

    SampleWriter(const SampleWriter&) = delete;
    SampleWriter& operator=(const SampleWriter&) = delete;

    /** Takes the format and metadata of the file. False when they cannot be written (no channels,
        a header already given). The header bytes go out with the first frames or at Finish. */
    virtual bool WriteHeader(const SampleProperties& properties) = 0;

    /** Appends count interleaved values (whole frames or not; Finish completes a partial frame
        with zeros). valuesWritten is the caller's count of values written before; the writer
        appends wherever it is. False when writing failed or the file would be too large. */
    virtual bool WriteFrames(const float* values, std::uint64_t count, std::uint64_t valuesWritten) = 0;
    /** The same for 16-bit values (scaled by 2^-15). */
    virtual bool WriteFrames(const std::int16_t* values, std::uint64_t count, std::uint64_t valuesWritten) = 0;

    /** Replaces the "Vave" bytes taken from the properties, before the header goes out; false
        when it already has. */
    virtual bool SetStretchData(std::vector<std::uint8_t> bytes) = 0;

    /** Completes the file: pads, writes the chunks that follow the sound data and the sizes. True
        when every write succeeded. Later calls do nothing and return the same answer. */
    virtual bool Finish() = 0;

protected:
    SampleWriter() = default;
};

} // namespace qel
