// The loop slicer's analysis: onset detection on generated bursts, slicing from markers, the
// tempo guess, the timing, and the loop-data chunk written, read back and refused when broken.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/oscillators/sample/Loop.h"
#include "engine/oscillators/sample/LoopSlicing.h"
#include "engine/oscillators/sample/OnsetDetection.h"
#include "engine/sample/MemorySample.h"

// A namespace of its own: the test programs compile their files in batches, and the directive
// below must not reach the other files of a batch.
namespace qel::test::loop_analysis
{

using namespace LooperScooper;

// One noise burst for LoopBurstSignal: the frame it begins on and the factor on its noise, which
// starts undamped at that frame.
struct LoopBurst
{
    std::uint32_t frame = 0;
    float amplitude = 1.0f;
};

/** Decaying noise bursts (30 ms time constant) at the given frames over silence. */
std::vector<float> LoopBurstSignal(std::uint32_t frames, double rate, const std::vector<LoopBurst>& bursts)
{
    std::vector<float> values(frames, 0.0f);
    // The fixed seed makes each run produce the same signal. It runs on from burst to burst, so
    // two bursts of equal amplitude still carry different noise.
    std::uint32_t seed = 12345;
    // Each burst decays up to the end of the signal and is added to what is there, so later bursts
    // sit on the remains of earlier ones. A burst at or past the end adds nothing.
    for (const auto& burst : bursts)
        for (std::uint32_t k = burst.frame; k < frames; ++k)
        {
            // The unsigned arithmetic wraps at 32 bits, which serves as the generator's modulus.
            seed = seed * 1664525u + 1013904223u;
            // Drops the low 8 bits, the least random ones of such a generator, and maps the
            // remaining 24 from 0..2^24 - 1 onto -1 up to just below 1.
            const double noise = static_cast<double>(seed >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0;
            // At 44100 Hz the time constant is 0.03 x 44100 = 1323 frames, after which the noise
            // has fallen to about 37 %.
            values[k] += static_cast<float>(burst.amplitude * noise * std::exp(-static_cast<double>(k - burst.frame) / (0.03 * rate)));
        }
    return values;
}

/** A float memory sample holding the given mono frames, with the properties edited by edit. */
std::unique_ptr<MemorySample> LoopTestSample(const std::vector<float>& frames, float rate,
                                             const std::function<void(SampleProperties&)>& edit = {})
{
    SampleProperties properties;
    properties.SetChannelCount(1);
    properties.SetFrameCount(static_cast<std::uint32_t>(frames.size()));
    properties.SetBitsPerSample(32);
    properties.SetFloatingPoint(true);
    properties.SetSampleRate(rate);
    // The edit runs last, so it can add markers, a meter or loop data to finished properties. It
    // must leave the frame count and the mono float format alone, because the copy below writes
    // one float per given frame. An empty std::function would throw when called, hence the test.
    if (edit)
        edit(properties);
    auto sample = MemorySample::Create(properties);
    std::copy(frames.begin(), frames.end(), static_cast<float*>(sample->GetFirstFrame()));
    return sample;
}

/** Settings with every field away from its default, two markers of differing flags. */
struct LoopRecordsFixture
{
    SlicingSettings slicing;
    TempoInfo tempo;
    RenderSettings render;

    LoopRecordsFixture()
    {
        slicing.sensitivity = 0.3f;
        slicing.kindEnabled[0] = false;
        slicing.kindEnabled[2] = true;
        // In the order kind, position, a second position-like number, forced, excluded, removed,
        // strength. The two markers have opposite values in each flag, so flags swapped on the way
        // through the blob would show.
        slicing.markers = { { 1, 100, 120, true, false, true, 0.5f }, { 2, 7000, 7001, false, true, false, 1.0f } };
        slicing.rangeStart = 10;
        slicing.rangeEnd = 90000;
        // 3 bars and 2 beats of 7/8 make 3 x 7 + 2 = 23 beats, the count the tempo test below
        // relies on.
        tempo = { 3, 2, 7, 8, 133.5f, true };
        render = { 0.01f, 0.02f, 0.3f, 0.4f, true, 0.6f, 0.7f, false, -3.0f, 25.0f, -6.0f };
    }

    // Serialises the records as they are at the time of the call, so a test may change fields
    // first and ask for the blob afterwards.
    [[nodiscard]] std::vector<std::uint8_t> Blob() const
    {
        std::vector<std::uint8_t> bytes;
        Loop::WriteLoopData(slicing, tempo, render, bytes);
        return bytes;
    }
};

// Overwrites four bytes in place, lowest byte first whatever the host's byte order: value 3 at
// offset 4 gives 3, 0, 0, 0. The vector must already reach offset + 4, since the index is not
// checked.
void LoopDataPutU32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

TEST(LoopDataTest, WrittenDataReadsBackFieldForField)
{
    const LoopRecordsFixture records;
    const auto bytes = records.Blob();
    // The fixed part takes 90 bytes and each marker 19, so two markers give 128 bytes.
    ASSERT_EQ(bytes.size(), 90u + 19u * 2u);
    // The tag is compared byte by byte, which pins its order in the data independently of the
    // host.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<std::uint8_t>{ 0x59, 0x43, 0x6C, 0x01 }));
    EXPECT_EQ(bytes[4], 2);
    // The length field counts the bytes from its own offset 8 to the end: 128 - 8 = 120. Two of
    // its four bytes are enough for a value this small.
    EXPECT_EQ(bytes[8] | (bytes[9] << 8), 82 + 19 * 2);

    SlicingSettings slicing;
    slicing.markers.resize(5); // a longer table shrinks to the stored one
    TempoInfo tempo;
    RenderSettings render;
    ASSERT_TRUE(Loop::ReadLoopData(bytes, slicing, tempo, render));
    EXPECT_EQ(slicing, records.slicing);
    EXPECT_EQ(tempo, records.tempo);
    EXPECT_EQ(render, records.render);

    // Without markers only the fixed 90 bytes remain, and the length is 90 - 8 = 82.
    std::vector<std::uint8_t> empty;
    Loop::WriteLoopData({}, {}, {}, empty);
    EXPECT_EQ(empty.size(), 90u);
    EXPECT_EQ(empty[8], 82);
}

TEST(LoopDataTest, MalformedDataIsRefused)
{
    const LoopRecordsFixture records;
    const auto good = records.Blob();
    // One way of damaging a good blob, with the verdict ReadLoopData must give and a name for the
    // failure message.
    struct Case
    {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        bool accepted;
    };
    // A declared length may fall short of the data but not exceed it. The case cut before the last
    // field lowers the length along with the size, to 119 for 127 bytes, so the refusal must come
    // from the incomplete field and not from the length. The marker count stands at offset 19;
    // 1000 markers would take 19000 bytes where the whole blob has 128.
    const std::vector<Case> cases = {
        { "tag in the other byte order", [](auto& b) { LoopDataPutU32(b, 0, 0x59436C01u); }, false },
        { "wrong tag", [](auto& b) { b[0] = 0x58; }, false },
        { "version 3", [](auto& b) { LoopDataPutU32(b, 4, 3); }, false },
        { "length one beyond the data", [](auto& b) { LoopDataPutU32(b, 8, static_cast<std::uint32_t>(b.size() - 7)); }, false },
        { "length short of the data", [](auto& b) { LoopDataPutU32(b, 8, 20); }, true },
        { "only the header", [](auto& b) { b.resize(8); }, false },
        { "cut before the last field", [](auto& b) { b.pop_back(); LoopDataPutU32(b, 8, static_cast<std::uint32_t>(b.size() - 8)); }, false },
        { "markers beyond the data", [](auto& b) { LoopDataPutU32(b, 19, 1000); }, false },
        { "marker count above the limit", [](auto& b) { LoopDataPutU32(b, 19, 1'000'001); }, false },
        { "empty", [](auto& b) { b.clear(); }, false },
    };
    for (const auto& c : cases)
    {
        // Each case starts from a fresh copy, so one damage does not carry over into the next.
        auto bytes = good;
        c.damage(bytes);
        SlicingSettings slicing;
        TempoInfo tempo;
        RenderSettings render;
        EXPECT_EQ(Loop::ReadLoopData(bytes, slicing, tempo, render), c.accepted) << c.what;
    }
}

TEST(LoopDataTest, SamplesTakeTempoAndMeterFromTheirLoopData)
{
    // The parser is registered for all SampleProperties, not for one object, and has to be in
    // place before SetLoopData is called.
    Loop::InstallLoopDataParser();
    LoopRecordsFixture records; // 3 bars of 7 beats + 2 beats over frames 10 to 90000
    SampleProperties properties;
    properties.SetSampleRate(44100.5f);
    properties.SetLoopData(records.Blob());
    // The tempo follows from beats and range, not from the 133.5 stored in the blob: 23 beats over
    // 90000 - 10 = 89990 frames give about 676.3 beats per minute. The rate of 44100.5 enters as
    // 44100, its fraction cut off.
    EXPECT_FLOAT_EQ(properties.GetTempo(), static_cast<float>(23.0 * 44100.0 * 60.0 / 89990.0));
    EXPECT_EQ(properties.GetMeter(), (SampleProperties::Meter{ 3, 2, 7, 8 }));

    properties.SetLoopData({ 0x59, 0x43, 0x6C, 0x01, 3, 0, 0, 0, 0 }); // refused: both stay
    EXPECT_FLOAT_EQ(properties.GetTempo(), static_cast<float>(23.0 * 44100.0 * 60.0 / 89990.0));
    EXPECT_EQ(properties.GetMeter().bars, 3u);
    // Takes the parser out again, as it would otherwise stay registered for the tests that run
    // later in the same program.
    SampleProperties::SetLoopDataParser({});
}

TEST(LoopDataTest, OlderVersionsAndFlagBytes)
{
    const LoopRecordsFixture records;
    auto bytes = records.Blob();
    // The fixed fields up to here and two markers take 63 + 38 = 101 bytes. The next five hold the
    // sustain level, a float, and the envelope switch, one byte.
    const std::size_t decayEnd = 63 + 19 * 2;
    // A version-1 blob lacks the sustain level and the envelope switch.
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(decayEnd), bytes.begin() + static_cast<std::ptrdiff_t>(decayEnd + 5));
    LoopDataPutU32(bytes, 4, 1);
    // The erased bytes leave 123, so the length must drop to 115; the old 120 would point beyond
    // the data and have the blob refused for that alone.
    LoopDataPutU32(bytes, 8, static_cast<std::uint32_t>(bytes.size() - 8));
    // Marker flags: 0x80 counts as off, 0x02 as on.
    bytes[23 + 12] = 0x80;
    // Markers start at offset 23 and their flags 12 bytes further on. Marker 0 was written forced
    // and not excluded, so these two bytes must turn both flags round.
    bytes[23 + 13] = 0x02;

    SlicingSettings slicing;
    TempoInfo tempo;
    RenderSettings render;
    // Both fields start away from the expected result, which shows that reading version 1 sets
    // them to 0 and off and does not leave the caller's values standing.
    render.sustainLevel = 0.9f;
    render.envelopeOn = true;
    ASSERT_TRUE(Loop::ReadLoopData(bytes, slicing, tempo, render));
    EXPECT_EQ(render.sustainLevel, 0.0f);
    EXPECT_FALSE(render.envelopeOn);
    // Fields that version 1 does have must still arrive intact although five bytes were taken out
    // from among the render settings.
    EXPECT_EQ(render.extensionAmount, records.render.extensionAmount);
    EXPECT_EQ(render.gain, records.render.gain);
    EXPECT_EQ(tempo, records.tempo);
    EXPECT_FALSE(slicing.markers[0].forced);
    EXPECT_TRUE(slicing.markers[0].excluded);
}

TEST(LoopSlicingTest, MarkerActivityFollowsKindFlagsAndSensitivity)
{
    struct Case
    {
        float sensitivity;
        Marker marker;
        bool includeExcluded;
        bool active;
    };
    // The strength a marker needs falls as the sensitivity rises: 1 at sensitivity 0, 0.25 at 0.5
    // and 0 at 1, the limit itself still counting as active. Flags come before strength, and a
    // kind that is off or unknown overrules even forced.
    const std::vector<Case> cases = {
        { 0.5f, { 1, 0, 10, false, false, false, 0.25f }, false, true },
        { 0.5f, { 1, 0, 10, false, false, false, 0.24f }, false, false },
        { 1.0f, { 1, 0, 10, false, false, false, 0.0f }, false, true },
        { 0.0f, { 1, 0, 10, false, false, false, 0.99f }, false, false },
        { 0.0f, { 1, 0, 10, false, false, false, 1.0f }, false, true },
        { 0.0f, { 1, 0, 10, true, false, false, 0.0f }, false, true },  // forced beats strength
        { 0.5f, { 1, 0, 10, true, false, true, 1.0f }, false, false },  // removed beats forced
        { 0.5f, { 0, 0, 10, false, true, false, 1.0f }, false, false }, // excluded
        { 0.5f, { 0, 0, 10, false, true, false, 1.0f }, true, true },
        { 0.5f, { 2, 0, 10, false, false, false, 0.0f }, false, false }, // kind 2 switched off
        { 0.5f, { 7, 0, 10, true, false, false, 1.0f }, false, false },  // unknown kind
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        SlicingSettings settings;
        settings.sensitivity = cases[i].sensitivity;
        settings.kindEnabled[2] = false;
        // The marker under test is the only one, so its index is 0 in each case.
        settings.markers = { cases[i].marker };
        EXPECT_EQ(IsMarkerActive(settings, 0, cases[i].includeExcluded), cases[i].active) << "case " << i;
    }
    // An index past the end of the marker list yields false, here with an empty list, even when
    // excluded markers are asked for.
    EXPECT_FALSE(IsMarkerActive(SlicingSettings{}, 0, true));
}

TEST(OnsetDetectionTest, FindsEachBurstOnceWithTheStrongestAtOne)
{
    constexpr double rate = 44100.0;
    const std::vector<LoopBurst> bursts = { { 11025, 1.0f }, { 33075, 0.3f }, { 55125, 0.8f }, { 77175, 1.0f } };
    const auto signal = LoopBurstSignal(88200, rate, bursts);
    // The detector takes one pointer per channel, so mono audio needs an array of one.
    const float* channels[] = { signal.data() };
    std::vector<Onset> onsets;
    DetectOnsets(static_cast<float>(rate), 1, 88200, channels, onsets, 75.0f);

    // The noise of the decays gives weak onsets too; those the default sensitivity keeps are the bursts.
    float strongest = 0.0f;
    std::vector<Onset> strong;
    for (const auto& onset : onsets)
    {
        strongest = std::max(strongest, onset.second);
        // An onset is a pair of frame and strength, and 0.25 is the weakest strength that
        // sensitivity 0.5 still lets through.
        if (onset.second >= 0.25f)
            strong.push_back(onset);
    }
    // Strengths are relative to the strongest onset, which comes out as exactly 1.
    EXPECT_EQ(strongest, 1.0f);
    ASSERT_EQ(strong.size(), bursts.size());
    // The tolerance is 3 ms, about 132 frames at this rate.
    for (std::size_t i = 0; i < bursts.size(); ++i)
        EXPECT_NEAR(static_cast<double>(strong[i].first), bursts[i].frame, 0.003 * rate) << "onset " << i;
    EXPECT_LT(strong[1].second, 0.7f * strong[0].second) << "the quiet burst is the weakest";

    // Silence and too short a sample give nothing.
    const std::vector<float> silence(44100, 0.0f);
    const float* quiet[] = { silence.data() };
    // The vector still holds the onsets of the first call, so finding it empty also shows that
    // DetectOnsets discards earlier content.
    DetectOnsets(static_cast<float>(rate), 1, 44100, quiet, onsets, 75.0f);
    EXPECT_TRUE(onsets.empty());
    DetectOnsets(static_cast<float>(rate), 1, 63, channels, onsets, 75.0f);
    EXPECT_TRUE(onsets.empty());
}

TEST(LoopTest, DetectedTransientsCutTheLoop)
{
    const std::vector<LoopBurst> bursts = { { 22050, 1.0f }, { 44100, 0.9f }, { 66150, 0.7f } };
    const auto sample = LoopTestSample(LoopBurstSignal(88200, 44100.0, bursts), 44100.0f);
    const Loop loop(*sample, true);

    EXPECT_FALSE(loop.slicing.kindEnabled[0]) << "no file markers";
    // Weak onsets from the decays are kept as markers too, so the active ones have to be counted;
    // the size of the list says nothing about the slices.
    std::size_t active = 0;
    for (std::size_t i = 0; i < loop.slicing.markers.size(); ++i)
    {
        EXPECT_EQ(loop.slicing.markers[i].kind, Marker::transient);
        active += loop.IsSliceActive(i, false) ? 1 : 0;
    }
    EXPECT_EQ(active, bursts.size());
    // Three cuts leave four slices, since the audio before the first burst forms a slice from
    // frame 0.
    ASSERT_EQ(loop.slices.size(), bursts.size() + 1);
    EXPECT_EQ(loop.slices[0].start, 0u);
    for (std::size_t i = 0; i < bursts.size(); ++i)
    {
        EXPECT_NEAR(static_cast<double>(loop.slices[i + 1].start), bursts[i].frame, 0.003 * 44100.0);
        // Slices join without gap or overlap: each ends where the next begins.
        EXPECT_EQ(loop.slices[i].start + loop.slices[i].length, loop.slices[i + 1].start);
    }
    // 2 s at one bar of 4/4 is 120 beats per minute.
    EXPECT_EQ(loop.tempoInfo.bars, 1u);
    EXPECT_FLOAT_EQ(loop.tempoInfo.tempo, 120.0f);

    // The chunk a loop writes must be readable by ReadLoopData and return the same slicing, weak
    // markers included.
    std::vector<std::uint8_t> chunk;
    ASSERT_TRUE(loop.WriteChunkData(chunk));
    SlicingSettings slicing;
    TempoInfo tempo;
    RenderSettings render;
    ASSERT_TRUE(Loop::ReadLoopData(chunk, slicing, tempo, render));
    EXPECT_EQ(slicing, loop.slicing);
}

TEST(LoopTest, FileMarkersAndStoredDataDecideTheSlices)
{
    const std::vector<float> ramp(3000, 0.1f);
    // Given out of order, with one marker past the 3000 frames.
    const auto marked = LoopTestSample(ramp, 44100.0f, [](SampleProperties& p) { p.SetSliceMarkers({ 2000, 0, 1000, 5000 }); });
    const Loop fromMarkers(*marked, false);
    ASSERT_EQ(fromMarkers.slicing.markers.size(), 3u) << "the marker beyond the end is dropped";
    EXPECT_EQ(fromMarkers.slicing.markers[0].position, 0u) << "sorted";
    EXPECT_TRUE(fromMarkers.slicing.markers[0].forced);
    EXPECT_EQ(fromMarkers.slicing.markers[0].strength, 0.75f);
    // The marker at frame 0 coincides with the start of the loop and opens no empty slice before
    // it, so three markers make three slices here.
    ASSERT_EQ(fromMarkers.slices.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(fromMarkers.slices[i].start, 1000 * i);
        EXPECT_EQ(fromMarkers.slices[i].length, 1000u);
    }

    // Stored loop data wins over the file markers; its range is not applied by the analysis.
    LoopRecordsFixture records;
    // The fixture switches kind 0 off. It must be on for the single marker, which is of that kind,
    // to cut the loop.
    records.slicing.kindEnabled[0] = true;
    records.slicing.markers = { { 0, 1500, 1500, true, false, false, 0.2f } };
    const auto stored = LoopTestSample(ramp, 44100.0f, [&records](SampleProperties& p) {
        p.SetSliceMarkers({ 1000 });
        p.SetLoopData(records.Blob());
    });
    const Loop fromData(*stored, false);
    EXPECT_EQ(fromData.slicing.markers, records.slicing.markers);
    EXPECT_EQ(fromData.tempoInfo, records.tempo);
    // The blob says 90000, but the range ends at the sample's 3000 frames.
    EXPECT_EQ(fromData.slicing.rangeEnd, 3000u);
    // The stored marker cuts at 1500 and the file marker at 1000 leaves no trace, hence two
    // slices.
    ASSERT_EQ(fromData.slices.size(), 2u);
    EXPECT_EQ(fromData.slices[1].start, 1500u);

    // Unreadable stored data falls back to the defaults, silence to one slice over the whole sample.
    const auto broken = LoopTestSample(std::vector<float>(3000, 0.0f), 44100.0f,
                                       [](SampleProperties& p) { p.SetLoopData({ 1, 2, 3, 4, 5, 6, 7, 8, 9 }); });
    const Loop fallback(*broken, false);
    EXPECT_TRUE(fallback.slicing.markers.empty());
    ASSERT_EQ(fallback.slices.size(), 1u);
    EXPECT_EQ(fallback.slices[0].length, 3000u);
    EXPECT_EQ(fallback.slicing.sensitivity, 0.5f);
}

TEST(LoopTest, TempoGuessAndMeterOfTheFile)
{
    struct Case
    {
        double seconds;
        bool heuristic;
        std::uint32_t bars;
        float tempo;
    };
    // With four beats a bar, 4 s as one bar is 4 x 60 / 4 = 60 beats per minute. One bar in 6 s
    // would be 40, which the heuristic turns into two bars at 80; without it the single bar stays.
    for (const Case c : { Case{ 4.0, true, 1, 60.0f }, Case{ 6.0, true, 2, 80.0f }, Case{ 6.0, false, 1, 40.0f } })
    {
        const auto sample = LoopTestSample(std::vector<float>(static_cast<std::size_t>(c.seconds * 44100.0), 0.0f), 44100.0f);
        const Loop loop(*sample, c.heuristic);
        EXPECT_EQ(loop.tempoInfo.bars, c.bars) << c.seconds;
        EXPECT_FLOAT_EQ(loop.tempoInfo.tempo, c.tempo) << c.seconds;
    }
    // A known meter of 10 beats in 3/4 gives 3 bars and 1 beat.
    const auto sample = LoopTestSample(std::vector<float>(44100, 0.0f), 44100.0f,
                                       [](SampleProperties& p) { p.SetMeter({ 3, 1, 3, 4 }); });
    const Loop loop(*sample, true);
    EXPECT_EQ(loop.tempoInfo.bars, 3u);
    EXPECT_EQ(loop.tempoInfo.beats, 1u);
    EXPECT_EQ(loop.tempoInfo.beatsPerBar, 3u);
    // The meter's 10 beats in one second are 600 beats per minute. The heuristic is on but does
    // not replace a meter that is known.
    EXPECT_FLOAT_EQ(loop.tempoInfo.tempo, 600.0f);
}

TEST(LoopTest, TimingFollowsTheWantedTempo)
{
    const auto sample = LoopTestSample(std::vector<float>(4000, 0.1f), 44100.0f,
                                       [](SampleProperties& p) { p.SetSliceMarkers({ 1000, 3000 }); });
    Loop loop(*sample, false);
    const float recorded = loop.tempoInfo.tempo;
    ASSERT_EQ(loop.slices.size(), 3u);
    EXPECT_FLOAT_EQ(loop.stretchRatio, 1.0f);
    EXPECT_EQ(loop.outputLength, 4000u);
    // The last frame of the loop maps onto the last output frame, so positions scale by (output
    // length - 1) / (loop length - 1), here 1.
    EXPECT_EQ(loop.slices[1].outputPosition, static_cast<std::uint32_t>(std::lround(3999.0 * 1000.0 / 3999.0)));

    loop.tempoInfo.tempo = recorded / 2.0f;
    // Changing the tempo field alone moves nothing; the ratio, output length and slice timing are
    // derived from it in this call.
    loop.UpdateTiming();
    EXPECT_FLOAT_EQ(loop.stretchRatio, 2.0f);
    EXPECT_EQ(loop.outputLength, 8000u);
    // 7999 x 3000 / 3999 is 6000.75, so the slice starts at 6001 and not at twice its position in
    // the sample.
    EXPECT_EQ(loop.slices[2].outputPosition, static_cast<std::uint32_t>(std::lround(7999.0 * 3000.0 / 3999.0)));
    // Twice as slow with extension amount 1: the extension fills the gap, capped at the slice.
    const auto& slice = loop.slices[0];
    const double played = 1000.0 / 44.1;
    const double tail = std::min(played * 0.04, 20.0);
    // The slice plays 22.68 ms and its tail is 4 % of that, 0.91 ms. The fade-out covers an
    // extension of the slice's full length plus the tail: 1000 + 40 = 1040 frames.
    EXPECT_EQ(slice.fadeOutFrames, static_cast<std::uint32_t>(std::lround((played + tail) * 44.1)));

    // A tempo of 0 has no stretch ratio. Ratio and length become 0, while the slices keep the
    // positions of the last valid timing.
    loop.tempoInfo.tempo = 0.0f;
    loop.UpdateTiming();
    EXPECT_EQ(loop.stretchRatio, 0.0f);
    EXPECT_EQ(loop.outputLength, 0u);
    EXPECT_EQ(loop.slices[2].outputPosition, static_cast<std::uint32_t>(std::lround(7999.0 * 3000.0 / 3999.0)))
        << "unchanged";
}

} // namespace qel::test::loop_analysis
