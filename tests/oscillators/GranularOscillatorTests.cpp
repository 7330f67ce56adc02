// The granular and multi-grain oscillators: engine units from the parameters (grain times,
// spread, detune and time spread), the start position with the default Stop, Speed and Direction,
// the transposition bound, the factory and generic ids, voices without memory or without a
// loaded sample, 32 voices of each without the heap, seeded replays, and edits of the sample
// under playing voices.

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OscillatorBaseTestSupport.h"
#include "SamplePlayerTestSupport.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/oscillators/sample/GranularOscillator.h"
#include "engine/oscillators/sample/MultiGrainOscillator.h"
#include "engine/oscillators/sample/SampleOscillatorTypes.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/sample/SampleRef.h"
#include "support/AllocationCounter.h"

namespace
{

using qel::GranularOscillator;
using qel::GranularOscillatorState;
using qel::MultiGrainOscillator;
using qel::MultiGrainOscillatorState;
using qel::test::VoiceHarness;

// At this rate 1 ms is 48 frames, so a 100 ms grain is 4800 frames. The frame counts expected in
// the tests below are worked out for this rate and change with it.
constexpr float kGoRate = 48000.0f;

// Channel 0 peaks at 0.5 and any other at 0.25, so the two sides of a stereo file differ. One
// cycle takes about 100 frames (2 pi / 0.0628), roughly 480 Hz at 48 kHz.
float GoSine(std::uint32_t frame, std::uint32_t channel)
{
    return static_cast<float>((channel == 0 ? 0.5 : 0.25) * std::sin(0.0628 * frame));
}

class GranularOscillatorTest : public qel::test::SamplePlayerFixture
{
protected:
    // With the defaults the file is exactly one second long, which puts Position 0.5 at frame
    // 24000. The file name is fixed because the XML in DocumentsSetTheParametersAndTheRange refers
    // to it.
    qel::Path Tone(std::uint32_t frames = 48000, std::uint32_t channels = 2, float rate = kGoRate)
    {
        return WriteWav("tone.wav", frames, channels, rate, GoSine);
    }
};

// The cast is unchecked: the harness must have been built over a GranularOscillator and hold a
// voice state. MgState has the same condition for a MultiGrainOscillator.
GranularOscillatorState& GoState(const VoiceHarness& harness)
{
    return *static_cast<GranularOscillatorState*>(harness.GetVoiceState());
}

MultiGrainOscillatorState& MgState(const VoiceHarness& harness)
{
    return *static_cast<MultiGrainOscillatorState*>(harness.GetVoiceState());
}

} // namespace

// Lengths and periods are in frames. Without transposition the period is length / (2 * density):
// 4800 / 2 = 2400 at density 1 and 4800 / 8 = 600 at density 4.
TEST(GrainUnits, GrainTimesFromTheParameters)
{
    struct Case
    {
        float grainSize, density;
        int pitchCompMode;
        bool known;
        double cents;
        int streams;
        double length, period, gain;
    };
    // The expected gain is 1 / sqrt(density * streams) and stops at 1: density 4 gives 0.5, four
    // streams at density 1 give 0.5, and density 0.5 stays at 1. Transposition leaves it alone,
    // even in the octave-up rows where more grains overlap. Mode 2 corrects the period (2400 / 2 =
    // 1200 an octave up, 2400 * 2 = 4800 an octave down), mode 1 the length.
    const Case cases[] = {
        {100.0f, 1.0f, 2, false, 0.0, 1, 4800.0, 2400.0, 1.0},    // the defaults
        {100.0f, 4.0f, 2, false, 0.0, 1, 4800.0, 600.0, 0.5},     // denser: shorter period, softer grains
        {100.0f, 0.5f, 2, false, 0.0, 1, 4800.0, 4800.0, 1.0},
        {100.0f, 1.0f, 2, true, 1200.0, 1, 4800.0, 1200.0, 1.0},  // an octave up: the period halves
        {100.0f, 1.0f, 1, true, 1200.0, 1, 9600.0, 2400.0, 1.0},  // ... or the grain doubles
        {100.0f, 1.0f, 2, true, -1200.0, 1, 4800.0, 4800.0, 1.0},
        {50.0f, 1.0f, 2, false, 0.0, 4, 2400.0, 1200.0, 0.5},     // four streams share the level
    };
    for (const Case& c : cases)
    {
        const qel::grain::GrainTimes t =
            qel::grain::ComputeGrainTimes(c.grainSize, c.density, c.pitchCompMode, kGoRate, c.known, c.cents, c.streams);
        EXPECT_NEAR(t.length, c.length, 1e-6) << c.density << " " << c.cents;
        EXPECT_NEAR(t.period, c.period, 1e-6) << c.density << " " << c.cents;
        EXPECT_NEAR(t.gain, c.gain, 1e-9) << c.density << " " << c.streams;
    }

    // A fade amount of 0 still leaves 0.01 of the grain at each end, so a grain never starts or
    // stops at full level.
    const qel::grain::Fades none = qel::grain::ComputeFades(0.0f, 0.5f);
    EXPECT_DOUBLE_EQ(none.in, 0.01);
    EXPECT_DOUBLE_EQ(none.out, 0.01);
    // The first argument is the total share of the grain spent fading, the second how much of it
    // goes to the fade-in: 0.8 * 0.25 = 0.2 in and 0.8 * 0.75 = 0.6 out.
    const qel::grain::Fades lopsided = qel::grain::ComputeFades(0.8f, 0.25f);
    EXPECT_NEAR(lopsided.in, 0.2, 1e-6);
    EXPECT_NEAR(lopsided.out, 0.6, 1e-6);
}

