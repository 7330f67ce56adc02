// Every uncompressed encoding and byte order of WAV, RIFX, AIFF, AIFC and CAF decodes to the same
// sample values, and the memory sample takes 16-bit storage exactly for 16-bit files.

#include "SampleTestSupport.h"

#include "engine/sample/PcmCodec.h"
#include "engine/sample/SampleException.h"
#include "engine/sample/SampleProperties.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

namespace
{
using namespace sampletest;
using qel::SampleProperties;
using Format = SampleProperties::FileFormat;

constexpr std::uint16_t channels = 2;
constexpr std::uint32_t rate = 44100;

// Eight values (four stereo frames) covering zero, both extremes and odd steps of a depth.
std::vector<std::int64_t> IntValues(int bits)
{
    const std::int64_t max = (std::int64_t(1) << (bits - 1)) - 1;
    const std::int64_t min = -(std::int64_t(1) << (bits - 1));
    return { 0, 1, -1, max, min, max / 2, -max / 3, 7 };
}

const std::vector<double> floatValues = { 0.0, 0.25, -0.5, 1.0, -1.0, 0.123456789, -3.5, 1.0e-3 };

// Packs integers of the container size, optionally shifted up (left-justified narrower values).
Bytes PackInts(const std::vector<std::int64_t>& values, int bytes, bool bigEndian, int shift = 0, bool offset8 = false)
{
    Bytes out;
    for (std::int64_t value : values)
    {
        std::uint64_t raw = static_cast<std::uint64_t>(value << shift);
        if (offset8)
            raw = static_cast<std::uint64_t>(value + 128);
        for (int i = 0; i < bytes; ++i)
        {
            const int byte = bigEndian ? bytes - 1 - i : i;
            out.push_back(static_cast<std::uint8_t>(raw >> (8 * byte)));
        }
    }
    return out;
}

Bytes PackFloats(int bytes, bool bigEndian)
{
    qel::byteorder::ByteWriter out(bigEndian);
    for (double value : floatValues)
        if (bytes == 4)
            out.F32(static_cast<float>(value));
        else
            out.U64(std::bit_cast<std::uint64_t>(value));
    return std::move(out.Bytes());
}

std::vector<float> Scaled(const std::vector<std::int64_t>& values, int bits)
{
    std::vector<float> scaled;
    for (std::int64_t value : values)
        scaled.push_back(static_cast<float>(std::ldexp(static_cast<double>(value), 1 - bits)));
    return scaled;
}

std::vector<float> FloatsAsStored()
{
    std::vector<float> stored;
    for (double value : floatValues)
        stored.push_back(static_cast<float>(value));
    return stored;
}

Bytes Caf(const Bytes& desc, const Bytes& data, std::int64_t dataSize = -2)
{
    qel::byteorder::ByteWriter out(true);
    out.Id("caff");
    out.U16(1);
    out.U16(0);
    out.Id("desc");
    out.U64(desc.size());
    out.Raw(desc.data(), desc.size());
    out.Id("data");
    out.U64(dataSize == -2 ? data.size() + 4 : static_cast<std::uint64_t>(dataSize));
    out.U32(0); // edit count
    out.Raw(data.data(), data.size());
    return std::move(out.Bytes());
}

Bytes CafDescription(bool isFloat, bool littleEndian, std::uint32_t bits)
{
    qel::byteorder::ByteWriter out(true);
    out.U64(std::bit_cast<std::uint64_t>(static_cast<double>(rate)));
    out.Id("lpcm");
    out.U32((isFloat ? 1u : 0u) | (littleEndian ? 2u : 0u));
    out.U32(channels * ((bits + 7) / 8));
    out.U32(1);
    out.U32(channels);
    out.U32(bits);
    return std::move(out.Bytes());
}

Bytes WavExtensible24In32(bool bigEndian)
{
    qel::byteorder::ByteWriter out(bigEndian);
    out.U16(0xFFFE);
    out.U16(channels);
    out.U32(rate);
    out.U32(rate * 8);
    out.U16(8);
    out.U16(32);
    out.U16(22);
    out.U16(24); // valid bits
    out.U32(3);  // channel mask
    out.U32(1);  // sub-format: PCM, then the rest of the GUID
    out.Zeros(12);
    return std::move(out.Bytes());
}

struct PcmCase
{
    const char* name;
    Bytes file;
    Format format;
    std::uint32_t bits;
    bool floatingPoint;
    std::vector<float> expected;
};

std::vector<PcmCase> Cases()
{
    std::vector<PcmCase> cases;
    const auto wavInt = [&](const char* name, int bits, bool rifx) {
        const Bytes data = PackInts(IntValues(bits), bits / 8, rifx, 0, bits == 8);
        const Bytes fmt = WavFormat(1, channels, rate, static_cast<std::uint16_t>(bits), rifx);
        const std::vector<Bytes> chunks = { Chunk("fmt ", fmt, rifx), Chunk("data", data, rifx) };
        cases.push_back({ name, rifx ? Rifx(chunks) : Riff(chunks), Format::Wav, std::uint32_t(bits), false,
                          Scaled(IntValues(bits), bits) });
    };
    const auto wavFloat = [&](const char* name, int bits, bool rifx) {
        const Bytes fmt = WavFormat(3, channels, rate, static_cast<std::uint16_t>(bits), rifx);
        const std::vector<Bytes> chunks = { Chunk("fmt ", fmt, rifx), Chunk("data", PackFloats(bits / 8, rifx), rifx) };
        cases.push_back({ name, rifx ? Rifx(chunks) : Riff(chunks), Format::Wav, std::uint32_t(bits), true,
                          FloatsAsStored() });
    };
    wavInt("WAV 8-bit unsigned", 8, false);
    wavInt("WAV 16-bit", 16, false);
    wavInt("WAV 24-bit", 24, false);
    wavInt("WAV 32-bit", 32, false);
    wavFloat("WAV float 32", 32, false);
    wavFloat("WAV float 64", 64, false);
    wavInt("RIFX 16-bit", 16, true);
    wavInt("RIFX 24-bit", 24, true);
    wavInt("RIFX 32-bit", 32, true);
    wavFloat("RIFX float 32", 32, true);
    wavFloat("RIFX float 64", 64, true);
    for (bool rifx : { false, true })
        cases.push_back({ rifx ? "RIFX extensible 24 in 32" : "WAV extensible 24 in 32",
                          (rifx ? Rifx : Riff)({ Chunk("fmt ", WavExtensible24In32(rifx), rifx),
                                                 Chunk("data", PackInts(IntValues(24), 4, rifx, 8), rifx) }),
                          Format::Wav, 24, false, Scaled(IntValues(24), 24) });

    const auto aiff = [&](const char* name, int bits, int bytes, int shift, std::string_view compression,
                          bool bigEndian) {
        const Bytes data = PackInts(IntValues(bits), bytes, bigEndian, shift);
        cases.push_back({ name,
                          Form(compression.empty() ? "AIFF" : "AIFC",
                               { Chunk("COMM", AiffCommon(channels, 4, static_cast<std::int16_t>(bits), rate, compression), true),
                                 Chunk("SSND", AiffSound(data), true) }),
                          Format::Aiff, std::uint32_t(bits), false, Scaled(IntValues(bits), bits) });
    };
    aiff("AIFF 8-bit signed", 8, 1, 0, {}, true);
    aiff("AIFF 12-bit left-justified", 12, 2, 4, {}, true);
    aiff("AIFF 16-bit", 16, 2, 0, {}, true);
    aiff("AIFF 24-bit", 24, 3, 0, {}, true);
    aiff("AIFF 32-bit", 32, 4, 0, {}, true);
    aiff("AIFC NONE 16-bit", 16, 2, 0, "NONE", true);
    aiff("AIFC sowt 16-bit", 16, 2, 0, "sowt", false);
    aiff("AIFC sowt 24-bit", 24, 3, 0, "sowt", false);
    aiff("AIFC in24", 24, 3, 0, "in24", true);
    aiff("AIFC 42ni", 24, 3, 0, "42ni", false);
    aiff("AIFC in32", 32, 4, 0, "in32", true);
    aiff("AIFC 23ni", 32, 4, 0, "23ni", false);
    for (const auto& [name, compression, bytes] : { std::tuple { "AIFC fl32", "fl32", 4 }, { "AIFC FL32", "FL32", 4 },
                                                    { "AIFC fl64", "fl64", 8 } })
        cases.push_back({ name,
                          Form("AIFC", { Chunk("COMM", AiffCommon(channels, 4, std::int16_t(8 * bytes), rate, compression), true),
                                         Chunk("SSND", AiffSound(PackFloats(bytes, true)), true) }),
                          Format::Aiff, std::uint32_t(8 * bytes), true, FloatsAsStored() });

    cases.push_back({ "CAF lpcm 16-bit big-endian", Caf(CafDescription(false, false, 16), PackInts(IntValues(16), 2, true)),
                      Format::Other, 16, false, Scaled(IntValues(16), 16) });
    cases.push_back({ "CAF lpcm 24-bit little-endian", Caf(CafDescription(false, true, 24), PackInts(IntValues(24), 3, false)),
                      Format::Other, 24, false, Scaled(IntValues(24), 24) });
    cases.push_back({ "CAF lpcm float 32 little-endian", Caf(CafDescription(true, true, 32), PackFloats(4, false)),
                      Format::Other, 32, true, FloatsAsStored() });
    cases.push_back({ "CAF lpcm float 64 big-endian", Caf(CafDescription(true, false, 64), PackFloats(8, true)),
                      Format::Other, 64, true, FloatsAsStored() });
    cases.push_back({ "CAF data running to the end", Caf(CafDescription(false, false, 16), PackInts(IntValues(16), 2, true), -1),
                      Format::Other, 16, false, Scaled(IntValues(16), 16) });
    return cases;
}

TEST(PcmEncodings, EveryEncodingAndByteOrderDecodesToTheSameValues)
{
    for (const PcmCase& c : Cases())
    {
        SCOPED_TRACE(c.name);
        auto reader = Open(c.file);
        ASSERT_NE(reader, nullptr);
        const SampleProperties properties = reader->GetProperties();
        EXPECT_EQ(properties.GetFileFormat(), c.format);
        EXPECT_EQ(properties.GetChannelCount(), channels);
        EXPECT_EQ(properties.GetFrameCount(), 4u);
        EXPECT_EQ(properties.GetSampleRate(), static_cast<float>(rate));
        EXPECT_EQ(properties.GetBitsPerSample(), c.bits);
        EXPECT_EQ(properties.IsFloatingPoint(), c.floatingPoint);

        auto sample = reader->ReadMemorySample();
        ASSERT_NE(sample, nullptr) << reader->GetErrorText().CStr();
        EXPECT_EQ(sample->HoldsInt16(), c.bits == 16);
        EXPECT_EQ(Frames(*sample), c.expected);

        std::vector<float> middle(4, -9.0f);
        EXPECT_EQ(reader->ReadFrames(1, 2, middle.data()), 2u);
        EXPECT_EQ(middle, std::vector<float>(c.expected.begin() + 2, c.expected.begin() + 6));
    }
}

// An AIFC file as the audio tools write it: "FVER" first, a compression name (a Pascal string
// padded to an even length) after the tag, the frame count and sample size stated in "COMM".
Bytes ToolAifc(std::string_view compression, std::string_view compressionName, std::int16_t statedBits,
               const Bytes& data)
{
    qel::byteorder::ByteWriter version(true);
    version.U32(0xA2805140); // AIFC version 1
    qel::byteorder::ByteWriter common(true);
    common.U16(channels);
    common.U32(4);
    common.U16(static_cast<std::uint16_t>(statedBits));
    const auto extended = qel::byteorder::DoubleToExtended80(rate);
    common.Raw(extended.data(), extended.size());
    common.Id(compression);
    common.U8(static_cast<std::uint8_t>(compressionName.size()));
    common.Raw(reinterpret_cast<const std::uint8_t*>(compressionName.data()), compressionName.size());
    if (compressionName.size() % 2 == 0)
        common.U8(0);
    return Form("AIFC", { Chunk("FVER", version.Bytes(), true), Chunk("COMM", common.Bytes(), true),
                          Chunk("SSND", AiffSound(data), true) });
}

TEST(PcmEncodings, AifcIntegerTagsOfOtherToolsDecodeAtTheirSizeAndByteOrder)
{
    // "42ni" and "23ni" are the byte-reversed "in24" and "in32": 24 and 32-bit little-endian.
    struct Case
    {
        const char* compression;
        const char* compressionName;
        int bits;
        bool bigEndian;
    };
    for (const Case& c : { Case { "in24", "24-bit integer", 24, true },
                           Case { "42ni", "24-bit integer (little-endian)", 24, false },
                           Case { "in32", "32-bit integer", 32, true },
                           Case { "23ni", "32-bit integer (little-endian)", 32, false } })
    {
        SCOPED_TRACE(c.compression);
        const Bytes file = ToolAifc(c.compression, c.compressionName, static_cast<std::int16_t>(c.bits),
                                    PackInts(IntValues(c.bits), c.bits / 8, c.bigEndian));
        auto reader = Open(file, "tool.aifc");
        EXPECT_EQ(reader->GetProperties().GetBitsPerSample(), std::uint32_t(c.bits));
        EXPECT_EQ(reader->GetProperties().GetFrameCount(), 4u);
        auto sample = reader->ReadMemorySample();
        ASSERT_NE(sample, nullptr) << reader->GetErrorText().CStr();
        EXPECT_EQ(Frames(*sample), Scaled(IntValues(c.bits), c.bits));
    }
}

TEST(PcmEncodings, AifcIntegerTagsWithAnotherStatedSizeAreRefused)
{
    struct Case
    {
        const char* compression;
        std::int16_t statedBits;
        int bytes;
    };
    for (const Case& c : { Case { "42ni", 32, 4 }, Case { "23ni", 24, 3 }, Case { "in24", 16, 3 }, Case { "in32", 24, 4 } })
    {
        SCOPED_TRACE(testing::Message() << c.compression << " stating " << c.statedBits << " bits");
        const Bytes file = ToolAifc(c.compression, "", c.statedBits, Bytes(std::size_t(4 * channels * c.bytes), 0x11));
        try
        {
            Open(file, "mismatch.aifc");
            ADD_FAILURE() << "opened";
        }
        catch (const qel::SampleException& error)
        {
            EXPECT_NE(error.GetMessage().ToStdString().find("sample size"), std::string::npos) << error.what();
        }
    }
}

TEST(PcmEncodings, FloatValuesFarBeyondFullScaleAreHeldAtTwelveDecibels)
{
    // Finite peaks of 5.5e17 (as a broken 64-bit float WAV holds them) decode to +-4; values up to
    // that stay as they are.
    const std::vector<double> values = { 5.5e17, -5.5e17, 4.5, -4.0, 3.75, -1.0e9, 1.0, -0.25 };
    const std::vector<float> held = { 4.0f, -4.0f, 4.0f, -4.0f, 3.75f, -4.0f, 1.0f, -0.25f };
    struct Case
    {
        const char* name;
        int bytes;
        bool rifx;
    };
    for (const Case& c : { Case { "WAV float 64", 8, false }, Case { "RIFX float 64", 8, true }, Case { "WAV float 32", 4, false },
                           Case { "RIFX float 32", 4, true } })
    {
        SCOPED_TRACE(c.name);
        qel::byteorder::ByteWriter data(c.rifx);
        for (double value : values)
            if (c.bytes == 4)
                data.F32(static_cast<float>(value));
            else
                data.U64(std::bit_cast<std::uint64_t>(value));
        const std::vector<Bytes> chunks = { Chunk("fmt ", WavFormat(3, channels, rate, std::uint16_t(8 * c.bytes), c.rifx), c.rifx),
                                            Chunk("data", data.Bytes(), c.rifx) };
        auto reader = Open(c.rifx ? Rifx(chunks) : Riff(chunks));
        auto sample = reader->ReadMemorySample();
        ASSERT_NE(sample, nullptr) << reader->GetErrorText().CStr();
        EXPECT_EQ(Frames(*sample), held);
        std::vector<float> frames(values.size());
        ASSERT_EQ(reader->ReadFrames(0, 4, frames.data()), 4u);
        EXPECT_EQ(frames, held);
        std::vector<std::int16_t> shorts(values.size());
        ASSERT_EQ(reader->ReadFrames(0, 4, shorts.data()), 4u);
        EXPECT_EQ(shorts, (std::vector<std::int16_t> { 32767, -32768, 32767, -32768, 32767, -32768, 32767, -8192 }));
    }
}

TEST(PcmEncodings, ExtremesMapToTheUnitRange)
{
    const auto read = [](const Bytes& file) { return Frames(*Open(file)->ReadMemorySample()); };
    const Bytes wav16 = Riff({ Chunk("fmt ", WavFormat(1, 1, rate, 16)), Chunk("data", { 0x00, 0x80, 0xFF, 0x7F }) });
    EXPECT_EQ(read(wav16), (std::vector<float> { -1.0f, 32767.0f / 32768.0f }));
    const Bytes wav8 = Riff({ Chunk("fmt ", WavFormat(1, 1, rate, 8)), Chunk("data", { 0x00, 0x80, 0xFF }) });
    EXPECT_EQ(read(wav8), (std::vector<float> { -1.0f, 0.0f, 127.0f / 128.0f }));
}

TEST(PcmEncodings, RiffAndRifxOfTheSameSoundGiveIdenticalFrames)
{
    const std::vector<std::int64_t> values = IntValues(24);
    const Bytes riff = Riff({ Chunk("fmt ", WavFormat(1, channels, rate, 24)), Chunk("data", PackInts(values, 3, false)) });
    const Bytes rifx = Rifx({ Chunk("fmt ", WavFormat(1, channels, rate, 24, true), true),
                              Chunk("data", PackInts(values, 3, true), true) });
    EXPECT_EQ(Frames(*Open(riff)->ReadMemorySample()), Frames(*Open(rifx)->ReadMemorySample()));
}

TEST(PcmEncodings, SixteenBitReadsAreExactInBothForms)
{
    const Bytes file = Riff({ Chunk("fmt ", WavFormat(1, channels, rate, 16)), Chunk("data", PackInts(IntValues(16), 2, false)) });
    auto reader = Open(file);
    std::vector<std::int16_t> values(8);
    ASSERT_EQ(reader->ReadFrames(0, 4, values.data()), 4u);
    const auto expected = IntValues(16);
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(values[i], expected[i]);
}

TEST(PcmEncodings, PackedTwentyFourBitRunsDecodeEveryValueAtEveryLength)
{
    // Packed little-endian 24-bit data is decoded several values at a time: every run length and
    // channel count must give each value as v x 2^-23, the extremes included, and read nothing
    // past the data (the bytes are sized exactly, so an over-read is an ASan report).
    std::mt19937 rng(24);
    std::uniform_int_distribution<std::int32_t> any(-(1 << 23), (1 << 23) - 1);
    for (const std::uint32_t channelCount : { 1u, 2u, 3u })
        for (std::size_t frames = 0; frames <= 40; ++frames)
        {
            std::vector<std::int64_t> values(frames * channelCount);
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] = i % 7 == 3 ? -(1 << 23) : i % 7 == 5 ? (1 << 23) - 1 : any(rng);
            const Bytes packed = PackInts(values, 3, false);
            const auto data = std::make_unique<std::uint8_t[]>(packed.size());
            std::copy(packed.begin(), packed.end(), data.get());
            const qel::PcmEncoding encoding { .channels = channelCount, .bytesPerSample = 3,
                                              .frameBytes = 3 * channelCount };
            std::vector<float> decoded(values.size() + 1, 9.0f);
            qel::DecodePcm(encoding, data.get(), frames, decoded.data());

            SCOPED_TRACE(testing::Message() << channelCount << " channels, " << frames << " frames");
            for (std::size_t i = 0; i < values.size(); ++i)
                ASSERT_EQ(decoded[i], std::ldexp(static_cast<float>(values[i]), -23)) << "value " << i;
            EXPECT_EQ(decoded.back(), 9.0f);
        }
}

