/*
 * Feeds MIDI events to modulation sources created by name and checks the control values they give,
 * one per 32 frames. Driver plays the owner's part: it hands over a block's events, has a state
 * computed and then moves the context to the next block. A source keeps its own copy of the events
 * between those steps, and the state carries the smoothed value and its target from block to
 * block. VoiceFixture adds a voice with its own state on top of a Driver, for poly aftertouch. The
 * last tests go through Program and Engine, which need InstallModulationSources to have run first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <vector>

#include "engine/element/Engine.h"
#include "engine/element/EventBuffer.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"
#include "engine/modulation/MidiEventModulation.h"
#include "engine/modulation/ModulationSources.h"
#include "engine/modulation/VoiceParameterEnvelope.h"
#include "engine/synth/ImplicitSources.h"
#include "engine/synth/Program.h"
#include "foundation/MidiNames.h"
#include "support/AllocationCounter.h"
#include "support/RenderGrid.h"

namespace qel::test
{
namespace
{

using Polarity = ControlSignalSource::Polarity;

RenderEvent Message(EventType type, std::uint64_t time, std::int32_t data1, std::int32_t data2)
{
    // Value-initialised, so the fields that are not passed in have defined contents.
    RenderEvent event{};
    event.type = type;
    event.time = time;
    event.data1 = data1;
    event.data2 = data2;
    return event;
}

RenderEvent Cc(std::uint64_t time, std::int32_t number, std::int32_t value)
{
    return Message(EventType::Controller, time, number, value);
}

RenderEvent Bend(std::uint64_t time, std::int32_t value14)
{
    // The low seven bits go into data1 and the high seven into data2, as on the wire: the centre
    // 8192 becomes 0 and 64, and 16383 becomes 127 and 127.
    return Message(EventType::PitchBend, time, value14 & 0x7F, value14 >> 7);
}

RenderEvent PolyPressure(std::uint64_t time, std::int32_t key, std::int32_t value)
{
    return Message(EventType::PolyPressure, time, key, value);
}

RenderEvent NoteOn(std::int32_t key, std::int32_t velocity)
{
    return Message(EventType::NoteOn, 0, key, velocity);
}

/** What one ComputeSignal call produced. */
struct Output
{
    bool constant = false;
    std::vector<float> values; ///< one value when constant, else ((n + 31) / 32) + 1

    // For a constant block this is its single value, otherwise the value at the frame just past
    // the block: 64 frames give values at frames 0, 32 and 64.
    [[nodiscard]] float Last() const { return values.back(); }
};

/** Drives one source block by block as its owner would: the block's events through HandleEvents,
    then one whole-block ComputeSignal of a state, then the next block. */
class Driver
{
public:
    explicit Driver(MidiEventModulation& s, float rate = 44100.0f, std::uint16_t blockSize = 512) : source(s)
    {
        // Prepare comes before any block is handled. blockSize is the largest block the test will
        // ask for, while Block may be given fewer frames.
        source.Prepare(blockSize, rate);
        context.SetSampleRate(rate);
    }

    ControlSignalSourceState& Shared() { return static_cast<ControlSignalSourceState&>(*source.GetSharedState()); }
    // The same object as Shared() returns, typed so that tests can read target and current.
    MidiEventModulationState& SharedMidi() { return static_cast<MidiEventModulationState&>(*source.GetSharedState()); }

    Output Block(std::uint32_t n, std::initializer_list<RenderEvent> events = {}) { return Block(Shared(), n, events); }

    Output Block(ControlSignalSourceState& state, std::uint32_t n, std::initializer_list<RenderEvent> events)
    {
        // The order matters: the events have to be there before the block is computed, and
        // BeginBlock ends the block they belong to. Tests that call Handle and Compute themselves
        // stay in the same block until they call BeginBlock.
        Handle(n, events);
        const Output output = Compute(state, n);
        context.BeginBlock(n);
        return output;
    }

    void Handle(std::uint32_t n, std::initializer_list<RenderEvent> events)
    {
        // The list ends with this function, before Compute runs, so the source has to take its own
        // copy in HandleEvents.
        EventBuffer list = MakeBlockEventBuffer(context);
        for (const RenderEvent& event : events)
            list.push_back(event);
        source.HandleEvents(context, list, n);
    }

