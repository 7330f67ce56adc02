/*
 * Opens a WAV, RIFX, AIFF, AIFC or CAF file and delivers its frames as interleaved float or 16-bit
 * values. The constructor parses in a fixed order: the format chunk fills encoding, the sound data
 * chunk is then located and measured in frames of that encoding, and the remaining chunks become
 * properties last. A file that cannot be accepted ends in the exception thrown by Fail. Later
 * calls of Read work from encoding, dataPosition and the frame count, and report a failed read
 * through errorText and a smaller returned count.
 */
#include "engine/sample/AudioFileSampleReader.h"

#include "engine/sample/ByteOrder.h"
#include "engine/sample/MetadataChunks.h"
#include "engine/sample/SampleException.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <type_traits>

namespace qel
{

namespace
{
constexpr std::uint16_t wavPcm = 1;
constexpr std::uint16_t wavFloat = 3;
constexpr std::uint16_t wavExtensible = 0xFFFE;
constexpr std::uint32_t cafFloatFlag = 1;
constexpr std::uint32_t cafLittleEndianFlag = 2;
// Limits a piece decoded by Read to 262144 bytes, unless a single frame is larger than that.
constexpr std::size_t scratchBytes = 1 << 18;

using Container = ChunkFile::Container;

bool IsAiff(Container container) noexcept
{
    return container == Container::Aiff || container == Container::Aifc;
}

bool IsWav(Container container) noexcept
{
    return container == Container::Riff || container == Container::Rifx;
}

std::string_view FormatChunkId(Container container) noexcept
{
    return IsWav(container) ? "fmt " : (IsAiff(container) ? "COMM" : "desc");
}

std::string_view DataChunkId(Container container) noexcept
{
    return IsAiff(container) ? "SSND" : "data";
}

// Chunks that describe the format or the sound data; the writers make their own.
bool IsStructural(Container container, std::string_view id) noexcept
{
    if (IsWav(container))
        return id == "fmt " || id == "data" || id == "fact";
    if (IsAiff(container))
        return id == "COMM" || id == "SSND" || id == "FVER";
    return id == "desc" || id == "data" || id == "pakt";
}

SampleChunk::Origin OriginOf(Container container) noexcept
{
    // RIFX has an origin of its own because the numbers in its chunks are big-endian, unlike those
    // of RIFF. AIFF and AIFC share one origin.
    switch (container)
    {
        case Container::Riff:
            return SampleChunk::Origin::Wav;
        case Container::Rifx:
            return SampleChunk::Origin::Rifx;
        case Container::Aiff:
        case Container::Aifc:
            return SampleChunk::Origin::Aiff;
        case Container::Caf:
            break;
    }
    return SampleChunk::Origin::Caf;
}

String IdText(std::string_view id)
{
    // The view need not end in a null character, so the text goes through an owned string.
    return String(std::string(id));
}

std::uint32_t BytesFor(std::uint32_t bits) noexcept
{
    // Rounds up to whole bytes: 12 bits give 2, 24 bits give 3, and 0 bits give 0, which callers
    // refuse beforehand.
    return (bits + 7) / 8;
}
} // namespace

// Moving the unique_ptr does not move the stream object it owns, so a stream argument that refers
// to that object stays valid for file.
AudioFileSampleReader::AudioFileSampleReader(const String& fileName, std::unique_ptr<InputStream> owned,
                                             InputStream& stream, std::int64_t offset)
    : ownedStream(std::move(owned)), file(stream, offset), name(fileName)
{
    const ChunkFile chunks(file, name);
    const Container container = chunks.GetContainer();
    properties.SetName(FileNameOf(name));
    properties.SetFilePath(name);
    properties.SetFileFormat(IsWav(container) ? SampleProperties::FileFormat::Wav
                                              : (IsAiff(container) ? SampleProperties::FileFormat::Aiff
                                                                   : SampleProperties::FileFormat::Other));

    const ChunkFile::Chunk* format = nullptr;
    const ChunkFile::Chunk* data = nullptr;
    // The first chunk with a matching id wins. Both pointers lead into chunks, a local object, so
    // they must not be kept beyond this constructor.
    for (const ChunkFile::Chunk& chunk : chunks.GetChunks())
    {
        if (format == nullptr && chunk.GetId() == FormatChunkId(container))
            format = &chunk;
        if (data == nullptr && chunk.GetId() == DataChunkId(container))
            data = &chunk;
    }
    if (format == nullptr)
        Fail("there is no format chunk");
    // Has to come before LocateSoundData, which uses aiffDeclaredFrames, and before the division
    // by frameBytes below.
    ReadFormat(chunks, *format);

    const SoundData sound = LocateSoundData(chunks, data);
    dataPosition = sound.position;
    // The division drops an incomplete last frame: 1003 bytes at 4 bytes a frame give 250 frames.
    std::uint64_t frames = sound.bytes / encoding.frameBytes;
    // The smaller count wins. With 250 frames stored, a COMM count of 200 gives 200 and a count of
    // 300 gives 250.
    if (IsAiff(container))
        frames = std::min(frames, sound.declaredFrames);
    properties.SetFrameCount(static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, maxFrames)));

    ReadMetadata(chunks);
}

