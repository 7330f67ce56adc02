// One keygroup voice rendered directly: zone crossfades, per-note gain, the script's gain fade,
// quick release and the other voice-end rules, gain before or after the inserts, mute, several
// oscillators, and no allocation while rendering.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

#include "engine/element/ConnectionRequest.h"
#include "engine/element/ControlSignalSource.h"
#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/ProcessingElement.h"
#include "engine/synth/KeygroupState.h"
#include "engine/synth/Part.h"
#include "engine/synth/Program.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/RenderGrid.h"
#include "tests/synth/KeygroupTestSupport.h"

namespace qel::test
{
namespace
{

constexpr double pi = 3.14159265358979323846;

/** Output of one untouched voice (level 1, centre): the scale of every other expectation. */
float UnitLevel(float rate = 48000.0f)
{
    DirectVoice v(rate);
    v.AddOscillator();
    v.Prepare();
    v.Start(NoteOn(60, 100));
    return v.Render(32)[5];
}

//==================================================================================================
// Zone crossfades through the whole voice path.

struct ZoneCase
{
    float fadeCurve;
    int key;
    // Expected level as a fraction of the unit level.
    double factor;
};

class KeygroupZoneRender : public ::testing::TestWithParam<ZoneCase>
{
};

TEST_P(KeygroupZoneRender, VoiceLevelFollowsTheKeyFade)
{
    const ZoneCase& c = GetParam();
    const float unit = UnitLevel();
    // With a unit level of zero the expectations below would all be zero too, and silence would
    // pass.
    ASSERT_GT(unit, 0.0f);

    DirectVoice v;
    v.AddOscillator();
    v.keygroup->SetLowKey(60);
    // Four fade keys starting at 60: key 60 is silent and key 64 is the first at full level.
    v.keygroup->SetLowKeyFade(4);
    v.keygroup->SetFadeCurve(c.fadeCurve);
    v.Prepare();
    v.Start(NoteOn(c.key, 100));
    const std::vector<float> out = v.Render(64);
    EXPECT_NEAR(out[40], unit * c.factor, 1.0e-5);
}

std::vector<ZoneCase> MakeZoneCases()
{
    std::vector<ZoneCase> cases;
    for (int i = 0; i <= 4; ++i)
    {
        // The position in the fade, i / 4, is spread over a quarter sine: sin(i x pi/8) gives 0,
        // 0.383, 0.707, 0.924 for keys 60 to 63. Key 64 is past the fade and counts as exactly 1.
        const double s = i == 4 ? 1.0 : std::sin(i * pi / 8);
        cases.push_back({ 2.0f, 60 + i, s });
        // Curve 1 takes the square of the curve 2 gain, so key 62 gives 0.5 instead of 0.707. Two
        // opposite fades then add up to 1 in level, while with curve 2 their squares add up to 1.
        cases.push_back({ 1.0f, 60 + i, s * s });
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Keys60To64, KeygroupZoneRender, ::testing::ValuesIn(MakeZoneCases()));

TEST(KeygroupVoice, VelocityFadeAndKeyFadeMultiply)
{
    const float unit = UnitLevel();
    DirectVoice v;
    v.AddOscillator();
    v.keygroup->SetHighKey(72);
    v.keygroup->SetHighKeyFade(4);     // key 70: sin(2 pi/8)
    v.keygroup->SetLowVelocityFade(10); // velocity 6: sin(5 pi/20)
    v.keygroup->SetFadeCurve(2.0f);
    v.Prepare();
    v.Start(NoteOn(70, 6));
    // Both fades are halfway: key 70 is two keys below the top of a four-key fade, and velocity 6
    // is five steps above velocity 1 in a ten-step fade. Each gives 0.707, and their product is
    // half the unit level.
    EXPECT_NEAR(v.Render(32)[10], unit * std::sin(2 * pi / 8) * std::sin(5 * pi / 20), 1.0e-5);
}

TEST(KeygroupVoice, FadesOfThePartAboveMultiplyIn)
{
    const float unit = UnitLevel();
    auto part = std::make_shared<Part>(0, 0, false);
    auto program = std::make_shared<Program>();
    auto layer = std::make_shared<Layer>(String("Layer"));
    // Builds the chain from part through program to layer, so that the keygroup added below has a
    // part above it whose fades count.
    part->SetProgram(program);
    program->AddLayer(layer);
    part->SetLowKey(60);
    part->SetLowKeyFade(4);

    DirectVoice v;
    v.AddOscillator();
    v.keygroup->SetLowVelocityFade(10);
    // Joins the tree before Prepare and Start, so the note is started with the part already above
    // the keygroup.
    layer->AddKeygroup(v.keygroup);
    v.Prepare();
    v.Start(NoteOn(62, 6)); // part: sin(2 pi/8); keygroup: sin(5 pi/20)
    EXPECT_NEAR(v.Render(32)[10], unit * std::sin(2 * pi / 8) * std::sin(5 * pi / 20), 1.0e-5);
    // This is the voice's own Release, without a note event, not the note-off that DirectVoice
    // sends. It comes before the keygroup leaves the layer, while the elements the voice was
    // playing are still in place.
    v.voice.Release();
    layer->RemoveKeygroup(*v.keygroup);
}

TEST(KeygroupVoice, FadeCurveOutsideItsRangeGivesFiniteGains)
{
    const float unit = UnitLevel();
    // Values below, far below and above the valid range of 1 to 2, given through the direct
    // setter.
    for (const float curve : { 0.0f, -1.0f, 5.0f })
    {
        DirectVoice v;
        v.AddOscillator();
        v.keygroup->SetLowKey(60);
        v.keygroup->SetLowKeyFade(4);
        v.keygroup->SetFadeCurve(curve);
        v.Prepare();
        v.Start(NoteOn(60, 100)); // the edge key: silent whatever the curve
        const std::vector<float> out = v.Render(32);
        // An exact zero, because the edge key is where a bad curve would show most: with the curve
        // as an exponent, 0 to the power 0 is 1 and 0 to the power -1 is infinite.
        EXPECT_EQ(out[5], 0.0f) << "curve " << curve;
        EXPECT_LE(out[5], unit);
    }
}

//==================================================================================================
// Per-note values and the gain fade.

TEST(KeygroupVoice, PerNoteGainScalesTheVoice)
{
    const float unit = UnitLevel();
    DirectVoice v;
    v.AddOscillator();
    v.Prepare();
    v.Start(NoteOnWith(60, 100, 0.5f));
    const std::vector<float> out = v.Render(256);
    // Read late in the block, so this checks the level the voice settles at, not how the gain gets
    // there.
    EXPECT_NEAR(out[200], 0.5f * unit, 1.0e-4);
}

// Looks up the voice's own state of an oscillator's pitch envelope. The result is null when the
// oscillator has no such envelope or the voice holds no state for it, so callers have to check
// before reading the target.
const ElementParamEnvelopeState* PitchTarget(DirectVoice& v, OscillatorStandIn& oscillator)
{
    const ElementParamEnvelope* envelope = oscillator.GetParameterEnvelope(OscillatorStandIn::GetIds().pitch);
    return envelope != nullptr ? static_cast<const ElementParamEnvelopeState*>(v.voice.FindElementState(*envelope))
                               : nullptr;
}

TEST(KeygroupVoice, PerNoteTuneReachesTheOscillatorsThatPlay)
{
    for (const bool targeted : { false, true })
    {
        DirectVoice v;
        OscillatorStandIn& first = v.AddOscillator();
        OscillatorStandIn& second = v.AddOscillator();
        v.Prepare();
        RenderEvent note = NoteOnWith(60, 100, 1.0f, 0.0f, 0.25f);
        // The index is 1 in both passes; only oscIndexGiven decides whether it counts. In the
        // first pass it must be ignored and both oscillators take the tune.
        note.oscIndex = 1;
        note.oscIndexGiven = targeted ? 1 : 0;
        v.Start(note);

        const ElementParamEnvelopeState* secondPitch = PitchTarget(v, second);
        ASSERT_NE(secondPitch, nullptr);
        EXPECT_TRUE(secondPitch->hasTarget);
        EXPECT_FLOAT_EQ(secondPitch->targetValue, 0.25f);

        const ElementParamEnvelopeState* firstPitch = PitchTarget(v, first);
        // For an oscillator left out of the note, a missing state and a state without a target are
        // equally good. In the untargeted pass the state must exist and have its target.
        EXPECT_EQ(firstPitch != nullptr && firstPitch->hasTarget, ! targeted) << "targeted " << targeted;
    }
}

TEST(KeygroupVoice, FadeEventRampsOverItsDuration)
{
    // Start 0, target 1 over 10 ms at 44.1 kHz: 441 frames.
    const float unit = UnitLevel(44100.0f);
    DirectVoice v(44100.0f);
    v.AddOscillator();
    v.Prepare();
    v.Start(NoteOn(60, 100));
    v.Render(32);
    // Arguments are start, target, time in milliseconds and whether the voice stops afterwards.
    v.ApplyVoiceEvent(FadeEvent(0.0f, 1.0f, 10.0, false));
    // Rendered in blocks of 64, so the 441-frame ramp has to carry on correctly across several
    // block borders.
    const std::vector<float> out = v.RenderFrames(600, 64);

    EXPECT_EQ(out[0], 0.0f);
    // The ramp is linear: frame n has gain n / 441, so frame 220 is just under half, frame 440 is
    // still one step short and frame 441 is the first at full level.
    EXPECT_NEAR(out[220], unit * 220.0f / 441.0f, 1.0e-4);
    EXPECT_LT(out[440], unit);
    EXPECT_FLOAT_EQ(out[441], unit);
    EXPECT_FLOAT_EQ(out[599], unit);
    // The event did not ask for a stop, so the voice plays on after the ramp.
    EXPECT_FALSE(v.voice.IsFinished());
}

TEST(KeygroupVoice, FadeEventValuesAreClampedAndStopEndsTheVoice)
{
    const float unit = UnitLevel();
    DirectVoice v;
    v.AddOscillator();
    v.Prepare();
    v.Start(NoteOn(60, 100));
    // The start of 7 is limited to 1 and the target of -3 to 0; 1 ms at 48 kHz is 48 frames.
    v.ApplyVoiceEvent(FadeEvent(7.0f, -3.0f, 1.0, true)); // 1 -> 0 over 48 frames, then stop
    const std::vector<float> out = v.RenderFrames(128, 32);
    EXPECT_FLOAT_EQ(out[0], unit);
    // After 47 of 48 steps one step is left, 1 - 47/48 = 1/48.
    EXPECT_NEAR(out[47], unit / 48.0f, 1.0e-5);
    EXPECT_EQ(out[60], 0.0f);
    EXPECT_TRUE(v.voice.IsFinished());
}

TEST(KeygroupVoice, ValuesThatAreNotNumbersLeaveTheVoiceAlone)
{
    const float unit = UnitLevel();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    DirectVoice v;
    v.AddOscillator();
    v.Prepare();
    v.Start(NoteOnWith(60, 100, nan, inf, nan)); // a script's note with broken gain, pan and tune
    // With neither a usable start nor a usable target the event changes nothing, so the level
    // stays at exactly one unit.
    v.ApplyVoiceEvent(FadeEvent(nan, nan, 5.0, false));
    std::vector<float> out = v.Render(256);
    EXPECT_FLOAT_EQ(out[200], unit);
    // Equal to the left channel: the infinite pan is dropped and the voice stays in the centre.
    EXPECT_FLOAT_EQ(v.right[200], unit);

    // Start and target are judged separately. With a time of 0 the target of 0.5 applies at once,
    // so frame 10 is already at half level.
    v.ApplyVoiceEvent(FadeEvent(nan, 0.5f, 0.0, false)); // no start jump; the target still applies
    out = v.Render(64);
    EXPECT_FLOAT_EQ(out[10], 0.5f * unit);
}

//==================================================================================================
// Voice end.

class KeygroupQuickRelease : public ::testing::TestWithParam<RenderSetup>
{
};

TEST_P(KeygroupQuickRelease, ReleasedVoiceWithoutGainModulationEndsAfterTenMilliseconds)
{
    const RenderSetup& setup = GetParam();
    DirectVoice v(setup.sampleRate, setup.GetMaxBlockSize());
    v.AddOscillator();
    v.Prepare();
    v.Start(NoteOn(60, 100));
    // Lets the voice sound before the note-off, in a block no larger than the size it was set up
    // for.
    v.Render(std::min<std::uint32_t>(64, setup.GetMaxBlockSize()));
    v.Release(NoteOff(60));

    // 10 ms in whole frames, rounded to nearest: 480 at 48 kHz, 441 at 44.1 kHz.
    const auto fadeFrames = static_cast<std::size_t>(std::lround(0.01 * setup.sampleRate));
    std::vector<float> out;
    std::size_t block = 0;
    while (out.size() < fadeFrames + 64)
    {
        // Takes the block sizes from the setup's own sequence, so the fade is cut at different
        // places in each setup and must still end on the same frame.
        const std::vector<float> rendered = v.Render(setup.GetBlockSize(block++));
        out.insert(out.end(), rendered.begin(), rendered.end());
    }

    EXPECT_GT(out[fadeFrames - 2], 0.0f) << setup.name;
    EXPECT_LT(out[fadeFrames - 2], out[0]) << setup.name;
    // The quick fade reaches zero on its own last frame: at 48 kHz frame 478 still sounds and
    // frame 479 is silent. A fade event differs, as it reaches its target one frame after its
    // length.
    EXPECT_EQ(out[fadeFrames - 1], 0.0f) << setup.name;
    EXPECT_EQ(out[fadeFrames + 10], 0.0f) << setup.name;
    EXPECT_TRUE(v.voice.IsFinished()) << setup.name;
}

INSTANTIATE_TEST_SUITE_P(Grid, KeygroupQuickRelease, ::testing::ValuesIn(GetRenderSetups()),
                         RenderSetupName<::testing::TestParamInfo<RenderSetup>>);

// The first four flags are copied to the oscillator before the note starts; the last three are
// what must follow from them after the note-off.
struct EndCase
{
    const char* name;
    bool releasesThroughGain;
    bool selfDecaying;
    bool followsNoteOff;
    bool finishOnRelease;
    bool quickFade;      // faded out (10 ms) right at release
    bool soundsOn;       // still sounding 20 ms after release
    // Whether the voice has ended within the 1024 frames rendered after the release.
    bool finishedSoonAfter;
};

class KeygroupVoiceEnd : public ::testing::TestWithParam<EndCase>
{
};

TEST_P(KeygroupVoiceEnd, ReleaseBehaviourFollowsTheFirstOscillator)
{
    const EndCase& c = GetParam();
    DirectVoice v;
    OscillatorStandIn& oscillator = v.AddOscillator();
    oscillator.releasesThroughGain = c.releasesThroughGain;
    oscillator.selfDecaying = c.selfDecaying;
    oscillator.followsNoteOff = c.followsNoteOff;
    oscillator.finishOnRelease = c.finishOnRelease;
    v.Prepare();
    v.Start(NoteOn(60, 100));
    v.Render(64);
    v.Release(NoteOff(60));

    // The note-off reaches the oscillator once in each case, also when it is a one-shot that takes
    // no notice of it.
    EXPECT_EQ(oscillator.releases, 1) << c.name;
    // Asked right after the note-off, before any rendering. An oscillator whose own release is
    // already over therefore still gives false here; its fade starts only once rendering goes on.
    EXPECT_EQ(v.voice.IsFading(), c.quickFade) << c.name;

    const std::vector<float> out = v.RenderFrames(960 + 64, 64); // 20 ms at 48 kHz, and a bit
    // Frame 980 is past 20 ms (960 frames). A 10 ms fade takes 480 frames, so a voice that was
    // faded out is silent by then, even when its fade started during rendering.
    EXPECT_EQ(out[980] != 0.0f, c.soundsOn) << c.name;
    EXPECT_EQ(v.voice.IsFinished(), c.finishedSoonAfter) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Oscillators, KeygroupVoiceEnd,
    ::testing::Values(
        // Plain generator: nothing holds the note, 10 ms fade.
        EndCase { "plain", true, false, true, false, true, false, true },
        // Plays its own release and has not finished it: keeps sounding.
        EndCase { "ownReleaseRunning", false, false, true, false, false, true, false },
        // Its own release is over: the keygroup fades it out (10 ms) and it ends.
        EndCase { "ownReleaseDone", false, false, true, true, false, false, true },
        // A drum dies away by itself: no fade; finishing ends the voice at once.
        EndCase { "selfDecayingDone", true, true, true, true, false, false, true },
        EndCase { "selfDecayingRunning", true, true, true, false, false, true, false },
        // A one-shot ignores note-off: neither the Gain envelope nor a quick fade ends it.
        EndCase { "oneShot", true, false, false, false, false, true, false }),
    [](const ::testing::TestParamInfo<EndCase>& param) { return std::string(param.param.name); });

TEST(KeygroupVoice, FinishedOscillatorEndsTheVoiceAtOnce)
{
    DirectVoice v;
    OscillatorStandIn& oscillator = v.AddOscillator();
    // Falls inside the second block: 96 frames leave the oscillator running, 128 take it past its
    // end. No note-off is sent, so finishing alone has to end the voice.
    oscillator.finishAfterFrames = 100;
    v.Prepare();
    v.Start(NoteOn(60, 100));
    v.Render(96);
    EXPECT_FALSE(v.voice.IsFinished());
    v.Render(32);
    EXPECT_TRUE(v.voice.IsFinished());
}

TEST(KeygroupVoice, TargetOscillatorThatCannotPlayStartsNothingAndTheVoiceEnds)
{
    DirectVoice v;
    OscillatorStandIn& first = v.AddOscillator();
    OscillatorStandIn& second = v.AddOscillator();
    second.canPlay = false;
    v.Prepare();

    RenderEvent note = NoteOn(60, 100);
    note.oscIndex = 1;
    note.oscIndexGiven = 1;
    v.Start(note);
    const std::vector<float> out = v.Render(32);

    // The first oscillator could play but must not step in, since the note named the second one.
    EXPECT_EQ(first.starts, 0);
    EXPECT_EQ(second.starts, 0);
    EXPECT_EQ(out[0], 0.0f);
    // With nothing started, the voice has to end by itself after one block instead of holding its
    // place in silence.
    EXPECT_TRUE(v.voice.IsFinished());
}

// A keygroup keeps its output with the structure count: a voice sounding on follows the keygroup
// to the bus it is moved to, and leaves the old one alone.
TEST(KeygroupVoice, ASoundingVoiceFollowsItsKeygroupToANewOutput)
{
    std::vector<float> movedLeft(512);
    std::vector<float> movedRight(512);
    float* movedChannels[2] { movedLeft.data(), movedRight.data() };
    Bus moved(ChannelSetType::Stereo, 512, nullptr); // outlives the keygroup's hold on it

    DirectVoice v;
    v.AddOscillator();
    v.Prepare();
    v.Start(NoteOn(60, 100));
    const float level = v.Render(64)[5];
    ASSERT_GT(level, 0.0f);

    moved.SetBuffers(movedChannels);
    moved.SetSilent(true);
    // The output is swapped while the note is sounding, with no new Prepare or Start.
    v.keygroup->InitOutputBus(0, &moved);
    const std::vector<float> old = v.Render(64);

    // All 64 frames of the old output must be zero in both channels, so the voice may not leave
    // even part of a block there.
    EXPECT_EQ(std::count(old.begin(), old.end(), 0.0f), 64);
    EXPECT_EQ(std::count(v.right.begin(), v.right.begin() + 64, 0.0f), 64);
    // Compared exactly: the move changes where the voice is mixed, not its level, and no ramp
    // starts over.
    EXPECT_EQ(movedLeft[5], level);
    EXPECT_GT(movedRight[5], 0.0f);
}

TEST(KeygroupVoice, VoiceWithoutRoomForItsStatePlaysNothingAndEnds)
{
    DirectVoice v;
    OscillatorStandIn& oscillator = v.AddOscillator();
    v.Prepare();

    // The voice's arena is all but full and the heap refuses more: the keygroup gets no state.
    ASSERT_NE(v.voice.GetArena().Allocate(16384 - 16), nullptr);
    {
        // Only Start runs without heap memory; rendering into a vector and the test macros below
        // need it back.
        ScopedAllocationFailure noHeap;
        v.Start(NoteOn(60, 100));
    }
    // Confirms that the shortage really happened, as the checks below mean nothing for a voice
    // that did get its state.
    ASSERT_EQ(v.voice.FindElementState(*v.keygroup), nullptr);

    const std::vector<float> out = v.Render(64);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 0.0f) << "never-started oscillators must not sound";
    EXPECT_TRUE(v.voice.IsFinished());
    // A note-off after this must not reach the oscillator, which was never started.
    v.Release(NoteOff(60));
    EXPECT_EQ(oscillator.starts, 0);
    EXPECT_EQ(oscillator.releases, 0);
}

TEST(KeygroupVoice, TargetOscillatorPlaysAlone)
{
    const float unit = UnitLevel();
    DirectVoice v;
    // The two levels differ so that the output tells who played: 0.25 for the first, 0.5 for the
    // second, 0.75 for both.
    OscillatorStandIn& first = v.AddOscillator(0.25f);
    OscillatorStandIn& second = v.AddOscillator(0.5f);
    v.Prepare();

    RenderEvent note = NoteOn(60, 100);
    note.oscIndex = 1;
    note.oscIndexGiven = 1;
    v.Start(note);
    EXPECT_NEAR(v.Render(32)[3], 0.5f * unit, 1.0e-5);
    EXPECT_EQ(first.starts, 0);
    EXPECT_EQ(second.starts, 1);
    // A target named by the note is remembered as the last one started, just like one picked by
    // the trigger rule.
    EXPECT_EQ(v.keygroup->GetOscillatorChoice().GetLastStartedIndex(), 1);
}

//==================================================================================================
// Buses and oscillators.

TEST(KeygroupVoice, AllOscillatorsSumAndAMonoOneIsPannedLikeOne)
{
    const float unit = UnitLevel();
    DirectVoice v;
    v.AddOscillator(0.25f);
    v.AddOscillator(0.5f, ChannelSetType::Mono);
    v.Prepare();
    // Two oscillators with different layouts need a bus of their own to render into before they
    // are summed.
    ASSERT_NE(v.keygroup->GetOscillatorBus(), nullptr);
    v.Start(NoteOn(60, 100));
    const std::vector<float> out = v.Render(32);

    // The mono oscillator reaches both channels as a centred source; never only the left one.
    EXPECT_GT(out[7], 0.25f * unit);
    // A mono oscillator copied only to the left channel would make the two sides differ here.
    EXPECT_NEAR(v.left[7], v.right[7], 1.0e-6);
}

TEST(KeygroupVoice, OneOscillatorHasNoOscillatorBusUntilASecondArrives)
{
    DirectVoice v;
    v.AddOscillator();
    v.Prepare();
    // A single stereo oscillator needs no bus between itself and the voice bus.
    EXPECT_EQ(v.keygroup->GetOscillatorBus(), nullptr);
    // Added after Prepare, so the bus has to be made by adding the oscillator, without a second
    // Prepare.
    v.AddOscillator();
    ASSERT_NE(v.keygroup->GetOscillatorBus(), nullptr);
    EXPECT_EQ(v.keygroup->GetOscillatorBus()->GetLayout(), ChannelSetType::Stereo);
}

/** An insert that adds a constant to its bus: unlike a gain, it shows whether the gain came first. */
class OffsetInsert : public ProcessingElement
{
public:
    explicit OffsetInsert(float amount) : ProcessingElement("OffsetInsert", String()), offset(amount) {}

