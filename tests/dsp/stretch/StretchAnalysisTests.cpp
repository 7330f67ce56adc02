/*
 * Tests the analysis behind time stretching and the binary record that stores it. The record tests
 * build a SampleInfo by hand, write it, damage single fields and read it back; reading takes the
 * sample's own description, so that a record made for another sample is refused. The analysis
 * tests synthesise a saw, clicks or noise, let the engine create the info, and compare periods,
 * transients and grid sizes with values worked out from the signal. One test joins both halves and
 * plays a voice from an extreme record.
 */
#include "dsp/stretch/OmegaEngine.h"
#include "dsp/stretch/StretchAnalysis.h"
#include "dsp/stretch/StretchRecord.h"
#include "dsp/stretch/StretchTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

using namespace qel::vARuzur;
using qel::vARuzur::test::PlanarSample;

namespace
{

// The segment count has to match the lengths of levels, periods and shapes. The periods 40000 and
// 65535 would turn negative if they were read as signed 16-bit values.
SampleInfo StretchRecordFixtureInfo()
{
    SampleInfo info;
    info.description.channels = 2;
    info.description.frames = 5000;
    info.settings = { true, 20.5f, 2.0f, 98.0f };
    info.segmentCount = 5;
    info.segmentStep = 110;
    info.segmentLength = 661;
    info.transientHandling = false;
    info.onsets.hop = 128;
    info.onsets.strengths = { 0.0f, 3.5f, 100.0f };
    info.levels = { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f };
    info.periods = { 200, 201, 40000, 65535, 1 };
    info.shapes = { 0, 1, 2, 3, 3 };
    return info;
}

std::vector<std::uint8_t> StretchRecordBytes(const SampleInfo& info)
{
    // The writer is not told the buffer's length, so the size function and the writer must agree
    // on the layout.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(GetAnalysisRecordSize(info)));
    WriteAnalysisRecord(info, bytes.data(), 44100.0f);
    return bytes;
}

// Stores the value low byte first whatever the host's byte order, as the record does.
void StretchRecordPoke32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

} // namespace

TEST(StretchRecord, RoundTripsByteExactInLittleEndianOrder)
{
    const SampleInfo info = StretchRecordFixtureInfo();
    const auto bytes = StretchRecordBytes(info);
    // The 60 bytes are a 56-byte header and the segment count; 12 hold three strengths, and 35
    // hold five segments of 7 bytes: a 4-byte level, a 2-byte period and a 1-byte shape.
    ASSERT_EQ(bytes.size(), 128u); // 60 + 12 + 35 = 107, padded
    EXPECT_EQ(bytes[0], 0x9E); // 8741022 = 0x85609E, low byte first
    EXPECT_EQ(bytes[1], 0x60);
    EXPECT_EQ(bytes[2], 0x85);

    const auto read = ReadAnalysisRecord(bytes.data(), bytes.size(), info.description);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->periods, info.periods);
    EXPECT_EQ(read->shapes, info.shapes);
    // Writing the record that was read and comparing the bytes also covers the fields not compared
    // one by one.
    EXPECT_EQ(StretchRecordBytes(*read), bytes);

    StretchSettings settings;
    // The settings can be read from the first 24 bytes alone, without the rest of the record; one
    // byte less is refused.
    ASSERT_TRUE(ReadAnalysisSettings(bytes.data(), 24, settings));
    EXPECT_TRUE(settings.solo);
    EXPECT_EQ(settings.windowMillis, 20.5f);
    EXPECT_EQ(settings.tempo, 98.0f);
    EXPECT_FALSE(ReadAnalysisSettings(bytes.data(), 23, settings));

    // The levels, periods and shapes still hold five entries, so the size must follow segmentCount
    // and not the vectors. What remains is 60 bytes, padded to 64.
    SampleInfo empty = info;
    empty.segmentCount = 0;
    empty.onsets.strengths.clear();
    EXPECT_EQ(GetAnalysisRecordSize(empty), 64u);
}