AudioFileSampleReader::~AudioFileSampleReader() = default;

void AudioFileSampleReader::Fail(const String& reason) const
{
    // Throws on each call, and the parsing code relies on that: the statements after a failed
    // check assume that the check held.
    throw SampleException::ForFile(name, reason);
}

std::vector<std::uint8_t> AudioFileSampleReader::ReadChunk(const ChunkFile::Chunk& chunk)
{
    auto bytes = file.ReadBlock(chunk.position, chunk.availableSize);
    if (! bytes)
        Fail(String("the chunk '") + IdText(chunk.GetId()) + "' cannot be read");
    return std::move(*bytes);
}

void AudioFileSampleReader::ReadFormat(const ChunkFile& chunks, const ChunkFile::Chunk& chunk)
{
    if (chunk.IsTruncated())
        Fail("the format chunk is truncated");
    const std::vector<std::uint8_t> bytes = ReadChunk(chunk);
    switch (chunks.GetContainer())
    {
        case Container::Riff:
        case Container::Rifx:
            ReadWavFormat(bytes, chunks.IsBigEndian());
            break;
        case Container::Aiff:
            ReadAiffFormat(bytes, false);
            break;
        case Container::Aifc:
            ReadAiffFormat(bytes, true);
            break;
        case Container::Caf:
            ReadCafFormat(bytes);
            break;
    }

    const double rate = properties.GetSampleRate();
    // Written as a negated range so that a not-a-number rate, for which both comparisons are
    // false, is refused too.
    if (! (rate >= minSampleRate && rate <= maxSampleRate))
        Fail("the sample rate is impossible");
    // Zero channels arrive here from WAV files, whose reader then skips the frame layout; the AIFF
    // and CAF readers refuse them earlier.
    if (encoding.channels == 0)
        Fail("the file has no channels");
    if (encoding.channels > maxChannels)
        Fail("the file has too many channels");
    if (! encoding.IsValid())
        Fail("the sample size is not supported");
    properties.SetChannelCount(encoding.channels);
}

