#include "engine/sample/FlacSampleReader.h"

#include "engine/sample/FlacFrameCache.h"
#include "engine/sample/MemorySampleImpl.h"
#include "engine/sample/SampleException.h"
#include "engine/sample/SampleFileStream.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <iterator>
#include <new>
#include <optional>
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

constexpr const char* outOfOrder = "the FLAC data is damaged (frames are missing or out of order)";

// The frames a slot is made for when the stream information states no usable largest frame.
constexpr std::uint32_t usualFrameSize = 4096;
} // namespace

/** libFLAC's decoder with its callbacks over the sample file, and the frames it decoded last. */
class FlacSampleReader::Decoder
{
public:
    Decoder(InputStream& stream, std::int64_t offset) : file(stream, offset), decoder(NewDecoder())
    {
        if (decoder == nullptr)
            throw std::bad_alloc();
    }

    ~Decoder()
    {
        if (decoder != nullptr)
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
        inSequence = started;
        return started;
    }

    /** Gives back libFLAC's decoder with its buffers, and the kept frames; Wake makes them
        again. */
    void Rest() noexcept
    {
        if (resting)
            return;
        // Deleting finishes the decoder first.
        FLAC__stream_decoder_delete(decoder);
        decoder = nullptr;
        cache->Release();
        resting = true;
        inSequence = false;
    }

    /** After Rest: a decoder set up again at the first audio frame; false with the damage set
        when the stream no longer reads. */
    bool Wake()
    {
        if (! resting)
            return true;
        position = 0;
        if (decoder == nullptr)
            decoder = NewDecoder();
        if (decoder == nullptr)
        {
            MarkDamaged("not enough memory for the FLAC decoder");
            return false;
        }
        if (FLAC__stream_decoder_init_stream(decoder, ReadCallback, SeekCallback, TellCallback, LengthCallback, EofCallback,
                                             WriteCallback, MetadataCallback, ErrorCallback, this)
                == FLAC__STREAM_DECODER_INIT_STATUS_OK
            && FLAC__stream_decoder_process_until_end_of_metadata(decoder))
        {
            resting = false;
            inSequence = true;
            nextFrame = 0;
            damaged = false;
            damage = String();
            return true;
        }
        // Finished again, so that the next read tries once more.
        (void) FLAC__stream_decoder_finish(decoder);
        MarkDamaged("the FLAC stream cannot be read from its start");
        return false;
    }

    /** Once the stream information checks out: the slots for its frames. */
    void MakeCache()
    {
        frameHint = largestFrame >= 16 ? largestFrame : usualFrameSize;
        cache.emplace(channels, bits, frameHint);
    }

    /** Positions the decoder at frame: from the start, the next frame decoded is the first;
        elsewhere the frame holding it is decoded and kept, and decoding goes on after it. False
        with the damage set when it cannot. */
    bool SeekTo(std::uint64_t frame)
    {
        inSequence = false;
        damaged = false;
        damage = String();
        if (frame == 0)
        {
            nextFrame = 0;
            if (FLAC__stream_decoder_reset(decoder) && FLAC__stream_decoder_process_until_end_of_metadata(decoder))
            {
                inSequence = true;
                return true;
            }
            MarkDamaged("the FLAC stream cannot be read from its start");
            return false;
        }
        // The decoder delivers the frame holding the target, cut to start at it. In damaged data
        // it may deliver another one (the target's frame lost), so the frame must start at frame.
        // Its sample number is the frame number times the block size the stream information
        // states: when that is wrong the frame is from elsewhere, which only the number of the
        // frame after it shows. That frame is decoded and kept too.
        if (SeekBySeekTable(frame))
            return true;
        FlacFrameCache::Slot& first = StartDecoding();
        if (FLAC__stream_decoder_seek_absolute(decoder, frame) && ! damaged && decodedFrames != 0 && decodedStart == frame
            && FollowingFrameContinues(first))
            return true;
        const String reason = damaged ? damage : String("the FLAC data is damaged (a seek found no frame at its target)");
        // After a failed seek the decoder must be reset before it decodes again.
        FLAC__stream_decoder_reset(decoder);
        FLAC__stream_decoder_process_until_end_of_metadata(decoder);
        nextFrame = 0;
        damaged = true;
        damage = reason;
        return false;
    }