TEST(StretchRecord, RejectsMalformedOrForeignRecordsWithoutReadingPastThem)
{
    const SampleInfo info = StretchRecordFixtureInfo();
    const auto good = StretchRecordBytes(info);
    // Offset of the segment count M: 56 header bytes and three 4-byte strengths put it at 68.
    const std::size_t mAt = 56 + 4 * 3;
    struct Case
    {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    auto with = [&](std::size_t at, std::uint32_t v) {
        auto b = good;
        StretchRecordPoke32(b, at, v);
        return b;
    };
    // Cuts the record short or extends it with zeros.
    auto sized = [&](std::size_t n) {
        auto b = good;
        b.resize(n, 0);
        return b;
    };
    auto periodZero = good;
    // The first segment begins at byte 72. Its level takes four bytes, so the period lies at 76
    // and 77 and the shape at 78.
    periodZero[mAt + 4 + 4] = 0;
    periodZero[mAt + 4 + 5] = 0;
    auto shapeFour = good;
    // Valid shapes are 0 to 3, so 4 is the first one past the bank.
    shapeFour[mAt + 4 + 6] = 4;
    // Each case breaks one thing in an otherwise good record. The count N = 0x40000000 matters
    // because 4 * N is 2 to the power 32, which wraps to 0 in 32-bit arithmetic and would make the
    // strengths seem to take no room.
    const std::vector<Case> cases = {
        { "55 bytes", sized(55) },
        { "wrong magic", with(0, 8741023) },
        { "version 999", with(4, 999) },
        { "one byte more", sized(good.size() + 1) },
        { "short padding", sized(good.size() - 1) },
        { "N = -1", with(52, 0xFFFFFFFFu) },
        { "N = 0x40000000", with(52, 0x40000000u) },
        { "huge M", with(mAt, 0x7FFFFFFFu) },
        { "M = 1", with(mAt, 1) },
        { "hop 0", with(44, 0) },
        { "segment step 0", with(36, 0) },
        { "negative segment length", with(40, 0xFFFFFFF0u) },
        { "another sample's frame count", with(32, 4999) },
        { "another sample's channel count", with(24, 1) },
        { "period 0", periodZero },
        { "shape past the bank", shapeFour },
    };
    for (const auto& c : cases)
    {
        // A heap copy of exactly the record's size, so that the sanitizer sees any overread.
        auto exact = std::make_unique<std::uint8_t[]>(c.bytes.size());
        std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
        EXPECT_EQ(ReadAnalysisRecord(exact.get(), c.bytes.size(), info.description), nullptr) << c.what;
    }
}

TEST(StretchRecord, AGridFarFromTheSamplePlaysALoopInBoundedTime)
{
    // A 448-byte record that reads as valid: a segment length of 935,544,631 frames with
    // transients on puts the synthesis position about a billion frames before a short loop.
    SampleInfo shape;
    shape.description.channels = 1;
    shape.description.frames = 4000;
    shape.settings = { true, 62.0f, 0.95f, 0.0f };
    shape.segmentStep = 4033;
    shape.segmentLength = 935544631;
    shape.transientHandling = true;
    shape.onsets.hop = 3296;
    shape.onsets.strengths = { 0, 0, 90.1f, 0, 57.8f, 0, 0, 0, 0, 0, 8.2f, 0 };
    shape.segmentCount = 48;
    shape.levels.assign(48, 0.5f);
    shape.periods = { 34925, 57289, 1, 6559, 1, 39538, 1, 1, 15880, 37228, 41386, 12090, 1, 48831, 1, 36753,
                      57625, 36687, 24280, 1, 58853, 57593, 62060, 20174, 34994, 227, 6835, 64158, 61064, 58198,
                      50469, 1, 61195, 51993, 1, 1, 36600, 1, 47410, 60721, 16038, 50028, 30538, 57080, 25445, 1,
                      37215, 1 };
    // Cycles through 0, 3, 2, 1 and so stays within the four valid shapes.
    for (std::uint32_t i = 0; i < 48; ++i)
        shape.shapes.push_back(std::uint8_t((i * 7) % 4));
    const auto bytes = StretchRecordBytes(shape);
    // 60 + 12 * 4 + 48 * 7 = 444 bytes, padded to 448.
    ASSERT_EQ(bytes.size(), 448u);

    std::vector<float> ramp(4000);
    // Repeatable scrambled values from -1 to 0.999, so the voice has a full-level signal to play.
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = float((i * 7919) % 2000) / 1000.0f - 1.0f;
    PlanarSample sample({ ramp }, 44100.0f);
    // The record reads as valid only because its one channel and 4000 frames match this sample.
    const auto info = ReadAnalysisRecord(bytes.data(), bytes.size(), sample.description);
    ASSERT_NE(info, nullptr);

    OmegaEngineImpl engine(256, 44100.0f, 0.0f);
    std::unique_ptr<StretchVoice> voice;
    engine.CreateVoice(voice, info.get(), 48000.0f);
    std::vector<float> out(256);
    float* outputs[] = { out.data() };
    const auto started = std::chrono::steady_clock::now();
    // Both passes use the same voice, so each begins with a Seek that places it again. 100 blocks
    // of 256 then make 25,600 samples a pass, at two very different stretches.
    for (const float stretch : { 0.25f, 4.0f })
    {
        // Climbing to the loop one loop at a time took some 300 ms a block here.
        engine.Seek(voice.get(), 1333, true);
        engine.SetRegion(voice.get(), 1333, 2000, 4000);
        engine.SetStretch(voice.get(), stretch);
        for (int block = 0; block < 100; ++block)
        {
            engine.Render(voice.get(), info.get(), 256, outputs, 0);
            for (const float v : out)
                ASSERT_TRUE(std::isfinite(v));
        }
    }
    // A watchdog against the climb (minutes before), not a timing.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 10.0);
}

TEST(StretchAnalysis, SawAnalysesToItsPeriodOnEveryFrame)
{
    const double rate = 44100.0;
    std::vector<float> saw(44100);
    // A 200 Hz saw between -0.5 and 0.5. Its period is 44100 / 200 = 220.5 frames, so a
    // whole-number result may be 220 or 221.
    for (std::size_t i = 0; i < saw.size(); ++i)
        saw[i] = float(2.0 * std::fmod(200.0 * double(i) / rate, 1.0) - 1.0) * 0.5f;
    PlanarSample sample({ saw }, float(rate));
    OmegaEngineImpl engine(256, float(rate), 0.0f);
    std::unique_ptr<SampleInfo> info;
    engine.CreateSampleInfo(info, sample.description, { true, 37.1f, 1.0f, 0.0f });
    ASSERT_NE(info, nullptr);
    // 25 ms at 44100 Hz are 1102.5 frames, rounded up to 1103.
    EXPECT_EQ(info->segmentLength, 1103); // the 25 ms solo window
    // Without a minimum count, the loop below could pass on a handful of frames or none.
    ASSERT_GT(info->segmentCount, 200);
    for (int j = 0; j < info->segmentCount; ++j)
    {
        ASSERT_GE(info->periods[std::size_t(j)], 220u) << "frame " << j;
        ASSERT_LE(info->periods[std::size_t(j)], 221u) << "frame " << j;
    }
}

TEST(StretchAnalysis, ClicksAreFoundWithinOneHop)
{
    const float rate = 44100.0f;
    std::vector<float> clicks(44100, 0.0f);
    clicks[10000] = 1.0f;
    clicks[30000] = 1.0f;
    PlanarSample sample({ clicks }, rate);
    OmegaEngineImpl engine(256, rate, 0.0f);
    std::unique_ptr<SampleInfo> info;
    engine.CreateSampleInfo(info, sample.description, {});
    ASSERT_NE(info, nullptr);
    const int hop = info->onsets.hop;
    EXPECT_EQ(hop, 128);
    // Each search covers 6000 frames with the click in the middle. The other click is 20,000
    // frames away and cannot be found by mistake.
    for (std::int64_t click : { 10000, 30000 })
    {
        const auto found = FindStrongestTransient(info->onsets, click - 3000, 6000);
        EXPECT_NEAR(double(found), double(click), hop) << click;
    }
    // Frames 15000 to 25000 lie between the clicks, and a stretch without a transient gives -1.
    EXPECT_EQ(FindStrongestTransient(info->onsets, 15000, 10000), -1);
    // The last entry is 100 although the clip is silent after frame 30000, so it does not come
    // from a click.
    EXPECT_EQ(info->onsets.strengths.back(), 100.0f);
}

TEST(StretchAnalysis, GridAndBankEdges)
{
    struct Case
    {
        float rate;
        int frames;
        int hop;
        std::size_t transients;
    };
    // The hop doubles at 96 kHz and so stays near 3 ms. 44100 / 128 and 9600 / 256 round down to
    // 344 and 37 strengths, while 400 frames fill just three hops and still give 4.
    for (const Case c : { Case { 44100.0f, 44100, 128, 344 }, Case { 96000.0f, 9600, 256, 37 }, Case { 44100.0f, 400, 128, 4 } })
    {
        std::vector<float> noise(static_cast<std::size_t>(c.frames));
        for (std::size_t i = 0; i < noise.size(); ++i)
            noise[i] = float((i * 7919) % 101) / 101.0f - 0.5f;
        PlanarSample sample({ noise }, c.rate);
        OmegaEngineImpl engine(256, c.rate, 0.0f);
        std::unique_ptr<SampleInfo> info;
        engine.CreateSampleInfo(info, sample.description, {});
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->onsets.hop, c.hop) << c.rate;
        EXPECT_EQ(info->onsets.strengths.size(), c.transients) << c.frames;
        // Holds for the 400-frame clip too, so even a very short sample has a pair of segments.
        EXPECT_GE(info->segmentCount, 2);
    }
    CrossfadeWindows bank;
    BuildCrossfadeWindows(4408, bank);
    EXPECT_EQ(bank.lengths[0], 44);
    EXPECT_EQ(bank.lengths[31], 4408);
    EXPECT_EQ(bank.plain[31].size(), 4408u);
    // FindLength returns an index, not a length. A request of 10, below the smallest length of 44,
    // lands on entry 0, and 400 gets a window no longer than itself.
    EXPECT_EQ(bank.FindLength(10), 0);
    EXPECT_EQ(bank.lengths[bank.FindLength(400)], 352);
}

