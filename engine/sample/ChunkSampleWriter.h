#pragma once

#include "engine/sample/PcmCodec.h"
#include "engine/sample/SampleWriter.h"

#include <optional>
#include <string_view>
#include <vector>

namespace qel
{

/** What the WAV and AIFF writers share: the lazily written header, the encoding of frames, the
    metadata chunk list and the completion of the sizes. Subclasses lay out their container.

    Thread safety: as SampleWriter.
*/
class ChunkSampleWriter : public SampleWriter
{
public:
    bool WriteHeader(const SampleProperties& properties) override;
    bool WriteFrames(const float* values, std::uint64_t count, std::uint64_t valuesWritten) override;
    bool WriteFrames(const std::int16_t* values, std::uint64_t count, std::uint64_t valuesWritten) override;
    bool SetStretchData(std::vector<std::uint8_t> bytes) override;
    bool Finish() override;

protected:
    struct Chunk
    {
        std::string_view id;
        std::vector<std::uint8_t> data;
    };

    ChunkSampleWriter(OutputStream& stream, const Options& options, bool bigEndian);

    /** The encoding of the given properties in this container. */
    [[nodiscard]] virtual PcmEncoding ChooseEncoding(const SampleProperties& properties) const = 0;
    /** False when the container cannot hold this header (channel count). */
    [[nodiscard]] virtual bool CanWrite(const SampleProperties& properties) const = 0;
    /** Writes everything up to the first byte of sound data. */
    virtual bool WriteLeadIn() = 0;
    /** Writes the sizes once the sound data and the chunks after it are out; the stream is at the
        end of the file. */
    virtual bool WriteSizes(std::uint64_t frames) = 0;
    /** The chunks this container makes itself from the options (instrument, loop). */
    [[nodiscard]] virtual std::vector<Chunk> MakeOptionChunks() const = 0;
    /** The opaque chunks this container accepts. */
    [[nodiscard]] virtual SampleChunk::Origin GetOrigin() const noexcept = 0;
    /** Identifiers of chunks that describe the format or data of this container. */
    [[nodiscard]] virtual bool IsStructural(std::string_view id) const noexcept = 0;

    /** The chunks before (or after) the sound data, in writing order. */
    [[nodiscard]] std::vector<Chunk> GetMetadataChunks(bool afterSoundData) const;

    /** Appends bytes; remembers a failure. */
    bool Put(const std::vector<std::uint8_t>& bytes);
    /** Appends a chunk with its header and pad byte. */
    bool PutChunk(std::string_view id, const std::vector<std::uint8_t>& data);
    /** Writes bytes at an earlier position of the file, then returns to the end. */
    bool Patch(std::int64_t position, const std::vector<std::uint8_t>& bytes);

    OutputStream& out;
    const Options options;
    const bool bigEndian;
    SampleProperties header;
    PcmEncoding encoding;
    std::int64_t fileStart = 0;
    std::uint64_t dataBytes = 0;
    /** Largest sound data the container's 32-bit sizes allow with this header. */
    std::uint64_t maxDataBytes = 0;

private:
    bool EmitLeadIn();
    template <typename T>
    bool Append(const T* values, std::uint64_t count);

    bool headerGiven = false;
    bool leadInWritten = false;
    bool finished = false;
    bool ok = true;
    std::optional<std::vector<std::uint8_t>> stretchOverride;
    std::vector<std::uint8_t> scratch;
};

} // namespace qel
