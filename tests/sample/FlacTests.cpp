// FLAC files made by libFLAC's encoder decode exactly, seek anywhere and fail cleanly when damaged.

#include "SampleTestSupport.h"
#include "StreamingTestSupport.h"

#include "engine/sample/FlacSampleReader.h"
#include "engine/sample/MemorySample.h"
#include "engine/sample/SampleProperties.h"
#include "engine/sample/StreamedSampleCursor.h"
#include "engine/sample/StreamedSamplePreload.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <random>
#include <string>

namespace
{
using namespace sampletest;

struct Encoded
{
    Bytes file;
    std::vector<std::int32_t> values; // interleaved source
    std::vector<std::size_t> frameStarts; // byte offset of each FLAC frame in file
};

class MemoryEncoder
{
public:
    /** seekTable: a seek table point every 1,152 frames (libFLAC fills it in when seekable). */
    static Encoded Encode(std::uint32_t channels, std::uint32_t bits, std::uint32_t frames, bool seekable,
                          std::uint32_t seed = 1, std::uint32_t rate = 48000, bool seekTable = false)
    {
        Encoded result;
        std::mt19937 random(seed);
        const auto max = static_cast<std::int32_t>((std::int64_t(1) << (bits - 1)) - 1);
        std::uniform_int_distribution<std::int32_t> noise(-max / 8, max / 8);
        for (std::uint32_t f = 0; f < frames; ++f)
            for (std::uint32_t c = 0; c < channels; ++c)
            {
                // A loud tone with some noise, full range at its peaks.
                const double tone = std::sin(0.01 * f * (c + 1)) * (max - max / 8);
                result.values.push_back(static_cast<std::int32_t>(tone) + noise(random));
            }
        result.values[0] = -max - 1;
        result.values[1] = max;

        MemoryEncoder sink;
        FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
        FLAC__stream_encoder_set_channels(encoder, channels);
        FLAC__stream_encoder_set_bits_per_sample(encoder, bits);
        FLAC__stream_encoder_set_sample_rate(encoder, rate);
        FLAC__stream_encoder_set_compression_level(encoder, 5);
        FLAC__stream_encoder_set_blocksize(encoder, 1152);
        FLAC__StreamMetadata* table = FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE);
        FLAC__metadata_object_seektable_template_append_spaced_points_by_samples(table, 1152, frames);
        FLAC__metadata_object_seektable_template_sort(table, true);
        if (seekTable)
            FLAC__stream_encoder_set_metadata(encoder, &table, 1);
        EXPECT_EQ(FLAC__stream_encoder_init_stream(encoder, Write, seekable ? Seek : nullptr, seekable ? Tell : nullptr,
                                                   nullptr, &sink),
                  FLAC__STREAM_ENCODER_INIT_STATUS_OK);
        EXPECT_TRUE(FLAC__stream_encoder_process_interleaved(encoder, result.values.data(), frames));
        EXPECT_TRUE(FLAC__stream_encoder_finish(encoder));
        FLAC__stream_encoder_delete(encoder);
        FLAC__metadata_object_delete(table);
        result.file = std::move(sink.bytes);
        result.frameStarts = std::move(sink.frameStarts);
        return result;
    }

private:
    static FLAC__StreamEncoderWriteStatus Write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                uint32_t samples, uint32_t, void* client)
    {
        auto& self = *static_cast<MemoryEncoder*>(client);
        if (samples != 0) // a whole audio frame
            self.frameStarts.push_back(self.position);
        if (self.bytes.size() < self.position + bytes)
            self.bytes.resize(self.position + bytes);
        std::copy_n(buffer, bytes, self.bytes.begin() + static_cast<std::ptrdiff_t>(self.position));
        self.position += bytes;
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }

    static FLAC__StreamEncoderSeekStatus Seek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* client)
    {
        static_cast<MemoryEncoder*>(client)->position = offset;
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }

    static FLAC__StreamEncoderTellStatus Tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* client)
    {
        *offset = static_cast<MemoryEncoder*>(client)->position;
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }

    Bytes bytes;
    std::size_t position = 0;
    std::vector<std::size_t> frameStarts;
};

