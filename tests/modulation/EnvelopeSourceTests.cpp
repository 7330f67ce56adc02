/*
 * Renders several modulation sources through a SourceDriver: two envelopes, a step pattern, a
 * macro, script-driven values and a pitch glide. A driver plays a voice after NoteOn, or the
 * shared state after UseShared, and yields one value per sub-block of 32 frames rather than one
 * per frame. A block whose value moves ends with an extra closing value, so 512 frames give 17,
 * while a constant source may return a single one. Template settings have to be in place before
 * NoteOn, and script events have to be handled before the block they belong to is rendered.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tinyxml2.h>
#include <vector>

#include "SourceDriver.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/EventBuffer.h"
#include "engine/modulation/AnalogADSR.h"
#include "engine/modulation/AttackDecayEnv.h"
#include "engine/modulation/ConstantModulation.h"
#include "engine/modulation/Portamento.h"
#include "engine/modulation/ScriptEventModulation.h"
#include "engine/modulation/StepEnvelope.h"

namespace qel::test
{
namespace
{

//==================================================================================================
// Analog ADSR and attack-decay

TEST(AnalogAdsr, SegmentsReachTheirLevelsAtTheirTimes)
{
    AnalogADSR adsr("A");
    // The state comes back as its base type, so the cast relies on the source being an AnalogADSR.
    // Values written here are the ones the voice started by NoteOn plays with.
    auto& voiceTemplate = static_cast<AnalogADSR::State&>(*adsr.GetTemplateState());
    voiceTemplate.attackTime = 0.01f;
    voiceTemplate.decayTime = 0.05f;
    voiceTemplate.sustainLevel = 0.5f;
    voiceTemplate.releaseTime = 0.05f;
    SourceDriver driver(adsr, 48000.0f, 32);
    driver.NoteOn(60, 127);
    driver.RenderFor(0.5);
    // The attack reaches the top after about ln 3 / ln 1.5 = 2.71 attack times.
    const auto top = std::find(driver.timeline.begin(), driver.timeline.end(), 1.0f) - driver.timeline.begin();
    // The index counts sub-blocks, hence the factor 32. The tolerance of 2 ms is three sub-blocks,
    // and a level that is never reached would give the end of the timeline, 0.5 s, and fail.
    EXPECT_NEAR(static_cast<double>(top) * 32.0 / 48000.0, 0.0271, 0.002);
    EXPECT_FLOAT_EQ(driver.timeline.back(), 0.5f);
    driver.NoteOff();
    // 2 s are 40 release times, after which the level is exactly 0 and the state reports that it
    // has finished.
    driver.RenderFor(2.0);
    EXPECT_EQ(driver.timeline.back(), 0.0f);
    EXPECT_EQ(driver.state->phase, ControlSignalSourceState::finished);
}

TEST(AnalogAdsr, ReleasedWithinItsOwnStartItRisesThenReleasesFromTheSustainLevel)
{
    // A release trigger's envelope: releasing from the 0 of its start would leave it silent.
    AnalogADSR adsr("A");
    auto& voiceTemplate = static_cast<AnalogADSR::State&>(*adsr.GetTemplateState());
    voiceTemplate.attackTime = 0.01f;
    voiceTemplate.decayTime = 0.05f;
    voiceTemplate.sustainLevel = 0.5f;
    voiceTemplate.releaseTime = 0.05f;
    SourceDriver driver(adsr, 48000.0f, 32);
    driver.NoteOn(60, 127);
    // Called before the first render, so the note is let go while its level is still 0.
    driver.ReleaseWithinStart();
    driver.RenderFor(2.0);
    EXPECT_FLOAT_EQ(*std::max_element(driver.timeline.begin(), driver.timeline.end()), 1.0f);
    // A held sustain would repeat the exact value 0.5; on the way down the level merely passes
    // through it.
    EXPECT_EQ(std::count(driver.timeline.begin(), driver.timeline.end(), 0.5f), 0) << "it does not hold the sustain";
    EXPECT_EQ(driver.timeline.back(), 0.0f);
    EXPECT_EQ(driver.state->phase, ControlSignalSourceState::finished);
}

TEST(AttackDecay, PeaksAtOneAtItsTimeAndFinishes)
{
    AttackDecayEnv envelope("AD");
    SourceDriver driver(envelope, 48000.0f, 32);
    driver.NoteOn();
    driver.RenderFor(3.0);
    const auto peak = std::max_element(driver.timeline.begin(), driver.timeline.end());
    EXPECT_EQ(driver.timeline.front(), 0.0f);
    EXPECT_NEAR(*peak, 1.0f, 0.002f);
    // 1228 frames are about 25.6 ms at 48000 Hz. The peak can be located only to one sub-block,
    // hence the tolerance of 32.
    EXPECT_NEAR(static_cast<double>(peak - driver.timeline.begin()) * 32.0, 1228.0, 32.0);
    EXPECT_EQ(driver.state->phase, ControlSignalSourceState::finished);
}

//==================================================================================================
// Step envelope

TEST(StepEnvelopeSource, DefaultPatternInSixteenthsFromTheSongPosition)
{
    StepEnvelope steps("S");
    SourceDriver driver(steps, 48000.0f, 32);
    // Without a voice the pattern follows the song position instead of restarting with a note.
    driver.UseShared();
    const float pattern[] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0};
    // One step is a sixteenth: 0.125 s at 120 beats per minute. Count-in positions wrap the same way.
    for (int i = -16; i < 32; ++i)
    {
        // Positions count quarter notes, so a step is 0.25 long. The added 0.1 keeps the position
        // away from the step borders, where rounding could pick the neighbour.
        driver.context.songPosition = 0.25 * i + 0.1;
        const std::vector<float> values = driver.RenderBlock();
        // The remainder of a negative number is negative in C++. Adding 16 and reducing again
        // turns -1 into 15, the last step.
        EXPECT_EQ(values.front(), pattern[((i % 16) + 16) % 16]) << "step " << i;
        EXPECT_EQ(steps.GetReportedStep(), ((i % 16) + 16) % 16);
    }
}

TEST(StepEnvelopeSource, StepCountsAreClampedAndLevelsReadWithEitherSeparator)
{
    StepEnvelope steps("S");
    // 0 and -5 become 1, 1000 becomes 128, and 7 is kept.
    for (const int count : {0, -5, 1000, 7})
    {
        steps.SetNumSteps(count);
        EXPECT_EQ(steps.GetNumSteps(), std::clamp(count, 1, 128));
    }
    tinyxml2::XMLDocument document;
    // The first word uses a decimal comma and the others are split by spaces. NumSteps takes the
    // count from 7 down to 3.
    document.Parse("<StepEnvelope Name=\"S\" NumSteps=\"3\" Levels=\"0,5 x 1\"/>");
    steps.SetLevel(1, 0.75f); // a word that is no number gives 0, not the old level
    steps.ReadProperties(*document.RootElement(), 0);
    EXPECT_FLOAT_EQ(steps.GetLevel(0), 0.5f);
    EXPECT_FLOAT_EQ(steps.GetLevel(1), 0.0f);
    EXPECT_FLOAT_EQ(steps.GetLevel(2), 1.0f);
    // Step 4 keeps the 1 of the default pattern.
    EXPECT_FLOAT_EQ(steps.GetLevel(4), 1.0f) << "levels beyond the words keep theirs";

    tinyxml2::XMLDocument saved;
    ElementSaveContext context;
    steps.SaveToXml(saved, context);
    // Saving writes the three active steps with a decimal point and six digits, whichever
    // separator was read.
    EXPECT_STREQ(saved.RootElement()->Attribute("Levels"), "0.500000 0.000000 1.000000");
}

TEST(StepEnvelopeSource, EachStepChangeIsSignalledOnce)
{
    StepEnvelope steps("S");
    SourceDriver driver(steps, 48000.0f, 32);
    driver.UseShared();
    std::vector<unsigned int> signalled;
    steps.stepChanged.Connect(&signalled, [&](const StepEnvelope* element, CheckedValue<unsigned int> step) {
        EXPECT_EQ(element, &steps);
        ASSERT_TRUE(step.IsValid());
        signalled.push_back(step.Get());
    });
    // Quarter steps of the sixteenth pattern: steps 0, 1 and 2, each rendered four times.
    for (int i = 0; i < 12; ++i)
    {
        // 0.0625 quarter notes are a quarter of a sixteenth, so 12 blocks cover three steps.
        driver.context.songPosition = 0.0625 * i;
        (void) driver.RenderBlock();
    }
    // The first block already signals step 0, and the three further blocks within a step stay
    // silent.
    EXPECT_EQ(signalled, (std::vector<unsigned int>{0, 1, 2}));
}

TEST(StepEnvelopeSource, VoiceRestartsAndReportsItsStepThroughThePolledValue)
{
    StepEnvelope steps("S");
    steps.SetTriggerMode(1);
    steps.SetInterpolationMode(1);
    SourceDriver driver(steps, 48000.0f, 32);
    driver.NoteOn();
    driver.RenderFor(0.3);
    // Counted from the note-on: 0.3 / 0.125 = 2.4, so step 2 is playing.
    EXPECT_EQ(steps.GetReportedStep(), 2) << "0.3 s of sixteenths";
    for (float v : driver.timeline)
        ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
}

//==================================================================================================
// Macro

TEST(Macro, GlidesToANewValueAndSettlesToOneValue)
{
    ConstantModulation macro("M");
    SourceDriver driver(macro, 48000.0f, 512);
    driver.UseShared();
    auto& state = static_cast<ConstantModulationState&>(*macro.GetSharedState());
    // With nothing to glide to, a block comes back as one value instead of 17.
    EXPECT_EQ(driver.RenderBlock(), std::vector<float>{0.0f});
    EXPECT_TRUE(state.constant);

    state.target = 1.0f;
    const std::vector<float> glide = driver.RenderBlock();
    ASSERT_EQ(glide.size(), 17u);
    EXPECT_EQ(glide[0], 0.0f);
    // The distance left halves every 300 frames, so 32 frames cover 1 - 2^(-32/300), about 0.071.
    EXPECT_NEAR(glide[1], 0.0712f, 1e-4f) << "one sub-block of glide";
    // Half-way after 6.25 ms (300 frames, between sub-blocks 9 and 10).
    EXPECT_LT(glide[9], 0.5f);
    EXPECT_GT(glide[10], 0.5f);
    driver.RenderFor(0.5);
    // 0.5 s are 80 such halvings, after which the macro has settled and returns one value again.
    EXPECT_EQ(driver.RenderBlock(), std::vector<float>{1.0f});

    macro.SetStyle(1);
    state.target = 0.51f;
    EXPECT_EQ(macro.GetValue(state), 1.0f);
    macro.SetBipolar(true);
    state.target = 0.5f;
    // Setting the current value to the target rules out a glide. Bipolar output then maps the
    // middle, 0.5, to 0.
    state.current = 0.5f;
    macro.SetStyle(0);
    EXPECT_EQ(driver.RenderBlock(), std::vector<float>{0.0f});
}

//==================================================================================================
// Script event modulation

RenderEvent ScriptEvent(std::uint64_t time, std::int32_t id, float value, float rampMs, bool start = false,
                        float startValue = 0.0f)
{
    RenderEvent event{};
    event.time = time;
    ScriptModulationEvent e;
    e.eventId = id;
    e.value = value;
    e.rampMilliseconds = rampMs;
    e.hasStartValue = start;
    e.startValue = startValue;
    // Packs the script fields into the general event; the time is set outside of it.
    e.WriteTo(event);
    return event;
}

std::vector<float> RenderScript(ScriptEventModulation& source, SourceDriver& driver, std::vector<RenderEvent> events)
{
    EventBuffer buffer = MakeBlockEventBuffer(driver.context);
    for (const RenderEvent& e : events)
        buffer.push_back(e);
    // The events are handed over first, so that they already shape the block rendered next.
    source.HandleEvents(driver.context, buffer, driver.frames);
    return driver.RenderBlock();
}

TEST(ScriptModulation, ValuesLandAtTheSubBlockAfterTheirFrame)
{
    struct Case
    {
        std::uint64_t frame;
        std::size_t firstSubBlock;
    };
    // The first sub-block with the new value is frame / 32 rounded up: 33 gives 2 and 200 gives 7.
    // Frame 0 takes effect at once.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{31, 1}, Case{32, 1}, Case{33, 2}, Case{200, 7}})
    {
        ScriptEventModulation source("SM");
        source.SetEventId(3);
        SourceDriver driver(source, 48000.0f, 256);
        driver.UseShared();
        const std::vector<float> values =
            RenderScript(source, driver, {ScriptEvent(c.frame, 4, 0.9f, 0.0f), ScriptEvent(c.frame, 3, 0.5f, 0.0f)});
        ASSERT_EQ(values.size(), 9u);
        for (std::size_t k = 0; k < values.size(); ++k)
            EXPECT_EQ(values[k], k < c.firstSubBlock ? 0.0f : 0.5f) << "frame " << c.frame << " sub-block " << k;
    }
}

TEST(ScriptModulation, RampsClampsAndTheClosingValue)
{
    ScriptEventModulation source("SM");
    // 40 frames touch two sub-blocks, starting at 0 and 32, and the closing value makes three.
    SourceDriver driver(source, 48000.0f, 40);
    driver.UseShared();
    EXPECT_EQ(ScriptEventModulation::RampFrames(10.0f, 48000.0f), 480);
    // A ramp longer than the limit is cut to maxRampFrames, and a time that is not a number counts
    // as no ramp.
    EXPECT_EQ(ScriptEventModulation::RampFrames(1.0e12f, 48000.0f), ScriptEventModulation::maxRampFrames);
    EXPECT_EQ(ScriptEventModulation::RampFrames(std::numeric_limits<float>::quiet_NaN(), 48000.0f), 0);

    // From -1 to 1 over 100 ms: 4800 frames, 2/4800 per frame.
    const std::vector<float> first = RenderScript(source, driver, {ScriptEvent(0, 0, 1.0f, 100.0f, true, -1.0f)});
    ASSERT_EQ(first.size(), 3u);
    EXPECT_FLOAT_EQ(first[0], -1.0f);
    EXPECT_FLOAT_EQ(first[1], -1.0f + 32.0f * 2.0f / 4800.0f);
    EXPECT_FLOAT_EQ(first[2], -1.0f + 64.0f * 2.0f / 4800.0f) << "the closing value stands at the next boundary";

    // The ramp of 100 ms is still running, and an event without a ramp replaces it at once.
    const std::vector<float> clamped = RenderScript(source, driver, {ScriptEvent(0, 0, 1.5f, 0.0f)});
    EXPECT_EQ(clamped.front(), 1.0f);
    // Without bipolar the lower limit is 0 instead of -1, so -0.5 is raised to 0.
    source.SetBipolar(false);
    const std::vector<float> floor = RenderScript(source, driver, {ScriptEvent(0, 0, -0.5f, 0.0f)});
    EXPECT_EQ(floor.front(), 0.0f);
    // A ramp time far beyond any frame count neither overflows nor runs backwards.
    const std::vector<float> slow = RenderScript(source, driver, {ScriptEvent(0, 0, 1.0f, 1.0e12f)});
    EXPECT_GE(slow.back(), 0.0f);
    // Staying below 1e-6 after 64 frames means that the ramp from 0 to 1 is spread over more than
    // 64 million frames.
    EXPECT_LT(slow.back(), 1e-6f);
}

TEST(ScriptModulation, AddressedEventsReachOnlyTheirVoice)
{
    ScriptEventModulation source("SM");
    SourceDriver driver(source, 48000.0f, 64);
    driver.voice.SetId(17);
    driver.NoteOn();
    RenderEvent other = ScriptEvent(0, 0, 0.7f, 0.0f);
    // Position 36 takes the voice id, as the change from 18 to 17 below shows. Position 40 is set
    // to 1 in both events.
    other.Store<std::int32_t, 36>(18);
    other.Store<std::uint8_t, 40>(1);
    EXPECT_EQ(RenderScript(source, driver, {other}).front(), 0.0f);
    // A copy, so the two events differ in the voice id alone.
    RenderEvent mine = other;
    mine.Store<std::int32_t, 36>(17);
    EXPECT_FLOAT_EQ(RenderScript(source, driver, {mine}).front(), 0.7f);
}

//==================================================================================================
// Portamento

TEST(PortamentoSource, LegatoGlideFollowsItsCurveAndWritesTheTune)
{
    struct Case
    {
        float curve;
        float halfway; ///< fraction of the distance covered at half the glide time
    };
    // The interval is 64 - 60 = 4 semitones, so curve 0.5 has covered 1 semitone at half time and
    // curve -0.5 has covered 3.
    for (const Case c : {Case{0.0f, 0.5f}, Case{0.5f, 0.25f}, Case{-0.5f, 0.75f}, Case{1.0f, 0.0001f}})
    {
        Portamento glide("Portamento", 0.1f, 0.0f);
        glide.SetGlideCurve(c.curve);
        SourceDriver driver(glide, 48000.0f, 32);
        driver.NoteOn(60);
        // The first note has nothing to glide from, so the block is a constant 0.
        EXPECT_EQ(driver.RenderBlock(), std::vector<float>{0.0f});
        // RetriggerVoice is given the voice through the context, which is set for this call and
        // cleared again before rendering.
        driver.context.SetVoiceContext(&driver.voice);
        glide.RetriggerVoice(driver.context, SourceDriver::Note(64));
        driver.context.SetVoiceContext(nullptr);
        // Restarts the recording, so that 0.05 s is measured from the retrigger.
        driver.timeline.clear();
        driver.RenderFor(0.2);
        EXPECT_NEAR(driver.At(0.05), 4.0f * c.halfway, 0.02f) << c.curve;
        EXPECT_FLOAT_EQ(driver.timeline.back(), 4.0f);
        // The glide also leaves its final offset in the voice's trigger event.
        EXPECT_FLOAT_EQ(driver.voice.GetTriggerEvent().tune, 4.0f);
    }
}

TEST(PortamentoSource, ProportionalTimeAndNoGlideWithoutAVoiceOrTime)
{
    Portamento glide("Portamento", 0.05f, 0.0f);
    glide.SetMode(1);
    glide.Prepare(512, 44100.0f);
    // In this mode the time grows with the distance: 0.05 s * 12 semitones * 44100 = 26460 frames.
    // Prepare has to run first, as it supplies the sample rate.
    EXPECT_EQ(glide.GlideLength(12.0f), 26460u);
    EXPECT_EQ(glide.GlideLength(0.0f), 0u);
    glide.SetGlideTime(std::numeric_limits<float>::quiet_NaN());
    // A glide time that is not a number gives a length of 0, so the pitch would move without a
    // glide.
    EXPECT_EQ(glide.GlideLength(12.0f), 0u);

    SourceDriver driver(glide, 44100.0f);
    driver.UseShared();
    EXPECT_EQ(driver.RenderBlock(), std::vector<float>{0.0f});
}

} // namespace
} // namespace qel::test