    /** Decodes the next audio frame, which must start at nextFrame, and keeps it; null at the end
        or on damage (damaged set, with the reason in damage). */
    const FlacFrameCache::Slot* DecodeNext()
    {
        if (damaged || ! inSequence)
            return nullptr;
        FlacFrameCache::Slot& slot = StartDecoding();
        for (int idle = 0; idle < maxIdleSteps; ++idle)
        {
            decodedFrames = 0;
            if (! FLAC__stream_decoder_process_single(decoder))
            {
                if (! damaged)
                    MarkDamaged(String("the FLAC data cannot be decoded (")
                                + FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state(decoder)] + ")");
                return nullptr;
            }
            if (damaged)
                return nullptr;
            if (decodedFrames == 0)
            {
                const auto state = FLAC__stream_decoder_get_state(decoder);
                if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED)
                    return nullptr;
                continue;
            }
            if (decodedStart != nextFrame)
            {
                MarkDamaged(outOfOrder);
                return nullptr;
            }
            cache->Keep(slot, decodedStart, decodedFrames);
            nextFrame += decodedFrames;
            return &slot;
        }
        MarkDamaged("the FLAC data is damaged (no audio frame found)");
        return nullptr;
    }

    /** Whether the frame holding frame comes soon enough after the decoder's position that
        decoding on is cheaper than a seek. */
    [[nodiscard]] bool DecodesOnTo(std::uint64_t frame) const noexcept
    {
        return inSequence && ! damaged && frame >= nextFrame && frame - nextFrame < frameHint;
    }

    /** Decodes from the seek table's point at or before frame, when the file has one: the audio
        frame there must start at the point's frame and those after it continue it, up to the
        frame that holds the target, which is kept. Undone (the decoder flushed) when anything
        disagrees, and libFLAC's own seek then decides. */
    bool SeekBySeekTable(std::uint64_t frame)
    {
        if (frame > ~std::uint32_t { 0 })
            return false;
        const auto point = std::upper_bound(seekPoints.begin(), seekPoints.end(),
                                            std::pair { static_cast<std::uint32_t>(frame), ~std::uint32_t { 0 } });
        if (point == seekPoints.begin() || ! FLAC__stream_decoder_flush(decoder))
            return false;
        const auto [pointFrame, pointOffset] = *std::prev(point);
        position = firstFrameOffset + static_cast<std::int64_t>(pointOffset);
        std::uint64_t expected = pointFrame;
        FlacFrameCache::Slot& slot = StartDecoding();
        for (int step = 0; step < maxIdleSteps; ++step)
        {
            decodedFrames = 0;
            if (! FLAC__stream_decoder_process_single(decoder) || damaged || decodedFrames == 0 || decodedStart != expected)
                break;
            if (frame < decodedStart + decodedFrames)
            {
                cache->Keep(slot, decodedStart, decodedFrames);
                nextFrame = decodedStart + decodedFrames;
                inSequence = true;
                return true;
            }
            expected = decodedStart + decodedFrames;
        }
        damaged = false;
        damage = String();
        FLAC__stream_decoder_flush(decoder);
        return false;
    }

    /** After libFLAC's seek, with its frame in first: decodes the next frame and checks that it
        starts where the first ends, or that the first ends the stream; then keeps both. */
    bool FollowingFrameContinues(FlacFrameCache::Slot& first)
    {
        const std::uint64_t start = decodedStart;
        const std::uint32_t frames = decodedFrames;
        FlacFrameCache::Slot& following = StartDecoding();
        decodedFrames = 0;
        const bool decoded = FLAC__stream_decoder_process_single(decoder) && ! damaged;
        const bool continues = decodedFrames != 0 ? decodedStart == start + frames
                                                  : FLAC__stream_decoder_get_state(decoder) == FLAC__STREAM_DECODER_END_OF_STREAM
                                                        && start + frames == totalFrames;
        if (decoded && ! continues)
            MarkDamaged(outOfOrder);
        if (! decoded || ! continues)
            return false;
        cache->Keep(first, start, frames);
        nextFrame = start + frames;
        if (decodedFrames != 0)
        {
            cache->Keep(following, decodedStart, decodedFrames);
            nextFrame += decodedFrames;
        }
        inSequence = true;
        return true;
    }

    /** The slot the write callback fills next. */
    FlacFrameCache::Slot& StartDecoding() noexcept
    {
        decoding = &cache->Take();
        decodedFrames = 0;
        return *decoding;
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
    bool resting = false;
    bool haveInfo = false;
    std::uint32_t channels = 0;
    std::uint32_t bits = 0;
    std::uint32_t rate = 0;
    std::uint32_t largestFrame = 0; // as stated
    std::uint64_t totalFrames = 0; // as stated, then as counted or read

    std::optional<FlacFrameCache> cache;
    std::uint32_t frameHint = usualFrameSize;
    // The slot being decoded into, and the frames the write callback last delivered there.
    FlacFrameCache::Slot* decoding = nullptr;
    std::uint64_t decodedStart = 0;
    std::uint32_t decodedFrames = 0;
    // The frame decoding goes on at, while the decoder is in sequence (not after a failed seek).
    std::uint64_t nextFrame = 0;
    bool inSequence = false;
    bool damaged = false;
    String damage;
    // Where the last read ended.
    std::uint64_t readEnd = 0;

    // The seek table's points (first frame, byte offset from the first audio frame), ascending,
    // and where the first audio frame starts. Kept in 32 bits each, which every frame of a
    // sample fits (SampleReader::maxFrames) and the offsets of all but files over 4 GB: a point
    // beyond them is left out, and libFLAC's own seek finds those frames.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> seekPoints;
    std::int64_t firstFrameOffset = 0;

private:
    static Decoder& Self(void* client) { return *static_cast<Decoder*>(client); }

    /** A libFLAC decoder as every reader sets it up; null when memory runs out. */
    static FLAC__StreamDecoder* NewDecoder() noexcept
    {
        FLAC__StreamDecoder* made = FLAC__stream_decoder_new();
        if (made != nullptr)
        {
            FLAC__stream_decoder_set_md5_checking(made, false);
            FLAC__stream_decoder_set_metadata_respond(made, FLAC__METADATA_TYPE_SEEKTABLE);
        }
        return made;
    }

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
        self.cache->Store(*self.decoding, buffer, frames);
        self.decodedStart = header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER
                                ? header.number.sample_number
                                : static_cast<std::uint64_t>(header.number.frame_number) * frames;
        self.decodedFrames = frames;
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
            // Kept for the reader's life: no room beyond the points (the piano's files have one
            // for every frame).
            self.seekPoints.reserve(self.seekPoints.size() + table.num_points);
            constexpr FLAC__uint64 largest = ~std::uint32_t { 0 };
            for (std::uint32_t i = 0; i < table.num_points; ++i)
                if (const FLAC__StreamMetadata_SeekPoint& point = table.points[i];
                    point.sample_number <= largest && point.stream_offset <= largest && point.frame_samples != 0)
                    self.seekPoints.emplace_back(static_cast<std::uint32_t>(point.sample_number),
                                                 static_cast<std::uint32_t>(point.stream_offset));
            return;
        }
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        const auto& info = metadata->data.stream_info;
        self.haveInfo = true;
        self.channels = info.channels;
        self.bits = info.bits_per_sample;
        self.rate = info.sample_rate;
        self.largestFrame = info.max_blocksize;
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
    decoder->MakeCache();

    std::uint64_t frames = decoder->totalFrames;
    if (frames == 0)
    {
        // No declared length: count the frames once. Damage met on the way is kept: the frames
        // before it read, but the stream as a whole is refused, as with a declared length.
        while (const auto* counted = decoder->DecodeNext())
            frames += counted->frames;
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

    // Nothing is decoded until the first read, which may come much later and from another thread
    // (a streamed sample's preload): until then the reader holds no decoder.
    decoder->Rest();
}