// The checksums of a FLAC frame: CRC-8 (polynomial 0x07) over the header, CRC-16 (0x8005) over
// the whole frame.
template <typename T, unsigned Bits>
T FlacCrc(const std::uint8_t* data, std::size_t size, T polynomial)
{
    T crc = 0;
    for (std::size_t i = 0; i < size; ++i)
    {
        crc = static_cast<T>(crc ^ (static_cast<T>(data[i]) << (Bits - 8)));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<T>((crc & (T(1) << (Bits - 1))) != 0 ? (crc << 1) ^ polynomial : crc << 1);
    }
    return crc;
}

// A frame of a fixed-block-size stream with another frame number, its checksums made anew: what a
// tool that joins streams writes.
Bytes RenumberedFrame(const Bytes& frame, std::uint32_t number)
{
    // The number, UTF-8 coded, follows the four fixed header bytes: its length is the count of
    // leading one bits of its first byte (none: one byte).
    std::size_t numberBytes = 1;
    if ((frame[4] & 0x80) != 0)
        for (numberBytes = 0; (frame[4] & (0x80 >> numberBytes)) != 0;)
            ++numberBytes;
    const int blockSizeCode = frame[2] >> 4;
    const int rateCode = frame[2] & 0x0F;
    const std::size_t blockSizeBytes = blockSizeCode == 6 ? 1 : blockSizeCode == 7 ? 2 : 0;
    const std::size_t rateBytes = rateCode == 12 ? 1 : rateCode == 13 || rateCode == 14 ? 2 : 0;
    const std::size_t extra = blockSizeBytes + rateBytes;

    Bytes coded;
    if (number < 0x80)
        coded = { static_cast<std::uint8_t>(number) };
    else if (number < 0x800)
        coded = { static_cast<std::uint8_t>(0xC0 | number >> 6), static_cast<std::uint8_t>(0x80 | (number & 0x3F)) };
    else
        coded = { static_cast<std::uint8_t>(0xE0 | number >> 12), static_cast<std::uint8_t>(0x80 | (number >> 6 & 0x3F)),
                  static_cast<std::uint8_t>(0x80 | (number & 0x3F)) };

    Bytes out(frame.begin(), frame.begin() + 4);
    out.insert(out.end(), coded.begin(), coded.end());
    const auto afterNumber = frame.begin() + static_cast<std::ptrdiff_t>(4 + numberBytes);
    out.insert(out.end(), afterNumber, afterNumber + static_cast<std::ptrdiff_t>(extra));
    out.push_back(FlacCrc<std::uint8_t, 8>(out.data(), out.size(), 0x07));
    out.insert(out.end(), afterNumber + static_cast<std::ptrdiff_t>(extra + 1), frame.end() - 2);
    const auto crc = FlacCrc<std::uint16_t, 16>(out.data(), out.size(), 0x8005);
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return out;
}

// Sets the 36-bit total sample count of the stream information (0: not stated).
void SetTotalFrames(Bytes& file, std::uint64_t total)
{
    file[21] = static_cast<std::uint8_t>((file[21] & 0xF0) | (total >> 32 & 0x0F));
    for (int i = 0; i < 4; ++i)
        file[22 + i] = static_cast<std::uint8_t>(total >> (24 - 8 * i));
}

std::vector<float> Scaled(const std::vector<std::int32_t>& values, std::uint32_t bits)
{
    std::vector<float> scaled;
    for (std::int32_t value : values)
        scaled.push_back(std::ldexp(static_cast<float>(value), 1 - static_cast<int>(bits)));
    return scaled;
}