    Output Compute(ControlSignalSourceState& state, std::uint32_t n)
    {
        // NaN marks entries the source did not write, so a gap fails the comparisons. n / 32 + 2
        // entries are enough for any n: 33 frames need 3 and get 3, 64 need 3 and get 4.
        buffer.assign(n / 32 + 2, std::numeric_limits<float>::quiet_NaN());
        // Set again on every call, because the assign above may have moved the buffer.
        state.values = buffer.data();
        source.ComputeSignal(context, state, n, true);

        Output output;
        output.constant = state.constant;
        // Only the first entry counts in a constant block, so the others are not copied and cannot
        // be mistaken for output.
        const std::size_t count = state.constant ? 1 : (n + 31) / 32 + 1;
        output.values.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
        return output;
    }

    // Held by reference, so the source has to outlive the driver.
    MidiEventModulation& source;
    RenderContext context;
    std::vector<float> buffer;
};

//==================================================================================================
// Names

struct NameCase
{
    const char* name;
    // The message's status byte with the channel bits clear: 176 is a controller, 160 poly
    // pressure, 208 channel pressure and 224 pitch bend.
    std::int32_t type;
    std::int32_t subType;
    const char* instanceName;
    const char* displayName;
    Polarity polarity;
    bool perVoice;
};

TEST(MidiControllerSourceNames, EachNameBuildsItsKind)
{
    // The instance name is rebuilt from the parsed number and not copied, so spaces, a plus sign
    // and the Midi spelling disappear. 300 keeps its low 8 bits, 300 - 256 = 44, whereas 200 fits
    // and stays, although no MIDI controller has that number.
    const NameCase cases[] = {
        {"@PitchBend", 224, 0, "@PitchBend", "Pitch Bend", Polarity::Bipolar, false},
        {"@PolyAfterTouch", 160, 0, "@PolyAfterTouch", "Poly Aftertouch", Polarity::Unipolar, true},
        {"@ChanAfterTouch", 208, 0, "@ChanAfterTouch", "Channel Aftertouch", Polarity::Unipolar, false},
        {"@MIDI CC 74", 176, 74, "@MIDI CC 74", "MIDI CC 74", Polarity::Unipolar, false},
        {"@Midi CC 74", 176, 74, "@MIDI CC 74", "MIDI CC 74", Polarity::Unipolar, false},
        {"@MIDI CC  +7 ", 176, 7, "@MIDI CC 7", "MIDI CC 7", Polarity::Unipolar, false},
        // Text that is no number reads as controller 0; only the low 8 bits of a number count.
        {"@MIDI CC abc", 176, 0, "@MIDI CC 0", "MIDI CC 0", Polarity::Unipolar, false},
        {"@MIDI CC ", 176, 0, "@MIDI CC 0", "MIDI CC 0", Polarity::Unipolar, false},
        {"@MIDI CC 300", 176, 44, "@MIDI CC 44", "MIDI CC 44", Polarity::Unipolar, false},
        {"@MIDI CC 200", 176, 200, "@MIDI CC 200", "MIDI CC 200", Polarity::Unipolar, false},
    };

    for (const NameCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto source = MidiEventModulation::CreateFromName(String(c.name));
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->GetType(), c.type);
        EXPECT_EQ(source->GetSubType(), c.subType);
        EXPECT_EQ(source->GetName(), c.instanceName);
        EXPECT_EQ(source->GetDisplayName(), c.displayName);
        EXPECT_EQ(source->GetTypeName(), "MidiEventModulation");
        EXPECT_EQ(source->GetPolarity(), c.polarity);
        EXPECT_EQ(source->IsPerVoice(), c.perVoice);
        EXPECT_TRUE(source->ReceivesEvents());
    }
}

TEST(MidiControllerSourceNames, OtherNamesBuildNothing)
{
    // Names match exactly, including case and trailing spaces. The space after CC belongs to the
    // prefix: without it nothing is built, while the prefix with no number after it gives
    // controller 0.
    for (const char* name : {"@midi cc 74", "@MIDI CC", "@MIDI CC74", "@pitchbend", "PitchBend", "@PitchBend ",
                             "@Aftertouch", "@VoiceParam Velocity", ""})
        EXPECT_EQ(MidiEventModulation::CreateFromName(String(name)), nullptr) << name;
}