    // Works in place on the insert's output bus, taking the channel count from the bus so that
    // mono and stereo both work. Without a bus it does nothing.
    void Render(RenderContext&, std::uint32_t numFrames) noexcept override
    {
        Bus* bus = GetOutput(0);
        if (bus == nullptr)
            return;
        float* const* channels = bus->GetWritableBuffers();
        for (std::uint32_t c = 0; c < bus->GetNumChannels(); ++c)
            for (std::uint32_t i = 0; i < numFrames; ++i)
                channels[c][i] += offset;
    }

    float offset;
};

TEST(KeygroupVoice, FXPostGainAppliesTheGainBeforeTheInserts)
{
    const float unit = UnitLevel();
    for (const bool postGain : { false, true })
    {
        DirectVoice v;
        v.AddOscillator(1.0f);
        v.keygroup->AddInsert(std::make_shared<OffsetInsert>(1.0f));
        v.keygroup->SetFXPostGain(postGain);
        v.Prepare();
        v.Start(NoteOnWith(60, 100, 0.5f)); // per-note gain 0.5
        // The oscillator's level of 1 and the offset of 1 meet on the same bus, so dividing by the
        // unit level brings both to the plain numbers used below.
        const float level = v.Render(256)[200] / unit;
        // Gain first: 1 x 0.5 + 1. Inserts first: (1 + 1) x 0.5.
        EXPECT_NEAR(level, postGain ? 1.5f : 1.0f, 1.0e-3) << "FXPostGain " << postGain;
    }
}

/** An insert that leaves its bus as it is: a voice with it takes the gain and the mix in one pass
    after it, or step by step when the gain comes before the inserts (FXPostGain); one without
    takes them in one pass; all must sound the same. */
class PassThroughInsert : public ProcessingElement
{
public:
    PassThroughInsert() : ProcessingElement("PassThroughInsert", String()) {}
    void Render(RenderContext&, std::uint32_t) noexcept override {}
};

/** A per-voice source falling by 0.01 every 32 frames from 1: a route from it gives the keygroup's
    Gain a value per frame. */
class FallingSource : public ControlSignalSource
{
public:
    FallingSource() : ControlSignalSource("FallingSource", "Falling", Polarity::Unipolar)
    {
        // The steps are counted in the state, so each voice has to have a state of its own to fall
        // from 1 at its own pace.
        SetPerVoice(true);
    }