TEST(GrainUnits, SpreadCoefficients)
{
    // Row n - 1 holds the coefficients for n streams. An odd count starts with a centred stream at
    // 0; the rest come in plus and minus pairs stepping outwards evenly, so from two streams on
    // the outermost pair is at 1 and -1. Five streams give 0, then 0.5 and -0.5, then 1 and -1.
    const std::vector<std::vector<float>> expected = {
        {0.0f},
        {1.0f, -1.0f},
        {0.0f, 1.0f, -1.0f},
        {0.5f, -0.5f, 1.0f, -1.0f},
        {0.0f, 0.5f, -0.5f, 1.0f, -1.0f},
        {1.0f / 3, -1.0f / 3, 2.0f / 3, -2.0f / 3, 1.0f, -1.0f},
        {0.0f, 1.0f / 3, -1.0f / 3, 2.0f / 3, -2.0f / 3, 1.0f, -1.0f},
        {0.25f, -0.25f, 0.5f, -0.5f, 0.75f, -0.75f, 1.0f, -1.0f}};
    for (std::size_t n = 1; n <= expected.size(); ++n)
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_FLOAT_EQ(MultiGrainOscillator::SpreadCoefficient(static_cast<int>(i), static_cast<int>(n)),
                            expected[n - 1][i])
                << "stream " << i << " of " << n;
}

// The sample is taken as 1000 frames long. A Stop of 0 or below counts back from the end (1000 -
// 200 = 800), and one past the end is cut to 1000.
TEST(GrainUnits, PlayRangeAndLoopBounds)
{
    qel::PlaybackOptions options;
    struct Case
    {
        const char* what;
        std::uint32_t start;
        std::int32_t stop;
        bool loop;
        std::int32_t type;
        int loopMode;
        double expectedStart, expectedEnd;
    };
    // The loop 300..600 replaces the play range only if looping is enabled, LoopMode is not 0 and
    // the loop is not of the one-shot type 2. The rows break these conditions one at a time, and
    // each then keeps its Start and Stop range.
    const Case cases[] = {
        {"default Stop counts from the end", 0, 0, false, 0, 1, 0.0, 1000.0},
        {"negative Stop", 100, -200, false, 0, 1, 100.0, 800.0},
        {"Stop beyond the sample", 10, 5000, false, 0, 0, 10.0, 1000.0},
        {"loop with LoopMode None keeps the range", 0, 900, true, 0, 0, 0.0, 900.0},
        {"forward loop", 0, 900, true, 0, 1, 300.0, 600.0},
        {"alternating loop", 0, 900, true, 1, 2, 300.0, 600.0},
        {"a one-shot loop does not loop", 0, 900, true, 2, 1, 0.0, 900.0},
    };
    for (const Case& c : cases)
    {
        // The options object is shared by all rows, so every field a row depends on is set again
        // here and nothing carries over from the row before.
        options.start = c.start;
        options.stop = c.stop;
        options.loopEnabled = c.loop;
        options.loop = qel::SampleLoop(c.type, 300, 600);
        const qel::grain::Bounds b = qel::grain::EffectiveLoopBounds(options, c.loopMode, 1000);
        EXPECT_DOUBLE_EQ(b.start, c.expectedStart) << c.what;
        EXPECT_DOUBLE_EQ(b.end, c.expectedEnd) << c.what;
    }
}

