// FLAC files made by libFLAC's encoder decode exactly, seek anywhere and fail cleanly when damaged.

#include "SampleTestSupport.h"

#include "engine/sample/SampleProperties.h"

#include <FLAC/stream_encoder.h>

#include <random>

namespace
{
using namespace sampletest;

struct Encoded
{
    Bytes file;
    std::vector<std::int32_t> values; // interleaved source
};

class MemoryEncoder
{
public:
    static Encoded Encode(std::uint32_t channels, std::uint32_t bits, std::uint32_t frames, bool seekable,
                          std::uint32_t seed = 1)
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
        FLAC__stream_encoder_set_sample_rate(encoder, 48000);
        FLAC__stream_encoder_set_compression_level(encoder, 5);
        FLAC__stream_encoder_set_blocksize(encoder, 1152);
        EXPECT_EQ(FLAC__stream_encoder_init_stream(encoder, Write, seekable ? Seek : nullptr, seekable ? Tell : nullptr,
                                                   nullptr, &sink),
                  FLAC__STREAM_ENCODER_INIT_STATUS_OK);
        EXPECT_TRUE(FLAC__stream_encoder_process_interleaved(encoder, result.values.data(), frames));
        EXPECT_TRUE(FLAC__stream_encoder_finish(encoder));
        FLAC__stream_encoder_delete(encoder);
        result.file = std::move(sink.bytes);
        return result;
    }

private:
    static FLAC__StreamEncoderWriteStatus Write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                uint32_t, uint32_t, void* client)
    {
        auto& self = *static_cast<MemoryEncoder*>(client);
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
};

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

TEST(FlacReader, SeeksToAnyFrame)
{
    const Encoded encoded = MemoryEncoder::Encode(2, 16, 20000, true);
    const std::vector<float> all = Scaled(encoded.values, 16);
    auto reader = Open(encoded.file, "seek.flac");

    std::mt19937 random(7);
    for (int i = 0; i < 60; ++i)
    {
        const std::uint32_t first = random() % 20000;
        const std::uint32_t count = 1 + random() % 3000;
        const std::uint32_t expected = std::min(count, 20000 - first);
        SCOPED_TRACE(testing::Message() << "frames " << first << " + " << count);
        std::vector<float> out(2 * count, -9.0f);
        ASSERT_EQ(reader->ReadFrames(first, count, out.data()), expected);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + 2 * expected, all.begin() + 2 * first));

        std::vector<std::int16_t> shorts(2 * count);
        ASSERT_EQ(reader->ReadFrames(first, count, shorts.data()), expected);
        for (std::uint32_t v = 0; v < 2 * expected; v += 97)
            EXPECT_EQ(shorts[v], encoded.values[2 * first + v]);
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