    void ComputeSignal(RenderContext& context, ControlSignalSourceState& state, std::uint32_t numFrames,
                       bool) noexcept override
    {
        // Keeps the flag of the block before, so it must be copied before the next line overwrites
        // it; this source is marked as changing for each block.
        state.previousConstant = state.constant;
        state.constant = false;
        float* const values = state.GetValuePointer(context);
        // One point per started group of 32 frames, plus one for the end of the block: 64 frames
        // give 3 points, 96 give 4.
        const std::uint32_t points = (numFrames + 31) / 32 + 1;
        // The held value serves as a count of steps, not as the signal. After the first 64 frames
        // it is 2, so the next block starts at 0.98, exactly where the last one ended.
        for (std::uint32_t j = 0; j < points; ++j)
            values[j] = 1.0f - 0.01f * (state.heldValue + static_cast<float>(j));
        // Moves on by one less than the number of points, since the last point of this block is
        // also the first of the next.
        state.heldValue += static_cast<float>(points - 1);
    }
};

struct OnePassCase
{
    const char* name;
    float keygroupGain;   // the keygroup's Gain
    float noteGain;       // the note's own gain (zone gain)
    bool rampedGain;      // the keygroup's Gain glides to a per-voice target: per-frame values
    ChannelSetType layout; // the oscillator's
};

TEST(KeygroupVoice, TheVoiceSoundsTheSameWithOrWithoutAPassThroughInsert)
{
    const OnePassCase cases[] {
        { "unity", 1.0f, 1.0f, false, ChannelSetType::Stereo },
        { "keygroup gain", 0.37f, 1.0f, false, ChannelSetType::Stereo },
        { "keygroup and note gain", 0.37f, 0.61f, false, ChannelSetType::Stereo },
        { "ramped gain and note gain", 0.9f, 0.61f, true, ChannelSetType::Stereo },
        { "ramped gain, mono oscillator", 0.9f, 1.0f, true, ChannelSetType::Mono },
    };
    for (const OnePassCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<float>> renders;
        for (const int inserts : { 0, 1, 2 }) // none, one, one after the gain
        {
            // Made anew for each render and declared before the voice, so it outlasts the voice
            // and its connections.
            const ScopedSignalRoutes routes;
            DirectVoice v;
            v.AddOscillator(0.8123f, c.layout);
            if (inserts != 0)
                v.keygroup->AddInsert(std::make_shared<PassThroughInsert>());
            // Only the third render puts the gain before the insert; the second keeps the default
            // order of the first, with the insert added.
            v.keygroup->SetFXPostGain(inserts == 2);
            const std::uint32_t gainId = BasicSynthElement::GetParameterIds().gain;
            v.keygroup->SetFloatParameter(gainId, c.keygroupGain);
            if (c.rampedGain)
            {
                // The source is added before the connection is requested, because the request
                // names it by the path "Falling".
                v.keygroup->AddControlSignalSource(std::make_shared<FallingSource>());
                ConnectionRequest request;
                request.parameterId = gainId;
                request.sourcePath = "Falling";
                // Stops here if no route was made; without one the gain would stay constant and
                // the ramped cases would test nothing new.
                ASSERT_NE(v.keygroup->AddParameterConnection(request, false), nullptr);
            }
            v.Prepare();
            v.Start(NoteOnWith(60, 100, c.noteGain));
            // The first 64 values are the left channel alone. Each later block adds 96 left and
            // then 96 right values, so a render holds 64 + 3 x 192 = 640 values.
            std::vector<float> all = v.Render(64);
            for (int block = 0; block < 3; ++block)
            {
                const std::vector<float> left = v.Render(96);
                all.insert(all.end(), left.begin(), left.begin() + 96);
                all.insert(all.end(), v.right.begin(), v.right.begin() + 96);
            }
            renders.push_back(all);
        }
        for (const std::size_t r : { std::size_t { 1 }, std::size_t { 2 } })
        {
            ASSERT_EQ(renders[0].size(), renders[r].size());
            // Compares bit patterns, not nearly equal values: the paths must multiply in a way
            // that rounds alike, and even 0 and -0 would count as different.
            for (std::size_t i = 0; i < renders[0].size(); ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(renders[0][i]), std::bit_cast<std::uint32_t>(renders[r][i]))
                    << "render " << r << ", value " << i;
        }
        if (c.rampedGain)
        {
            // Values 70 and 71 are frames 6 and 7 of the second block's left channel. If they were
            // equal, the gain would be moving in steps and the per-frame path would not have been
            // tested.
            EXPECT_NE(renders[0][70], renders[0][71]) << "the gain moves frame by frame";
        }
    }
}

TEST(KeygroupVoice, MutedKeygroupFadesOutOverOneSubBlockThenRendersSilently)
{
    DirectVoice v;
    OscillatorStandIn& oscillator = v.AddOscillator();
    v.Prepare();
    v.Start(NoteOn(60, 100));
    v.Render(32);
    v.keygroup->SetMute(true);
    // Exactly 32 frames, so the fade must be complete at the end of this call; the next block may
    // hold nothing but silence.
    const std::vector<float> fading = v.Render(32);
    EXPECT_GT(fading[0], 0.0f);
    EXPECT_LT(fading[31], fading[0]);
    const std::vector<float> silent = v.Render(64);
    EXPECT_EQ(*std::max_element(silent.begin(), silent.end()), 0.0f);
    EXPECT_FALSE(v.voice.IsFinished()) << "a muted voice keeps running";
    // Muting must not start the oscillator again; it is the same note that fades back in below.
    EXPECT_EQ(oscillator.starts, 1);

    v.keygroup->SetMute(false);
    const std::vector<float> back = v.Render(32);
    EXPECT_LT(back[0], back[31]) << "fades in again";
}

TEST(KeygroupVoice, RenderingAllocatesNothing)
{
    DirectVoice v;
    v.AddOscillator(0.25f);
    v.AddOscillator(0.5f, ChannelSetType::Mono);
    // A stereo and a mono oscillator with an insert take the voice through the oscillator bus and
    // the insert step as well as the plain mix.
    v.keygroup->AddInsert(std::make_shared<OffsetInsert>(0.1f));
    v.Prepare();
    v.Start(NoteOnWith(60, 100, 0.5f));
    v.Render(512); // arenas reach their size

    // Both events are built before counting starts, so only handling them is measured.
    const RenderEvent fade = FadeEvent(1.0f, 0.2f, 5.0, false);
    const RenderEvent noteOff = NoteOff(60);
    ScopedAllocationCounter counter;
    v.ApplyVoiceEvent(fade);
    // The counts are noted after each step and checked at the end, so a failure shows which step
    // took memory and the test macros do not run in between.
    const std::size_t afterFade = counter.GetCount();
    // RenderBlock is used instead of Render, whose returned vector would itself allocate.
    v.RenderBlock(512);
    const std::size_t afterRender = counter.GetCount();
    v.Release(noteOff);
    const std::size_t afterRelease = counter.GetCount();
    // Covers the blocks after the note-off too, where the voice fades out and ends.
    v.RenderBlock(512);
    EXPECT_EQ(afterFade, 0u);
    EXPECT_EQ(afterRender, 0u);
    EXPECT_EQ(afterRelease, 0u);
    EXPECT_EQ(counter.GetCount(), 0u);
}

} // namespace
} // namespace qel::test
