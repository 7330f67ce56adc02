// The feedback machine: the loop delay (fractional, raised to a chunk), repeats through the
// rack's chains, the feed held within +-2, the dry path without chains, gliding gains, the tail
// and generic ids. The rules every effect follows are in the rules sweep.

#include "EffectTestKit.h"

#include "effects/dynamics/DynamicsElementTypes.h"
#include "effects/dynamics/FeedbackMachine.h"
#include "effects/dynamics/Gain.h"

#include "engine/element/ElementParameterIds.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/synth/AuxEffect.h"
#include "engine/synth/SynthElementTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace qel::feedback_machine_tests
{

using effect_test::ChannelSignals;
using effect_test::EffectRig;

const FeedbackMachineParameterIds& Ids()
{
    return GetFeedbackMachineParameterIds();
}

/** A machine with its values; its one chain has no inserts yet (and so returns nothing). */
std::shared_ptr<FeedbackMachine> Make(float seconds, float feedback, float mix)
{
    RegisterBuiltInElementTypes({ &RegisterDynamicsElementTypes, &RegisterSynthElementTypes });
    auto machine = std::dynamic_pointer_cast<FeedbackMachine>(ElementFactory::Instance().Create("FeedbackMachine"));
    machine->SetFloatParameter(Ids().delayTime, seconds);
    machine->SetFloatParameter(Ids().feedback, feedback);
    machine->SetFloatParameter(Ids().mix, mix);
    return machine;
}

std::shared_ptr<Gain> MakeGain(float volume)
{
    auto gain = std::make_shared<Gain>();
    gain->SetFloatParameter(Gain::VolumeId(), volume);
    return gain;
}

TEST(FeedbackMachine, RepeatsComeBackThroughTheChainsAtTheLoopDelay)
{
    struct Case
    {
        float rate, seconds, chainGain;
        std::vector<std::pair<std::size_t, float>> taps; // frame and level, nothing elsewhere
    };
    const Case cases[] = {
        // 220.5 samples, read linearly: each repeat splits 0.5 / 0.5 and halves.
        { 44100.0f, 0.005f, 1.0f, { { 220, 0.5f }, { 221, 0.5f }, { 440, 0.125f }, { 441, 0.25f }, { 442, 0.125f } } },
        // 44.1 samples are raised to the 64-frame chunk.
        { 22050.0f, 0.002f, 1.0f, { { 64, 1.0f }, { 128, 0.5f }, { 192, 0.25f } } },
        // A chain at x0.5 acts on the first repeat and again on each later one.
        { 48000.0f, 0.01f, 0.5f, { { 480, 0.5f }, { 960, 0.125f }, { 1440, 0.03125f } } },
        // The longest delay.
        { 32000.0f, 1.0f, 1.0f, { { 32000, 1.0f } } },
    };
    for (const auto& c : cases)
    {
        auto machine = Make(c.seconds, 0.5f, 1.0f);
        machine->GetAuxes()[0]->AddInsert(MakeGain(c.chainGain));
        EffectRig rig(machine, c.rate, 2);
        ChannelSignals io(2, std::vector<float>(c.taps.back().first + 10, 0.0f));
        io[0][0] = io[1][0] = 1.0f;
        rig.Render(io);
        std::vector<float> expected(io[0].size(), 0.0f);
        for (const auto& [frame, level] : c.taps)
            expected[frame] = level;
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_NEAR(io[1][i], expected[i], 1e-6f) << c.rate << " frame " << i;
    }
}

TEST(FeedbackMachine, TheFeedIsHeldWithinTwoAndNoReturnLeavesTheDry)
{
    {
        // +12 dB in the loop at Feedback 1: the feed saturates, the output stays within 4 x 2.
        auto machine = Make(0.002f, 1.0f, 1.0f);
        machine->GetAuxes()[0]->AddInsert(MakeGain(4.0f));
        EffectRig rig(machine, 48000.0f);
        ChannelSignals io(2, effect_test::WhiteNoise(48000, 3, 1.0f));
        rig.Render(io);
        EXPECT_TRUE(effect_test::AllFinite(io[0]));
        EXPECT_LE(effect_test::Peak(io[0]), 8.0f + 1e-4f);
        EXPECT_GT(effect_test::Peak(io[0]), 7.0f) << "the loop does run hot";
    }
    for (const bool chain : { false, true })
    {
        // Without a chain, or with one that has no inserts, nothing returns from the lines.
        auto machine = Make(0.01f, 0.9f, 0.5f);
        if (! chain)
            machine->ClearAuxes();
        EffectRig rig(machine, 48000.0f);
        const auto input = effect_test::WhiteNoise(4000, 4);
        ChannelSignals io(2, input);
        rig.Render(io);
        for (std::size_t i = 0; i < input.size(); ++i)
            ASSERT_FLOAT_EQ(io[0][i], input[i] * std::sqrt(0.5f)) << chain << " " << i;
    }
}

TEST(FeedbackMachine, GainChangesGlide)
{
    // Mix 0.5 to 1 without a chain: the dry gain falls from sqrt(0.5) to 0, each chunk of 64
    // frames closing 64 / 4,800 of what is left; no step is larger than the ramp's.
    auto machine = Make(0.01f, 0.5f, 0.5f);
    machine->ClearAuxes();
    EffectRig rig(machine, 48000.0f, 1);
    rig.Feed(std::vector<float>(512, 1.0f));
    machine->SetFloatParameter(Ids().mix, 1.0f);
    ChannelSignals io(1, std::vector<float>(4096, 1.0f));
    rig.Render(io);
    EXPECT_NEAR(io[0][63], std::sqrt(0.5f) * (1.0f - 63.0f / 4800.0f), 1e-5f);
    EXPECT_NEAR(io[0][64], io[0][63] * (1.0f - 1.0f / 4800.0f), 1e-5f) << "the next chunk starts from there";
    for (std::size_t i = 1; i < io[0].size(); ++i)
        ASSERT_LE(io[0][i - 1] - io[0][i], std::sqrt(0.5f) / 4800.0f + 1e-6f) << i;
    EXPECT_GT(io[0].back(), 0.0f);
    EXPECT_LT(io[0].back(), 0.3f);
}

TEST(FeedbackMachine, TailAndIds)
{
    auto machine = Make(0.005f, 0.0f, 0.5f);
    EXPECT_EQ(machine->GetTailSamples(), 0xFFFFFFFFu);
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    EXPECT_EQ(machine->MapParameterId(base), Ids().delayTime);
    EXPECT_EQ(machine->MapParameterId(base + 1), Ids().feedback);
    EXPECT_EQ(machine->MapParameterId(base + 2), Ids().mix);
    EXPECT_EQ(machine->MapParameterId(base + 3), base + 3);
    // Each line holds the longest delay, 1 s, and its guard, for every channel of the bus.
    EffectRig rig(machine, 48000.0f, 12);
    const auto& dsp = *static_cast<const FeedbackMachineState*>(machine->GetSharedState())->GetDsp();
    ASSERT_EQ(dsp.channels, 12u);
    for (std::uint32_t c = 0; c < 12; ++c)
    {
        EXPECT_GE(dsp.lines[c].GetMaximumDelay(), 48000u);
        EXPECT_LT(dsp.lines[c].GetBufferSize(), 48000u + 1024u) << c;
    }
    ASSERT_EQ(machine->GetNumAuxes(), 1u);
    EXPECT_EQ(machine->GetAuxes()[0]->GetDisplayName(), "Chain1");
}

} // namespace qel::feedback_machine_tests