void AudioFileSampleReader::ReadWavFormat(const std::vector<std::uint8_t>& bytes, bool bigEndian)
{
    // The 16 bytes hold the tag at 0, channels at 2, rate at 4, block size at 12 and bits at 14.
    // The byte rate at 8 is not used.
    if (bytes.size() < 16)
        Fail("the format chunk is too short");
    const std::uint8_t* p = bytes.data();
    std::uint32_t tag = byteorder::U16(p, bigEndian);
    const std::uint16_t channels = byteorder::U16(p + 2, bigEndian);
    const std::uint32_t rate = byteorder::U32(p + 4, bigEndian);
    const std::uint16_t blockAlign = byteorder::U16(p + 12, bigEndian);
    const std::uint16_t bits = byteorder::U16(p + 14, bigEndian);
    std::uint32_t validBits = bits;

    if (tag == wavExtensible)
    {
        if (bytes.size() < 40)
            Fail("the extensible format chunk is too short");
        // A declared value of 0, or one above the stored size, is ignored and validBits stays
        // equal to bits.
        const std::uint16_t declaredValid = byteorder::U16(p + 18, bigEndian);
        if (declaredValid != 0 && declaredValid <= bits)
            validBits = declaredValid;
        // The sub-format GUID starts with the format tag as its first 32-bit field.
        tag = byteorder::U32(p + 24, bigEndian);
    }

    encoding.channels = channels;
    encoding.bigEndian = bigEndian;
    if (tag == wavPcm)
    {
        if (bits == 0 || bits > 32)
            Fail("the sample size is not supported");
        encoding.isFloat = false;
        encoding.bytesPerSample = BytesFor(bits);
    }
    else if (tag == wavFloat)
    {
        if (bits != 32 && bits != 64)
            Fail("the float sample size is not supported");
        encoding.isFloat = true;
        encoding.bytesPerSample = bits / 8;
        // Valid bits from an extensible header do not apply to float values, which use their whole
        // width.
        validBits = bits;
    }
    else
        Fail(String("the encoding is not supported (format tag ") + String().Arg(static_cast<unsigned>(tag)) + ")");

    // The container of each value is the block size shared by the channels; values narrower than
    // it are stored left-justified, so they decode at the container's scale.
    if (channels != 0)
    {
        // Take 20-bit stereo with a blockAlign of 8: a value needs 3 bytes, need is 6 and
        // perChannel is 4, so each value is read as 4 bytes. A blockAlign that the channels do not
        // divide evenly gives perChannel 0 and leaves the value size alone.
        const std::uint32_t need = channels * encoding.bytesPerSample;
        const std::uint32_t perChannel = blockAlign % channels == 0 ? blockAlign / channels : 0;
        if (! encoding.isFloat && perChannel >= encoding.bytesPerSample && perChannel <= 4)
            encoding.bytesPerSample = perChannel;
        // The step from frame to frame is at least the size of the values: 16-bit stereo with a
        // blockAlign of 0 gives 4. A larger blockAlign is kept, so the next frame is still found
        // when a frame ends in extra bytes.
        encoding.frameBytes = std::max<std::uint32_t>(blockAlign, channels * encoding.bytesPerSample);
        if (blockAlign < need)
            encoding.frameBytes = need;
    }
    // WAV stores one-byte integers unsigned and wider ones signed. This has to follow the widening
    // above, since 8-bit values in 2-byte containers count as signed.
    encoding.isUnsigned = ! encoding.isFloat && encoding.bytesPerSample == 1;

    properties.SetSampleRate(static_cast<float>(rate));
    // Reports the precision, not the storage: 20 valid bits in a 24-bit container are reported as
    // 20 while bytesPerSample is 3.
    properties.SetBitsPerSample(validBits);
    properties.SetFloatingPoint(encoding.isFloat);
}

void AudioFileSampleReader::ReadAiffFormat(const std::vector<std::uint8_t>& bytes, bool aifc)
{
    // The common part ends with the 10-byte sample rate at offset 8; AIFC adds the 4-byte
    // compression type at offset 18. The compression name after it is not read.
    if (bytes.size() < (aifc ? 22u : 18u))
        Fail("the format chunk is too short");
    const std::uint8_t* p = bytes.data();
    const std::int16_t channels = byteorder::I16(p, true);
    aiffDeclaredFrames = byteorder::U32(p + 2, true);
    const std::int16_t sampleSize = byteorder::I16(p + 6, true);
    const double rate = byteorder::Extended80ToDouble(p + 8);
    if (channels <= 0)
        Fail("the file has no channels");

    encoding.channels = static_cast<std::uint32_t>(channels);
    encoding.bigEndian = true;
    encoding.isFloat = false;
    // A size of zero or below becomes 0. The check near the end refuses it, unless the compression
    // type sets the size itself, as "raw " and the float types do.
    std::uint32_t bits = sampleSize > 0 ? static_cast<std::uint32_t>(sampleSize) : 0;

    if (aifc)
    {
        const std::uint8_t* type = p + 18;
        using byteorder::IdIs;
        const auto integers = [this, &bits](std::uint32_t size, bool bigEndian) {
            bits = size;
            encoding.bigEndian = bigEndian;
        };
        // These tags fix the sample size; a COMM chunk that states another one is refused.
        const auto fixedIntegers = [this, &bits, sampleSize, type](std::uint32_t size, bool bigEndian) {
            if (sampleSize != static_cast<std::int16_t>(size))
                Fail(String("the AIFC sample size %0 does not match the compression '%1'")
                         .Arg(static_cast<int>(sampleSize))
                         .Arg(String(std::string(reinterpret_cast<const char*>(type), 4))));
            bits = size;
            encoding.bigEndian = bigEndian;
        };
        // Leaves bigEndian set, because the AIFC float types are stored big-endian. The size comes
        // from the type, so the one stated in COMM does not matter.
        const auto floats = [this, &bits](std::uint32_t size) {
            bits = size;
            encoding.isFloat = true;
        };
        if (IdIs(type, "NONE") || IdIs(type, "twos"))
            integers(bits, true);
        else if (IdIs(type, "sowt"))
            integers(bits, false);
        // "42ni" and "23ni" are "in24" and "in32" written byte-reversed: the little-endian forms.
        else if (IdIs(type, "in24") || IdIs(type, "42ni"))
            fixedIntegers(24, IdIs(type, "in24"));
        else if (IdIs(type, "in32") || IdIs(type, "23ni"))
            fixedIntegers(32, IdIs(type, "in32"));
        else if (IdIs(type, "raw "))
        {
            // This type means unsigned 8-bit values, whatever size COMM states.
            integers(8, true);
            encoding.isUnsigned = true;
        }
        else if (IdIs(type, "fl32") || IdIs(type, "FL32"))
            floats(32);
        else if (IdIs(type, "fl64") || IdIs(type, "FL64"))
            floats(64);
        else
            Fail(String("the AIFC compression '") + String(std::string(reinterpret_cast<const char*>(type), 4))
                 + "' is not supported");
    }
    // Runs after the compression type has had its say on bits. Float is exempt from the limit of
    // 32 because the 64-bit types set 64.
    if (bits == 0 || (! encoding.isFloat && bits > 32))
        Fail("the sample size is not supported");

    encoding.bytesPerSample = encoding.isFloat ? bits / 8 : BytesFor(bits);
    encoding.frameBytes = encoding.channels * encoding.bytesPerSample;
    properties.SetSampleRate(static_cast<float>(rate));
    properties.SetBitsPerSample(bits);
    properties.SetFloatingPoint(encoding.isFloat);
}