TEST(GrainUnits, FactoryAndGenericIds)
{
    qel::ElementFactory factory;
    qel::RegisterSampleOscillatorTypes(factory);
    for (const char* type : {"GranularOscillator", "MultiGrainOscillator"})
    {
        const std::shared_ptr<qel::Element> element = factory.Create(type);
        // This has to be an ASSERT, since the next line dereferences the element.
        ASSERT_NE(element, nullptr) << type;
        EXPECT_EQ(element->GetTypeName(), type);
    }
    // Generic ids are offsets from a common base that each oscillator translates to its own
    // parameters. Offset 12 is still mapped for the granular type and 18 for the multi-grain one;
    // the next offset up comes back unchanged, which pins the end of each table.
    const std::uint32_t base = qel::ElementParameterIds::Get().GenericBase();
    GranularOscillator granular;
    EXPECT_EQ(granular.MapParameterId(base + 3), GranularOscillator::ParameterIds::Get().position);
    EXPECT_EQ(granular.MapParameterId(base + 12), GranularOscillator::ParameterIds::Get().window);
    EXPECT_EQ(granular.MapParameterId(base + 13), base + 13);
    MultiGrainOscillator multi;
    EXPECT_EQ(multi.MapParameterId(base + 0), MultiGrainOscillator::ParameterIds::Get().numVoices);
    EXPECT_EQ(multi.MapParameterId(base + 18), MultiGrainOscillator::ParameterIds::Get().pitchCompMode);
    EXPECT_EQ(multi.MapParameterId(base + 19), base + 19);
}

TEST_F(GranularOscillatorTest, StartPositionSpeedAndDirection)
{
    // The default Stop (0) is the sample's end: Position 0.5 starts half a grain before the
    // middle. Speed 0 holds there; Direction -1 plays backwards at the sample's own rate.
    struct Case
    {
        float speed, direction;
        double movedPerFrame;
    };
    // The expected movement per frame is speed * direction: 0 * 1 = 0, 1 * -1 = -1 and 1 * 0.5 =
    // 0.5. Direction therefore scales the rate as well as choosing its sign.
    for (const Case c : {Case{0.0f, 1.0f, 0.0}, Case{1.0f, -1.0f, -1.0}, Case{1.0f, 0.5f, 0.5}})
    {
        GranularOscillator osc;
        ASSERT_TRUE(osc.LoadSample(Tone()));
        const auto& ids = GranularOscillator::ParameterIds::Get();
        osc.SetFloatParameter(ids.position, 0.5f);
        osc.SetFloatParameter(ids.speed, c.speed);
        osc.SetFloatParameter(ids.direction, c.direction);
        VoiceHarness harness(osc, kGoRate, 64);
        harness.Start(60);
        harness.Render(64);
        // Position 0.5 of 48000 frames is 24000, and half of the default 100 ms grain is 2400, so
        // playing starts at 21600. Played backwards, the position is 21536 after one block and
        // 21472 after two.
        const double start = 24000.0 - 2400.0;
        EXPECT_NEAR(GoState(harness).engine.GetPlayPosition(), start + 64 * c.movedPerFrame, 1e-6) << c.direction;
        // The second block shows that the position carries on across a block boundary instead of
        // starting over.
        harness.Render(64);
        EXPECT_NEAR(GoState(harness).engine.GetPlayPosition(), start + 128 * c.movedPerFrame, 1e-6) << c.direction;
        // Sound is expected at Speed 0 too: the position holds still while grains keep being
        // played from it.
        EXPECT_GT(qel::test::Peak(harness.Channel(0)), 0.0f);
    }
}