TEST(MidiControllerSourceNames, ParametersShowTheirKind)
{
    const auto source = MidiEventModulation::CreateFromName(String("@MIDI CC 7"));
    const std::uint32_t typeId = MidiEventModulation::GetTypeParameterId();
    const std::uint32_t subTypeId = MidiEventModulation::GetSubTypeParameterId();
    ASSERT_NE(source->GetIntParameterInfo(typeId), nullptr);
    ASSERT_NE(source->GetIntParameterInfo(subTypeId), nullptr);
    EXPECT_EQ(source->GetIntParameter(typeId), 176);
    EXPECT_EQ(source->GetIntParameter(subTypeId), 7);

    const auto& typeDescription = source->GetIntParameterInfo(typeId)->GetTypedDescription();
    const auto& subTypeDescription = source->GetIntParameterInfo(subTypeId)->GetTypedDescription();
    EXPECT_EQ(typeDescription.GetName(), "Type");
    // The defaults belong to the parameter and not to this source, which is why the subtype's
    // default is 1 although this source has 7.
    EXPECT_EQ(typeDescription.GetDefault(), 176);
    EXPECT_EQ(subTypeDescription.GetDefault(), 1);
    for (const auto* description : {&typeDescription, &subTypeDescription})
    {
        // With no range declared, the text functions have to cope with any integer, as the checks
        // with -1 and 100000 below require.
        EXPECT_FALSE(description->HasRange());
        EXPECT_TRUE(description->HasFlag(ParameterFlags::ElementLevel | ParameterFlags::ReadOnly));
        EXPECT_FALSE(description->HasFlag(ParameterFlags::Modulatable));
    }

    EXPECT_EQ(typeDescription.ValueToText(source.get(), 160), "PolyAfterTouch");
    EXPECT_EQ(typeDescription.ValueToText(source.get(), 176), "MIDI CC");
    EXPECT_EQ(typeDescription.ValueToText(source.get(), 208), "ChanAfterTouch");
    EXPECT_EQ(typeDescription.ValueToText(source.get(), 224), "PitchBend");
    EXPECT_EQ(typeDescription.ValueToText(source.get(), 192), "");
    EXPECT_EQ(subTypeDescription.ValueToText(source.get(), 7), GetMidiControllerName(7));
    EXPECT_FALSE(subTypeDescription.ValueToText(source.get(), 7).IsEmpty());
    // Numbers past the 128-entry name table have no name (and read nothing past it).
    for (const int number : {128, 200, 255, 100000, -1})
        EXPECT_EQ(subTypeDescription.ValueToText(source.get(), number), "") << number;

    const auto bend = MidiEventModulation::CreateFromName(String("@PitchBend"));
    // The text depends on the element as well as on the number: 7 names a controller only when the
    // source is of the controller type.
    EXPECT_EQ(subTypeDescription.ValueToText(bend.get(), 7), "");
}

TEST(MidiControllerSourceNames, SettingTheTypeFollowsPolarityAndVoices)
{
    const auto source = MidiEventModulation::CreateFromName(String("@MIDI CC 1"));
    const std::uint32_t typeId = MidiEventModulation::GetTypeParameterId();

    // ReadOnly does not stop this direct call. The three types are ordered so that a stale trait
    // shows: 224 turns the source bipolar, 160 has to undo that and turn on per-voice, and 208 has
    // to turn per-voice off again.
    source->SetIntParameter(typeId, 224);
    EXPECT_EQ(source->GetPolarity(), Polarity::Bipolar);
    EXPECT_FALSE(source->IsPerVoice());

    source->SetIntParameter(typeId, 160);
    EXPECT_EQ(source->GetPolarity(), Polarity::Unipolar);
    EXPECT_TRUE(source->IsPerVoice());

    source->SetIntParameter(typeId, 208);
    EXPECT_EQ(source->GetPolarity(), Polarity::Unipolar);
    EXPECT_FALSE(source->IsPerVoice());
}

//==================================================================================================
// Values

TEST(MidiControllerSourceValues, ControllersStartAtTheirDefault)
{
    struct Case
    {
        const char* name;
        float expected;
    };
    // Controllers 11 and 43 start fully open; 43 is 11 + 32, its fine-resolution partner in MIDI.
    // Numbers 200 and 255 lie past the default table and have to read as 0.
    for (const Case c : {Case{"@MIDI CC 11", 1.0f}, Case{"@MIDI CC 43", 1.0f}, Case{"@MIDI CC 1", 0.0f},
                         Case{"@MIDI CC 7", 0.0f}, Case{"@MIDI CC 200", 0.0f}, Case{"@MIDI CC 255", 0.0f},
                         Case{"@PitchBend", 0.0f}, Case{"@ChanAfterTouch", 0.0f}})
    {
        SCOPED_TRACE(c.name);
        const auto source = MidiEventModulation::CreateFromName(String(c.name));
        Driver driver(*source);
        const Output output = driver.Block(256);
        // With no event there is nothing to glide to, so the very first block is already
        // single-valued.
        EXPECT_TRUE(output.constant);
        EXPECT_FLOAT_EQ(output.values[0], c.expected);
    }
}

