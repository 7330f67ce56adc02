// A sampled note shaped end to end: a DAHDSR on the keygroup's gain and the note's velocity on the
// sample player's gain, loaded as program text and played through the plugin. The sample is a
// constant, so the output is the product of the two gains frame by frame and the envelope's
// segments can be read straight off it.

#include "EnvelopeTestSupport.h"
#include "InstrumentTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <ostream>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace qel::test
{
namespace
{

constexpr float dcLevel = 0.5f;
constexpr int noteKey = 60;
constexpr std::uint64_t onset = 100;
// The envelope runs at one value per 32 frames: a segment may end up to one sub-block late.
constexpr std::uint64_t subBlock = 32;

/** The envelope's times in frames at a rate, and the frame of the note-off. */
struct Timeline
{
    Timeline(const AmpEnvelope& envelope, float sampleRate, double noteOffSeconds)
        : delay(Frames(envelope.delay, sampleRate)),
          attack(Frames(envelope.attack, sampleRate)),
          hold(Frames(envelope.hold, sampleRate)),
          decay(Frames(envelope.decay, sampleRate)),
          release(Frames(envelope.release, sampleRate)),
          noteOff(onset + Frames(noteOffSeconds, sampleRate)),
          sustain(envelope.sustain)
    {
    }

    static std::uint64_t Frames(double seconds, float sampleRate)
    {
        return static_cast<std::uint64_t>(std::llround(seconds * sampleRate));
    }

    /** The ideal level (0 .. 1) at a frame before the note-off: straight segments. */
    [[nodiscard]] double HeldLevelAt(std::int64_t frame) const
    {
        double t = static_cast<double>(frame) - static_cast<double>(onset) - static_cast<double>(delay);
        if (t < 0.0)
            return 0.0;
        if (t < static_cast<double>(attack))
            return t / static_cast<double>(attack);
        t -= static_cast<double>(attack + hold);
        if (t < 0.0)
            return 1.0;
        if (t < static_cast<double>(decay))
            return 1.0 + (sustain - 1.0) * t / static_cast<double>(decay);
        return sustain;
    }

    /** Frames of the decay's end: from here on a held note is at the sustain level. */
    [[nodiscard]] std::uint64_t SustainStart() const { return onset + delay + attack + hold + decay; }

    std::uint64_t delay, attack, hold, decay, release, noteOff;
    double sustain;
};

/** A constant sample at the host rate, long enough for every note here. */
std::string WriteConstant(const SampleFolder& folder, float sampleRate)
{
    SineSample dc;
    dc.frequency = 0.0;
    dc.phase = std::numbers::pi / 2.0;
    dc.amplitude = dcLevel;
    dc.floatData = true;
    dc.channels = 2;
    dc.sampleRate = sampleRate;
    dc.frames = static_cast<std::uint32_t>(sampleRate);
    return folder.WriteSine("constant.wav", dc);
}

/** The messages through the plugin with the envelope; the audio thread must neither allocate nor
    skip a block meanwhile, and every voice has ended by the end. */
Rendered Play(const RenderSetup& setup, const AmpEnvelope& envelope, const std::vector<TimedMidi>& midi,
              std::uint64_t frames)
{
    SampleFolder folder;
    Zone zone;
    zone.samplePath = WriteConstant(folder, setup.sampleRate);
    zone.baseNote = noteKey;
    ProgramSpec spec;
    spec.zones = { zone };

    InstrumentHost host(setup.sampleRate, setup.GetMaxBlockSize());
    EXPECT_EQ(host.Load(WithAmpEnvelope(MakeStateXml(spec), envelope)), DefaultPluginBase::StateLoadResult::Loaded);
    Rendered out = host.Render(midi, frames, setup);
    EXPECT_EQ(out.allocations, 0u);
    EXPECT_EQ(out.skippedBlocks, 0u);
    EXPECT_EQ(host.CountVoices(), 0u) << "the voice outlived its envelope";
    return out;
}

Rendered PlayNote(const RenderSetup& setup, const AmpEnvelope& envelope, int velocity, std::uint64_t noteOff,
                  std::uint64_t frames)
{
    return Play(setup, envelope, { NoteOnAt(onset, noteKey, velocity), NoteOffAt(noteOff, noteKey) }, frames);
}

/** Frames from which the output stays silent to its end. */
std::size_t SilentFrom(std::span<const float> signal)
{
    std::size_t last = signal.size();
    while (last > 0 && signal[last - 1] == 0.0f)
        --last;
    return last;
}

/** Every frame before the note-off is the ideal level at some frame at most one sub-block away:
    flat stretches (delay, hold, sustain) exact, ramps within a sub-block of their ideal timing. */
void ExpectHeldShape(std::span<const float> out, const Timeline& timeline, float full)
{
    const auto window = static_cast<std::int64_t>(subBlock);
    for (std::int64_t n = 0; n < static_cast<std::int64_t>(timeline.noteOff); ++n)
    {
        double low = timeline.HeldLevelAt(n);
        double high = low;
        for (std::int64_t d = -window; d <= window; ++d)
        {
            low = std::min(low, timeline.HeldLevelAt(n + d));
            high = std::max(high, timeline.HeldLevelAt(n + d));
        }
        const double value = out[static_cast<std::size_t>(n)] / full;
        ASSERT_GE(value, low - 1e-5) << "frame " << n;
        ASSERT_LE(value, high + 1e-5) << "frame " << n;
    }
}

//==================================================================================================
// The shape over the render grid

AmpEnvelope AllSegments()
{
    AmpEnvelope envelope;
    envelope.delay = 0.01f;
    envelope.attack = 0.02f;
    envelope.hold = 0.01f;
    envelope.decay = 0.02f;
    envelope.sustain = 0.5f;
    envelope.release = 0.03f;
    return envelope;
}

class EnvelopedNote : public ::testing::TestWithParam<RenderSetup>
{
};

TEST_P(EnvelopedNote, SegmentsSoundAtTheirTimesAndLevels)
{
    const RenderSetup& setup = GetParam();
    const AmpEnvelope envelope = AllSegments();
    const Timeline timeline(envelope, setup.sampleRate, 0.09);
    const std::uint64_t frames = timeline.noteOff + timeline.release + 4 * subBlock;
    const Rendered out = PlayNote(setup, envelope, 127, timeline.noteOff, frames);
    const std::span<const float> left(out.left);
    ASSERT_EQ(out.left, out.right);

    // Delay: silence, then the attack starts within a sub-block of its time.
    const std::size_t sounding = FirstAbove(left);
    EXPECT_GE(sounding, onset + timeline.delay);
    EXPECT_LE(sounding, onset + timeline.delay + subBlock);

    // Attack: the full level is first reached within a sub-block of the attack's end.
    const auto peak = static_cast<std::size_t>(std::find(left.begin(), left.end(), dcLevel) - left.begin());
    const std::uint64_t attackEnd = onset + timeline.delay + timeline.attack;
    EXPECT_GE(peak + subBlock, attackEnd);
    EXPECT_LE(peak, attackEnd + subBlock);
    EXPECT_EQ(Peak(left), dcLevel);

    // Delay, attack, hold, decay and sustain against their ideal straight segments.
    ExpectHeldShape(left, timeline, dcLevel);
    for (std::uint64_t n = timeline.SustainStart() + subBlock; n < timeline.noteOff; ++n)
        ASSERT_EQ(left[n], dcLevel * envelope.sustain) << "sustain at frame " << n;

    // Release: from the sustain level straight down to silence in the release time.
    const std::uint64_t halfway = timeline.noteOff + timeline.release / 2;
    const float sustained = dcLevel * envelope.sustain;
    EXPECT_NEAR(left[halfway], sustained * 0.5f, sustained * subBlock / timeline.release);
    const std::size_t silent = SilentFrom(left);
    EXPECT_GE(silent + subBlock, timeline.noteOff + timeline.release);
    EXPECT_LE(silent, timeline.noteOff + timeline.release + subBlock);
}

INSTANTIATE_TEST_SUITE_P(RenderGrid, EnvelopedNote, ::testing::ValuesIn(GetRenderSetups()),
                         RenderSetupName<::testing::TestParamInfo<RenderSetup>>);

TEST(EnvelopedNotePedal, ThePedalHoldsTheSustainLevelAndTheReleaseStartsWhenItGoesUp)
{
    RenderSetup setup;
    setup.name = "pedal";
    setup.sampleRate = 48000.0f;
    setup.blockSizes = { 128, 17 };
    const AmpEnvelope envelope = AllSegments();
    const Timeline timeline(envelope, setup.sampleRate, 0.09);
    const std::uint64_t pedalUp = timeline.noteOff + Timeline::Frames(0.05, setup.sampleRate);
    const std::uint64_t frames = pedalUp + timeline.release + 4 * subBlock;
    const std::vector<TimedMidi> midi { { onset - 10, 0xB0, 64, 127 }, NoteOnAt(onset, noteKey, 127),
                                        NoteOffAt(timeline.noteOff, noteKey), { pedalUp, 0xB0, 64, 0 } };
    const Rendered out = Play(setup, envelope, midi, frames);
    const std::span<const float> left(out.left);

    // The note-off while the pedal is down changes nothing; pedal up starts the release.
    ExpectHeldShape(left, timeline, dcLevel);
    const float sustained = dcLevel * envelope.sustain;
    for (std::uint64_t n = timeline.SustainStart() + subBlock; n <= pedalUp; ++n)
        ASSERT_EQ(left[n], sustained) << "frame " << n;
    const std::size_t silent = SilentFrom(left);
    EXPECT_GE(silent + subBlock, pedalUp + timeline.release);
    EXPECT_LE(silent, pedalUp + timeline.release + subBlock);
}

//==================================================================================================
// Velocity

/** The player's gain under its velocity route. The velocity source maps 1 .. 127 onto 0 .. 1, and
    a multiplicative route scales the Gain along its control travel, on which unity sits at 0.8
    and +6 dB at the top: gain = 1.9952623 x (0.8 u)^p with p = ln(1 / 1.9952623) / ln(0.8). */
float PlayerGainForVelocity(int velocity)
{
    const double u = (velocity - 1) / 126.0;
    const double top = 1.9952623;
    return static_cast<float>(top * std::pow(0.8 * u, std::log(1.0 / top) / std::log(0.8)));
}

TEST(EnvelopedNoteVelocity, VelocityScalesTheWholeNoteAndNothingElse)
{
    for (const float rate : { 44100.0f, 96000.0f })
    {
        RenderSetup setup;
        setup.name = "velocity";
        setup.sampleRate = rate;
        setup.blockSizes = { 100, 33, 256 };
        const AmpEnvelope envelope = AllSegments();
        const Timeline timeline(envelope, rate, 0.09);
        const std::uint64_t frames = timeline.noteOff + timeline.release + 4 * subBlock;
        const Rendered loudest = PlayNote(setup, envelope, 127, timeline.noteOff, frames);
        ASSERT_EQ(Peak(loudest.left), dcLevel);

        for (const int velocity : { 64, 22 })
        {
            SCOPED_TRACE(testing::Message() << rate << " Hz, velocity " << velocity);
            const Rendered out = PlayNote(setup, envelope, velocity, timeline.noteOff, frames);
            const float scale = PlayerGainForVelocity(velocity);
            ASSERT_EQ(out.left.size(), loudest.left.size());
            for (std::size_t n = 0; n < out.left.size(); ++n)
                ASSERT_NEAR(out.left[n], loudest.left[n] * scale, 1e-5f * loudest.left[n] + 1e-7f) << "frame " << n;
        }
    }
}

//==================================================================================================
// Early note-offs

struct EarlyRelease
{
    const char* name;
    double noteOffSeconds;
};

void PrintTo(const EarlyRelease& release, std::ostream* stream)
{
    *stream << release.name;
}

class EnvelopedNoteEarlyRelease : public ::testing::TestWithParam<std::tuple<EarlyRelease, float>>
{
};

TEST_P(EnvelopedNoteEarlyRelease, ReleaseGoesOnFromTheCurrentLevel)
{
    const auto& [when, rate] = GetParam();
    AmpEnvelope envelope = AllSegments();
    envelope.attack = 0.1f;
    envelope.release = 0.05f;
    RenderSetup setup;
    setup.name = when.name;
    setup.sampleRate = rate;
    setup.blockSizes = { 64, 1, 31, 200 };
    const Timeline timeline(envelope, rate, when.noteOffSeconds);
    const std::uint64_t frames = timeline.noteOff + timeline.release + 4 * subBlock;
    const Rendered out = PlayNote(setup, envelope, 127, timeline.noteOff, frames);
    const std::span<const float> left(out.left);

    ExpectHeldShape(left, timeline, dcLevel);

    // The release takes over at the note-off frame from the level the note has there: around it
    // no step is larger than the steepest of the ramps meeting there takes in one frame (a ramp
    // that starts inside a sub-block runs up to a sub-block shorter, so a little steeper).
    const float atNoteOff = left[timeline.noteOff];
    const double attackStep = dcLevel / static_cast<double>(timeline.attack);
    const double decayStep = dcLevel * (1.0 - timeline.sustain) / static_cast<double>(timeline.decay);
    const double releaseStep = atNoteOff / static_cast<double>(timeline.release);
    const double steepest = std::max({ attackStep, decayStep, releaseStep });
    EXPECT_LE(LargestStep(left.subspan(timeline.noteOff - subBlock, 3 * subBlock)), steepest * 1.1 + 1e-6);

    // After the note-off the level only falls, from where it was, along a straight line to
    // silence in the release time.
    const std::span<const float> after = left.subspan(timeline.noteOff);
    EXPECT_EQ(Peak(after), atNoteOff);
    for (std::size_t n = 1; n < after.size(); ++n)
        ASSERT_LE(after[n], after[n - 1]) << "frame " << timeline.noteOff + n;
    EXPECT_NEAR(after[timeline.release / 2], atNoteOff * 0.5f, releaseStep * subBlock + 1e-6);
    const std::size_t silent = SilentFrom(left);
    EXPECT_LE(silent, timeline.noteOff + timeline.release + subBlock);
    if (atNoteOff > 0.0f)
    {
        EXPECT_GE(silent + subBlock, timeline.noteOff + timeline.release);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Segments, EnvelopedNoteEarlyRelease,
    ::testing::Combine(::testing::Values(EarlyRelease { "InDelay", 0.005 }, EarlyRelease { "EarlyInAttack", 0.02 },
                                         EarlyRelease { "LateInAttack", 0.09 }, EarlyRelease { "InHold", 0.115 },
                                         EarlyRelease { "InDecay", 0.13 }),
                       ::testing::Values(44100.0f, 48000.0f)),
    [](const auto& param) {
        return std::string(std::get<0>(param.param).name) + "_" +
               std::to_string(static_cast<int>(std::get<1>(param.param)));
    });

} // namespace
} // namespace qel::test