TEST_F(GranularOscillatorTest, TranspositionIsBoundedAtFourOctaves)
{
    GranularOscillator osc;
    ASSERT_TRUE(osc.LoadSample(Tone()));
    VoiceHarness harness(osc, kGoRate, 64);
    harness.Start(120); // 60 semitones above BaseNote
    harness.Render(64);
    // Note 120 asks for 60 semitones, which would be a ratio of 32. The bound of 48 gives 2^(48 /
    // 12) = 16.
    EXPECT_FLOAT_EQ(GoState(harness).transposition, 48.0f);
    EXPECT_DOUBLE_EQ(GoState(harness).engine.GetRatio(), 16.0);
    // The correction follows the bounded value: the period is 16 times shorter.
    EXPECT_NEAR(GoState(harness).engine.GetPeriod(), 2400.0 / 16.0, 1e-6);
}

TEST_F(GranularOscillatorTest, StreamsSpreadInPitchTimeAndLevel)
{
    struct Case
    {
        int numVoices;
        float detune, timeSpread;
        std::vector<double> cents, delays;
        double gain;
    };
    // Detune is scaled by the spread coefficients, 1 and -1 for two streams. Time spread staggers
    // the streams over one period: 1200 / 4 = 300 frames apart for four. A single stream has
    // coefficient 0 and nothing to be staggered against, so it ignores both settings. The gain is
    // 1 / sqrt(streams).
    const Case cases[] = {
        {2, 50.0f, 0.0f, {50.0, -50.0}, {0.0, 0.0}, 1.0 / std::sqrt(2.0)}, // +-50 cents around the note
        {4, 0.0f, 1.0f, {0.0, 0.0, 0.0, 0.0}, {0.0, 300.0, 600.0, 900.0}, 0.5},
        {1, 50.0f, 1.0f, {0.0}, {0.0}, 1.0},
    };
    for (const Case& c : cases)
    {
        MultiGrainOscillator osc;
        ASSERT_TRUE(osc.LoadSample(Tone()));
        const auto& ids = MultiGrainOscillator::ParameterIds::Get();
        osc.SetIntParameter(ids.numVoices, c.numVoices);
        osc.SetFloatParameter(ids.detune, c.detune);
        osc.SetFloatParameter(ids.timeSpread, c.timeSpread);
        // Mode 1 corrects the grain length instead of the period. In mode 2 the octave up would
        // halve the period to 600 and the expected delays with it.
        osc.SetIntParameter(ids.pitchCompMode, 1); // the period stays L / 2 = 1200 frames
        osc.SetFloatParameter(ids.grainSize, 50.0f);
        VoiceHarness harness(osc, kGoRate, 64);
        harness.Start(72); // an octave up
        harness.Render(64);
        const MultiGrainOscillatorState& state = MgState(harness);
        // The count is asserted first because the loop reads the streams by index.
        ASSERT_EQ(state.engine.GetActiveStreamCount(), c.numVoices);
        for (int k = 0; k < c.numVoices; ++k)
        {
            const auto stream = state.engine.GetStream(k);
            // The ratio is turned back into cents so that the detune can be checked as an offset
            // from the octave: 1200 + 50 and 1200 - 50 for the first case.
            EXPECT_NEAR(1200.0 * std::log2(stream.ratio), 1200.0 + c.cents[static_cast<std::size_t>(k)], 1e-6) << k;
            EXPECT_NEAR(stream.delay, c.delays[static_cast<std::size_t>(k)], 1e-6) << k;
            EXPECT_NEAR(stream.gain, c.gain, 1e-9) << k;
            EXPECT_TRUE(stream.on);
        }
    }
}

