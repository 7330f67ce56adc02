#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "ModulationRoutingTestsSupport.h"
#include "engine/element/ProcessingElement.h"
#include "engine/parameters/LinearParameterMapper.h"
#include "support/AllocationCounter.h"

namespace qel::test
{
namespace
{

using Polarity = ControlSignalSource::Polarity;

ElementParamEnvelopeState& SharedHolderState(TargetElement& target, std::uint32_t id)
{
    return target.Holder(id).GetSharedEnvelopeState();
}

/** Renders blocks of the target's shared state until its holder for id is quiet again; returns
    the number of blocks. */
int RenderUntilQuiet(RoutingTree& tree, std::uint32_t id, std::uint32_t frames, int limit)
{
    for (int block = 1; block <= limit; ++block)
    {
        tree.target->BeginRender(tree.context, frames, tree.target->Shared());
        tree.context.BeginBlock(frames);
        if (! SharedHolderState(*tree.target, id).smoothing)
            return block;
    }
    return limit + 1;
}

//==================================================================================================

TEST(ElementParamEnvelope, AnIdleHolderGivesItsLastValueAndChangesNothing)
{
    RoutingTree tree;
    tree.Prepare();
    ElementParamEnvelope& holder = tree.target->Holder(TargetIds::Get().level);
    ElementParamEnvelopeState& state = holder.GetSharedEnvelopeState();

    holder.ComputeBlock(tree.context, 128, state, tree.target->Shared());
    EXPECT_TRUE(state.constant);
    EXPECT_FALSE(state.changed);
    ASSERT_NE(state.valueBuffer, nullptr);
    EXPECT_FLOAT_EQ(state.valueBuffer[0], 0.2f);
    EXPECT_EQ(state.blockFrames, 128u);
}

TEST(ElementParamEnvelope, AGlideHalvesEvery6Point25MillisecondsAndEndsOnTheValue)
{
    RoutingTree tree;
    tree.Prepare();
    const std::uint32_t level = TargetIds::Get().level;
    tree.target->SetFloatParameterDeferred(level, 0.6f, true);

    // 300 frames at 48 kHz are 6.25 ms: ten 30-frame blocks.
    tree.target->BeginRender(tree.context, 30, tree.target->Shared());
    ASSERT_TRUE(SharedHolderState(*tree.target, level).smoothing);
    for (int block = 1; block < 10; ++block)
    {
        tree.context.BeginBlock(30);
        tree.target->BeginRender(tree.context, 30, tree.target->Shared());
    }
    const float remaining = 0.6f - SharedHolderState(*tree.target, level).smoothedValue;
    EXPECT_NEAR(remaining / 0.4f, 0.5f, 0.01f);

    // The glide snaps to its goal once the rest is negligible.
    tree.context.BeginBlock(30);
    EXPECT_LT(RenderUntilQuiet(tree, level, 512, 200), 200);
    EXPECT_EQ(SharedHolderState(*tree.target, level).smoothedValue, 0.6f);
    EXPECT_EQ(tree.target->Shared().level, 0.6f);
}

TEST(ElementParamEnvelope, PerVoiceTargetsCombineWithTheStoredValue)
{
    RoutingTree tree;
    tree.Prepare();
    const TargetIds& ids = TargetIds::Get();
    ElementParamEnvelope& level = tree.target->Holder(ids.level); // additive: target + stored
    ElementParamEnvelope& gain = tree.target->Holder(ids.gain);   // multiplicative: target x stored
    TargetState& owner = tree.target->Shared();

    level.SetModulationTarget(level.GetSharedEnvelopeState(), false, true, owner, 0.3f);
    gain.SetModulationTarget(gain.GetSharedEnvelopeState(), false, true, owner, 0.5f);
    tree.target->BeginRender(tree.context, 64, owner);
    EXPECT_FLOAT_EQ(owner.level, 0.5f);
    EXPECT_FLOAT_EQ(owner.gain, 0.4f);
    EXPECT_TRUE(owner.HasConstantParameters()); // immediate: no glide

    // Accumulated targets add up (or multiply); without immediate the change glides.
    tree.context.BeginBlock(64);
    level.SetModulationTarget(level.GetSharedEnvelopeState(), true, false, owner, 0.1f);
    tree.target->BeginRender(tree.context, 64, owner);
    EXPECT_FALSE(level.GetSharedEnvelopeState().constant);
    tree.context.BeginBlock(64);
    RenderUntilQuiet(tree, ids.level, 512, 200);
    EXPECT_FLOAT_EQ(owner.level, 0.6f);
}

TEST(ElementParamEnvelope, AConstantResultEqualToTheLastIsNotAppliedAgain)
{
    RoutingTree tree;
    tree.AddSource("Src", Polarity::Unipolar).value = 1.0f;
    tree.Route(TargetIds::Get().level, "Src", 0.5f);
    tree.Prepare();
    ElementParamEnvelopeState& state = SharedHolderState(*tree.target, TargetIds::Get().level);

    tree.target->BeginRender(tree.context, 64, tree.target->Shared());
    EXPECT_TRUE(state.changed);
    tree.context.BeginBlock(64);
    tree.target->BeginRender(tree.context, 64, tree.target->Shared());
    EXPECT_TRUE(state.constant);
    EXPECT_FALSE(state.changed);
    EXPECT_FLOAT_EQ(state.lastValue, 0.7f);
}

float Steps(std::uint64_t frame)
{
    return frame < 32 ? 0.0f : 0.5f;
}

TEST(ElementParamEnvelope, PerFrameParametersGetALinearRampPerSubBlock)
{
    RoutingTree tree;
    TestSource& source = tree.AddSource("Src", Polarity::Unipolar);
    source.shape = &Steps; // 0 at frame 0, 0.5 from frame 32 on
    tree.Route(TargetIds::Get().sweep, "Src", 1.0f);
    tree.Prepare();

    tree.target->BeginRender(tree.context, 64, tree.target->Shared());
    const ElementParamEnvelopeState& state = SharedHolderState(*tree.target, TargetIds::Get().sweep);
    ASSERT_FALSE(state.constant);
    for (std::uint32_t frame = 0; frame < 32; ++frame)
        EXPECT_FLOAT_EQ(state.valueBuffer[frame], 0.5f * static_cast<float>(frame) / 32.0f) << frame;
    for (std::uint32_t frame = 32; frame < 64; ++frame)
        EXPECT_FLOAT_EQ(state.valueBuffer[frame], 0.5f) << frame;
    EXPECT_FLOAT_EQ(state.lastValue, 0.5f);

    // The element reads a per-frame parameter from the buffer itself: the block needs no splitting.
    EXPECT_TRUE(tree.target->Shared().HasConstantParameters());
}

float Wave(std::uint64_t frame)
{
    return 0.5f + 0.4f * std::sin(0.013f * static_cast<float>(frame));
}

// Every frame of a sub-block is its first value plus j times the sub-block's step, to the bit, in
// whole sub-blocks and in a block's partial last one; the next block starts where it should.
TEST(ElementParamEnvelope, PerFrameRampsAreExactlyStartPlusFrameTimesStep)
{
    RoutingTree tree;
    TestSource& source = tree.AddSource("Src", Polarity::Unipolar);
    source.shape = &Wave;
    tree.Route(TargetIds::Get().sweep, "Src", 1.0f);
    tree.Prepare();

    for (const std::uint32_t frames : {256u, 100u, 32u})
    {
        SCOPED_TRACE(frames);
        tree.context.BeginBlock(frames);
        tree.target->BeginRender(tree.context, frames, tree.target->Shared());
        const ElementParamEnvelopeState& state = SharedHolderState(*tree.target, TargetIds::Get().sweep);
        ASSERT_FALSE(state.constant);

        const std::uint32_t subBlocks = (frames + 31) / 32;
        for (std::uint32_t k = 0; k < subBlocks; ++k)
        {
            const float* ramp = state.valueBuffer + k * 32;
            const float step = (ramp[32] - ramp[0]) / 32.0f;
            ASSERT_NE(step, 0.0f);
            for (std::uint32_t j = 1; j < std::min(32u, frames - k * 32); ++j)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(ramp[j]),
                          std::bit_cast<std::uint32_t>(ramp[0] + static_cast<float>(j) * step))
                    << "sub-block " << k << " frame " << j;
        }
        EXPECT_EQ(state.lastValue, state.valueBuffer[frames - 1]);
    }
}

// A route remembers for a voice that its ratio held, and skips looking at it, only until the
// voice's holders start again: the new start takes the stored ratio, which an immediate write had
// changed without reaching the held voice. The voice must sound as where its holder has too many
// routes to remember anything (two more of ratio 0, which add nothing).
TEST(ElementParamEnvelope, AVoiceStartedAgainTakesTheStoredRatioOfARouteThatHeldIt)
{
    const auto play = [](bool withoutRecords) {
        RoutingTree tree;
        tree.AddSource("Src", Polarity::Unipolar).value = 0.6f;
        const std::uint32_t gain = TargetIds::Get().gain;
        SignalConnection& route = tree.Route(gain, "Src", 0.5f);
        if (withoutRecords)
            for (int i = 0; i < 2; ++i)
                tree.Route(gain, "Src", 0.0f);
        tree.Prepare();

        VoiceContext voice;
        tree.context.SetVoiceContext(&voice);
        tree.target->StartVoice(tree.context, NoteOn(60));
        auto& state = static_cast<TargetState&>(*tree.target->GetStateFor(tree.context));
        std::vector<float> gains;
        const auto render = [&] {
            tree.context.GetVoiceScratchArena().Rewind();
            tree.target->BeginRender(tree.context, 64, state);
            gains.push_back(state.gain);
            tree.context.BeginBlock(64);
        };
        render();
        render();
        route.SetFloatParameter(SignalConnection::ParameterIds::Get().ratio, 0.25f); // the held voice keeps 0.5
        render();
        render();
        tree.target->StartVoice(tree.context, NoteOn(60)); // the same voice starts again
        render();
        render();
        tree.context.SetVoiceContext(nullptr);
        return gains;
    };

    const std::vector<float> held = play(false);
    EXPECT_EQ(held, play(true));
    EXPECT_NE(held.back(), held.front()); // the new start took the new ratio
}

TEST(ElementParamEnvelope, RenderingEightRoutesOverManyVoicesAllocatesNothing)
{
    EightRouteScenario scenario(64);
    scenario.RenderBlock(256); // the arenas reach their size

    const ScopedAllocationCounter counter;
    for (int block = 0; block < 10; ++block)
        scenario.RenderBlock(256);
    EXPECT_EQ(counter.GetCount(), 0u);

    for (std::size_t v = 0; v < 64; ++v)
    {
        const float level = scenario.VoiceState(v).level;
        EXPECT_TRUE(level >= 0.0f && level <= 1.0f) << v;
    }
}

/** The filter frequency (log-mapped) after one block of a route from a constant source of
    value s, in a tree that has rendered nothing before. */
float FreshFrequency(float s)
{
    RoutingTree tree;
    tree.AddSource("Src", Polarity::Unipolar).value = s;
    tree.Route(GetFilterFreqParameterId(), "Src", 0.5f);
    tree.Prepare();
    tree.target->BeginRender(tree.context, 64, tree.target->Shared());
    return tree.target->Shared().freq;
}

TEST(ElementParamEnvelope, AMappedValueAfterAnyHistoryIsWhatAFreshHolderGives)
{
    // Values repeat, change and come back, as a constant route's and a sub-block end's do: a
    // holder that keeps the last mapping must still give exactly the mapping of each value.
    RoutingTree tree;
    TestSource& source = tree.AddSource("Src", Polarity::Unipolar);
    tree.Route(GetFilterFreqParameterId(), "Src", 0.5f);
    tree.Prepare();

    for (const float s : { 0.3f, 0.3f, 0.6f, 0.3f, 0.0f, 0.6f, 0.6f })
    {
        source.value = s;
        tree.target->BeginRender(tree.context, 64, tree.target->Shared());
        tree.context.BeginBlock(64);
        EXPECT_EQ(tree.target->Shared().freq, FreshFrequency(s)) << s;
    }
}

/** An element with a "SyncToHost" switch and a parameter whose mapping follows it. */
class SyncedTarget : public Element
{
public:
    struct State : ElementState
    {
        using ElementState::ElementState;
        [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
        float length = 0.0f;
        bool sync = false;
    };

