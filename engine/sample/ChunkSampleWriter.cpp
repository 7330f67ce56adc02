/*
 * Streams a chunked sample file in one pass and goes back at the end to complete its sizes.
 * WriteHeader only stores the properties; the first frames, or Finish, trigger EmitLeadIn, which
 * has the subclass write its part before the sound data and then fixes the data limit. Append
 * encodes and writes values, and Finish adds padding, the trailing chunks and the sizes. A write
 * failure is remembered in ok, and later appends and Finish then return false.
 */
#include "engine/sample/ChunkSampleWriter.h"

#include "engine/sample/ByteOrder.h"

#include <algorithm>

namespace qel
{

namespace
{
constexpr std::uint64_t valuesPerPiece = 1 << 16;
constexpr std::uint64_t sizeFieldLimit = 0xFFFFFFFFu;

std::uint64_t ChunkBytes(std::size_t payload) noexcept
{
    return 8 + payload + (payload & 1);
}
} // namespace

ChunkSampleWriter::ChunkSampleWriter(OutputStream& stream, const Options& writerOptions, bool writeBigEndian)
    : out(stream), options(writerOptions), bigEndian(writeBigEndian)
{
}

bool ChunkSampleWriter::WriteHeader(const SampleProperties& properties)
{
    if (headerGiven || finished || properties.GetChannelCount() == 0 || ! CanWrite(properties))
        return false;
    header = properties;
    encoding = ChooseEncoding(properties);
    headerGiven = true;
    return true;
}

bool ChunkSampleWriter::SetStretchData(std::vector<std::uint8_t> bytes)
{
    if (leadInWritten)
        return false;
    stretchOverride = std::move(bytes);
    return true;
}

std::vector<ChunkSampleWriter::Chunk> ChunkSampleWriter::GetMetadataChunks(bool afterSoundData) const
{
    std::vector<Chunk> generated;
    if (! afterSoundData)
        generated = MakeOptionChunks();

    std::vector<Chunk> chunks;
    for (const SampleChunk& opaque : header.GetChunks())
    {
        const std::string_view id = opaque.GetId();
        if (opaque.origin != GetOrigin() || opaque.afterSoundData != afterSoundData || IsStructural(id)
            || id == "LLab" || id == "Vave")
            continue;
        // A chunk made from the options replaces the stored one with the same identifier, so it is
        // not written twice.
        if (std::any_of(generated.begin(), generated.end(), [id](const Chunk& made) { return made.id == id; }))
            continue;
        chunks.push_back({ id, opaque.data });
    }
    if (afterSoundData)
        return chunks;

    for (Chunk& made : generated)
        chunks.push_back(std::move(made));

    const std::vector<std::uint8_t>& stretch = stretchOverride ? *stretchOverride : header.GetStretchData();
    const std::vector<std::uint8_t>& loop = header.GetLoopData();
    const auto add = [&chunks](std::string_view id, const std::vector<std::uint8_t>& bytes) {
        if (! bytes.empty())
            chunks.push_back({ id, bytes });
    };
    if (header.IsLoopDataFirst())
    {
        add("LLab", loop);
        add("Vave", stretch);
    }
    else
    {
        add("Vave", stretch);
        add("LLab", loop);
    }
    return chunks;
}

bool ChunkSampleWriter::Put(const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (ok && done < bytes.size())
    {
        // Write takes a signed 32-bit count, so a larger block goes out in pieces of at most 2^30
        // bytes.
        const auto piece = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        ok = out.Write(bytes.data() + done, piece);
        done += static_cast<std::size_t>(piece);
    }
    return ok;
}

bool ChunkSampleWriter::PutChunk(std::string_view id, const std::vector<std::uint8_t>& data)
{
    if (data.size() > sizeFieldLimit)
        return ok = false;
    byteorder::ByteWriter chunkHeader(bigEndian);
    chunkHeader.Id(id);
    chunkHeader.U32(static_cast<std::uint32_t>(data.size()));
    Put(chunkHeader.Bytes());
    Put(data);
    if ((data.size() & 1) != 0)
        Put({ 0 });
    return ok;
}

bool ChunkSampleWriter::Patch(std::int64_t position, const std::vector<std::uint8_t>& bytes)
{
    const std::int64_t end = out.GetPosition();
    // After an earlier failure nothing is sought or written. The return to end matters because
    // later writes continue from the current position.
    ok = ok && out.SetPosition(position) && out.Write(bytes.data(), static_cast<std::int32_t>(bytes.size()))
         && out.SetPosition(end);
    return ok;
}

bool ChunkSampleWriter::EmitLeadIn()
{
    if (! headerGiven)
        return false;
    if (leadInWritten)
        return ok;
    leadInWritten = true;
    fileStart = out.GetPosition();
    WriteLeadIn();

    std::uint64_t trailing = 1; // a pad byte after odd sound data
    for (const Chunk& chunk : GetMetadataChunks(true))
        trailing += ChunkBytes(chunk.data.size());
    const std::uint64_t leadIn = static_cast<std::uint64_t>(out.GetPosition() - fileStart);
    // With a 44-byte lead-in, no trailing chunks and 4-byte frames, used is 53, room is 4294967242
    // and the limit rounds down to 4294967240. Being a multiple of the frame size, the limit also
    // leaves space for Finish to complete a partial frame.
    const std::uint64_t used = leadIn + trailing + 8;
    const std::uint64_t room = used < sizeFieldLimit ? sizeFieldLimit - used : 0;
    maxDataBytes = room - room % encoding.frameBytes;
    return ok;
}

template <typename T>
bool ChunkSampleWriter::Append(const T* values, std::uint64_t count)
{
    if (finished || ! EmitLeadIn())
        return false;
    const std::uint64_t bytes = count * encoding.bytesPerSample;
    // Subtracting avoids an overflow in the sum, as dataBytes never exceeds the limit here. An
    // oversized call is refused whole, before a value of it is written, and makes the writer fail
    // for good.
    if (bytes > maxDataBytes - dataBytes)
        return ok = false;

    for (std::uint64_t done = 0; done < count && ok;)
    {
        const std::uint64_t piece = std::min(valuesPerPiece, count - done);
        scratch.resize(static_cast<std::size_t>(piece * encoding.bytesPerSample));
        EncodePcm(encoding, values + done, static_cast<std::size_t>(piece), scratch.data());
        Put(scratch);
        done += piece;
    }
    dataBytes += bytes;
    return ok;
}

bool ChunkSampleWriter::WriteFrames(const float* values, std::uint64_t count, std::uint64_t)
{
    return Append(values, count);
}

bool ChunkSampleWriter::WriteFrames(const std::int16_t* values, std::uint64_t count, std::uint64_t)
{
    return Append(values, count);
}

bool ChunkSampleWriter::Finish()
{
    if (finished)
        return ok;
    // Set before the lead-in, so that a second call returns the first result and appends no second
    // set of chunks.
    finished = true;
    if (! EmitLeadIn())
        return ok = false;

    // A partial last frame is completed with silence.
    const std::uint64_t partial = dataBytes % encoding.frameBytes;
    // With 6-byte frames and 16 data bytes, partial is 4, so 2 bytes are added and 3 frames are
    // reported.
    if (partial != 0)
    {
        Put(std::vector<std::uint8_t>(encoding.frameBytes - partial, 0));
        dataBytes += encoding.frameBytes - partial;
    }
    // The pad byte is not added to dataBytes, so that 5 one-byte frames are still reported as 5.
    if ((dataBytes & 1) != 0)
        Put({ 0 });
    for (const Chunk& chunk : GetMetadataChunks(true))
        PutChunk(chunk.id, chunk.data);

    WriteSizes(dataBytes / encoding.frameBytes);
    if (ok)
        out.Flush();
    return ok;
}

} // namespace qel
