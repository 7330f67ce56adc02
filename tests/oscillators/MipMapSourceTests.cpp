/*
 * Writes wavetable sources into a test folder (WAV files, binary .wt layouts, harmonic tables,
 * images and folders of levels) and checks what MipMap::Load makes of them. Some helpers take the
 * announced sizes apart from the data size, so the same builder serves good and damaged files. A
 * load is judged by its return value and its wave count, which has to be zero after a refusal, and
 * for oversized tables also by the message.
 */
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "WavetableTestSupport.h"
#include "engine/oscillators/synth/MipMap.h"
#include "engine/oscillators/synth/MipMapFactory.h"
#include "support/TestImages.h"

namespace qel::test
{
namespace
{

// The cycle-marker text the other wavetable tool writes, as the sample layer's fixture holds it.
std::string OtherToolMarker(std::uint32_t cycle)
{
    return "<!>" + std::to_string(cycle) + " 10000000 wavetable";
}

// Twelve header bytes (the text, four for the samples per wave, two for the count, two zeros),
// then dataBytes zeros. The data size is given separately, so a file can announce what it does not
// hold.
ByteVector VawtFile(std::uint32_t samples, std::uint16_t count, std::size_t dataBytes)
{
    ByteVector out;
    PutText(out, "vawt", 4);
    PutLe(out, samples, 4);
    PutLe(out, count, 2);
    PutLe(out, 0, 2);
    out.resize(out.size() + dataBytes, 0);
    return out;
}

/** A "vawt" file of count waves of the given samples (values.size() / count each). */
ByteVector VawtWithValues(const std::vector<float>& values, std::uint16_t count)
{
    // values.size() has to be a multiple of count, and count must not be 0, as it divides. The
    // floats follow the header as raw bytes.
    ByteVector out = VawtFile(static_cast<std::uint32_t>(values.size() / count), count, 0);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(values.data());
    out.insert(out.end(), bytes, bytes + values.size() * 4);
    return out;
}

// The header takes 352 bytes, with the wave length at 12, the length factor at 16 and the wave
// count at 20. These arguments are signed so that negative fields can be written.
ByteVector Int16File(std::int16_t samples, std::int8_t count, std::size_t dataBytes, std::int8_t lengthFactor = 1)
{
    ByteVector out(352 + dataBytes, 0);
    out[0] = 2;
    std::memcpy(&out[12], &samples, 2);
    std::memcpy(&out[16], &lengthFactor, 1);
    std::memcpy(&out[20], &count, 1);
    // Sets the second byte of each sample, the high one in little-endian order: the first gets 352
    // % 64 = 32, or 8192 as an int16. Testing i + 1 keeps an odd size in bounds.
    for (std::size_t i = 352; i + 1 < out.size(); i += 2)
        out[i + 1] = static_cast<std::uint8_t>(i % 64); // some non-zero samples
    return out;
}

/** Harmonic 1 at firstAmplitude in every wave; wave 5 also has harmonic 2 at secondAmplitude. */
ByteVector HarmonicFile(float firstAmplitude, float secondAmplitude = 0.0f)
{
    // 33 waves of 64 amplitudes with no header; harmonic h of wave w is at w x 64 + h - 1. With
    // both amplitudes 0 the file is all zeros, which the tests expect to be refused.
    std::vector<float> amplitudes(33 * 64, 0.0f);
    for (int w = 0; w < 33; ++w)
        amplitudes[static_cast<std::size_t>(w) * 64] = firstAmplitude;
    amplitudes[5 * 64 + 1] = secondAmplitude;
    ByteVector out(amplitudes.size() * 4);
    std::memcpy(out.data(), amplitudes.data(), out.size());
    return out;
}

// make is called inside the test loop, because it needs the running fixture to write its file, and
// it returns the key to load. waves and levels are not looked at when a load is refused.
struct WavetableSourceCase
{
    const char* what;
    std::function<String(WavetableFolderTest&)> make;
    bool loads;
    std::uint32_t waves;
    std::uint32_t levels;
};

// Makes the fixture's helpers public, because the case lambdas call them through a fixture
// reference.
class MipMapSourceTest : public WavetableFolderTest
{
public:
    using WavetableFolderTest::PathOf;
    using WavetableFolderTest::Write;
    using WavetableFolderTest::WritePng;
};

TEST_F(MipMapSourceTest, EverySourceKindLoadsOrIsRefused)
{
    using F = WavetableFolderTest;
    auto wav = [](std::string name, std::uint32_t channels, std::uint32_t frames, std::string marker = {})
    {
        return [=](F& t)
        {
            const std::vector<float> values = Ramp(frames * channels, 97);
            return static_cast<MipMapSourceTest&>(t).Write(
                name, MakeWav(channels, values, marker.empty() ? nullptr : marker.c_str()));
        };
    };
    auto bytes = [](std::string name, ByteVector data)
    { return [=](F& t) { return static_cast<MipMapSourceTest&>(t).Write(name, data); }; };
    auto png = [](std::string name, int w, int h)
    { return [=](F& t) { return static_cast<MipMapSourceTest&>(t).WritePng(name, w, h); }; };

    // Wave counts follow from the length: 65536 / 2048 = 32 waves, while 65537 is no multiple and
    // is refused. Without a marker the name decides, so Lead_256 gives 4096 / 256 = 16; stereo
    // input with neither gives one wave per channel. Image rows become waves up to 128, so 300
    // rows give 128. Files with waves of up to 2048 samples expect 11 levels, those of 3000 or
    // 4096 expect 12.
    const WavetableSourceCase cases[] = {
        { "built-in sine", [](F&) { return String("sine"); }, true, 1, 12 },
        { "no such name", [](F&) { return String("sawtooth"); }, false, 0, 0 },
        { "marker 2048 on 2048 frames", wav("a.wav", 1, 2048, OtherToolMarker(2048)), true, 1, 11 },
        { "marker 2048 on 65536 frames", wav("b.wav", 1, 65536, OtherToolMarker(2048)), true, 32, 11 },
        { "marker 2048 on 65537 frames", wav("c.wav", 1, 65537, OtherToolMarker(2048)), false, 0, 0 },
        { "Lead_256.wav", wav("Lead_256.wav", 1, 4096), true, 16, 11 },
        { "Lead_1.wav: no cycle length", wav("Lead_1.wav", 1, 4096), true, 1, 12 },
        { "stereo 1000 frames", wav("s.wav", 2, 1000), true, 2, 11 },
        { "upper-case .WT", bytes("h.WT", HarmonicFile(1.0f)), true, 33, 11 },
        { "harmonic file without a positive value", bytes("z.wt", HarmonicFile(0.0f)), false, 0, 0 },
        { "harmonic file with a NaN amplitude", bytes("o.wt", HarmonicFile(1.0f, std::nanf(""))), false, 0, 0 },
        { "vawt 2 waves of 3000", bytes("v.wt", VawtFile(3000, 2, 2 * 3000 * 4)), true, 2, 12 },
        { "vawt one byte too long", bytes("v1.wt", VawtFile(256, 1, 256 * 4 + 1)), false, 0, 0 },
        // 4 x samples x count is 2^34, 0 modulo 2^32: a 12-byte file that announces 16 GiB.
        { "vawt announcing 2^34 bytes", bytes("v2.wt", VawtFile(0x40000000u, 4, 0)), false, 0, 0 },
        { "vawt of zero waves", bytes("v3.wt", VawtFile(256, 0, 0)), false, 0, 0 },
        // Finite values so large that the transforms overflow (found by the fuzz target).
        { "vawt of huge values", bytes("v4.wt", VawtWithValues({ 1, 0, -1, 0.5f, -1.7e38f, 1e-38f, -0.9f, 0 }, 2)), false, 0, 0 },
        { "int16 of 3 waves", bytes("i.wt", Int16File(512, 3, 2 * 512 * 3)), true, 3, 11 },
        { "int16 with a zero count", bytes("i0.wt", Int16File(512, 0, 1024)), false, 0, 0 },
        { "int16 with a negative length", bytes("i1.wt", Int16File(-512, 2, 4096)), false, 0, 0 },
        { "int16 shorter than announced", bytes("i2.wt", Int16File(512, 2, 1000)), false, 0, 0 },
        { "int16 shorter than its length factor announces", bytes("i3.wt", Int16File(512, 2, 2 * 512 * 2, 3)), false, 0, 0 },
        { "int16 with a negative length factor", bytes("i4.wt", Int16File(512, 2, 2 * 512 * 2, -1)), true, 2, 11 },
        { "image 100 x 300", png("p.png", 100, 300), true, 128, 11 },
        { "image 2048 x 64", png("q.png", 2048, 64), true, 64, 11 },
        { "upper-case .PNG is a sample file", png("r.PNG", 64, 4), false, 0, 0 },
    };

    for (const WavetableSourceCase& c : cases)
    {
        const String key = c.make(*this);
        MipMap m;
        const bool loaded = m.Load(key);
        EXPECT_EQ(loaded, c.loads) << c.what;
        if (! loaded)
        {
            EXPECT_EQ(m.GetNumWaves(), 0u) << c.what;
            continue;
        }
        EXPECT_EQ(m.GetNumWaves(), c.waves) << c.what;
        EXPECT_EQ(m.GetNumLevels(), c.levels) << c.what;
        EXPECT_EQ(m.GetKey(), key) << c.what;
    }
}

TEST_F(MipMapSourceTest, DamagedImagesAreRefused)
{
    int index = 0;
    for (const DamagedImage& damaged : DamagedTestImages())
    {
        // 0x89 is the first byte of the PNG signature; the rest are written as .jpg. The running
        // index gives each file its own name.
        const bool isPng = damaged.bytes[0] == 0x89;
        const std::string name = "damaged" + std::to_string(index++) + (isPng ? ".png" : ".jpg");
        MipMap m;
        EXPECT_FALSE(m.Load(Write(name, damaged.bytes))) << damaged.what;
        EXPECT_EQ(m.GetNumWaves(), 0u) << damaged.what;
    }
    // The undamaged originals load: 64 rows of a ramp, and a photo of 17 rows.
    MipMap png;
    ASSERT_TRUE(png.Load(Write("whole.png", MakeTestPng(96, 64))));
    EXPECT_EQ(png.GetNumWaves(), 64u);
    MipMap jpeg;
    ASSERT_TRUE(jpeg.Load(Write("whole.jpg", MakeTestJpeg(33, 17))));
    EXPECT_EQ(jpeg.GetNumWaves(), 17u);
}

TEST_F(MipMapSourceTest, TheWholeTableIsBoundedWithAMessage)
{
    // Each size alone is allowed; together they would be levels of gigabytes.
    struct Case
    {
        const char* what;
        ByteVector file;
        std::uint32_t perWave, waves;
    };
    // The limit is 524288 samples: the first two cases hold 1048576 and the third 8192 x 127 =
    // 1040384. Each file carries all the data it announces, so it cannot be refused as too short.
    const Case cases[] = {
        { "vawt of 256 waves of 4096", VawtFile(4096, 256, 4u * 4096 * 256), 4096, 256 },
        { "vawt of 16 waves of 65536", VawtFile(65536, 16, 4u * 65536 * 16), 65536, 16 },
        { "int16 of 127 waves of 8192", Int16File(8192, 127, 2u * 8192 * 127), 8192, 127 },
    };
    for (const Case& c : cases)
    {
        MipMap m;
        EXPECT_FALSE(m.Load(Write("big.wt", c.file))) << c.what;
        EXPECT_EQ(m.GetNumWaves(), 0u) << c.what;
        EXPECT_EQ(m.GetError().View(),
                  String("too large: %1 waves of %2 samples, at most 524288 samples in all")
                      .Arg(c.waves).Arg(c.perWave).View()) << c.what;
    }
    // The factory hands the reason on to the oscillator's message.
    String refusal;
    // The first file is written again because the loop left the third one under the same name.
    EXPECT_EQ(MipMapFactory::GetInstance().GetMipMap(Write("big.wt", cases[0].file), &refusal), nullptr);
    EXPECT_EQ(refusal.View(), "too large: 256 waves of 4096 samples, at most 524288 samples in all");
    // refusal still holds the message of the call before, so a refusal without a reason of its own
    // has to empty it.
    EXPECT_EQ(MipMapFactory::GetInstance().GetMipMap(Write("bad.wt", ByteVector(100, 7)), &refusal), nullptr);
    EXPECT_TRUE(refusal.IsEmpty());

    // A sample file with a cycle length: 200 waves of 4096 frames.
    MipMap sample;
    EXPECT_FALSE(sample.Load(Write("Long_4096.wav", MakeWav(1, std::vector<float>(4096 * 200, 0.25f), nullptr))));
    EXPECT_FALSE(sample.GetError().IsEmpty());

    // The largest table allowed loads, and a later good load clears the message.
    MipMap largest;
    ASSERT_TRUE(largest.Load(Write("largest.wt", VawtWithValues(Ramp(65536 * 8, 13), 8))));
    EXPECT_EQ(largest.GetNumWaves(), 8u);
    EXPECT_TRUE(largest.GetError().IsEmpty());
    // 65536 x 8 = 524288, so a table exactly at the limit is still allowed.
    EXPECT_EQ(MipMap::GetTableSamples(65536, 8), MipMap::maxTableSamples);
}

TEST_F(MipMapSourceTest, ATableTakesFourFloatsPerSampleOfItsFile)
{
    // 4 c - 4 floats per wave of base length c and 16 bytes per level: at most 8 times an int16
    // file and 4 times a float file, and a little over for the list of levels.
    struct Case
    {
        const char* what;
        ByteVector file;
        std::string name;
        std::uint64_t samples;
    };
    const Case cases[] = {
        { "the largest vawt table, 8 waves of 65536 floats", VawtWithValues(Ramp(65536 * 8, 13), 8), "largest.wt",
          65536 * 8 },
        { "the largest int16 table, 16 waves of 32767", Int16File(32767, 16, 2u * 32767 * 16), "int16.wt",
          32767 * 16 },
        { "2048 x 4 image", {}, "table.png", 2048 * 4 },
    };
    for (const Case& c : cases)
    {
        const String key = c.file.empty() ? WritePng(c.name, 2048, 4) : Write(c.name, c.file);
        MipMap m;
        ASSERT_TRUE(m.Load(key)) << c.what;
        const auto bytes = static_cast<double>(m.GetMemoryUsage());
        // Levels of 2c, c, c / 2 and so on down to 4 values add up to 4c - 4, which is 8188 floats
        // for c = 2048, or 3.998 per sample. The list of levels comes on top, so the bounds sit
        // closely on both sides of 4.
        const double floatsPerSample = bytes / sizeof(float) / static_cast<double>(c.samples);
        EXPECT_LT(floatsPerSample, 4.01) << c.what;
        EXPECT_GT(floatsPerSample, 3.9) << c.what << ": every level is there";
    }
}

TEST_F(MipMapSourceTest, FolderLevelsComeFromTheirFilesAndTheRestIsBuilt)
{
    Write("Saw/Saw_0.wav", MakeWav(1, AdditiveSaw(2048, 100)));
    // Its length places it, not its number: 2048 / 256 = 8 = 2^3, so Saw_1 becomes level 3, and
    // levels 1 and 2 are built.
    Write("Saw/Saw_1.wav", MakeWav(1, AdditiveSaw(256, 20)));
    MipMap m;
    ASSERT_TRUE(m.Load(PathOf("Saw")));
    ASSERT_EQ(m.GetNumWaves(), 1u);
    // 2048, 1024 (built at twice that), 512 (built), 256 (the file), then built down to 2
    // samples; the last level is left empty and reads silence.
    EXPECT_EQ(m.GetTable(0, 0).size(), 2048u);
    // A built level holds twice its nominal length, while one from a file keeps the file's length.
    // 2048 / 2^10 = 2 makes level 10 the last one built and level 11 the empty one.
    EXPECT_EQ(m.GetTable(1, 0).size(), 2u * 1024);
    EXPECT_EQ(m.GetTable(3, 0).size(), 256u);
    EXPECT_EQ(m.GetTable(4, 0).size(), 2u * 128);
    EXPECT_EQ(m.GetNumLevels(), 12u);
    EXPECT_TRUE(m.GetTable(11, 0).empty());
    EXPECT_DOUBLE_EQ(m.GetBaseFrequency(), 1.0 / 124.0);

    Write("Tiny/Tiny_0.wav", MakeWav(1, { 0.1f, 0.2f, 0.3f }));
    EXPECT_FALSE(m.Load(PathOf("Tiny"))) << "a folder file shorter than four frames";
    EXPECT_FALSE(m.Load(PathOf("Empty/"))) << "a folder that does not exist";
}

TEST(MipMapCycleLength, MarkerTextThenTheNameSuffix)
{
    struct Case
    {
        const char* marker;
        const char* path;
        std::uint32_t length;
    };
    // 0 means no cycle length. A readable marker wins over the name, so 256 beats _2048; one whose
    // number cannot be read falls back to the name. The suffix needs its underscore, and 1 and
    // 123456 are rejected, while 12 shows that it need not be a power of two.
    const Case cases[] = {
        { "<!>2048 10000000 wavetable", "/x/a.wav", 2048 },
        { "<!>256 10000000 wavetable", "/x/Saw_2048.wav", 256 },
        { "<!>abc 10000000 wavetable", "/x/Saw_2048.wav", 2048 },
        { "<!>2048 other tool", "/x/a.wav", 0 },
        { "", "/x/Saw_2048.wav", 2048 },
        { "", "/x/Saw_1.wav", 0 },
        { "", "/x/Saw2048.wav", 0 },
        { "", "/x/Saw_123456.wav", 0 },
        { "", "/x/Saw_12.wav", 12 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(MipMap::GetCycleLength(c.marker, c.path), c.length) << c.marker << " " << c.path;
}

} // namespace
} // namespace qel::test
