#pragma once

#include "engine/sample/ChunkFile.h"
#include "engine/sample/PcmCodec.h"
#include "engine/sample/SampleFileStream.h"
#include "engine/sample/SampleReader.h"

#include <memory>
#include <vector>

namespace qel
{

/** Reader of the chunk-structured sample files: WAV (RIFF and RIFX), AIFF, AIFC and CAF, with
    uncompressed data: 8, 16, 24 and 32-bit integers and 32 and 64-bit floats in either byte order
    (WAV format tags 1 and 3 and their extensible form; AIFC "NONE", "twos", "sowt", "fl32",
    "fl64", "in24", "in32", "23ni", "42ni", "raw "; CAF "lpcm").

    It reads the metadata chunks into the properties ("clm ", "LLab", "Vave" in every kind of
    file; "inst", "smpl", "acid" in WAV; "INST" with "MARK" in AIFF) and keeps every chunk other
    than the format, sound-data, "LLab" and "Vave" chunks as opaque bytes, in file order, so that
    a writer can put them back.

    Broken files raise SampleException at construction: a missing or truncated format chunk,
    impossible channel counts, rates or sample sizes, a truncated metadata chunk that this reader
    interprets. Sound data cut short by the end of the file gives the frames that are there. An
    unknown chunk cut short at the end is dropped.

    Thread safety: as SampleReader.
*/
class AudioFileSampleReader final : public SampleReader
{
public:
    /** owned is null or the same stream; the file starts at offset. */
    AudioFileSampleReader(const String& name, std::unique_ptr<InputStream> owned, InputStream& stream,
                          std::int64_t offset);
    ~AudioFileSampleReader() override;

    std::uint32_t ReadFrames(std::uint32_t firstFrame, std::uint32_t frameCount, float* destination) override;
    std::uint32_t ReadFrames(std::uint32_t firstFrame, std::uint32_t frameCount, std::int16_t* destination) override;

    [[nodiscard]] const PcmEncoding& GetEncoding() const noexcept { return encoding; }

private:
    struct SoundData
    {
        std::int64_t position = 0;
        std::uint64_t bytes = 0;
        std::uint64_t declaredFrames = 0; // AIFF's own count; the other formats count the bytes
    };

    void ReadFormat(const ChunkFile& file, const ChunkFile::Chunk& chunk);
    void ReadWavFormat(const std::vector<std::uint8_t>& bytes, bool bigEndian);
    void ReadAiffFormat(const std::vector<std::uint8_t>& bytes, bool aifc);
    void ReadCafFormat(const std::vector<std::uint8_t>& bytes);
    SoundData LocateSoundData(const ChunkFile& file, const ChunkFile::Chunk* chunk);
    void ReadMetadata(const ChunkFile& file);
    std::vector<std::uint8_t> ReadChunk(const ChunkFile::Chunk& chunk);
    [[noreturn]] void Fail(const String& reason) const;

    template <typename T>
    std::uint32_t Read(std::uint32_t firstFrame, std::uint32_t frameCount, T* destination);

    std::unique_ptr<InputStream> ownedStream;
    SampleFileStream file;
    String name;
    PcmEncoding encoding;
    std::int64_t dataPosition = 0;
    std::uint64_t aiffDeclaredFrames = 0;
    std::vector<std::uint8_t> scratch;
};

} // namespace qel