TEST(FlacReader, DecodesEveryDepthExactly)
{
    for (const auto& [channels, bits] : { std::pair { 2u, 16u }, { 1u, 24u }, { 2u, 8u }, { 3u, 12u }, { 1u, 32u } })
        for (const bool seekable : { true, false })
        {
            SCOPED_TRACE(testing::Message() << channels << " channels, " << bits << " bits, seekable " << seekable);
            const Encoded encoded = MemoryEncoder::Encode(channels, bits, 5000, seekable);
            auto reader = Open(encoded.file, "tone.flac");
            const qel::SampleProperties properties = reader->GetProperties();
            EXPECT_EQ(properties.GetFileFormat(), qel::SampleProperties::FileFormat::Flac);
            EXPECT_EQ(properties.GetChannelCount(), channels);
            EXPECT_EQ(properties.GetFrameCount(), 5000u);
            EXPECT_EQ(properties.GetBitsPerSample(), bits);
            EXPECT_EQ(properties.GetSampleRate(), 48000.0f);
            EXPECT_STREQ(properties.GetName().CStr(), "tone.flac");

            auto sample = reader->ReadMemorySample();
            ASSERT_NE(sample, nullptr) << reader->GetErrorText().CStr();
            EXPECT_EQ(sample->HoldsInt16(), bits == 16);
            EXPECT_EQ(Frames(*sample), Scaled(encoded.values, bits));
        }
}

// Without a seek table, with one, and with one whose byte offsets point at the wrong frames
// (each at the frame after its own): that one may make a read fail, with the reason, but never
// give other frames.
TEST(FlacReader, SeeksToAnyFrame)
{
    for (const char* table : { "none", "good", "wrong" })
    {
    SCOPED_TRACE(table);
    Encoded encoded = MemoryEncoder::Encode(2, 16, 20000, true, 1, 48000, std::string(table) != "none");
    if (std::string(table) == "wrong")
    {
        // Metadata blocks follow "fLaC", each a 4-byte header (type, 24-bit length); the seek
        // table's points are 18 bytes each (first frame, byte offset, frames).
        std::size_t at = 4;
        const auto length = [&] { return std::size_t { encoded.file[at + 1] } << 16 | std::size_t { encoded.file[at + 2] } << 8 | encoded.file[at + 3]; };
        while ((encoded.file[at] & 0x7F) != 3 && (encoded.file[at] & 0x80) == 0)
            at += 4 + length();
        ASSERT_EQ(encoded.file[at] & 0x7F, 3);
        const std::size_t points = length() / 18;
        ASSERT_GT(points, 10u);
        for (std::size_t p = 0; p + 1 < points; ++p)
            std::copy_n(encoded.file.begin() + static_cast<std::ptrdiff_t>(at + 4 + (p + 1) * 18 + 8), 8,
                        encoded.file.begin() + static_cast<std::ptrdiff_t>(at + 4 + p * 18 + 8));
    }
    const std::vector<float> all = Scaled(encoded.values, 16);
    auto reader = Open(encoded.file, "seek.flac");

    std::mt19937 random(7);
    for (int i = 0; i < 60; ++i)
    {
        const std::uint32_t first = random() % 20000;
        const std::uint32_t count = 1 + random() % 3000;
        const std::uint32_t expected = std::min(count, 20000 - first);
        SCOPED_TRACE(testing::Message() << "frames " << first << " + " << count);
        const bool trusted = std::string(table) != "wrong";
        std::vector<float> out(2 * count, -9.0f);
        const std::uint32_t got = reader->ReadFrames(first, count, out.data());
        EXPECT_TRUE(got == expected || (! trusted && ! reader->GetErrorText().IsEmpty())) << got;
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + 2 * got, all.begin() + 2 * first));

        std::vector<std::int16_t> shorts(2 * count);
        const std::uint32_t gotShorts = reader->ReadFrames(first, count, shorts.data());
        EXPECT_TRUE(gotShorts == expected || (! trusted && ! reader->GetErrorText().IsEmpty())) << gotShorts;
        for (std::uint32_t v = 0; v < 2 * gotShorts; v += 97)
            EXPECT_EQ(shorts[v], encoded.values[2 * first + v]);
    }
    }
}