TEST(MidiControllerSourceValues, EventValuesSpanTheSourceRange)
{
    const auto bend = MidiEventModulation::CreateFromName(String("@PitchBend"));
    // The two halves need different divisors to reach both ends: (0 - 8192) / 8192 = -1 below the
    // centre and (16383 - 8192) / 8191 = 1 above it. A single divisor of 8191 would put 4096 at
    // -0.50006, outside the tolerance.
    EXPECT_FLOAT_EQ(bend->GetEventValue(Bend(0, 0)), -1.0f);
    EXPECT_FLOAT_EQ(bend->GetEventValue(Bend(0, 8192)), 0.0f);
    EXPECT_NEAR(bend->GetEventValue(Bend(0, 16383)), 1.0f, 1e-6f);
    EXPECT_NEAR(bend->GetEventValue(Bend(0, 4096)), -0.5f, 1e-6f);
    // One step to either side of the centre already counts, so there is no dead zone.
    EXPECT_LT(bend->GetEventValue(Bend(0, 8191)), 0.0f);
    EXPECT_GT(bend->GetEventValue(Bend(0, 8193)), 0.0f);

    const auto cc = MidiEventModulation::CreateFromName(String("@MIDI CC 74"));
    EXPECT_FLOAT_EQ(cc->GetEventValue(Cc(0, 74, 0)), 0.0f);
    EXPECT_FLOAT_EQ(cc->GetEventValue(Cc(0, 74, 127)), 1.0f);
    EXPECT_NEAR(cc->GetEventValue(Cc(0, 74, 64)), 64.0f / 127.0f, 1e-6f);

    // Channel pressure carries its value in the first data byte.
    const auto pressure = MidiEventModulation::CreateFromName(String("@ChanAfterTouch"));
    EXPECT_FLOAT_EQ(pressure->GetEventValue(Message(EventType::ChannelPressure, 0, 127, 0)), 1.0f);
}

TEST(MidiControllerSourceValues, OnlyMessagesOfTheSourcesKindAndNumberCount)
{
    const auto source = MidiEventModulation::CreateFromName(String("@MIDI CC 74"));
    Driver driver(*source);
    // Each message misses in one way: a neighbouring number, or another kind of message. The
    // program change even carries 74 in its first data byte.
    driver.Block(64, {Cc(0, 73, 127), Cc(5, 75, 127), Bend(10, 16383), Message(EventType::ProgramChange, 12, 74, 127),
                      Message(EventType::ChannelPressure, 20, 127, 0)});
    // Read one block later, when a wrongly accepted message would have its glide under way.
    const Output output = driver.Block(64);
    EXPECT_TRUE(output.constant);
    EXPECT_EQ(output.values[0], 0.0f);
}

// A controller number above 127 has no entry in the 128-entry default table and matches no
// controller message: it stays at 0 whatever arrives.
TEST(MidiControllerSourceValues, ANumberAboveTheTableStaysSilent)
{
    const auto source = MidiEventModulation::CreateFromName(String("@MIDI CC 200"));
    Driver driver(*source);
    // 200 & 0x7F is 72, the number that 200 would turn into if it were cut to seven bits. It is
    // sent each time beside the numbers 0 to 120, and neither may match.
    for (std::int32_t number = 0; number < 128; number += 8)
        driver.Block(64, {Cc(0, number, 127), Cc(40, 200 & 0x7F, 127)});
    const Output output = driver.Block(64);
    EXPECT_TRUE(output.constant);
    EXPECT_EQ(output.values[0], 0.0f);
}

TEST(MidiControllerSourceValues, PitchBendSettlesOnTheBendValue)
{
    const auto source = MidiEventModulation::CreateFromName(String("@PitchBend"));
    Driver driver(*source);
    // Each bend starts from where the last one settled, so the glides run from 0 to -1, then up to
    // 1 and back to 0.
    for (const auto& [bend, expected] : {std::pair{0, -1.0f}, std::pair{16383, 1.0f}, std::pair{8192, 0.0f}})
    {
        driver.Block(128, {Bend(3, bend)});
        Output output;
        // A fresh Output is not constant, so at least one block runs. 200 blocks of 128 frames are
        // 25600 frames, about 93 half-lives at 44.1 kHz, so running out means the source does not
        // settle.
        for (int i = 0; i < 200 && ! output.constant; ++i)
            output = driver.Block(128);
        ASSERT_TRUE(output.constant) << bend;
        EXPECT_NEAR(output.values[0], expected, 1e-6f) << bend;
    }
}