TEST_F(GranularOscillatorTest, ThirtyTwoVoicesOfEachPlayWithoutTheHeapAndOneMoreEndsQuietly)
{
    const qel::Path path = Tone();
    GranularOscillator granular;
    MultiGrainOscillator multi;
    ASSERT_TRUE(granular.LoadSample(path));
    ASSERT_TRUE(multi.LoadSample(path));
    multi.SetIntParameter(MultiGrainOscillator::ParameterIds::Get().numVoices, 8);
    // From the middle of the sample: the first grains are not half before its start.
    granular.SetFloatParameter(GranularOscillator::ParameterIds::Get().position, 0.5f);
    multi.SetFloatParameter(MultiGrainOscillator::ParameterIds::Get().position, 0.5f);
    // The casts give both pointers the same type; a braced list of two different pointer types
    // cannot be looped over.
    for (qel::GrainOscillatorBase* osc : {static_cast<qel::GrainOscillatorBase*>(&granular),
                                          static_cast<qel::GrainOscillatorBase*>(&multi)})
    {
        VoiceHarness harness(*osc, kGoRate, 64);
        // One context more than there are memory slabs: all but the last get a slab, and the last
        // finds the pool empty.
        std::vector<qel::VoiceContext> voices(qel::grain::VoiceMemory::numSlabs + 1);
        qel::RenderEvent note;
        note.type = qel::EventType::NoteOn;
        note.data2 = 100;
        {
            // The counter lives in its own block so that it covers only starting and rendering
            // voices. The contexts and the harness, which may allocate, are built before it.
            qel::test::ScopedAllocationCounter counter;
            for (std::size_t v = 0; v + 1 < voices.size(); ++v)
            {
                // All voices share the harness's single render context, so the voice's own context
                // must be put in place before each StartVoice or Render call.
                harness.context.SetVoiceContext(&voices[v]);
                note.data1 = static_cast<int>(40 + v);
                osc->StartVoice(harness.context, note);
                harness.Render(64);
            }
            // Further blocks for every voice in turn, while all of them hold their memory, so the
            // count covers sustained playing as well as the starts.
            for (int block = 0; block < 3; ++block)
                for (std::size_t v = 0; v + 1 < voices.size(); ++v)
                {
                    harness.context.SetVoiceContext(&voices[v]);
                    harness.Render(64);
                }
            EXPECT_EQ(counter.GetCount(), 0u) << osc->GetTypeName();
        }
        EXPECT_GT(qel::test::Peak(harness.Channel(0)), 0.0f);

        // The pool is empty: the next voice renders silence and ends.
        harness.context.SetVoiceContext(&voices.back());
        note.data1 = 100;
        osc->StartVoice(harness.context, note);
        harness.Render(64);
        EXPECT_EQ(qel::test::Peak(harness.Channel(0)), 0.0f);
        EXPECT_TRUE(static_cast<qel::OscillatorState*>(voices.back().FindElementState(*osc))->finished);
        // Exactly one shortfall also proves that none of the earlier voices went without memory.
        EXPECT_EQ(osc->GetVoiceMemory().GetShortfallCount(), 1u);
        for (auto& voice : voices)
            voice.Reset();
    }
}

TEST_F(GranularOscillatorTest, AVoiceOnASampleThatFailedToLoadEndsSilently)
{
    GranularOscillator granular;
    MultiGrainOscillator multi;
    EXPECT_FALSE(granular.LoadSample(PathOf("missing.wav")));
    EXPECT_FALSE(multi.LoadSample(PathOf("missing.wav")));
    for (qel::GrainOscillatorBase* osc : {static_cast<qel::GrainOscillatorBase*>(&granular),
                                          static_cast<qel::GrainOscillatorBase*>(&multi)})
    {
        // A failed load still leaves a sample reference behind, so the voice below starts with a
        // reference that has no audio to play, not with a null one.
        ASSERT_NE(osc->GetSampleRef(), nullptr);
        VoiceHarness harness(*osc, kGoRate, 64);
        harness.Start(60);
        harness.Render(64);
        EXPECT_EQ(qel::test::Peak(harness.Channel(0)), 0.0f);
        EXPECT_TRUE(static_cast<qel::OscillatorState*>(harness.GetVoiceState())->finished) << osc->GetTypeName();
    }
}

