#include "engine/sample/FlacSampleReader.h"

#include "engine/sample/MemorySampleImpl.h"
#include "engine/sample/SampleException.h"
#include "engine/sample/SampleFileStream.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace qel
{

namespace
{
// Reading stops after this many decoder calls that deliver no audio, which only a stream of
// junk between frames can cause.
constexpr int maxIdleSteps = 64;

// The frames kept from the end of the block being left: a streamed sample's blocks overlap by
// three frames, so reading them in turn steps back no further.
constexpr std::uint32_t tailFrames = 16;

constexpr const char* outOfOrder = "the FLAC data is damaged (frames are missing or out of order)";

// Integer samples of n bits scale by 2^(1 - n); 16-bit ones go to 16-bit memory as they are.
struct SampleScale
{
    explicit SampleScale(std::uint32_t sampleBits) noexcept
        : bits(sampleBits), factor(std::ldexp(1.0f, 1 - static_cast<int>(sampleBits)))
    {
    }

    template <typename T>
    [[nodiscard]] T Convert(std::int32_t value) const noexcept
    {
        if constexpr (std::is_same_v<T, float>)
            return static_cast<float>(value) * factor;
        else
        {
            if (bits == 16)
                return static_cast<T>(value);
            const float rounded = std::nearbyint(static_cast<float>(value) * factor * 32768.0f);
            return static_cast<T>(std::clamp(rounded, -32768.0f, 32767.0f));
        }
    }

    std::uint32_t bits;
    float factor;
};
} // namespace

/** libFLAC's decoder with its callbacks over the sample file, and the block it decoded last. */
class FlacSampleReader::Decoder
{
public:
    Decoder(InputStream& stream, std::int64_t offset) : file(stream, offset)
    {
        decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            throw std::bad_alloc();
        FLAC__stream_decoder_set_md5_checking(decoder, false);
        FLAC__stream_decoder_set_metadata_respond(decoder, FLAC__METADATA_TYPE_SEEKTABLE);
    }

    ~Decoder()
    {
        FLAC__stream_decoder_delete(decoder);
    }

    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    bool Start()
    {
        const bool started = FLAC__stream_decoder_init_stream(decoder, ReadCallback, SeekCallback, TellCallback, LengthCallback,
                                                              EofCallback, WriteCallback, MetadataCallback, ErrorCallback, this)
                                 == FLAC__STREAM_DECODER_INIT_STATUS_OK
                             && FLAC__stream_decoder_process_until_end_of_metadata(decoder) && haveInfo;
        FLAC__uint64 at = 0;
        if (! started || ! FLAC__stream_decoder_get_decode_position(decoder, &at))
            seekPoints.clear();
        firstFrameOffset = static_cast<std::int64_t>(at);
        std::sort(seekPoints.begin(), seekPoints.end());
        metadataRead = true;
        return started;
    }

    /** Positions the decoder so that the next frame delivered is frame; false with the damage set
        when it cannot. */
    bool SeekTo(std::uint64_t frame)
    {
        DropBlock();
        previousFrames = 0;
        damaged = false;
        damage = String();
        if (frame == 0)
        {
            nextFrame = 0;
            if (FLAC__stream_decoder_reset(decoder) && FLAC__stream_decoder_process_until_end_of_metadata(decoder))
                return true;
            MarkDamaged("the FLAC stream cannot be read from its start");
            return false;
        }
        // The decoder delivers the frame holding the target, cut to start at it. In damaged data
        // it may deliver another one (the target's frame lost), so the block must start at frame.
        // Its sample number is the frame number times the block size the stream information
        // states: when that is wrong the block is from elsewhere, which only the number of the
        // frame after it shows. That frame is decoded now and held for the read.
        if (SeekBySeekTable(frame))
        {
            nextFrame = frame;
            return true;
        }
        if (FLAC__stream_decoder_seek_absolute(decoder, frame) && ! damaged && blockFrames != 0 && blockStart == frame
            && FollowingFrameContinues())
        {
            nextFrame = frame;
            return true;
        }
        const String reason = damaged ? damage : String("the FLAC data is damaged (a seek found no frame at its target)");
        // After a failed seek the decoder must be reset before it decodes again.
        FLAC__stream_decoder_reset(decoder);
        FLAC__stream_decoder_process_until_end_of_metadata(decoder);
        DropBlock();
        nextFrame = 0;
        damaged = true;
        damage = reason;
        return false;
    }

    /** Makes sure a block with frames left is there; false at the end or on damage (damaged set,
        with the reason in damage). */
    bool FillBlock()
    {
        for (int idle = 0; blockRead == blockFrames; ++idle)
        {
            if (damaged)
                return false;
            if (haveHeld)
            {
                KeepAsPrevious();
                std::swap(block, held);
                blockStart = heldStart;
                blockFrames = heldFrames;
                blockRead = 0;
                haveHeld = false;
                if (blockStart != nextFrame)
                    MarkDamaged(outOfOrder);
                continue;
            }
            if (idle == maxIdleSteps)
            {
                MarkDamaged("the FLAC data is damaged (no audio frame found)");
                return false;
            }
            KeepAsPrevious();
            DropBlock();
            if (! FLAC__stream_decoder_process_single(decoder))
            {
                if (! damaged)
                    MarkDamaged(String("the FLAC data cannot be decoded (")
                                + FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state(decoder)] + ")");
                return false;
            }
            const auto state = FLAC__stream_decoder_get_state(decoder);
            if (blockFrames == 0 && (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED))
                return false;
            if (blockFrames != 0 && blockStart != nextFrame)
                MarkDamaged(outOfOrder);
        }
        return ! damaged;
    }

    /** Decodes from the seek table's point at or before frame, when the file has one: the audio
        frame there must start at the point's frame and those after it continue it, up to the
        frame that holds the target. Undone (the decoder flushed, nothing held) when anything
        disagrees, and libFLAC's own seek then decides. */
    bool SeekBySeekTable(std::uint64_t frame)
    {
        const auto point = std::upper_bound(seekPoints.begin(), seekPoints.end(), std::pair { frame, ~std::uint64_t { 0 } });
        if (point == seekPoints.begin() || ! FLAC__stream_decoder_flush(decoder))
            return false;
        const auto [pointFrame, pointOffset] = *std::prev(point);
        position = firstFrameOffset + static_cast<std::int64_t>(pointOffset);
        std::uint64_t expected = pointFrame;
        for (int step = 0; step < maxIdleSteps; ++step)
        {
            blockFrames = 0;
            if (! FLAC__stream_decoder_process_single(decoder) || damaged || blockFrames == 0 || blockStart != expected)
                break;
            if (frame < blockStart + blockFrames)
            {
                blockRead = static_cast<std::uint32_t>(frame - blockStart);
                return true;
            }
            expected = blockStart + blockFrames;
        }
        DropBlock();
        damaged = false;
        damage = String();
        FLAC__stream_decoder_flush(decoder);
        return false;
    }

    /** Positions the next frame delivered at frame without decoding when frame lies in the block
        decoded last or in the last frames of the one before it: a streamed sample's blocks overlap
        by a few frames, so reading them in turn never seeks. False when it cannot. */
    bool RewindTo(std::uint64_t frame)
    {
        if (damaged)
            return false;
        if (blockFrames != 0 && frame >= blockStart && frame < blockStart + blockFrames)
        {
            blockRead = static_cast<std::uint32_t>(frame - blockStart);
            nextFrame = frame;
            return true;
        }
        // Back into the previous block's last frames: they are read first, then the current
        // block, held for them.
        if (previousFrames != 0 && blockFrames != 0 && ! haveHeld && previousStart + previousFrames == blockStart
            && frame >= previousStart && frame < blockStart)
        {
            std::swap(held, block);
            heldStart = blockStart;
            heldFrames = blockFrames;
            haveHeld = true;
            block.assign(previous.begin(), previous.begin() + static_cast<std::ptrdiff_t>(previousFrames * channels));
            blockStart = previousStart;
            blockFrames = previousFrames;
            blockRead = static_cast<std::uint32_t>(frame - blockStart);
            previousFrames = 0;
            nextFrame = frame;
            return true;
        }
        return false;
    }

    /** Keeps the last frames of the block being left. */
    void KeepAsPrevious()
    {
        if (blockFrames == 0)
            return;
        const std::uint32_t kept = std::min(blockFrames, tailFrames);
        previous.resize(static_cast<std::size_t>(tailFrames) * channels);
        std::copy_n(block.begin() + static_cast<std::ptrdiff_t>((blockFrames - kept) * channels), kept * channels, previous.begin());
        previousStart = blockStart + blockFrames - kept;
        previousFrames = kept;
    }

    void DropBlock() noexcept
    {
        blockFrames = 0;
        blockRead = 0;
        haveHeld = false;
    }

    /** After a seek, with its block there: decodes the next frame into the held block and checks
        that it starts where the block ends, or that the block ends the stream. */
    bool FollowingFrameContinues()
    {
        std::swap(block, held);
        const std::uint64_t start = blockStart;
        const std::uint32_t frames = blockFrames;
        blockFrames = 0;
        const bool decoded = FLAC__stream_decoder_process_single(decoder) && ! damaged;
        const bool continues = blockFrames != 0 ? blockStart == start + frames
                                                : FLAC__stream_decoder_get_state(decoder) == FLAC__STREAM_DECODER_END_OF_STREAM
                                                      && start + frames == totalFrames;
        std::swap(block, held);
        heldStart = blockStart;
        heldFrames = blockFrames;
        haveHeld = blockFrames != 0;
        blockStart = start;
        blockFrames = frames;
        blockRead = 0;
        if (decoded && ! continues)
            MarkDamaged(outOfOrder);
        return decoded && continues;
    }

    /** Keeps the first reason: what follows a damage is its consequence. */
    void MarkDamaged(const String& reason)
    {
        if (! damaged)
            damage = reason;
        damaged = true;
    }

    SampleFileStream file;
    std::int64_t position = 0;
    FLAC__StreamDecoder* decoder = nullptr;

    bool metadataRead = false;
    bool haveInfo = false;
    std::uint32_t channels = 0;
    std::uint32_t bits = 0;
    std::uint32_t rate = 0;
    std::uint64_t totalFrames = 0; // as stated, then as counted or read

    std::vector<std::int32_t> block; // interleaved
    std::uint64_t blockStart = 0;
    std::uint32_t blockFrames = 0;
    std::uint32_t blockRead = 0;
    std::uint64_t nextFrame = 0;
    bool damaged = false;
    String damage;

    // The frame after a seek's block, decoded to check the seek and delivered next.
    std::vector<std::int32_t> held;
    std::uint64_t heldStart = 0;
    std::uint32_t heldFrames = 0;
    bool haveHeld = false;

    // The last frames of the block delivered before the current one, for reads that step back
    // into them.
    std::vector<std::int32_t> previous;
    std::uint64_t previousStart = 0;
    std::uint32_t previousFrames = 0;

    // The seek table's points (first frame, byte offset from the first audio frame), ascending,
    // and where the first audio frame starts.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seekPoints;
    std::int64_t firstFrameOffset = 0;

private:
    static Decoder& Self(void* client) { return *static_cast<Decoder*>(client); }

    static FLAC__StreamDecoderReadStatus ReadCallback(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                      void* client)
    {
        Decoder& self = Self(client);
        if (*bytes == 0)
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        const std::size_t got = self.file.ReadAtMost(self.position, buffer, *bytes);
        self.position += static_cast<std::int64_t>(got);
        *bytes = got;
        return got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderSeekStatus SeekCallback(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client)
    {
        Decoder& self = Self(client);
        const auto length = self.file.GetLength();
        if (length && offset > static_cast<FLAC__uint64>(*length))
            return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
        self.position = static_cast<std::int64_t>(offset);
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }

    static FLAC__StreamDecoderTellStatus TellCallback(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client)
    {
        *offset = static_cast<FLAC__uint64>(Self(client).position);
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus LengthCallback(const FLAC__StreamDecoder*, FLAC__uint64* length, void* client)
    {
        const auto known = Self(client).file.GetLength();
        if (! known)
            return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;
        *length = static_cast<FLAC__uint64>(*known);
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool EofCallback(const FLAC__StreamDecoder*, void* client)
    {
        const Decoder& self = Self(client);
        const auto length = self.file.GetLength();
        return length && self.position >= *length;
    }

    static FLAC__StreamDecoderWriteStatus WriteCallback(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                        const FLAC__int32* const buffer[], void* client)
    {
        Decoder& self = Self(client);
        const FLAC__FrameHeader& header = frame->header;
        // One stream, one format: a frame of another rate, channel count or depth is damage, as
        // a player of the first format would play it wrong.
        const char* change = header.sample_rate != self.rate       ? "sample rate"
                             : header.channels != self.channels    ? "channel count"
                             : header.bits_per_sample != self.bits ? "sample size"
                                                                   : nullptr;
        if (change != nullptr)
        {
            self.MarkDamaged(String("the FLAC stream changes its ") + change + " mid-stream");
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }

        const std::uint32_t frames = header.blocksize;
        self.block.resize(static_cast<std::size_t>(frames) * self.channels);
        for (std::uint32_t c = 0; c < self.channels; ++c)
        {
            const FLAC__int32* source = buffer[c];
            std::int32_t* out = self.block.data() + c;
            for (std::uint32_t i = 0; i < frames; ++i, out += self.channels)
                *out = source[i];
        }
        self.blockStart = header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                              ? header.number.sample_number
                              : static_cast<std::uint64_t>(header.number.frame_number) * frames;
        self.blockFrames = frames;
        self.blockRead = 0;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void MetadataCallback(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client)
    {
        Decoder& self = Self(client);
        // A reset reads the metadata again: what was taken from it the first time (the seek
        // points, the length as counted) stays.
        if (self.metadataRead)
            return;
        if (metadata->type == FLAC__METADATA_TYPE_SEEKTABLE)
        {
            const auto& table = metadata->data.seek_table;
            for (std::uint32_t i = 0; i < table.num_points; ++i)
                if (table.points[i].sample_number != FLAC__STREAM_METADATA_SEEKPOINT_PLACEHOLDER && table.points[i].frame_samples != 0)
                    self.seekPoints.emplace_back(table.points[i].sample_number, table.points[i].stream_offset);
            return;
        }
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        const auto& info = metadata->data.stream_info;
        self.haveInfo = true;
        self.channels = info.channels;
        self.bits = info.bits_per_sample;
        self.rate = info.sample_rate;
        self.totalFrames = info.total_samples;
    }

    static void ErrorCallback(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client)
    {
        Self(client).MarkDamaged(String("the FLAC data is damaged (") + FLAC__StreamDecoderErrorStatusString[status]
                                 + ")");
    }
};

FlacSampleReader::FlacSampleReader(const String& fileName, std::unique_ptr<InputStream> owned, InputStream& stream,
                                   std::int64_t offset)
    : ownedStream(std::move(owned)), decoder(std::make_unique<Decoder>(stream, offset)), name(fileName)
{
    if (! decoder->Start())
        throw SampleException::ForFile(name, "the FLAC stream information is missing or damaged");
    if (decoder->channels == 0 || decoder->channels > maxChannels)
        throw SampleException::ForFile(name, "the FLAC stream has an impossible channel count");
    if (decoder->bits < 4 || decoder->bits > 32)
        throw SampleException::ForFile(name, "the FLAC sample size is not supported");
    if (! (decoder->rate >= minSampleRate && decoder->rate <= maxSampleRate))
        throw SampleException::ForFile(name, "the sample rate is impossible");

    std::uint64_t frames = decoder->totalFrames;
    if (frames == 0)
    {
        // No declared length: count the frames once. Damage met on the way is kept: the frames
        // before it read, but the stream as a whole is refused, as with a declared length.
        while (decoder->FillBlock())
        {
            frames += decoder->blockFrames;
            decoder->nextFrame += decoder->blockFrames;
            decoder->blockRead = decoder->blockFrames;
        }
        if (decoder->damaged)
            countingDamage = decoder->damage;
        decoder->totalFrames = frames;
        decoder->SeekTo(0);
    }

    properties.SetName(FileNameOf(name));
    properties.SetFilePath(name);
    properties.SetFileFormat(SampleProperties::FileFormat::Flac);
    properties.SetChannelCount(decoder->channels);
    properties.SetFrameCount(static_cast<std::uint32_t>(std::min<std::uint64_t>(frames, maxFrames)));
    properties.SetSampleRate(static_cast<float>(decoder->rate));
    properties.SetBitsPerSample(decoder->bits);
    properties.SetFloatingPoint(false);
}

FlacSampleReader::~FlacSampleReader() = default;

template <typename T>
std::uint32_t FlacSampleReader::Read(std::uint32_t firstFrame, std::uint32_t frameCount, T* destination)
{
    const std::uint32_t frames = properties.GetFrameCount();
    if (firstFrame >= frames)
        return 0;
    const std::uint32_t wanted = std::min(frameCount, frames - firstFrame);
    // A decoder that met damage starts afresh, wherever the read starts.
    if ((firstFrame != decoder->nextFrame || decoder->damaged) && ! decoder->RewindTo(firstFrame)
        && ! decoder->SeekTo(firstFrame))
    {
        errorText = SampleException::ForFile(name, decoder->damage).GetMessage();
        return 0;
    }

    const std::uint32_t channels = decoder->channels;
    const SampleScale scale(decoder->bits);
    std::uint32_t done = 0;
    while (done < wanted && decoder->FillBlock())
    {
        const std::uint32_t count = std::min(decoder->blockFrames - decoder->blockRead, wanted - done);
        const std::int32_t* source = decoder->block.data() + static_cast<std::size_t>(decoder->blockRead) * channels;
        T* out = destination + static_cast<std::size_t>(done) * channels;
        for (std::size_t i = 0, n = static_cast<std::size_t>(count) * channels; i < n; ++i)
            out[i] = scale.Convert<T>(source[i]);
        decoder->blockRead += count;
        decoder->nextFrame += count;
        done += count;
    }
    if (done < wanted && decoder->damaged)
        errorText = SampleException::ForFile(name, decoder->damage).GetMessage();
    return done;
}

std::uint32_t FlacSampleReader::ReadFrames(std::uint32_t firstFrame, std::uint32_t frameCount, float* destination)
{
    return Read(firstFrame, frameCount, destination);
}

std::uint32_t FlacSampleReader::ReadFrames(std::uint32_t firstFrame, std::uint32_t frameCount,
                                           std::int16_t* destination)
{
    return Read(firstFrame, frameCount, destination);
}

template <typename T>
std::unique_ptr<MemorySample> FlacSampleReader::ReadAll()
{
    const std::uint32_t channels = decoder->channels;
    const SampleScale scale(decoder->bits);
    const std::uint64_t declared = properties.GetFrameCount();
    if (! countingDamage.IsEmpty())
    {
        errorText = SampleException::ForFile(name, countingDamage).GetMessage();
        return nullptr;
    }
    if (! decoder->SeekTo(0))
    {
        errorText = SampleException::ForFile(name, decoder->damage).GetMessage();
        return nullptr;
    }

    // The buffer grows with what is decoded; a declared length only caps it.
    std::vector<T> buffer;
    buffer.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(declared, 1 << 20) + 3) * channels);
    buffer.resize(channels); // leading guard frame
    std::uint64_t frames = 0;
    while (frames < declared && decoder->FillBlock())
    {
        const auto count =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(decoder->blockFrames - decoder->blockRead, declared - frames));
        const std::int32_t* source = decoder->block.data() + static_cast<std::size_t>(decoder->blockRead) * channels;
        for (std::size_t i = 0, n = static_cast<std::size_t>(count) * channels; i < n; ++i)
            buffer.push_back(scale.Convert<T>(source[i]));
        decoder->blockRead += count;
        decoder->nextFrame += count;
        frames += count;
    }
    if (decoder->damaged)
    {
        errorText = SampleException::ForFile(name, decoder->damage).GetMessage();
        return nullptr;
    }
    buffer.resize(buffer.size() + 2 * static_cast<std::size_t>(channels)); // trailing guard frames

    SampleProperties sampleProperties = properties;
    sampleProperties.SetFrameCount(static_cast<std::uint32_t>(frames));
    properties.SetFrameCount(static_cast<std::uint32_t>(frames));
    decoder->totalFrames = frames;
    auto sample = std::make_unique<MemorySampleImpl<std::conditional_t<std::is_same_v<T, float>, float, short>>>(
        std::move(sampleProperties), std::move(buffer));
    sample->UpdateGuardFrames();
    return sample;
}

std::unique_ptr<MemorySample> FlacSampleReader::ReadMemorySample()
{
    errorText = String();
    try
    {
        if (properties.HoldsInt16())
            return ReadAll<short>();
        return ReadAll<float>();
    }
    catch (const std::bad_alloc&)
    {
        errorText = String("Not enough memory for the sample '") + properties.GetName() + "'";
    }
    return nullptr;
}

} // namespace qel
