// The oscillator base inside the synth tree: the tree's tune in the pitch offset, the layer's lock
// as the oscillator lock, and the program's streaming switch seen by sample oscillators.

#include <gtest/gtest.h>

#include <cmath>

#include "OscillatorBaseTestSupport.h"
#include "SampleBasedOscillatorTestSupport.h"
#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/SignalConnection.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Program.h"
#include "tests/synth/KeygroupStandIn.h"

namespace
{

using qel::test::ProbeOscillator;
using qel::test::ProbeSampleOscillator;

// Puts probe oscillators into a program, layer and keygroup and checks what they take from the
// tree: the summed tune, the layer's lock and the leave to stream. Tree links the three levels
// from the top down and shares ownership of each, so the parents live as long as the test reads
// through them. The later tests load sample files into an oscillator under a bare layer and check
// that reloading or unloading keeps clear of rendering.
struct Tree
{
    Tree()
    {
        program = std::make_shared<qel::Program>();
        layer = std::make_shared<qel::Layer>("Layer");
        program->AddLayer(layer);
        keygroup = std::make_shared<qel::Keygroup>();
        layer->AddKeygroup(keygroup);
    }

    std::shared_ptr<qel::Program> program;
    std::shared_ptr<qel::Layer> layer;
    std::shared_ptr<qel::Keygroup> keygroup;
};

TEST(OscillatorInKeygroup, PitchOffsetAddsTheTreeTuneToCoarseAndFine)
{
    Tree tree;
    auto osc = std::make_shared<ProbeOscillator>();
    tree.keygroup->AddOscillator(osc);
    ASSERT_EQ(osc->GetKeygroup(), tree.keygroup.get());

    tree.layer->SetCoarseTune(2);
    tree.layer->SetFineTune(50);
    osc->SetCoarseTune(-1);
    osc->SetFineTune(-25);

    EXPECT_FLOAT_EQ(tree.keygroup->GetTotalTune(), 2.5f);
    // Coarse tune counts semitones and fine tune cents: 2 + 0.5 from the layer and -1 - 0.25 from
    // the oscillator give 1.25.
    EXPECT_FLOAT_EQ(osc->GetPitchOffset(), 2.5f - 1.0f - 0.25f);
}

TEST(OscillatorInKeygroup, TuningAnyLevelOfTheTreeRetunesAHeldVoiceAtItsNextRender)
{
    Tree tree;
    auto osc = std::make_shared<ProbeOscillator>();
    tree.keygroup->AddOscillator(osc);
    qel::test::VoiceHarness harness(*osc, 48000.0f, 32);
    harness.Start(69);
    const auto frequency = [&harness] {
        // The voice picks up a new tune only while it renders, so a block goes by before its
        // frequency is read.
        harness.Render(32);
        return static_cast<const ProbeOscillator::State*>(harness.GetVoiceState())->frequency;
    };
    ASSERT_NEAR(frequency(), 440.0f, 1e-2f);

    tree.program->SetCoarseTune(12);
    EXPECT_NEAR(frequency(), 880.0f, 2e-2f) << "program";
    // The program's 12 still counts, so -24 here leaves -12 in all, which is 220 Hz.
    tree.layer->SetCoarseTune(-24);
    EXPECT_NEAR(frequency(), 220.0f, 1e-2f) << "layer";
    tree.keygroup->SetFineTune(-100);
    EXPECT_NEAR(frequency(), 220.0f * std::pow(2.0f, -1.0f / 12.0f), 1e-2f) << "keygroup";
    // Coming back to 440 Hz shows that the tunes are summed afresh and do not pile up in the
    // voice.
    tree.program->SetCoarseTune(0);
    tree.layer->SetCoarseTune(0);
    tree.keygroup->SetFineTune(0);
    EXPECT_NEAR(frequency(), 440.0f, 1e-2f) << "all back";
}

TEST(OscillatorInKeygroup, OscillatorLockIsTheLayerLock)
{
    Tree tree;
    auto osc = std::make_shared<ProbeOscillator>();
    tree.keygroup->AddOscillator(osc);

    // Addresses are compared: it has to be one lock object, so that holding it through the
    // oscillator also holds off the layer.
    EXPECT_EQ(&osc->GetLock(), &tree.layer->GetLock());
}

TEST(OscillatorInKeygroup, PitchRouteFromThePortamentoSourceFollowsNoteTracking)
{
    Tree tree;
    auto osc = std::make_shared<ProbeOscillator>();
    osc->SetNoteTracking(0.5f);
    tree.keygroup->AddOscillator(osc);

    qel::Element* route =
        osc->GetParameterEnvelope(qel::Oscillator::ParameterIds::Get().pitch)->FindChild("Portamento");
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->GetFloatParameter(qel::SignalConnection::ParameterIds::Get().ratio), 0.5f);