void AudioFileSampleReader::ReadCafFormat(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.size() < 32)
        Fail("the format chunk is too short");
    const std::uint8_t* p = bytes.data();
    const double rate = byteorder::F64(p, true);
    // The fields of this chunk are big-endian in every CAF file; the little-endian flag concerns
    // the sound data alone.
    const std::uint32_t flags = byteorder::U32(p + 12, true);
    const std::uint32_t bytesPerPacket = byteorder::U32(p + 16, true);
    const std::uint32_t framesPerPacket = byteorder::U32(p + 20, true);
    const std::uint32_t channels = byteorder::U32(p + 24, true);
    const std::uint32_t bits = byteorder::U32(p + 28, true);

    if (! byteorder::IdIs(p + 8, "lpcm"))
        Fail(String("the CAF format '") + String(std::string(reinterpret_cast<const char*>(p + 8), 4))
             + "' is not supported");
    if (channels == 0)
        Fail("the file has no channels");
    // Checked here, ahead of the multiplication for frameBytes, which is done in 32 bits:
    // 0x40000000 channels of 4 bytes would wrap round to 0.
    if (channels > maxChannels)
        Fail("the file has too many channels");

    encoding.channels = channels;
    encoding.isFloat = (flags & cafFloatFlag) != 0;
    encoding.bigEndian = (flags & cafLittleEndianFlag) == 0;
    if (encoding.isFloat ? (bits != 32 && bits != 64) : (bits == 0 || bits > 32))
        Fail("the sample size is not supported");
    encoding.bytesPerSample = BytesFor(bits);
    encoding.frameBytes = channels * encoding.bytesPerSample;
    // Accepts only packets of one tightly packed frame. Stereo 24-bit data has a frameBytes of 6,
    // so a file that pads each value to 4 bytes, with 8 bytes per packet, is refused.
    if (framesPerPacket != 1 || bytesPerPacket != encoding.frameBytes)
        Fail("the sample layout is not supported");

    properties.SetSampleRate(static_cast<float>(rate));
    properties.SetBitsPerSample(bits);
    properties.SetFloatingPoint(encoding.isFloat);
}

AudioFileSampleReader::SoundData AudioFileSampleReader::LocateSoundData(const ChunkFile& chunks,
                                                                        const ChunkFile::Chunk* chunk)
{
    const Container container = chunks.GetContainer();
    SoundData sound;
    sound.declaredFrames = aiffDeclaredFrames;
    if (chunk == nullptr)
    {
        // An AIFF file of no frames may leave the sound data chunk out.
        if (IsAiff(container) && sound.declaredFrames == 0)
            return sound;
        Fail("there is no sound data chunk");
    }

    sound.position = chunk->position;
    // Uses the bytes really present, so a sound data chunk cut short by the end of the file still
    // yields the frames it has.
    sound.bytes = chunk->availableSize;
    if (IsAiff(container))
    {
        std::uint8_t header[8] = {};
        if (chunk->availableSize < 8 || ! file.ReadExactly(chunk->position, header, 8))
            Fail("the sound data chunk is too short");
        // SSND data starts with a 4-byte offset and a 4-byte block size, and the offset counts
        // from after them. With 1000 bytes available and an offset of 16, skip is 24 and 976 bytes
        // of sound remain. The sum is 64-bit so that a huge offset cannot wrap, and an offset past
        // the end leaves zero bytes.
        const std::uint64_t skip = 8 + static_cast<std::uint64_t>(byteorder::U32(header, true));
        sound.position += static_cast<std::int64_t>(std::min(skip, chunk->availableSize));
        sound.bytes = chunk->availableSize > skip ? chunk->availableSize - skip : 0;
    }
    else if (container == Container::Caf)
    {
        // The data begins with a 32-bit edit count.
        if (chunk->availableSize < 4)
            Fail("the sound data chunk is too short");
        sound.position += 4;
        sound.bytes -= 4;
    }
    return sound;
}

