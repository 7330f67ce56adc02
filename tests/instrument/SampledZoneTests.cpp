// Whole-instrument zones: which keygroup a note reaches by key and velocity, the gain of the zone
// fades, and release triggers that start their own sample at note-off.

#include "InstrumentTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

namespace qel::test
{
namespace
{

constexpr double lowTone = 375.0;  // 128 frames a period at 48 kHz
constexpr double highTone = 750.0; // 64 frames a period

SineSample Cosine(double frequency)
{
    SineSample sine;
    sine.frequency = frequency;
    sine.frames = 24000;
    sine.phase = std::numbers::pi / 2.0;
    return sine;
}

/** Two zones split at velocity 64: soft notes play the low tone, loud ones the high tone. */
class SampledVelocityZones : public ::testing::Test
{
protected:
    SampledVelocityZones()
    {
        soft.samplePath = folder.WriteSine("soft.wav", Cosine(lowTone));
        soft.highVelocity = 63;
        loud.samplePath = folder.WriteSine("loud.wav", Cosine(highTone));
        loud.lowVelocity = 64;
    }

    /** The amplitudes of the low and the high tone of a note of this key and velocity. */
    std::pair<double, double> Play(const std::vector<Zone>& zones, int key, int velocity)
    {
        ProgramSpec spec;
        spec.zones = zones;
        InstrumentHost host(48000.0f, 128);
        EXPECT_EQ(host.Load(MakeStateXml(spec)), DefaultPluginBase::StateLoadResult::Loaded);
        const Rendered out = host.Render({ NoteOnAt(0, key, velocity) }, 8192, 128);
        const std::span<const float> signal(out.left);
        return { ToneAmplitude(signal, 48000.0, lowTone), ToneAmplitude(signal, 48000.0, highTone) };
    }

    SampleFolder folder;
    Zone soft;
    Zone loud;
};

TEST_F(SampledVelocityZones, VelocityChoosesTheZone)
{
    const struct
    {
        int velocity;
        double low;
        double high;
    } cases[] { { 1, 0.5, 0.0 }, { 63, 0.5, 0.0 }, { 64, 0.0, 0.5 }, { 127, 0.0, 0.5 } };

    for (const auto& c : cases)
    {
        const auto [low, high] = Play({ soft, loud }, 60, c.velocity);
        EXPECT_NEAR(low, c.low, 0.01) << "velocity " << c.velocity;
        EXPECT_NEAR(high, c.high, 0.01) << "velocity " << c.velocity;
    }
}

TEST_F(SampledVelocityZones, OverlappingFadesCrossFadeTheZones)
{
    // Both zones span velocities 53..73 with fades across them; FadeCurve 2 keeps the power.
    soft.highVelocity = 73;
    soft.highVelocityFade = 20;
    loud.lowVelocity = 53;
    loud.lowVelocityFade = 20;

    for (const int velocity : { 53, 58, 63, 68, 73 })
    {
        const auto [low, high] = Play({ soft, loud }, 60, velocity);
        const double lowGain = std::sin((73 - velocity) * std::numbers::pi / 2.0 / 20.0);
        const double highGain = std::sin((velocity - 53) * std::numbers::pi / 2.0 / 20.0);
        EXPECT_NEAR(low, 0.5 * lowGain, 0.005) << "velocity " << velocity;
        EXPECT_NEAR(high, 0.5 * highGain, 0.005) << "velocity " << velocity;
        EXPECT_NEAR(low * low + high * high, 0.25, 0.005) << "velocity " << velocity;
    }
}

/** A note's first frame is the cosine's peak times the zone gain. */
TEST(SampledZoneFades, FadeGainFollowsTheKeyOrVelocityInsideTheFade)
{
    struct FadeCase
    {
        const char* name;
        int key;
        int velocity;
        float fadeCurve;
        double gain;
    };
    const double s1 = std::sin(std::numbers::pi / 8.0);
    const double s2 = std::sin(std::numbers::pi / 4.0);
    const double s3 = std::sin(3.0 * std::numbers::pi / 8.0);
    const FadeCase cases[] {
        { "key 60, curve 2", 60, 127, 2.0f, 0.0 },     { "key 61, curve 2", 61, 127, 2.0f, s1 },
        { "key 62, curve 2", 62, 127, 2.0f, s2 },      { "key 63, curve 2", 63, 127, 2.0f, s3 },
        { "key 64, curve 2", 64, 127, 2.0f, 1.0 },     { "key 61, curve 1", 61, 127, 1.0f, s1 * s1 },
        { "key 63, curve 1", 63, 127, 1.0f, s3 * s3 }, { "key 70, velocity 10", 70, 10, 2.0f, std::sin(std::numbers::pi / 2.0 * 9.0 / 20.0) },
        { "key 62, velocity 10, curve 1", 62, 10, 1.0f, s2 * s2 * std::pow(std::sin(std::numbers::pi / 2.0 * 9.0 / 20.0), 2.0) },
    };

    SampleFolder folder;
    const SineSample sine = Cosine(lowTone);
    Zone zone;
    zone.samplePath = folder.WriteSine("fade.wav", sine);
    zone.lowKey = 60;
    zone.lowKeyFade = 4;
    zone.lowVelocityFade = 20;

    for (const FadeCase& c : cases)
    {
        zone.fadeCurve = c.fadeCurve;
        ProgramSpec spec;
        spec.zones = { zone };
        InstrumentHost host(48000.0f, 64);
        ASSERT_EQ(host.Load(MakeStateXml(spec)), DefaultPluginBase::StateLoadResult::Loaded);
        const Rendered out = host.Render({ NoteOnAt(10, c.key, c.velocity) }, 200, 64);
        EXPECT_NEAR(out.left[10] / sine.ValueAt(0), c.gain, 1e-5) << c.name;
        EXPECT_EQ(out.left[9], 0.0f) << c.name;
    }
}

//==================================================================================================
// Release triggers

/** A held loop of the low tone on note-on and a one-shot of the high tone on note-off. */
class SampledReleaseTrigger : public ::testing::Test
{
protected:
    SampledReleaseTrigger()
    {
        held.samplePath = folder.WriteSine("held.wav", Cosine(lowTone));
        held.playbackOptions = LoopOptionsXml(4096, 4096 + 128 * 40);
        release.samplePath = folder.WriteSine("release.wav", releaseSine);
        release.playbackOptions =
            R"(<PlaybackOptions Start="0" Stop="0" PlayDirection="0" PlayRelease="1"><Loop Start="0" End="24000" Type="2"/></PlaybackOptions>)";
        release.triggerMode = 1;
    }