    // The same route pointer is read again, so the new tracking has to reach the existing element,
    // not a replacement.
    osc->SetNoteTracking(-2.0f);
    EXPECT_EQ(route->GetFloatParameter(qel::SignalConnection::ParameterIds::Get().ratio), -2.0f);
}

TEST(OscillatorInKeygroup, SampleOscillatorAsksTheProgramWhetherItMayStream)
{
    Tree tree;
    auto osc = std::make_shared<ProbeSampleOscillator>();
    // The oscillator's own default is on, so the refusal below can only come from the program.
    osc->SetStreamingDefault(true);
    tree.keygroup->AddOscillator(osc);

    tree.program->SetStreaming(false);
    EXPECT_FALSE(osc->IsStreamingAllowed());
    tree.program->SetStreaming(true);
    EXPECT_TRUE(osc->IsStreamingAllowed());
}

class SampleOscillatorInLayer : public qel::test::SampleFolderTest
{
protected:
    // A finished voice may still be in the layer's list, so it is left out of the count.
    [[nodiscard]] int CountVoices() const
    {
        int count = 0;
        for (const auto& voice : layer->GetVoices())
            if (! voice.context->IsFinished())
                ++count;
        return count;
    }

    std::shared_ptr<qel::Layer> layer = std::make_shared<qel::Layer>("Layer");
};

TEST_F(SampleOscillatorInLayer, ReloadAskedDuringRenderingStopsTheVoicesOnlyOnTheMessageThread)
{
    auto keygroup = std::make_shared<qel::Keygroup>();
    layer->AddKeygroup(keygroup);
    auto osc = std::make_shared<ProbeSampleOscillator>();
    ASSERT_TRUE(osc->LoadSample(SaveWav("k.wav")));
    keygroup->AddOscillator(osc);

    qel::test::NodeHarness harness(layer, 48000.0f, 128);
    const qel::RenderEvent noteOn = qel::test::NoteOn(60, 100);
    harness.Render({&noteOn, 1}, 128);
    ASSERT_EQ(CountVoices(), 1);

    // As a script's setter on the audio thread would: nothing is stopped or reloaded there.
    osc->RequestSampleReload();
    // A whole block is rendered after the request, and it must neither stop the voice nor run the
    // reload.
    harness.Render({}, 128);
    EXPECT_EQ(CountVoices(), 1);
    EXPECT_EQ(osc->reloadCalls.load(), 0);

    // The reload happens only once messages are pumped, which this thread does here. The voice
    // count is then taken after one more block.
    ASSERT_TRUE(qel::test::PumpMessagesUntil([&] { return osc->reloadCalls.load() == 1; }));
    harness.Render({}, 128);
    EXPECT_EQ(CountVoices(), 0);
}

TEST_F(SampleOscillatorInLayer, PurgeAndUnpurgeHoldTheLayerLock)
{
    // Releasing drops data that voices read, and installing re-sizes the keygroup's buses: the
    // layer must skip rendering meanwhile.
    auto keygroup = std::make_shared<qel::Keygroup>();
    layer->AddKeygroup(keygroup);
    auto osc = std::make_shared<ProbeSampleOscillator>();
    ASSERT_TRUE(osc->LoadSample(SaveWav("u.wav")));
    keygroup->AddOscillator(osc);

    ASSERT_TRUE(osc->SetPurged(true, 0.0, 1.0));
    // The probe notes inside the call whether the lock was held, as afterwards it is free again
    // and could not be checked.
    EXPECT_TRUE(osc->lockHeldOnRelease);
    EXPECT_FALSE(osc->CanPlay());

    ASSERT_TRUE(osc->SetPurged(false, 0.0, 1.0));
    EXPECT_TRUE(osc->lockHeldOnLoad);
    EXPECT_TRUE(osc->CanPlay());
    // The lock has to be given back, or the layer could not go on rendering.
    EXPECT_FALSE(layer->GetLock().IsHeldByCurrentThread());
}

} // namespace