// Reads that step back into the frames decoded last (a streamed sample's overlapping blocks, a
// note played again from just before where it was), each pattern in turn on one reader: every
// read gives the file's frames, as a seek would. The encoder's frames hold 1,152 frames.
TEST(FlacReader, ReadsSteppingBackIntoRecentFramesGiveTheSameFrames)
{
    const Encoded encoded = MemoryEncoder::Encode(2, 16, 20000, true);
    const std::vector<float> all = Scaled(encoded.values, 16);
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> reads; // first frame, count
    };
    const Case cases[] = {
        { "streamed blocks of 2,048 frames", { { 0, 2050 }, { 2047, 2051 }, { 4095, 2051 }, { 6143, 2051 }, { 8191, 2051 } } },
        { "back across a frame boundary", { { 1000, 153 }, { 1150, 10 }, { 2303, 2 }, { 2300, 600 } } },
        { "back into the frame before the last", { { 3000, 456 }, { 3457, 1 }, { 3455, 5 }, { 3455, 5 } } },
        { "back over two frames", { { 5000, 2000 }, { 5600, 100 }, { 5000, 1 } } },
        { "forward within the frame", { { 9216, 10 }, { 9300, 50 }, { 9349, 1200 } } },
        { "back after the end", { { 19000, 1000 }, { 19990, 10 }, { 19998, 5 } } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto reader = Open(encoded.file, "overlap.flac");
        bool asShorts = false;
        for (const auto& [first, count] : c.reads)
        {
            SCOPED_TRACE(testing::Message() << "frames " << first << " + " << count);
            const std::uint32_t expected = std::min(count, 20000 - first);
            if (asShorts)
            {
                std::vector<std::int16_t> out(2 * count);
                ASSERT_EQ(reader->ReadFrames(first, count, out.data()), expected);
                EXPECT_TRUE(std::equal(out.begin(), out.begin() + 2 * expected, encoded.values.begin() + 2 * first));
            }
            else
            {
                std::vector<float> out(2 * count, -9.0f);
                ASSERT_EQ(reader->ReadFrames(first, count, out.data()), expected);
                EXPECT_TRUE(std::equal(out.begin(), out.begin() + 2 * expected, all.begin() + 2 * first));
            }
            asShorts = ! asShorts;
        }
    }
}

// The voices of one sample read it through one reader at positions of their own, in turn: each
// read gives what a fresh reader gives for it, whether it lands in frames decoded for another
// read, partly in them, in none, at the end or back before a seek. The encoder's frames hold
// 1,152 frames; 20,000 frames end in a short one.
TEST(FlacReader, ReadsInTurnAtManyPositionsGiveWhatAFreshReaderGives)
{
    struct Case
    {
        const char* name;
        std::uint32_t channels, bits;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> reads; // first frame, count
    };
    std::vector<Case> cases = {
        { "into decoded frames and on past them", 2, 16, { { 1000, 500 }, { 1100, 3000 }, { 900, 4000 }, { 4000, 200 } } },
        { "at the end", 2, 24, { { 19500, 600 }, { 19990, 10 }, { 18000, 2000 }, { 19999, 1 }, { 18431, 1600 } } },
        { "back before a seek", 3, 16, { { 15000, 100 }, { 2000, 100 }, { 14990, 30 }, { 1999, 2 }, { 15099, 1200 } } },
        { "one frame, its neighbours and the stream's first", 1, 24, { { 1152, 1152 }, { 0, 1 }, { 1151, 2 }, { 2303, 1 }, { 0, 3000 } } },
    };
    // Streamed blocks of 2,048 frames (2,051 read, overlapping by three) for twelve voices at
    // positions of their own, more than the reader keeps frames for, each a block on in turn.
    Case voices { "twelve voices streaming in turn", 2, 16, {} };
    for (std::uint32_t block = 0; block < 6; ++block)
        for (std::uint32_t voice = 0; voice < 12; ++voice)
            voices.reads.emplace_back(voice * 1500 + block * 2048, 2051);
    cases.push_back(voices);

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Encoded encoded = MemoryEncoder::Encode(c.channels, c.bits, 20000, true, 3, 48000, true);
        const std::vector<float> all = Scaled(encoded.values, c.bits);
        auto reader = Open(encoded.file, "voices.flac");
        bool asShorts = c.bits == 24;
        for (const auto& [first, count] : c.reads)
        {
            SCOPED_TRACE(testing::Message() << "frames " << first << " + " << count);
            const std::uint32_t expected = first < 20000 ? std::min(count, 20000 - first) : 0;
            const std::size_t values = std::size_t { c.channels } * count;
            auto fresh = Open(encoded.file, "voices.flac");
            if (asShorts)
            {
                std::vector<std::int16_t> out(values), alone(values);
                ASSERT_EQ(reader->ReadFrames(first, count, out.data()), expected) << reader->GetErrorText().CStr();
                ASSERT_EQ(fresh->ReadFrames(first, count, alone.data()), expected);
                EXPECT_EQ(out, alone);
                if (c.bits == 16)
                {
                    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(c.channels * expected),
                                           encoded.values.begin() + static_cast<std::ptrdiff_t>(c.channels * first)));
                }
            }
            else
            {
                std::vector<float> out(values, -9.0f), alone(values, -9.0f);
                ASSERT_EQ(reader->ReadFrames(first, count, out.data()), expected) << reader->GetErrorText().CStr();
                ASSERT_EQ(fresh->ReadFrames(first, count, alone.data()), expected);
                EXPECT_EQ(out, alone);
                EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(c.channels * expected),
                                       all.begin() + static_cast<std::ptrdiff_t>(c.channels * first)));
            }
            asShorts = ! asShorts;
        }
    }
}