TEST(StretchEngine, DescriptionsAndSettingsAreChecked)
{
    OmegaEngineImpl engine(16, 44100.0f, 0.0f);
    // Block sizes are brought into range and not refused: 16 goes up to 32, and 100000 comes down
    // to 65536.
    EXPECT_EQ(engine.GetMaxBlockSize(), 32u);
    EXPECT_EQ(OmegaEngineImpl(100000, 44100.0f, 0.0f).GetMaxBlockSize(), 65536u);
    std::vector<float> tone = qel::vARuzur::test::StretchTone(220.0, 44100.0, 2000);
    PlanarSample sample({ tone }, 44100.0f);
    std::unique_ptr<SampleInfo> info;

    SampleDescription two = sample.description;
    // The description now names two sources at once, planar and interleaved, which is refused with
    // a null info.
    two.floatData = tone.data();
    engine.CreateSampleInfo(info, two, {});
    EXPECT_EQ(info, nullptr);
    SampleDescription none = sample.description;
    none.frames = 0;
    engine.CreateSampleInfo(info, none, {});
    EXPECT_EQ(info, nullptr);

    struct Case
    {
        StretchSettings given;
        bool solo;
        int length;
        int segments;
    };
    // A solo window of 37.1 ms gives segments of 1103 frames, and 37.2 ms already gives 2426,
    // about 55 ms. That is longer than the 2000-frame tone, hence the two segments. The last two
    // cases each have one value out of range, 9.9 ms and 0.05.
    for (const Case c : { Case { { true, 37.1f, 5.0f, 90.0f }, true, 1103, 4 }, Case { { true, 37.2f, 1.0f, 0.0f }, true, 2426, 2 },
             Case { { false, 37.1f, 1.0f, 0.0f }, false, 2426, 2 }, Case { { true, 9.9f, 1.0f, 90.0f }, false, 2426, 2 },
             Case { { true, 50.0f, 0.05f, 90.0f }, false, 2426, 2 } })
    {
        engine.CreateSampleInfo(info, sample.description, c.given);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->settings.solo, c.solo) << c.given.windowMillis;
        EXPECT_EQ(info->segmentLength, c.length) << c.given.windowMillis;
        EXPECT_EQ(info->segmentCount, c.segments) << "at least two, also when shorter than one window";
        // A single value out of range discards the settings as a whole: solo turns off and the
        // given tempo of 90 becomes 0. The first case keeps its 90.
        EXPECT_EQ(info->settings.tempo, c.segments == 2 && !c.solo ? 0.0f : c.given.tempo);
    }
}