    Rendered Play(const std::vector<TimedMidi>& midi, std::uint64_t frames = 20000)
    {
        ProgramSpec spec;
        spec.zones = { held, release };
        InstrumentHost host(48000.0f, 256);
        EXPECT_EQ(host.Load(MakeStateXml(spec)), DefaultPluginBase::StateLoadResult::Loaded);
        return host.Render(midi, frames, 256);
    }

    /** The amplitude of the high tone over frames [from, from + count). */
    static double HighTone(const Rendered& out, std::uint64_t from, std::size_t count)
    {
        return ToneAmplitude(std::span<const float>(out.left).subspan(from, count), 48000.0, highTone);
    }

    SampleFolder folder;
    const SineSample releaseSine = Cosine(highTone);
    Zone held;
    Zone release;
};

TEST_F(SampledReleaseTrigger, ReleaseSampleStartsOnTheNoteOffFrame)
{
    const std::uint64_t off = 5003;
    const Rendered out = Play({ NoteOnAt(100, 60, 90), NoteOffAt(off, 60) });
    EXPECT_LT(HighTone(out, 100, 4800), 0.001);
    // The held note is gone 10 ms after note-off; from then on only the release sample sounds,
    // frame for frame from its note-off start.
    for (std::uint64_t frame = off + 480; frame < off + 10000; ++frame)
        ASSERT_EQ(out.left[frame], releaseSine.ValueAt(static_cast<std::uint32_t>(frame - off))) << frame;
    EXPECT_NEAR(out.left[off] - out.left[off - 1], releaseSine.ValueAt(0), 0.05); // it sets in at once
}

TEST_F(SampledReleaseTrigger, PedalDelaysTheReleaseSampleToPedalUp)
{
    const std::uint64_t up = 9001;
    const Rendered out =
        Play({ NoteOnAt(100, 60), { 1000, 0xB0, 64, 100 }, NoteOffAt(3000, 60), { up, 0xB0, 64, 0 } });
    EXPECT_LT(HighTone(out, 100, up - 100), 0.001);
    for (std::uint64_t frame = up + 480; frame < up + 5000; ++frame)
        ASSERT_EQ(out.left[frame], releaseSine.ValueAt(static_cast<std::uint32_t>(frame - up))) << frame;
}

TEST_F(SampledReleaseTrigger, VelocityWindowUsesTheVelocityOfTheTriggerMode)
{
    struct TriggerCase
    {
        int triggerMode;
        int lowVelocity;
        int highVelocity;
        int noteOnVelocity;
        int releaseVelocity;
        bool plays;
    };
    const TriggerCase cases[] {
        { 1, 1, 50, 30, 100, true },    // mode 1: the note-on velocity counts
        { 1, 1, 50, 100, 30, false },   //
        { 3, 1, 50, 100, 30, true },    // mode 3: the release velocity counts
        { 3, 1, 50, 30, 100, false },   //
        { 3, 90, 127, 30, 0, true },    // a release velocity of 0 counts as 100
        { 3, 1, 50, 30, 0, false },     //
        { 4, 60, 80, 10, 70, true },    // mode 4 as mode 3
        { 2, 60, 80, 70, 10, true },    // mode 2 as mode 1
    };

    for (const TriggerCase& c : cases)
    {
        release.triggerMode = c.triggerMode;
        release.lowVelocity = c.lowVelocity;
        release.highVelocity = c.highVelocity;
        const Rendered out = Play({ NoteOnAt(100, 60, c.noteOnVelocity), NoteOffAt(2000, 60, c.releaseVelocity) }, 8000);
        const double high = HighTone(out, 2000 + 480, 4096);
        if (c.plays)
            EXPECT_NEAR(high, 0.5, 0.01) << "mode " << c.triggerMode << " on " << c.noteOnVelocity << " off "
                                         << c.releaseVelocity;
        else
            EXPECT_LT(high, 0.001) << "mode " << c.triggerMode << " on " << c.noteOnVelocity << " off "
                                   << c.releaseVelocity;
    }
}

} // namespace
} // namespace qel::test