// A stream that states no length (its encoder could not seek back to write it) is counted when
// opened; reads anywhere after that, its last frame included, give its frames.
TEST(FlacReader, AStreamWithoutADeclaredLengthReadsAnywhere)
{
    const Encoded encoded = MemoryEncoder::Encode(2, 16, 20000, false);
    const std::vector<float> all = Scaled(encoded.values, 16);
    auto reader = Open(encoded.file, "unsized.flac");
    ASSERT_EQ(reader->GetProperties().GetFrameCount(), 20000u);
    for (const auto& [first, count] : { std::pair { 19900u, 100u }, { 5000u, 2000u }, { 19999u, 1u }, { 0u, 20000u }, { 18500u, 1500u } })
    {
        SCOPED_TRACE(testing::Message() << "frames " << first << " + " << count);
        std::vector<float> out(2 * count);
        ASSERT_EQ(reader->ReadFrames(first, count, out.data()), count) << reader->GetErrorText().CStr();
        EXPECT_TRUE(std::equal(out.begin(), out.end(), all.begin() + 2 * first));
    }
}

// A reader that gave back its decoding memory between reads reads on as one that did not: in
// the frames it read before, elsewhere, from the start and whole, with a stated length or none.
TEST(FlacReader, ARestingReaderReadsAsBefore)
{
    for (const auto& [bits, seekable] : { std::pair { 16u, true }, { 24u, true }, { 16u, false } })
    {
        SCOPED_TRACE(testing::Message() << bits << " bits, seekable " << seekable);
        const Encoded encoded = MemoryEncoder::Encode(2, bits, 20000, seekable, 5, 48000, seekable);
        const std::vector<float> all = Scaled(encoded.values, bits);
        auto reader = Open(encoded.file, "rest.flac");
        auto* flac = dynamic_cast<qel::FlacSampleReader*>(reader.get());
        ASSERT_NE(flac, nullptr);
        for (const auto& [first, count] : { std::pair { 0u, 2050u }, { 2047u, 2051u }, { 12000u, 3000u }, { 19990u, 10u }, { 0u, 1u } })
        {
            SCOPED_TRACE(testing::Message() << "frames " << first << " + " << count);
            flac->Rest();
            std::vector<float> out(2 * count);
            ASSERT_EQ(reader->ReadFrames(first, count, out.data()), count) << reader->GetErrorText().CStr();
            EXPECT_TRUE(std::equal(out.begin(), out.end(), all.begin() + 2 * first));
        }
        flac->Rest();
        flac->Rest();
        auto sample = reader->ReadMemorySample();
        ASSERT_NE(sample, nullptr) << reader->GetErrorText().CStr();
        EXPECT_EQ(Frames(*sample), all);
    }
}

