#include <gtest/gtest.h>

#include <memory>

#include "engine/modulation/StepSequencerEnvelope.h"
#include "engine/sequencers/StepPattern.h"
#include "engine/sequencers/StepSequencer.h"
#include "engine/synth/Keygroup.h"
#include "modulation/SourceDriver.h"

namespace qel::test
{
namespace
{

using stepseq::Step;
using stepseq::StepAttribute;
using stepseq::StepReference;
using stepseq::StepSequencer;
using stepseq::StepSequencerEnvelope;

/** A keygroup holding a small sequencer (2 patterns, 4 tracks, 8 steps) and envelopes beside it,
    the sequencer found through the envelopes' references. */
struct SequencedKeygroup
{
    SequencedKeygroup()
    {
        auto owned = std::make_unique<StepSequencer>(8, 4, 2);
        sequencer = owned.get();
        keygroup.AddChild(std::move(owned));
    }

    StepSequencerEnvelope& AddEnvelope(const char* name)
    {
        auto envelope = std::make_shared<StepSequencerEnvelope>();
        envelope->SetName(name);
        envelope->SetAttributeFromName(name);
        StepSequencerEnvelope& added = *envelope;
        keygroup.AddControlSignalSource(std::move(envelope));
        added.ResolveReferences();
        return added;
    }

    /** The envelope's value for a voice played by (track, step, fill), or from the keyboard. */
    static float ValueOf(StepSequencerEnvelope& envelope, const StepReference* reference)
    {
        SourceDriver driver(envelope, 48000.0f, 64);
        driver.NoteOn();
        RenderEvent trigger = SourceDriver::Note(60);
        if (reference != nullptr)
            reference->StoreIn(trigger);
        driver.voice.SetTriggerEvent(trigger);
        const auto block = driver.RenderBlock();
        EXPECT_EQ(block.size(), 1u) << "one value for the whole voice";
        return block.front();
    }

    Keygroup keygroup{String("KG")};
    StepSequencer* sequencer = nullptr;
};

TEST(StepSequencerEnvelope, EachAttributeOfTheStepThatPlayedTheVoice)
{
    SequencedKeygroup kg;
    Step step(true, 7, 3, 0.75, 0.5, 50.0, -0.25);
    step.SetFillAttribute(static_cast<std::int32_t>(StepAttribute::Velocity), 2, 0.2);
    step.SetAttribute(static_cast<std::int32_t>(StepAttribute::CutoffMod), -0.5);
    kg.sequencer->SetStep(0, 1, 5, step);

    struct Case
    {
        const char* name;
        std::int32_t fill;
        float expected;
        bool bipolar;
    };
    const Case cases[] = {
        {"Seq Velocity", 0, 0.75f, false},
        {"Seq Velocity", 5, 0.2f, false}, // fill 5 of 3: the third fill's value
        {"Seq Pan", 0, 0.5f, true},       // (0.5 + 1) x 2 / 2 - 1
        {"Seq Semi", 0, 7.5f, true},      // semitones, not normalised
        {"Seq Pitch", 1, 7.5f, true},
        {"Seq TimeShift", 0, -0.25f, true},
        {"Seq NumFillEvents", 0, 2.0f / 9.0f, false},
        {"Seq CutoffMod", 0, -0.5f, true},
        {"Seq Length", 0, 1.0f, false},
        {"Seq State", 0, 1.0f, false},
    };
    for (const Case& c : cases)
    {
        StepSequencerEnvelope& envelope = kg.AddEnvelope(c.name);
        const StepReference reference{1, 5, c.fill};
        EXPECT_NEAR(SequencedKeygroup::ValueOf(envelope, &reference), c.expected, 1e-6f) << c.name << " fill " << c.fill;
        EXPECT_EQ(envelope.GetPolarity() == ControlSignalSource::Polarity::Bipolar, c.bipolar) << c.name;
    }
}

TEST(StepSequencerEnvelope, NeutralValuesWhenNoStepPlayedTheVoice)
{
    SequencedKeygroup kg;
    const StepReference outside{9, 2, 0};
    const StepReference farStep{0, 4000, 0};
    const StepReference negative{0, -1, 0};
    for (const StepReference* reference : {static_cast<const StepReference*>(nullptr), &outside, &farStep, &negative})
    {
        EXPECT_EQ(SequencedKeygroup::ValueOf(kg.AddEnvelope("Seq Length"), reference), 1.0f);
        EXPECT_EQ(SequencedKeygroup::ValueOf(kg.AddEnvelope("Seq Velocity"), reference), 0.0f);
        EXPECT_EQ(SequencedKeygroup::ValueOf(kg.AddEnvelope("Seq Pan"), reference), 0.0f);
    }

    kg.sequencer->SetCurrentPattern(-1);
    const StepReference valid{0, 0, 0};
    EXPECT_EQ(SequencedKeygroup::ValueOf(kg.AddEnvelope("Seq Length"), &valid), 1.0f) << "no current pattern";

    StepSequencerEnvelope alone;
    alone.SetAttributeFromName("Alone");
    EXPECT_EQ(alone.GetAttributeIndex(), 0) << "a one-word name outputs State";
    EXPECT_EQ(SequencedKeygroup::ValueOf(alone, &valid), 1.0f) << "no sequencer";
}

TEST(StepSequencerEnvelope, AnEditOfTheStepReachesTheSoundingVoice)
{
    SequencedKeygroup kg;
    StepSequencerEnvelope& envelope = kg.AddEnvelope("Seq Velocity");
    kg.sequencer->SetStep(0, 0, 3, Step(true, 0, 1, 0.25));
    SourceDriver driver(envelope, 48000.0f, 64);
    driver.NoteOn();
    RenderEvent trigger = SourceDriver::Note(60);
    StepReference{0, 3, 0}.StoreIn(trigger);
    driver.voice.SetTriggerEvent(trigger);
    EXPECT_FLOAT_EQ(driver.RenderBlock().front(), 0.25f);
    kg.sequencer->SetStep(0, 0, 3, Step(true, 0, 1, 0.5));
    EXPECT_FLOAT_EQ(driver.RenderBlock().front(), 0.5f);
}

TEST(StepAttributes, NamesRangesDefaultsAndStepValues)
{
    EXPECT_EQ(stepseq::GetStepAttributeIndex("Pitch"), 6);
    EXPECT_EQ(stepseq::GetStepAttributeIndex("DecayMod"), 10);
    EXPECT_EQ(stepseq::GetStepAttributeIndex("velocity"), 0) << "names match exactly";
    EXPECT_EQ(stepseq::GetStepAttributeRange(7), std::make_pair(-100.0, 100.0));
    EXPECT_EQ(stepseq::GetStepAttributeRange(11), std::make_pair(1.0, 0.0));
    EXPECT_EQ(stepseq::GetStepAttributeDefault(4), 1.0);
    EXPECT_EQ(stepseq::GetStepAttributeDefault(3), 0.0);

    Step step;
    EXPECT_EQ(step.GetAttribute(0, 0), 0.0) << "a new step is off";
    step.SetAttribute(1, 40.0);
    EXPECT_EQ(step.GetNumFillEvents(), Step::maxFillEvents) << "fill events are bounded";
    step.SetAttribute(6, -2.6);
    EXPECT_EQ(step.GetSemi(9), -3);
    EXPECT_EQ(step.GetAttribute(42, 0), 0.0);
}

} // namespace
} // namespace qel::test