TEST(PcmEncodings, LongPackedTwentyFourBitRunsDecodeEveryValueWhereverTheyLand)
{
    // Long runs, as a streamed block holds them, at every start offset against a 32-byte boundary
    // and with every remainder of the eight-value steps: the same values, and nothing written
    // before or after the run.
    std::mt19937 rng(25);
    std::uniform_int_distribution<std::int32_t> any(-(1 << 23), (1 << 23) - 1);
    for (const std::size_t count : { 255u, 256u, 257u, 263u, 264u, 265u, 4102u })
        for (std::size_t offset = 0; offset < 8; ++offset)
        {
            std::vector<std::int64_t> values(count);
            for (std::size_t i = 0; i < count; ++i)
                values[i] = i % 11 == 4 ? -(1 << 23) : i % 11 == 9 ? (1 << 23) - 1 : any(rng);
            const Bytes packed = PackInts(values, 3, false);
            const auto data = std::make_unique<std::uint8_t[]>(packed.size());
            std::copy(packed.begin(), packed.end(), data.get());
            const qel::PcmEncoding encoding { .channels = 1, .bytesPerSample = 3, .frameBytes = 3 };
            // The run starts offset values after a 64-byte boundary; guard values around it.
            std::vector<float> storage(count + 32, 9.0f);
            std::size_t start = 0;
            while (reinterpret_cast<std::uintptr_t>(storage.data() + start) % 64 != 0)
                ++start;
            start += offset;
            qel::DecodePcm(encoding, data.get(), count, storage.data() + start);

            SCOPED_TRACE(testing::Message() << count << " values at offset " << offset);
            for (std::size_t i = 0; i < start; ++i)
                ASSERT_EQ(storage[i], 9.0f) << "before the run, " << i;
            for (std::size_t i = 0; i < count; ++i)
                ASSERT_EQ(storage[start + i], std::ldexp(static_cast<float>(values[i]), -23)) << "value " << i;
            for (std::size_t i = start + count; i < storage.size(); ++i)
                ASSERT_EQ(storage[i], 9.0f) << "after the run, " << i;
        }
}

