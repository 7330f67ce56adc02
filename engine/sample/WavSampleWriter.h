#pragma once

#include "engine/sample/ChunkSampleWriter.h"

namespace qel
{

/** Writer of RIFF WAV files: "fmt " (format tag 1 for integers, with 8-bit values unsigned; 3 for
    32-bit float, then with a "fact" chunk), the metadata chunks, "data", the chunks that followed
    the sound data, all little-endian. With options it writes "inst" and "smpl".

    Thread safety: as SampleWriter.
*/
class WavSampleWriter final : public ChunkSampleWriter
{
public:
    WavSampleWriter(OutputStream& stream, const Options& options);

private:
    [[nodiscard]] PcmEncoding ChooseEncoding(const SampleProperties& properties) const override;
    [[nodiscard]] bool CanWrite(const SampleProperties& properties) const override;
    bool WriteLeadIn() override;
    bool WriteSizes(std::uint64_t frames) override;
    [[nodiscard]] std::vector<Chunk> MakeOptionChunks() const override;
    [[nodiscard]] SampleChunk::Origin GetOrigin() const noexcept override { return SampleChunk::Origin::Wav; }
    [[nodiscard]] bool IsStructural(std::string_view id) const noexcept override;

    std::int64_t factPosition = -1;
    std::int64_t dataSizePosition = 0;
};

} // namespace qel