void AudioFileSampleReader::ReadMetadata(const ChunkFile& chunks)
{
    const Container container = chunks.GetContainer();
    const bool bigEndian = chunks.IsBigEndian();
    const auto dataChunk = std::find_if(chunks.GetChunks().begin(), chunks.GetChunks().end(),
                                        [&](const auto& c) { return c.GetId() == DataChunkId(container); });
    // Without a sound data chunk the limit is the largest position, so no chunk is marked as
    // following the sound data.
    const std::int64_t dataPositionInFile =
        dataChunk != chunks.GetChunks().end() ? dataChunk->position : std::numeric_limits<std::int64_t>::max();

    std::optional<std::vector<std::uint8_t>> inst, smpl, acid, aiffInstrument, aiffMarkers, loopData, stretchData;
    bool loopDataFirst = false;

    const auto interpreted = [&](std::string_view id) -> std::optional<std::vector<std::uint8_t>>* {
        // These two ids are tested before the container, so they are recognised in all of them.
        // The rest depend on the container, and a null result means that the chunk has no slot.
        if (id == "LLab")
            return &loopData;
        if (id == "Vave")
            return &stretchData;
        if (IsWav(container))
            return id == "inst" ? &inst : id == "smpl" ? &smpl : id == "acid" ? &acid : nullptr;
        if (IsAiff(container))
            return id == "INST" ? &aiffInstrument : id == "MARK" ? &aiffMarkers : nullptr;
        return nullptr;
    };

    for (const ChunkFile::Chunk& chunk : chunks.GetChunks())
    {
        const std::string_view id = chunk.GetId();
        // Comes before the truncation test, so a shortened sound data chunk does not make the file
        // fail here.
        if (IsStructural(container, id))
            continue;

        auto* slot = interpreted(id);
        // The cycle marker has no slot because it is read at once, yet it counts as known, so a
        // truncated one is an error and is not dropped.
        const bool known = slot != nullptr || id == "clm ";
        if (chunk.IsTruncated())
        {
            if (known)
                Fail(String("the chunk '") + IdText(id) + "' is truncated");
            break; // an unknown chunk cut short by the end of the file is dropped
        }

        std::vector<std::uint8_t> bytes = ReadChunk(chunk);
        // The first marker that gives a non-empty text wins. The chunk itself is also kept as an
        // opaque chunk below.
        if (id == "clm " && properties.GetCycleMarkerText().IsEmpty())
            properties.SetCycleMarkerText(metadatachunks::ReadCycleMarker(bytes));

        if (slot != nullptr)
        {
            // Only the first "LLab" decides the order, and it comes first if no "Vave" has been
            // seen yet. The test must precede the filling of the slot, after which loopData is
            // set.
            if (id == "LLab" && ! loopData)
                loopDataFirst = ! stretchData.has_value();
            // Copied, not moved, because bytes may still go into the opaque chunk below. Of
            // several chunks with one id the first is interpreted.
            if (! *slot)
                *slot = bytes;
            if (id == "LLab" || id == "Vave")
                continue; // kept as properties, not as opaque chunks
        }

        SampleChunk opaque;
        std::copy_n(id.data(), 4, opaque.id.data());
        opaque.origin = OriginOf(container);
        opaque.afterSoundData = chunk.position > dataPositionInFile;
        opaque.data = std::move(bytes);
        properties.GetChunks().push_back(std::move(opaque));
    }

    // Interpretation waits until all chunks are collected: the "acid" and "smpl" readers are told
    // whether "inst" exists, and "INST" is read together with "MARK", whatever their order in the
    // file.
    const auto tooShort = [this](const char* id) { Fail(String("the chunk '") + id + "' is too short"); };
    if (acid && ! metadatachunks::ReadAcid(*acid, bigEndian, inst.has_value(), properties))
        tooShort("acid");
    if (smpl && ! metadatachunks::ReadSmpl(*smpl, bigEndian, inst.has_value(), properties))
        tooShort("smpl");
    if (inst && ! metadatachunks::ReadInst(*inst, properties))
        tooShort("inst");
    // A file without "MARK" passes an empty span, so "INST" is still read.
    if (aiffInstrument
        && ! metadatachunks::ReadAiffInstrument(*aiffInstrument, aiffMarkers ? std::span<const std::uint8_t>(*aiffMarkers)
                                                                            : std::span<const std::uint8_t>(),
                                                properties))
        tooShort("INST");

    if (stretchData)
        properties.SetStretchData(std::move(*stretchData));
    if (loopData)
    {
        properties.SetLoopAnalysis(true);
        properties.SetLoopDataFirst(loopDataFirst);
        // Last, so that the tempo and meter of the loop data win over those of "acid".
        properties.SetLoopData(std::move(*loopData));
    }
}

