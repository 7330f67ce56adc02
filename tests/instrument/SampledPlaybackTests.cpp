// Whole-instrument playback of a sample: where a note starts and stops, what note-off, the sustain
// pedal and a one-shot do to it. Notes are played at the key that sounds the file at its own
// speed, so every frame of the output can be compared with the file's own frames.

#include "InstrumentTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

namespace qel::test
{
namespace
{

/** A cosine (its first frame is its peak, so the first sounding frame is the note's own). */
SineSample Cosine(std::uint32_t frames, float sampleRate = 48000.0f)
{
    SineSample sine;
    sine.frequency = 375.0; // 128 frames a period at 48 kHz
    sine.sampleRate = sampleRate;
    sine.frames = frames;
    sine.phase = std::numbers::pi / 2.0;
    return sine;
}

std::string Options(const std::string& attributes, const std::string& loop = std::string())
{
    return "<PlaybackOptions " + attributes + ">" + loop + "</PlaybackOptions>";
}

/** Output frames from onset on are the file's frames from first on, count of them. */
void ExpectFileFrames(const Rendered& out, std::uint64_t onset, const SineSample& sine, std::uint32_t first,
                      std::uint32_t count)
{
    for (std::uint32_t k = 0; k < count; ++k)
    {
        ASSERT_EQ(out.left[onset + k], sine.ValueAt(first + k)) << "frame " << onset + k;
        ASSERT_EQ(out.right[onset + k], sine.ValueAt(first + k)) << "frame " << onset + k;
    }
}

//==================================================================================================
// Range: Start and Stop

struct RangeCase
{
    const char* name;
    std::string options;
    std::uint32_t firstFrame; // file frame heard at note-on
    std::uint32_t stop;       // the effective Stop
};

class SampledRange : public ::testing::TestWithParam<RangeCase>
{
};

TEST_P(SampledRange, NotePlaysTheFileFromStartToStopThenEnds)
{
    const RangeCase& c = GetParam();
    SampleFolder folder;
    const SineSample sine = Cosine(6000);
    Zone zone;
    zone.samplePath = folder.WriteSine("range.wav", sine);
    zone.playbackOptions = c.options;
    ProgramSpec spec;
    spec.zones = { zone };

    InstrumentHost host(48000.0f, 256);
    ASSERT_EQ(host.Load(MakeStateXml(spec)), DefaultPluginBase::StateLoadResult::Loaded);
    const std::uint64_t onset = 777;
    const Rendered out = host.Render({ NoteOnAt(onset, 60) }, onset + 8000, 256);

    EXPECT_EQ(FirstAbove(out.left), onset);
    // Play ends one frame before Stop: Stop - 1 is the last frame the interpolation may read.
    const std::uint32_t played = c.stop - 1 - c.firstFrame;
    ExpectFileFrames(out, onset, sine, c.firstFrame, played);
    const std::uint64_t end = onset + played;
    EXPECT_EQ(Peak(std::span<const float>(out.left).subspan(end)), 0.0f);
    EXPECT_EQ(Peak(std::span<const float>(out.right).subspan(end)), 0.0f);
    EXPECT_EQ(host.CountVoices(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SampledRange,
    ::testing::Values(RangeCase { "WholeFile", std::string(), 0, 6000 },
                      RangeCase { "StartAndStop", Options(R"(Start="1000" Stop="4000" PlayDirection="0")"), 1000, 4000 },
                      RangeCase { "StopFromTheEnd", Options(R"(Start="0" Stop="-1500" PlayDirection="0")"), 0, 4500 },
                      RangeCase { "StopBeyondTheFile", Options(R"(Start="10" Stop="90000" PlayDirection="0")"), 10, 6000 }),
    [](const ::testing::TestParamInfo<RangeCase>& entry) { return std::string(entry.param.name); });

TEST(SampledReverse, ReversePlaysFromStopDownToStartThenEnds)
{
    SampleFolder folder;
    const SineSample sine = Cosine(6000);
    Zone zone;
    zone.samplePath = folder.WriteSine("reverse.wav", sine);
    zone.playbackOptions = Options(R"(Start="1000" Stop="4000" PlayDirection="1")");
    ProgramSpec spec;
    spec.zones = { zone };

    InstrumentHost host(48000.0f, 100);
    ASSERT_EQ(host.Load(MakeStateXml(spec)), DefaultPluginBase::StateLoadResult::Loaded);
    const std::uint64_t onset = 250;
    const Rendered out = host.Render({ NoteOnAt(onset, 60) }, 5000, 100);

    // From Stop down to the frame after Start, one frame a frame.
    for (std::uint32_t k = 0; k < 3000; ++k)
        ASSERT_EQ(out.left[onset + k], sine.ValueAt(4000 - k)) << "frame " << onset + k;
    EXPECT_EQ(Peak(std::span<const float>(out.left).subspan(onset + 3000)), 0.0f);
    EXPECT_EQ(host.CountVoices(), 0u);
}

//==================================================================================================
// Note-off, pedal, one-shot

/** A program over one looped cosine (it sounds as long as the note is held). */
class SampledRelease : public ::testing::Test
{
protected:
    void Load(const std::string& options)
    {
        Zone zone;
        zone.samplePath = folder.WriteSine("held.wav", sine);
        zone.playbackOptions = options;
        ProgramSpec spec;
        spec.zones = { zone };
        ASSERT_EQ(host.Load(MakeStateXml(spec)), DefaultPluginBase::StateLoadResult::Loaded);
    }

    /** The note plays the file until frame from, then fades out over the next 10 ms (its gain
        relative to the file only goes down) and is silent after. */
    void ExpectQuickReleaseAt(const Rendered& out, std::uint64_t from) const
    {
        const std::uint64_t fade = 480; // round(0.01 x 48000)
        ExpectFileFrames(out, 100, sine, 0, static_cast<std::uint32_t>(from - 100));
        float previousGain = 1.0f;
        for (std::uint64_t k = 0; k < fade; ++k)
        {
            const float file = sine.ValueAt(static_cast<std::uint32_t>(from + k - 100));
            if (std::abs(file) < 0.1f)
                continue;
            const float gain = out.left[from + k] / file;
            ASSERT_GE(gain, 0.0f) << "frame " << from + k;
            ASSERT_LE(gain, previousGain + 1e-5f) << "frame " << from + k;
            previousGain = gain;
        }
        EXPECT_EQ(Peak(std::span<const float>(out.left).subspan(from + fade)), 0.0f);
        EXPECT_EQ(Peak(std::span<const float>(out.right).subspan(from + fade)), 0.0f);
        EXPECT_EQ(host.CountVoices(), 0u);
    }

    SampleFolder folder;
    const SineSample sine = Cosine(24000);
    InstrumentHost host { 48000.0f, 512 };
};

TEST_F(SampledRelease, NoteOffFadesAHeldLoopOutInTenMilliseconds)
{
    Load(LoopOptionsXml(4096, 4096 + 128 * 40));
    const Rendered out = host.Render({ NoteOnAt(100, 60), NoteOffAt(30001, 60) }, 40000, 512);
    ExpectQuickReleaseAt(out, 30001);
}

TEST_F(SampledRelease, PedalHoldsTheNoteUntilItGoesUp)
{
    Load(LoopOptionsXml(4096, 4096 + 128 * 40));
    const std::vector<TimedMidi> midi { NoteOnAt(100, 60), { 5000, 0xB0, 64, 127 }, NoteOffAt(9000, 60),
                                        { 20003, 0xB0, 64, 0 } };
    const Rendered out = host.Render(midi, 30000, 512);
    ExpectQuickReleaseAt(out, 20003);
}

TEST_F(SampledRelease, OneShotIgnoresNoteOffAndPlaysToStop)
{
    Load(Options(R"(Start="0" Stop="0" PlayDirection="0" PlayRelease="1")",
                 R"(<Loop Start="0" End="24000" Type="2"/>)"));
    const Rendered out = host.Render({ NoteOnAt(100, 60), NoteOffAt(1000, 60) }, 30000, 512);
    ExpectFileFrames(out, 100, sine, 0, 23999);
    EXPECT_EQ(Peak(std::span<const float>(out.left).subspan(100 + 23999)), 0.0f);
    EXPECT_EQ(host.CountVoices(), 0u);
}

TEST_F(SampledRelease, RepeatedKeyPlaysAVoiceForEachNote)
{
    Load(std::string());
    const Rendered out = host.Render({ NoteOnAt(100, 60), NoteOnAt(164, 60) }, 1000, 512);
    // Two voices of the same file, the second half a period later: they cancel from then on.
    ExpectFileFrames(out, 100, sine, 0, 64);
    for (std::uint64_t frame = 164; frame < 1000; ++frame)
        ASSERT_NEAR(out.left[frame], 0.0f, 1e-6f) << frame;
    EXPECT_EQ(host.CountVoices(), 2u);
}

} // namespace
} // namespace qel::test