TEST(PcmEncodings, NonFiniteFloatValuesDecodeToSilence)
{
    // NaN, both infinities and doubles beyond the float range; the last value is an ordinary one.
    const double huge = 1.0e300;
    const std::vector<double> values = { std::nan(""), HUGE_VAL, -HUGE_VAL, huge, -huge, 0.5 };
    struct Case
    {
        int bytes;
        bool bigEndian;
    };
    for (const Case c : { Case { 4, false }, Case { 4, true }, Case { 8, false }, Case { 8, true } })
    {
        SCOPED_TRACE(testing::Message() << c.bytes << (c.bigEndian ? " big" : " little"));
        qel::byteorder::ByteWriter out(c.bigEndian);
        for (double value : values)
            if (c.bytes == 4)
                out.F32(static_cast<float>(value));
            else
                out.U64(std::bit_cast<std::uint64_t>(value));
        const Bytes data = out.Bytes();
        const qel::PcmEncoding encoding { .channels = 1, .bytesPerSample = std::uint32_t(c.bytes),
                                          .frameBytes = std::uint32_t(c.bytes), .isFloat = true, .bigEndian = c.bigEndian };

        std::vector<float> floats(values.size(), 1.0f);
        qel::DecodePcm(encoding, data.data(), values.size(), floats.data());
        EXPECT_EQ(floats, (std::vector<float> { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f }));

        std::vector<std::int16_t> shorts(values.size(), 1);
        qel::DecodePcm(encoding, data.data(), values.size(), shorts.data());
        EXPECT_EQ(shorts, (std::vector<std::int16_t> { 0, 0, 0, 0, 0, 16384 }));
    }
}

} // namespace
