#pragma once

#include "engine/sample/ChunkSampleWriter.h"

namespace qel
{

/** Writer of AIFF files (integers, signed, big-endian) and of AIFC files with "fl32" for float
    data: "COMM", the metadata chunks, "SSND", the chunks that followed the sound data. With
    options it writes "MARK" and "INST".

    Thread safety: as SampleWriter.
*/
class AiffSampleWriter final : public ChunkSampleWriter
{
public:
    AiffSampleWriter(OutputStream& stream, const Options& options);

private:
    [[nodiscard]] PcmEncoding ChooseEncoding(const SampleProperties& properties) const override;
    [[nodiscard]] bool CanWrite(const SampleProperties& properties) const override;
    bool WriteLeadIn() override;
    bool WriteSizes(std::uint64_t frames) override;
    [[nodiscard]] std::vector<Chunk> MakeOptionChunks() const override;
    [[nodiscard]] SampleChunk::Origin GetOrigin() const noexcept override { return SampleChunk::Origin::Aiff; }
    [[nodiscard]] bool IsStructural(std::string_view id) const noexcept override;

    std::int64_t frameCountPosition = 0;
    std::int64_t dataSizePosition = 0;
};

} // namespace qel