TEST_F(GranularOscillatorTest, FixedSeedsReplayExactly)
{
    const qel::Path path = Tone();
    // The granular engine takes its seeds from this function, so a constant makes every voice
    // start from the same one. The setting is static and reaches beyond this test, which is why
    // the last line takes it away again.
    qel::GranularEngine::SetSeedSource([]() noexcept { return std::uint32_t{99}; });
    const auto render = [&](qel::GrainOscillatorBase& osc)
    {
        // Seeded before each render, since otherwise the second would go on from wherever the
        // first left the random sequence.
        qel::MultiGrainEngine::SetRandomSeed(4242);
        VoiceHarness harness(osc, kGoRate, 64);
        harness.Start(64);
        return qel::test::RenderChannel(harness, 9600, 64);
    };
    GranularOscillator granular;
    ASSERT_TRUE(granular.LoadSample(path));
    const auto& g = GranularOscillator::ParameterIds::Get();
    // The variations must not be zero: without random draws in the sound, two renders would match
    // whatever the seeds were.
    granular.SetFloatParameter(g.jitter, 0.7f);
    granular.SetFloatParameter(g.pitchVariation, 200.0f);
    granular.SetFloatParameter(g.positionVariation, 30.0f);
    MultiGrainOscillator multi;
    ASSERT_TRUE(multi.LoadSample(path));
    const auto& m = MultiGrainOscillator::ParameterIds::Get();
    multi.SetIntParameter(m.numVoices, 5);
    multi.SetFloatParameter(m.jitter, 0.7f);
    multi.SetFloatParameter(m.durationVariation, 0.5f);
    multi.SetFloatParameter(m.pitchVariation, 200.0f);
    multi.SetFloatParameter(m.positionVariation, 30.0f);
    for (qel::GrainOscillatorBase* osc : {static_cast<qel::GrainOscillatorBase*>(&granular),
                                          static_cast<qel::GrainOscillatorBase*>(&multi)})
    {
        const std::vector<float> first = render(*osc);
        const std::vector<float> second = render(*osc);
        // The samples are compared for exact equality, with no tolerance. The peak check after it
        // rules out two silent renders passing as a match.
        EXPECT_EQ(first, second) << osc->GetTypeName();
        EXPECT_GT(qel::test::Peak(first), 0.01f);
    }
    qel::GranularEngine::SetSeedSource(nullptr);
}

TEST_F(GranularOscillatorTest, EditingTheSampleUnderPlayingVoicesIsClean)
{
    // Every edit swaps in a new copy and frees the old one: voices must read only the copy in
    // place when they render. An editing thread and the audio thread run side by side.
    const qel::Path path = Tone(20000);
    GranularOscillator granular;
    MultiGrainOscillator multi;
    ASSERT_TRUE(granular.LoadSample(path));
    ASSERT_TRUE(multi.LoadSample(path));
    multi.SetIntParameter(MultiGrainOscillator::ParameterIds::Get().numVoices, 3);
    // Looping through the whole range, so the voices sound however long the edits take.
    granular.SetIntParameter(GranularOscillator::ParameterIds::Get().loopMode, 1);
    multi.SetIntParameter(MultiGrainOscillator::ParameterIds::Get().loopMode, 1);
    for (qel::GrainOscillatorBase* osc : {static_cast<qel::GrainOscillatorBase*>(&granular),
                                          static_cast<qel::GrainOscillatorBase*>(&multi)})
    {
        VoiceHarness harness(*osc, kGoRate, 64);
        harness.Start(60);
        qel::test::RenderChannel(harness, 640, 64);
        // The length given is the 20000 frames the file already has, so the audio is replaced
        // without the play range moving.
        qel::Sample::SampleModification edit;
        edit.frameCount = 100;
        edit.newFrameCount = 20000;
        // One edit between two renders on the same thread comes first, which tests the swap by
        // itself before two threads are involved.
        osc->GetSampleRef()->NotifyModified(edit);
        qel::test::RenderChannel(harness, 640, 64);

        std::atomic<bool> done{false};
        std::thread editor(
            [&]
            {
                for (int i = 0; i < 50; ++i)
                    osc->GetSampleRef()->NotifyModified(edit);
                done = true;
            });
        // Rendering goes on until the editor has finished its 50 edits. The block limit keeps the
        // loop finite if the flag is never set.
        for (int block = 0; block < 100000 && ! done.load(); ++block)
            harness.Render(64);
        // The thread uses the edit, the flag and the oscillator by reference, and destroying a
        // thread that has not been joined ends the program, so it is joined before anything goes
        // out of scope.
        editor.join();
        // 75 more blocks after the last edit: the voice must still be sounding, not merely have
        // survived.
        const std::vector<float> after = qel::test::RenderChannel(harness, 4800, 64);
        EXPECT_GT(qel::test::Peak(after), 0.01f) << osc->GetTypeName();
        for (const float v : after)
            ASSERT_TRUE(std::isfinite(v));
    }
}