// Sixteen voices stream one FLAC sample through its one reader on the streaming thread, each
// from a position and at a rate of its own, more of them than the reader keeps frames for: every
// frame each plays equals what a memory voice plays from the whole-file read.
TEST(FlacReader, StreamedVoicesPlayWhatTheMemorySampleHolds)
{
    using qel::StreamedSampleCursor;
    constexpr std::uint32_t frames = 120000;
    constexpr std::uint32_t blockFrames = 256;
    constexpr double infinity = std::numeric_limits<double>::infinity();
    for (const std::uint32_t bits : { 16u, 24u })
    {
        SCOPED_TRACE(testing::Message() << bits << " bits");
        const Encoded encoded = MemoryEncoder::Encode(2, bits, frames, true, 9, 48000, true);
        const auto engine = streamingtest::RunningEngine();
        const auto sample = std::make_shared<qel::StreamedSample>(Open(encoded.file, "voices.flac"), engine);
        const std::unique_ptr<qel::MemorySample> memory = Open(encoded.file, "voices.flac")->ReadMemorySample();
        ASSERT_NE(memory, nullptr);
        ASSERT_EQ(Frames(*memory), Scaled(encoded.values, bits));

        struct Voice
        {
            Voice(const std::shared_ptr<qel::StreamedSample>& streamed, std::uint32_t start, double playRate)
                : preload(std::make_unique<qel::StreamedSamplePreload>(streamed)), rate(playRate), position(start),
                  model(start)
            {
                options.start = start;
                preload->Prepare(options, false);
                ring.emplace(StreamedSampleCursor::GetRingBytes(*streamed, preload.get()));
                cursor.emplace(ring->Ring(), ring->bytes, streamed, options, preload.get(), true, true);
            }
            ~Voice() { cursor.reset(); }

            qel::PlaybackOptions options;
            std::unique_ptr<qel::StreamedSamplePreload> preload;
            std::optional<streamingtest::CursorMemory> ring;
            std::optional<StreamedSampleCursor> cursor;
            double rate, position, model;
        };
        std::vector<std::unique_ptr<Voice>> voices;
        // Rates from 0.75 to 1.69, multiples of 1/256 so that positions stay exact.
        for (std::uint32_t v = 0; v < 16; ++v)
            voices.push_back(std::make_unique<Voice>(sample, v * 3000 + v, (192.0 + 16.0 * v) / 256.0));

        streamingtest::Outputs out(2, blockFrames);
        streamingtest::Outputs expected(2, 1);
        const auto* rows = memory->HoldsInt16() ? nullptr : static_cast<const float*>(memory->GetFirstFrame()) - 2;
        const auto* rows16 = memory->HoldsInt16() ? static_cast<const std::int16_t*>(memory->GetFirstFrame()) - 2 : nullptr;
        for (int block = 0; block < 120; ++block)
            for (std::size_t v = 0; v < voices.size(); ++v)
            {
                Voice& voice = *voices[v];
                ASSERT_EQ(voice.cursor->Read(out.pointers.data(), voice.position, blockFrames, true, 2, voice.rate), blockFrames)
                    << "block " << block << " voice " << v;
                for (std::uint32_t k = 0; k < blockFrames; ++k)
                {
                    if (rows16 != nullptr)
                        StreamedSampleCursor::ReadInterleaved(rows16, -1, 2, voice.model, voice.rate, infinity, 2,
                                                              expected.pointers.data(), 0, 1);
                    else
                        StreamedSampleCursor::ReadInterleaved(rows, -1, 2, voice.model, voice.rate, infinity, 2,
                                                              expected.pointers.data(), 0, 1);
                    for (std::uint32_t c = 0; c < 2; ++c)
                        ASSERT_EQ(out.channels[c][k], expected.channels[c][0])
                            << "block " << block << " voice " << v << " frame " << k << " channel " << c;
                }
            }
        voices.clear();
        engine->WaitUntilIdle();
    }
}

TEST(FlacReader, IsChosenByItsMagicAtTheOffset)
{
    const Encoded encoded = MemoryEncoder::Encode(1, 16, 100, true);
    Bytes container(7 + encoded.file.size(), 'x');
    std::copy(encoded.file.begin(), encoded.file.end(), container.begin() + 7);
    std::unique_ptr<qel::SampleReader> reader(qel::SampleReader::Create("in.bank", StreamOf(container).release(), 7, true));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->GetProperties().GetFileFormat(), qel::SampleProperties::FileFormat::Flac);
    EXPECT_EQ(reader->GetProperties().GetFrameCount(), 100u);
}