//==================================================================================================
// Smoothing

// The output glides with a half-life of 1/159.9462 s whatever the sample rate and however the
// stream is cut into blocks; it then snaps to its target and becomes single-valued.
class MidiControllerSourceSmoothing : public ::testing::TestWithParam<RenderSetup>
{
};

TEST_P(MidiControllerSourceSmoothing, AJumpGlidesWithItsHalfLifeAndSettles)
{
    const RenderSetup& setup = GetParam();
    const auto source = MidiEventModulation::CreateFromName(String("@MIDI CC 1"));
    Driver driver(*source, setup.sampleRate, static_cast<std::uint16_t>(setup.GetMaxBlockSize()));
    // About 275.7 frames at 44.1 kHz and 300.1 at 48 kHz.
    const double halfLifeFrames = setup.sampleRate / 159.9462;

    std::uint64_t frames = 0;
    bool settled = false;
    // 0.3 s is about 48 half-lives, which leaves ample time to reach the snap. The frame count
    // decides the end, because the blocks may differ in size.
    for (std::size_t block = 0; frames < static_cast<std::uint64_t>(setup.sampleRate * 0.3f); ++block)
    {
        const std::uint32_t n = setup.GetBlockSize(block);
        // The message arrives once, at frame 0 of the first block, so the frames rendered so far
        // are also the age of the glide.
        const Output output = block == 0 ? driver.Block(n, {Cc(0, 1, 127)}) : driver.Block(n);
        frames += n;

        for (const float v : output.values)
        {
            // The glide may not overshoot, and a NaN left in the buffer fails here too.
            ASSERT_GE(v, 0.0f);
            ASSERT_LE(v, 1.0f);
        }

        if (output.constant)
        {
            settled = true;
            // Exact equality: the snap has to store the target itself, not a value close to it.
            EXPECT_EQ(output.values[0], driver.SharedMidi().target);
            // A snapped value no longer lies on the exponential, so the curve check is skipped.
            continue;
        }
        ASSERT_FALSE(settled) << "a settled output moved again";

        // The smoothed value at the end of the block.
        const double expected = 1.0 - std::exp2(-static_cast<double>(frames) / halfLifeFrames);
        // After 512 frames at 44.1 kHz the curve is at 1 - 2^(-512 / 275.7), about 0.724. Checking
        // at each block end shows that the way the stream is cut does not add up to an error.
        ASSERT_NEAR(driver.SharedMidi().current, expected, 2e-4) << "after " << frames << " frames";
    }
    EXPECT_TRUE(settled);
    EXPECT_FLOAT_EQ(driver.SharedMidi().current, 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Grid, MidiControllerSourceSmoothing, ::testing::ValuesIn(GetRenderSetups()),
                         RenderSetupName<::testing::TestParamInfo<RenderSetup>>);

TEST(MidiControllerSourceSmoothingFacts, TheTimeConstantIsAboutNineMilliseconds)
{
    const auto source = MidiEventModulation::CreateFromName(String("@MIDI CC 1"));
    Driver driver(*source, 44100.0f);
    const Output output = driver.Block(512, {Cc(0, 1, 127)});
    ASSERT_FALSE(output.constant);

    // 1 - 1/e is crossed between frames 384 and 416 (about 398 frames, 9.02 ms).
    const float crossing = 1.0f - std::exp(-1.0f);
    // Entry k belongs to frame 32 * k, so entry 12 is frame 384 and entry 13 is frame 416.
    EXPECT_LT(output.values[12], crossing);
    EXPECT_GT(output.values[13], crossing);
    // The value written for a sub-block is the value at its first frame.
    EXPECT_EQ(output.values[0], 0.0f);
    EXPECT_TRUE(std::is_sorted(output.values.begin(), output.values.end()));
}

TEST(MidiControllerSourceSmoothingFacts, TwoMessagesInOneSubBlockMoveTowardsTheLater)
{
    const auto source = MidiEventModulation::CreateFromName(String("@MIDI CC 1"));
    Driver driver(*source);
    // Frames 40 and 50 both fall in sub-block 1, which covers frames 32 to 63, so entry 2, at
    // frame 64, is the first that can show a change.
    const Output output = driver.Block(256, {Cc(40, 1, 127), Cc(50, 1, 64)});
    ASSERT_FALSE(output.constant);

    // The sub-block holding both still shows the value before them.
    EXPECT_EQ(output.values[1], 0.0f);
    EXPECT_GT(output.values[2], 0.0f);
    const float later = 64.0f / 127.0f;
    // Staying below 64 / 127, about 0.504, on a steady rise shows that the glide has the later
    // message as its goal and not the 127 before it.
    for (std::size_t k = 2; k < output.values.size(); ++k)
    {
        EXPECT_LT(output.values[k], later) << k;
        if (k > 2)
        {
            EXPECT_GT(output.values[k], output.values[k - 1]) << k;
        }
    }
}

TEST(MidiControllerSourceSmoothingFacts, ABlockRenderedInPiecesEqualsTheWholeBlock)
{
    const auto whole = MidiEventModulation::CreateFromName(String("@MIDI CC 1"));
    const auto pieces = MidiEventModulation::CreateFromName(String("@MIDI CC 1"));
    Driver wholeDriver(*whole);
    Driver piecesDriver(*pieces);

    const std::initializer_list<RenderEvent> events = {Cc(40, 1, 127), Cc(100, 1, 30)};
    const Output expected = wholeDriver.Block(128, events);

    // The same block computed in 32-frame pieces (as a layer splits it) into one value array.
    piecesDriver.Handle(128, events);
    std::vector<float> values(6, std::numeric_limits<float>::quiet_NaN());
    auto& state = piecesDriver.Shared();
    // Set once for all four pieces: the pointer stays at the start of the array, and
    // AdvanceSamples tells the source which part of the block comes next.
    state.values = values.data();
    for (std::uint32_t start = 0; start < 128; start += 32)
    {
        // The events were handed over once with times counted from the block's start, so the
        // message at frame 100 falls in the piece that starts at 96. Each piece has to leave
        // current where the next one picks it up.
        pieces->ComputeSignal(piecesDriver.context, state, 32, true);
        piecesDriver.context.AdvanceSamples(32);
    }

    ASSERT_FALSE(expected.constant);
    for (std::size_t k = 0; k < expected.values.size(); ++k)
        EXPECT_FLOAT_EQ(values[k], expected.values[k]) << k;
    // Equal end states mean that the following blocks would match as well.
    EXPECT_FLOAT_EQ(piecesDriver.SharedMidi().current, wholeDriver.SharedMidi().current);
}

TEST(MidiControllerSourceSmoothingFacts, AMessageOfABlockNotRenderedStillMovesTheValue)
{
    // The owner hands a block's events but does not render the source in that block (a part
    // whose program has just come in): the next block must not read the old copy, whose arena
    // memory has been handed out again, yet the message's value must not be lost. Before, the
    // volume a program load sends was lost this way and the part stayed silent.
    const auto source = MidiEventModulation::CreateFromName(String("@MIDI CC 7"));
    Driver driver(*source);
    driver.Handle(64, {Cc(0, 7, 127)});
    driver.context.BeginBlock(64);
    // The copy counts only for the block it was taken in, so it reads as empty once the context
    // has moved on.
    EXPECT_TRUE(source->GetBlockEvents(driver.context).empty());

    const Output first = driver.Compute(driver.Shared(), 64);
    ASSERT_FALSE(first.constant);
    EXPECT_GT(first.Last(), first.values[0]);
    driver.context.BeginBlock(64);
    // Starting from the unsettled block makes the loop run at least once. Its 200 blocks of 64
    // frames are about 46 half-lives, enough to reach the snap.
    Output later = first;
    for (int block = 0; block < 200 && ! later.constant; ++block)
        later = driver.Block(64);
    EXPECT_TRUE(later.constant);
    EXPECT_EQ(later.values[0], 1.0f);

    // A message of this block still takes its place in time, after the missed one.
    driver.Handle(64, {Cc(0, 7, 0)});
    driver.context.BeginBlock(64);
    driver.Handle(64, {Cc(32, 7, 64)});
    const Output both = driver.Compute(driver.Shared(), 64);
    ASSERT_FALSE(both.constant);
    // Entry 1 is at frame 32, the time of the new message, so a drop below 1 can only come from
    // the missed one.
    EXPECT_LT(both.values[1], 1.0f) << "glides down towards the missed 0 first";
    // The message of this block comes last, so its value is the target that remains.
    EXPECT_EQ(driver.SharedMidi().target, 64.0f / 127.0f);
}

//==================================================================================================
// Poly aftertouch: one state per voice, following its own key.

struct VoiceFixture
{
    explicit VoiceFixture(Driver& d, std::int32_t key) : driver(d)
    {
        // The trigger event goes in first, because its key decides which poly pressure messages
        // this voice follows. TriggerVoice then makes the voice's state, which can be looked up
        // only after that.
        voice.SetTriggerEvent(NoteOn(key, 100));
        driver.context.SetVoiceContext(&voice);
        driver.source.TriggerVoice(driver.context, voice.GetTriggerEvent(), 0);
        state = static_cast<MidiEventModulationState*>(voice.FindElementState(driver.source));
        // Cleared so that later calls on the shared driver do not run inside this voice by
        // accident.
        driver.context.SetVoiceContext(nullptr);
    }

    // Unlike Driver::Block this does not call BeginBlock, so several voices can render the same
    // block. A test that needs the next block has to advance the context itself.
    Output Block(std::uint32_t n, std::initializer_list<RenderEvent> events)
    {
        driver.context.SetVoiceContext(&voice);
        driver.Handle(n, events);
        Output output = driver.Compute(*state, n);
        driver.context.SetVoiceContext(nullptr);
        return output;
    }

    Driver& driver;
    VoiceContext voice;
    MidiEventModulationState* state = nullptr;
};

TEST(MidiControllerSourcePolyAftertouch, EachVoiceFollowsItsOwnKey)
{
    const auto source = MidiEventModulation::CreateFromName(String("@PolyAfterTouch"));
    Driver driver(*source);
    VoiceFixture voice60(driver, 60);
    VoiceFixture voice61(driver, 61);
    ASSERT_NE(voice60.state, nullptr);
    ASSERT_NE(voice61.state, nullptr);
    // Separate states are what lets one source give each voice its own value.
    ASSERT_NE(voice60.state, voice61.state);

    // The first message at the very start of a voice sets the value without a glide.
    const Output first = voice60.Block(64, {PolyPressure(0, 60, 127)});
    // A glide would still show 0 at the first frame, so a 1 here proves the jump.
    EXPECT_EQ(first.values[0], 1.0f);
    EXPECT_EQ(first.Last(), 1.0f);

    // A message for another key leaves the voice as it is.
    const Output other = voice61.Block(64, {PolyPressure(0, 60, 127)});
    EXPECT_TRUE(other.constant);
    EXPECT_EQ(other.values[0], 0.0f);

    // Outside any voice (the shared state) poly aftertouch is not taken.
    driver.Handle(64, {PolyPressure(0, 60, 127)});
    // No voice is set at this point, so there is no key to compare with and the message is
    // dropped.
    const Output shared = driver.Compute(driver.Shared(), 64);
    EXPECT_TRUE(shared.constant);
    EXPECT_EQ(shared.values[0], 0.0f);
}

TEST(MidiControllerSourcePolyAftertouch, AMessageAfterTheVoiceStartGlides)
{
    const auto source = MidiEventModulation::CreateFromName(String("@PolyAfterTouch"));
    Driver driver(*source);
    VoiceFixture voice(driver, 64);

    // An empty block moves the voice past its start, where a first message would jump instead of
    // gliding.
    voice.Block(64, {});
    driver.context.BeginBlock(64);
    const Output output = voice.Block(64, {PolyPressure(16, 64, 127)});
    ASSERT_FALSE(output.constant);
    // The message at frame 16 lies inside sub-block 0, whose value is taken at frame 0, so entry 1
    // is the first to rise. The whole 64 frames are less than a quarter of a half-life, so the end
    // stays far below 1.
    EXPECT_EQ(output.values[0], 0.0f);
    EXPECT_GT(output.values[1], 0.0f);
    EXPECT_LT(output.values[1], output.Last());
    EXPECT_LT(output.Last(), 1.0f);
}

//==================================================================================================
// Owners, installation and the audio-thread rules.

TEST(MidiControllerSourceOwners, InstalledCreatorsBuildTheImplicitSources)
{
    // The creators have to be installed before they are read.
    InstallModulationSources();
    const ImplicitSourceCreators& creators = GetImplicitSourceCreators();
    ASSERT_NE(creators.midiEvent, nullptr);
    ASSERT_NE(creators.voiceParameter, nullptr);
    EXPECT_NE(creators.midiEvent(String("@MIDI CC 7")), nullptr);
    // Each creator answers null for the other's names, so a name is claimed by at most one of the
    // two.
    EXPECT_EQ(creators.midiEvent(String("@VoiceParam Key")), nullptr);
    EXPECT_NE(creators.voiceParameter(String("@VoiceParam Key")), nullptr);
    EXPECT_EQ(creators.voiceParameter(String("@PitchBend")), nullptr);
}

TEST(MidiControllerSourceOwners, AProgramMakesImplicitSourcesOnDemand)
{
    InstallModulationSources();
    Program program;

    ControlSignalSource* key = program.FindModulationSource(String("@VoiceParam Key"), false);
    ASSERT_NE(dynamic_cast<VoiceParameterEnvelope*>(key), nullptr);
    EXPECT_TRUE(key->IsImplicit());
    EXPECT_EQ(key->GetParent(), &program);

    ControlSignalSource* cc = program.FindModulationSource(String("@MIDI CC 74"), false);
    ASSERT_NE(dynamic_cast<MidiEventModulation*>(cc), nullptr);
    EXPECT_TRUE(cc->IsImplicit());
    // The second request returns the source made by the first, so routes using the same name share
    // one source and its state.
    EXPECT_EQ(program.FindModulationSource(String("@MIDI CC 74"), false), cc);

    // The prefix alone is not enough: an unknown voice parameter builds nothing.
    EXPECT_EQ(program.FindModulationSource(String("@VoiceParam Nothing"), false), nullptr);
}

TEST(MidiControllerSourceOwners, TheEngineRootMakesGlobalSourcesAndHandsThemItsEvents)
{
    InstallModulationSources();
    Engine engine("qel");
    // Prepare runs before the source exists, so the coefficient checked below shows that a source
    // made later still gets the engine's rate.
    engine.Prepare(512, 48000.0f);

    ControlSignalSource* found = engine.FindModulationSource(String("@MIDI CC 7"), true);
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->IsGlobal());
    EXPECT_EQ(found->GetName(), "@MIDI CC 7");
    EXPECT_EQ(engine.FindModulationSource(String("@MIDI CC 7"), true), found);
    EXPECT_EQ(engine.FindModulationSource(String("@NoSuchSource"), true), nullptr);

    auto* source = dynamic_cast<MidiEventModulation*>(found);
    ASSERT_NE(source, nullptr);
    // The share of the remaining distance covered per frame, about 0.0023 at 48 kHz, which halves
    // that distance every 300.1 frames.
    EXPECT_FLOAT_EQ(source->GetSampleCoefficient(), static_cast<float>(1.0 - std::exp2(-159.9462 / 48000.0)));

    RenderContext context;
    EventBuffer events = MakeBlockEventBuffer(context);
    events.push_back(Cc(10, 7, 100));
    engine.ProcessEvents(context, events, 512);
    // The events went to the engine and not to the source, so finding one here shows that the
    // engine passed them on.
    const auto copied = source->GetBlockEvents(context);
    ASSERT_EQ(copied.size(), 1u);
    EXPECT_EQ(copied[0].data2, 100);
}

TEST(MidiControllerSourceOwners, RenderingAllocatesNothing)
{
    const auto source = MidiEventModulation::CreateFromName(String("@MIDI CC 1"));
    Driver driver(*source);
    // One block is rendered before counting starts, so that first-use setup is not counted.
    driver.Block(512);

    EventBuffer events = MakeBlockEventBuffer(driver.context);
    // Gives 14 messages, from frame 0 to frame 481, so that most sub-blocks without an event sit
    // beside ones that change the target.
    for (std::uint64_t t = 0; t < 512; t += 37)
        events.push_back(Cc(t, 1, static_cast<std::int32_t>(t % 128)));
    // 512 frames need 16 + 1 values, so 20 leaves room to spare.
    std::vector<float> values(20);
    auto& state = driver.Shared();
    state.values = values.data();

    // Counts from here to the end of the scope. The event list and the value array are made before
    // it, so only HandleEvents and ComputeSignal are measured.
    const ScopedAllocationCounter counter;
    for (int block = 0; block < 8; ++block)
    {
        source->HandleEvents(driver.context, events, 512);
        source->ComputeSignal(driver.context, state, 512, true);
    }
    EXPECT_EQ(counter.GetCount(), 0u);
}

} // namespace
} // namespace qel::test