TEST_F(GranularOscillatorTest, DocumentsSetTheParametersAndTheRange)
{
    // Start 1000 and Stop -1000 (1000 frames before the end): the range is 1000..47000.
    Tone();
    struct Case
    {
        const char* xml;
        std::vector<double> positions; // of the voice's streams after its first block
    };
    // Position 0.5 of the range 1000..47000 is frame 24000. The granular voice starts half a 50 ms
    // grain earlier, 24000 - 1200 = 22800. The two streams of the other lie 100 ms, or 4800
    // frames, to either side of 24000, with no half grain taken off. Speed 0 keeps these values
    // unchanged through the first block.
    const Case cases[] = {
        {"<GranularOscillator SamplePath=\"tone.wav\" Position=\"0.5\" GrainSize=\"50\" Speed=\"0\">"
         "<PlaybackOptions Start=\"1000\" Stop=\"-1000\"/></GranularOscillator>",
         {24000.0 - 1200.0}},
        {"<MultiGrainOscillator SamplePath=\"tone.wav\" Position=\"0.5\" Speed=\"0\" NumVoices=\"2\" "
         "PositionSpread=\"100\"><PlaybackOptions Start=\"1000\" Stop=\"-1000\"/></MultiGrainOscillator>",
         {24000.0 + 4800.0, 24000.0 - 4800.0}},
    };
    for (const Case& c : cases)
    {
        tinyxml2::XMLDocument xml;
        ASSERT_EQ(xml.Parse(c.xml), tinyxml2::XML_SUCCESS);
        std::unique_ptr<qel::GrainOscillatorBase> osc;
        if (std::string(xml.RootElement()->Name()) == "GranularOscillator")
            osc = std::make_unique<GranularOscillator>();
        else
            osc = std::make_unique<MultiGrainOscillator>();
        qel::ElementLoadContext load;
        // The documents name the sample by a relative path, which is resolved against the folder
        // Tone() wrote to.
        load.baseFolder = qel::String(folder.getFullPathName());
        ASSERT_TRUE(osc->LoadFromXml(*xml.RootElement(), load, qel::ElementLoadContext::currentLayout)) << c.xml;
        ASSERT_NE(osc->GetSampleRef(), nullptr);
        // Start and Stop from the document apply only if the oscillator uses its own options and
        // not those stored with the sample.
        EXPECT_FALSE(osc->UsesSampleOptions());
        VoiceHarness harness(*osc, kGoRate, 64);
        harness.Start(60);
        harness.Render(64);
        for (std::size_t k = 0; k < c.positions.size(); ++k)
        {
            // The number of expected positions selects the state type for the cast, so a row with
            // a single position must describe a GranularOscillator.
            const double position =
                c.positions.size() == 1
                    ? GoState(harness).engine.GetPlayPosition()
                    : MgState(harness).engine.GetStreamPosition(static_cast<int>(k));
            EXPECT_NEAR(position, c.positions[k], 1e-6) << xml.RootElement()->Name() << " stream " << k;
        }
    }
}

TEST_F(GranularOscillatorTest, AnEditThatRemovesFramesMovesTheOptions)
{
    GranularOscillator osc;
    ASSERT_TRUE(osc.LoadSample(Tone()));
    qel::PlaybackOptions options;
    options.start = 5000;
    options.stop = 40000;
    options.loopEnabled = true;
    options.loop = qel::SampleLoop(qel::SampleLoop::forwardType, 10000, 30000);
    // The oscillator is switched to its own options, since it is those, not the sample's, that the
    // edit is expected to move.
    osc.SetUsesSampleOptions(false);
    osc.SetPlaybackOptions(options);
    qel::Sample::SampleModification cut;
    // Describes the removal of frames 0 to 2999, which leaves 48000 - 3000 = 45000.
    cut.framesChanged = true;
    cut.startFrame = 0;
    cut.frameCount = 3000;
    cut.newFrameCount = 45000;
    osc.GetSampleRef()->NotifyModified(cut);
    // All four points lie behind the cut, so each moves back by the full 3000 frames: 5000 to
    // 2000, 40000 to 37000, and the loop from 10000..30000 to 7000..27000, its length unchanged.
    EXPECT_EQ(osc.GetPlaybackOptions().start, 2000u);
    EXPECT_EQ(osc.GetPlaybackOptions().stop, 37000);
    EXPECT_EQ(osc.GetPlaybackOptions().loop.GetStart(), 7000u);
    EXPECT_EQ(osc.GetPlaybackOptions().loop.GetEnd(), 27000u);
}
