/*
 * Writes the big-endian AIFF or AIFC bytes that surround the sound data. ChooseEncoding picks
 * integer or 32-bit float values, and that choice decides between the AIFF form and the AIFC form
 * with its FVER chunk and longer COMM chunk. WriteLeadIn has to run before WriteSizes: it puts
 * zeros where totals are not known yet and notes in frameCountPosition and dataSizePosition where
 * they belong.
 */
#include "engine/sample/AiffSampleWriter.h"

#include "engine/sample/ByteOrder.h"
#include "engine/sample/MetadataChunks.h"

namespace qel
{

namespace
{
constexpr std::uint32_t aifcVersion1 = 0xA2805140;
constexpr std::string_view floatName = "32-bit floating point";
} // namespace

AiffSampleWriter::AiffSampleWriter(OutputStream& stream, const Options& writerOptions)
    : ChunkSampleWriter(stream, writerOptions, true)
{
}

bool AiffSampleWriter::CanWrite(const SampleProperties& properties) const
{
    // The AIFF channel field is a signed 16-bit number, so 32767 is the largest count it can hold.
    // A not-a-number rate fails the comparison too.
    return properties.GetChannelCount() <= 0x7FFF && properties.GetSampleRate() > 0.0f;
}

PcmEncoding AiffSampleWriter::ChooseEncoding(const SampleProperties& properties) const
{
    PcmEncoding chosen;
    chosen.channels = properties.GetChannelCount();
    const std::uint32_t bits = properties.GetBitsPerSample();
    // A size of 0 or above 32 bits becomes 32-bit float. Other integers round up to whole bytes:
    // 12 bits take 2 bytes, 24 bits take 3.
    chosen.isFloat = properties.IsFloatingPoint() || bits == 0 || bits > 32;
    chosen.bytesPerSample = chosen.isFloat ? 4 : (bits + 7) / 8;
    chosen.bigEndian = true;
    chosen.frameBytes = chosen.channels * chosen.bytesPerSample;
    return chosen;
}

bool AiffSampleWriter::IsStructural(std::string_view id) const noexcept
{
    return id == "COMM" || id == "SSND" || id == "FVER";
}

std::vector<ChunkSampleWriter::Chunk> AiffSampleWriter::MakeOptionChunks() const
{
    std::vector<Chunk> chunks;
    if (options.writeLoop)
    {
        std::vector<std::uint8_t> markers = metadatachunks::MakeAiffMarkers(header, true);
        if (! markers.empty())
            chunks.push_back({ "MARK", std::move(markers) });
    }
    // An AIFF loop is stored in INST as references to markers, so writeLoop alone asks for INST as
    // well as MARK.
    if (options.writeInstrument || options.writeLoop)
        chunks.push_back({ "INST", metadatachunks::MakeAiffInstrument(header, options.writeLoop) });
    return chunks;
}

bool AiffSampleWriter::WriteLeadIn()
{
    byteorder::ByteWriter lead(true);
    lead.Id("FORM");
    lead.U32(0); // completed by WriteSizes
    lead.Id(encoding.isFloat ? "AIFC" : "AIFF");
    if (encoding.isFloat)
    {
        lead.Id("FVER");
        lead.U32(4);
        lead.U32(aifcVersion1);
    }

    lead.Id("COMM");
    lead.U32(encoding.isFloat ? 18 + 4 + 1 + static_cast<std::uint32_t>(floatName.size()) : 18);
    lead.U16(static_cast<std::uint16_t>(encoding.channels));
    // Just past the channel count: 22 bytes after fileStart for AIFF, 34 for AIFC, where the
    // 12-byte FVER chunk comes first.
    frameCountPosition = fileStart + static_cast<std::int64_t>(lead.Size());
    lead.U32(0);
    lead.U16(static_cast<std::uint16_t>(encoding.isFloat ? 32 : 8 * encoding.bytesPerSample));
    const auto rate = byteorder::DoubleToExtended80(header.GetSampleRate());
    lead.Raw(rate.data(), rate.size());
    if (encoding.isFloat)
    {
        lead.Id("fl32");
        lead.U8(static_cast<std::uint8_t>(floatName.size()));
        lead.Raw(floatName.data(), floatName.size());
        if ((floatName.size() + 1) % 2 != 0)
            lead.U8(0);
    }
    if (! Put(lead.Bytes()))
        return false;

    for (const Chunk& chunk : GetMetadataChunks(false))
        PutChunk(chunk.id, chunk.data);

    byteorder::ByteWriter data(true);
    data.Id("SSND");
    // This is the position of the SSND id; the size field lies 4 bytes further on.
    dataSizePosition = out.GetPosition();
    data.U32(0);
    data.U32(0); // offset
    data.U32(0); // block size
    return Put(data.Bytes());
}

bool AiffSampleWriter::WriteSizes(std::uint64_t frames)
{
    const auto u32 = [](std::uint64_t value) {
        byteorder::ByteWriter bytes(true);
        bytes.U32(static_cast<std::uint32_t>(value));
        return std::move(bytes.Bytes());
    };
    const auto fileBytes = static_cast<std::uint64_t>(out.GetPosition() - fileStart);
    // The FORM size does not count its own id and size field, 8 bytes together.
    bool written = Patch(fileStart + 4, u32(fileBytes - 8));
    // Patch stands to the left of && so that this field is still attempted when an earlier one
    // failed.
    written = Patch(frameCountPosition, u32(frames)) && written;
    written = Patch(dataSizePosition + 4, u32(8 + dataBytes)) && written;
    return written;
}

} // namespace qel