template <typename T>
std::uint32_t AudioFileSampleReader::Read(std::uint32_t firstFrame, std::uint32_t frameCount, T* destination)
{
    const std::uint32_t frames = properties.GetFrameCount();
    if (firstFrame >= frames)
        return 0;
    // Subtracting from the total avoids the overflow that firstFrame + frameCount could have. With
    // 1000 frames, a request for 200 from frame 900 gives 100.
    const std::uint32_t wanted = std::min(frameCount, frames - firstFrame);
    if constexpr (std::is_same_v<T, std::int16_t>)
        if (IsInt16Image(encoding))
        {
            // The file holds the values as they are wanted: one read puts them in place (a streamed
            // block, without a copy through the scratch buffer).
            const std::int64_t position =
                dataPosition + static_cast<std::int64_t>(firstFrame) * static_cast<std::int64_t>(encoding.frameBytes);
            const std::size_t bytes = static_cast<std::size_t>(wanted) * encoding.frameBytes;
            const std::size_t got = file.ReadAtMost(position, destination, bytes);
            if (got == bytes)
                return wanted;
            errorText = SampleException::ForFile(name, "the sound data cannot be read").GetMessage();
            // Only whole frames count: 10 bytes received at 4 bytes a frame are reported as 2
            // frames.
            return static_cast<std::uint32_t>(got / encoding.frameBytes);
        }
    // For 24-bit stereo this is 262144 / 6 = 43690 frames. At least one frame is needed, because
    // with a piece of 0 the loop below would never advance.
    const std::uint32_t piece = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(scratchBytes / encoding.frameBytes));
    // Sized for the largest piece of this call, so short requests need little memory. The buffer
    // is a member that each call overwrites, so two calls on one reader must not overlap in time.
    scratch.resize(static_cast<std::size_t>(std::min(piece, wanted)) * encoding.frameBytes);

    std::uint32_t done = 0;
    while (done < wanted)
    {
        const std::uint32_t count = std::min(piece, wanted - done);
        const std::int64_t position =
            dataPosition + static_cast<std::int64_t>(firstFrame + done) * static_cast<std::int64_t>(encoding.frameBytes);
        const std::size_t bytes = static_cast<std::size_t>(count) * encoding.frameBytes;
        // A piece counts in full or not at all: after a failure the result covers the pieces
        // decoded before it, and the destination beyond them is not written by this call.
        if (! file.ReadExactly(position, scratch.data(), bytes))
        {
            errorText = SampleException::ForFile(name, "the sound data cannot be read").GetMessage();
            break;
        }
        // The destination advances by values, not frames: after 100 stereo frames the next piece
        // starts at value 200.
        DecodePcm(encoding, scratch.data(), count, destination + static_cast<std::size_t>(done) * encoding.channels);
        done += count;
    }
    return done;
}

// The destination needs room for the channel count times frameCount values. The result is smaller
// than frameCount at the end of the sound or after a failed read, and 0 when firstFrame is at or
// past the end.
std::uint32_t AudioFileSampleReader::ReadFrames(std::uint32_t firstFrame, std::uint32_t frameCount, float* destination)
{
    return Read(firstFrame, frameCount, destination);
}

std::uint32_t AudioFileSampleReader::ReadFrames(std::uint32_t firstFrame, std::uint32_t frameCount,
                                                std::int16_t* destination)
{
    return Read(firstFrame, frameCount, destination);
}

} // namespace qel