FlacSampleReader::~FlacSampleReader() = default;

template <typename T>
std::uint32_t FlacSampleReader::Read(std::uint32_t firstFrame, std::uint32_t frameCount, T* destination)
{
    const std::uint32_t frames = properties.GetFrameCount();
    if (firstFrame >= frames)
        return 0;
    const std::uint32_t wanted = std::min(frameCount, frames - firstFrame);
    Decoder& d = *decoder;
    FlacFrameCache& cache = *d.cache;
    if (! d.Wake())
    {
        errorText = SampleException::ForFile(name, d.damage).GetMessage();
        return 0;
    }
    const std::uint32_t channels = d.channels;

    // A read that lands elsewhere than where the last one ended reads another position of the
    // sample (another voice): when it finds nothing kept there, the cache may grow.
    const bool onward = firstFrame <= d.readEnd && d.readEnd - firstFrame <= d.frameHint;
    std::uint64_t at = firstFrame;
    std::uint32_t done = 0;
    bool sought = false;
    while (done < wanted)
    {
        if (const FlacFrameCache::Slot* slot = cache.Find(at))
        {
            const auto count =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(slot->start + slot->frames - at, wanted - done));
            cache.Copy(*slot, at, count, destination + static_cast<std::size_t>(done) * channels);
            at += count;
            done += count;
            sought = false;
            continue;
        }
        if (done == 0 && ! onward && ! sought)
            cache.AllowMoreSlots();
        // A decoder that met damage starts afresh, wherever the read is.
        if (d.DecodesOnTo(at))
        {
            if (d.DecodeNext() == nullptr)
                break;
            continue;
        }
        // A seek keeps the frame holding its target: the next step copies from it.
        if (sought || ! d.SeekTo(at))
        {
            if (! d.damaged)
                d.MarkDamaged("the FLAC data is damaged (a seek found no frame at its target)");
            break;
        }
        sought = true;
    }
    d.readEnd = at;
    if (done < wanted && d.damaged)
        errorText = SampleException::ForFile(name, d.damage).GetMessage();
    return done;
}

void FlacSampleReader::Rest() noexcept
{
    decoder->Rest();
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
    const std::uint64_t declared = properties.GetFrameCount();
    if (! countingDamage.IsEmpty())
    {
        errorText = SampleException::ForFile(name, countingDamage).GetMessage();
        return nullptr;
    }
    if (! decoder->Wake() || ! decoder->SeekTo(0))
    {
        errorText = SampleException::ForFile(name, decoder->damage).GetMessage();
        return nullptr;
    }

    // The buffer grows with what is decoded; a declared length only caps it.
    std::vector<T> buffer;
    buffer.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(declared, 1 << 20) + 3) * channels);
    buffer.resize(channels); // leading guard frame
    std::uint64_t frames = 0;
    while (frames < declared)
    {
        const FlacFrameCache::Slot* slot = decoder->DecodeNext();
        if (slot == nullptr)
            break;
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(slot->frames, declared - frames));
        const std::size_t end = buffer.size();
        buffer.resize(end + static_cast<std::size_t>(count) * channels);
        decoder->cache->Copy(*slot, slot->start, count, buffer.data() + end);
        frames += count;
    }
    decoder->readEnd = frames;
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
