/*
 * Lays out the RIFF parts around the sound data. WriteLeadIn writes the format, metadata chunks
 * and data header with zero sizes and remembers where those fields lie; WriteSizes patches them
 * afterwards, so it depends on the positions WriteLeadIn stored.
 */
#include "engine/sample/WavSampleWriter.h"

#include "engine/sample/ByteOrder.h"
#include "engine/sample/MetadataChunks.h"

#include <algorithm>
#include <cmath>

namespace qel
{

namespace
{
constexpr std::uint16_t pcmTag = 1;
constexpr std::uint16_t floatTag = 3;
} // namespace

WavSampleWriter::WavSampleWriter(OutputStream& stream, const Options& writerOptions)
    : ChunkSampleWriter(stream, writerOptions, false)
{
}

bool WavSampleWriter::CanWrite(const SampleProperties& properties) const
{
    // The channel count goes into a 16-bit field, so 65535 is the limit. The comparison also
    // refuses a NaN rate.
    return properties.GetChannelCount() <= 0xFFFF && properties.GetSampleRate() > 0.0f;
}

PcmEncoding WavSampleWriter::ChooseEncoding(const SampleProperties& properties) const
{
    PcmEncoding chosen;
    chosen.channels = properties.GetChannelCount();
    const std::uint32_t bits = properties.GetBitsPerSample();
    // An unknown depth (0) or one above 32 bits falls back to float.
    chosen.isFloat = properties.IsFloatingPoint() || bits == 0 || bits > 32;
    // Integer depths round up to whole bytes: 12 bits give (12 + 7) / 8 = 2, 24 bits give 3.
    chosen.bytesPerSample = chosen.isFloat ? 4 : (bits + 7) / 8;
    chosen.isUnsigned = ! chosen.isFloat && chosen.bytesPerSample == 1;
    chosen.frameBytes = chosen.channels * chosen.bytesPerSample;
    return chosen;
}

bool WavSampleWriter::IsStructural(std::string_view id) const noexcept
{
    return id == "fmt " || id == "data" || id == "fact";
}

std::vector<ChunkSampleWriter::Chunk> WavSampleWriter::MakeOptionChunks() const
{
    std::vector<Chunk> chunks;
    if (options.writeInstrument)
        chunks.push_back({ "inst", metadatachunks::MakeInst(header) });
    if (options.writeLoop)
        chunks.push_back({ "smpl", metadatachunks::MakeSmpl(header, true) });
    return chunks;
}

bool WavSampleWriter::WriteLeadIn()
{
    // WAV stores whole frames per second.
    const auto rate = static_cast<std::uint32_t>(std::lround(std::clamp<double>(header.GetSampleRate(), 1.0, 4294967295.0)));

    byteorder::ByteWriter lead(false);
    lead.Id("RIFF");
    lead.U32(0); // completed by WriteSizes
    lead.Id("WAVE");
    lead.Id("fmt ");
    // The float form is 2 bytes longer for the extension size written below.
    lead.U32(encoding.isFloat ? 18 : 16);
    lead.U16(encoding.isFloat ? floatTag : pcmTag);
    lead.U16(static_cast<std::uint16_t>(encoding.channels));
    lead.U32(rate);
    // Multiplied in 64 bits, then capped: 65535 float channels at 48000 Hz need 262140 * 48000
    // bytes per second, which 32 bits cannot hold.
    lead.U32(static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(rate) * encoding.frameBytes, 0xFFFFFFFFu)));
    lead.U16(static_cast<std::uint16_t>(std::min<std::uint32_t>(encoding.frameBytes, 0xFFFF)));
    lead.U16(static_cast<std::uint16_t>(8 * encoding.bytesPerSample));
    if (encoding.isFloat)
    {
        lead.U16(0); // no extension
        lead.Id("fact");
        lead.U32(4);
        // Taken before the count is written, so it points at the count itself: 12 + 8 + 18 + 8 =
        // 46 bytes past fileStart.
        factPosition = fileStart + static_cast<std::int64_t>(lead.Size());
        lead.U32(0);
    }
    if (! Put(lead.Bytes()))
        return false;

    for (const Chunk& chunk : GetMetadataChunks(false))
        PutChunk(chunk.id, chunk.data);

    byteorder::ByteWriter data(false);
    data.Id("data");
    // This is the position of the id; the size follows 4 bytes later, hence the + 4 in WriteSizes.
    dataSizePosition = out.GetPosition();
    data.U32(0);
    return Put(data.Bytes());
}

bool WavSampleWriter::WriteSizes(std::uint64_t frames)
{
    const auto u32 = [](std::uint64_t value) {
        byteorder::ByteWriter bytes(false);
        bytes.U32(static_cast<std::uint32_t>(value));
        return std::move(bytes.Bytes());
    };
    const auto fileBytes = static_cast<std::uint64_t>(out.GetPosition() - fileStart);
    // The RIFF size leaves out its own id and size field: a 144-byte file stores 136.
    bool written = Patch(fileStart + 4, u32(fileBytes - 8));
    // Patch stands before && so that an earlier failure does not skip it.
    written = Patch(dataSizePosition + 4, u32(dataBytes)) && written;
    if (factPosition >= 0)
        written = Patch(factPosition, u32(frames)) && written;
    return written;
}

} // namespace qel