TEST(FlacReader, DamagedDataFailsWithTheReason)
{
    const Encoded encoded = MemoryEncoder::Encode(2, 16, 20000, true);
    Bytes damaged = encoded.file;
    for (std::size_t at = damaged.size() / 2; at < damaged.size() / 2 + 16; ++at)
        damaged[at] ^= 0x5A;
    auto reader = Open(damaged, "damaged.flac");
    EXPECT_EQ(reader->ReadMemorySample(), nullptr);
    EXPECT_NE(reader->GetErrorText().ToStdString().find("damaged"), std::string::npos) << reader->GetErrorText().CStr();
}

// The text after "Cannot read the sample file '<name>': ".
std::string ReasonOf(const qel::String& error)
{
    const std::string text = error.ToStdString();
    const std::size_t colon = text.find("': ");
    return colon == std::string::npos ? std::string() : text.substr(colon + 3);
}

TEST(FlacReader, FormatChangesMidStreamAreRefusedWithTheReason)
{
    // Two segments joined as a tool that concatenates streams writes them: the second one's frames
    // numbered on from the first's, the stream information of the first, stating the total or not.
    struct Change
    {
        const char* what;
        std::uint32_t channels, bits, rate;
    };
    for (const Change& change : { Change { "sample rate", 2, 16, 44100 }, Change { "channel count", 1, 16, 48000 },
                                  Change { "sample size", 2, 24, 48000 } })
        for (const bool statesTotal : { true, false })
        {
            SCOPED_TRACE(testing::Message() << change.what << (statesTotal ? ", total stated" : ", no total"));
            const Encoded first = MemoryEncoder::Encode(2, 16, 6 * 1152, true, 1);
            const Encoded second = MemoryEncoder::Encode(change.channels, change.bits, 4 * 1152, true, 2, change.rate);
            Bytes joined = first.file;
            for (std::size_t i = 0; i < second.frameStarts.size(); ++i)
            {
                const std::size_t end = i + 1 < second.frameStarts.size() ? second.frameStarts[i + 1] : second.file.size();
                const Bytes frame(second.file.begin() + static_cast<std::ptrdiff_t>(second.frameStarts[i]),
                                  second.file.begin() + static_cast<std::ptrdiff_t>(end));
                const Bytes renumbered = RenumberedFrame(frame, static_cast<std::uint32_t>(first.frameStarts.size() + i));
                joined.insert(joined.end(), renumbered.begin(), renumbered.end());
            }
            SetTotalFrames(joined, statesTotal ? 10 * 1152 : 0);

            auto reader = Open(joined, "joined.flac");
            EXPECT_EQ(reader->GetProperties().GetSampleRate(), 48000.0f);
            EXPECT_EQ(reader->ReadMemorySample(), nullptr);
            EXPECT_NE(ReasonOf(reader->GetErrorText()).find(std::string("changes its ") + change.what), std::string::npos)
                << reader->GetErrorText().CStr();

            // The first segment reads as it was; nothing of the second is handed out as its frames.
            std::vector<float> out(2 * 10 * 1152);
            EXPECT_LE(reader->ReadFrames(0, 10 * 1152, out.data()), 6u * 1152u);
        }
}