    static std::uint32_t LengthId()
    {
        static const std::uint32_t id = ParameterRegistry::GetInstance().RegisterFloat(ParameterDescription<float>(
            "SyncedLength", 0.0f, 10.0f, ParameterUnit::Generic, 0, std::make_shared<SyncLinearParameterMapper>(0.0f, 10.0f),
            ParameterAccess::ReadWrite, ParameterScope::State, 0.0f));
        return id;
    }

    SyncedTarget() : Element("SyncedTarget", "Target")
    {
        SetStates(std::make_unique<State>(*this), std::make_unique<State>(*this));
        const ParameterRegistry& r = ParameterRegistry::GetInstance();
        ParameterInfoList<float> floats;
        floats.push_back(MakeParameterInfo(*r.FindFloat(LengthId()), *this, &SyncedTarget::SetLength,
                                           &SyncedTarget::GetLength));
        ParameterInfoList<bool> bools;
        bools.push_back(MakeParameterInfo(*r.FindBool(ProcessingElement::GetSyncToHostParameterId()), *this,
                                          &SyncedTarget::SetSync, &SyncedTarget::GetSync));
        AddParameters("SyncedTarget", std::move(floats), std::move(bools), {});
    }

    [[nodiscard]] State& Shared() const { return static_cast<State&>(*GetSharedState()); }

private:
    void SetLength(State& s, float v) { s.length = v; }
    float GetLength(const State& s) const { return s.length; }
    void SetSync(State& s, bool v) { s.sync = v; }
    bool GetSync(const State& s) const { return s.sync; }
};

TEST(ElementParamEnvelope, AMappingThatFollowsTheOwnersTempoSwitchIsNotReused)
{
    ScopedRouteCreator creator;
    Element root("Tree", "Tree");
    auto& target = static_cast<SyncedTarget&>(root.AddChild(std::make_unique<SyncedTarget>()));
    auto& source = static_cast<TestSource&>(root.AddChild(std::make_unique<TestSource>("Src")));
    source.Prepare(512, 48000.0f);
    source.value = 0.5f;
    ConnectionRequest request;
    request.parameterId = SyncedTarget::LengthId();
    request.sourcePath = "../Src";
    request.ratio = 1.0f;
    ASSERT_NE(target.AddParameterConnection(request, false), nullptr);
    target.Prepare(512, 48000.0f);
    RenderContext context;

    float synced = 0.5f;
    MapToTempoSync(synced);
    ASSERT_NE(synced, 5.0f);

    // The same normalised value each block; only the switch changes what it maps to.
    for (const bool on : { false, true, true, false })
    {
        target.SetBoolParameter(ProcessingElement::GetSyncToHostParameterId(), on);
        target.BeginRender(context, 64, target.Shared());
        context.BeginBlock(64);
        EXPECT_EQ(target.Shared().length, on ? synced : 5.0f) << on;
    }
}

} // namespace
} // namespace qel::test