TEST(FlacReader, ADamagedFrameNeverGivesWrongFramesWholeOrAtAnyPosition)
{
    // One frame in the middle damaged as the conformance streams damage theirs: its audio bytes
    // changed (checksum mismatch), its sync code gone (the frame is skipped), its header changed
    // (header checksum mismatch), or left out whole. Reading gives the source's frames or fails
    // with a reason.
    constexpr std::uint32_t frames = 20000;
    const Encoded encoded = MemoryEncoder::Encode(2, 16, frames, true);
    const std::vector<float> source = Scaled(encoded.values, 16);
    const std::size_t middle = encoded.frameStarts.size() / 2;
    const std::size_t frame = encoded.frameStarts[middle];
    struct Damage
    {
        const char* name;
        std::size_t at, count;
        bool cut; // the bytes removed rather than changed
        Bytes replacement = {}; // written over the bytes at at instead of changing them
    };
    for (const Damage& damage : { Damage { "audio bytes", frame + 200, 8, false }, Damage { "sync code", frame, 2, false },
                                  Damage { "header", frame + 2, 1, false },
                                  Damage { "frame left out", frame, encoded.frameStarts[middle + 1] - frame, true },
                                  Damage { "stated block size smaller", 8, 4, false, { 0x04, 0x00, 0x04, 0x00 } },
                                  Damage { "stated block size larger", 8, 4, false, { 0x10, 0x00, 0x10, 0x00 } } })
    {
        SCOPED_TRACE(damage.name);
        Bytes damaged = encoded.file;
        if (damage.cut)
            damaged.erase(damaged.begin() + static_cast<std::ptrdiff_t>(damage.at),
                          damaged.begin() + static_cast<std::ptrdiff_t>(damage.at + damage.count));
        else if (! damage.replacement.empty())
            std::copy(damage.replacement.begin(), damage.replacement.end(),
                      damaged.begin() + static_cast<std::ptrdiff_t>(damage.at));
        else
            for (std::size_t i = damage.at; i < damage.at + damage.count; ++i)
                damaged[i] ^= 0x5A;

        auto reader = Open(damaged, "damaged.flac");
        EXPECT_EQ(reader->ReadMemorySample(), nullptr);
        EXPECT_FALSE(ReasonOf(reader->GetErrorText()).empty()) << reader->GetErrorText().CStr();

        std::mt19937 random(11);
        int failures = 0;
        for (int i = 0; i < 40; ++i)
        {
            const std::uint32_t first = random() % frames;
            const std::uint32_t count = 1 + random() % 4000;
            const std::uint32_t wanted = std::min(count, frames - first);
            SCOPED_TRACE(testing::Message() << "frames " << first << " + " << count);
            std::vector<float> out(2 * count, -9.0f);
            const std::uint32_t got = reader->ReadFrames(first, count, out.data());
            ASSERT_LE(got, wanted);
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + 2 * got, source.begin() + 2 * first));
            if (got < wanted)
            {
                ++failures;
                EXPECT_FALSE(ReasonOf(reader->GetErrorText()).empty()) << reader->GetErrorText().CStr();
            }
        }
        EXPECT_GT(failures, 0); // some reads reach the damaged frame

        // A failed read leaves nothing behind: the start, before the damage, reads again.
        std::vector<float> start(2 * 1000);
        ASSERT_EQ(reader->ReadFrames(0, 1000, start.data()), 1000u) << reader->GetErrorText().CStr();
        EXPECT_TRUE(std::equal(start.begin(), start.end(), source.begin()));
    }
}

TEST(FlacReader, ADeclaredLengthBeyondTheDataGivesTheFramesThatAreThere)
{
    const Encoded encoded = MemoryEncoder::Encode(1, 16, 3000, true);
    Bytes lying = encoded.file;
    // The total sample count is the low 36 bits of the eight bytes at offset 18.
    lying[21] |= 0x0F;
    std::fill(lying.begin() + 22, lying.begin() + 26, 0xFF);

    auto reader = Open(lying, "lying.flac");
    EXPECT_EQ(reader->GetProperties().GetFrameCount(), qel::SampleReader::maxFrames);
    auto sample = reader->ReadMemorySample();
    ASSERT_NE(sample, nullptr) << reader->GetErrorText().CStr();
    EXPECT_EQ(sample->GetFrameCount(), 3000u);
    EXPECT_EQ(reader->GetProperties().GetFrameCount(), 3000u);
    EXPECT_EQ(Frames(*sample), Scaled(encoded.values, 16));

    // Cut inside its last frame, the stream no longer checks out.
    lying.resize(lying.size() - 5);
    auto cut = Open(lying, "cut.flac");
    EXPECT_EQ(cut->ReadMemorySample(), nullptr);
    EXPECT_NE(cut->GetErrorText().ToStdString().find("cut.flac"), std::string::npos);
    EXPECT_FALSE(ReasonOf(cut->GetErrorText()).empty()) << cut->GetErrorText().CStr();
}

TEST(FlacReader, BrokenStreamInformationIsRefused)
{
    const Encoded encoded = MemoryEncoder::Encode(1, 16, 100, true);
    for (const std::size_t size : { 4u, 8u, 20u, 41u })
        EXPECT_EQ(qel::SampleReader::Create("cut.flac", StreamOf(Bytes(encoded.file.begin(), encoded.file.begin() + size)).release(), 0,
                                            true),
                  nullptr);
}

} // namespace
