/*
 * Routes test sources onto the parameters of a target element and checks the values that reach the
 * target's state. A test builds a RoutingTree, adds sources and routes, calls Prepare, and then
 * renders one block at a time; BeginRender computes the parameter holders and writes constant
 * results straight into the state. The context is shared by the whole tree, so BeginBlock has to
 * come between two renders that should see new source values, and the current voice context
 * decides which state is used. The tests go from constant routes to varying, per-voice, bypassed,
 * idle and unresolved ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModulationRoutingTestsSupport.h"
#include "engine/element/ControlSignalMapper.h"

namespace qel::test
{
namespace
{

using Polarity = ControlSignalSource::Polarity;

constexpr std::uint32_t blockFrames = 128; // 4 sub-blocks: 5 values per holder block

/** One block of the target's shared state: holders computed, constant values written. */
void RenderBlock(RoutingTree& tree, ElementState& state)
{
    tree.target->BeginRender(tree.context, blockFrames, state);
}

// Looks up the state that belongs to the context's current voice setting. The cast is unchecked
// and the pointer is dereferenced at once, so id must name a holder whose state exists and is an
// ElementParamEnvelopeState.
const ElementParamEnvelopeState& HolderState(RoutingTree& tree, std::uint32_t id)
{
    return static_cast<const ElementParamEnvelopeState&>(*tree.target->Holder(id).GetStateFor(tree.context));
}

//==================================================================================================
// The table: one route from a constant source onto one parameter, against hand-computed values.
// Level: additive, 0..1, stored 0.2. Gain: multiplicative, 0..1, stored 0.8. Raw: additive, no
// range, stored 0. The mapper "Double" maps u (0..1) to 2u.

struct RoutingCase
{
    const char* name;
    char parameter; // 'L' Level, 'G' Gain, 'R' Raw
    Polarity polarity;
    // The source's own output before inversion and mapping: 0..1 when unipolar, -1..1 when
    // bipolar.
    float source;
    float ratio;
    bool inverted;
    bool mapper;
    // Additive rows give stored + ratio * signal, clamped to the range. Unipolar inversion turns
    // 0.25 into 0.75, so 0.2 + 0.4 * 0.75 = 0.5, while bipolar inversion flips the sign. With a
    // mapper, inversion comes first: 0.25 becomes 0.75, is mapped to 1.5, and 0.2 + 0.5 * 1.5 =
    // 0.95. A bipolar -0.5 enters the mapper as 0.25 and leaves as 0.5, which is added without
    // being turned back into bipolar form: 0.2 + 0.4 * 0.5 = 0.4.
    float expected;
};

// Multiplicative rows scale the stored 0.8 by a factor that the ratio blends between 1 and the
// signal: at ratio 0.5 and signal 0.5 it is 1 - 0.5 + 0.5 * 0.5 = 0.75, giving 0.6. A bipolar 0
// counts as 0.5. Ratio -1 with signal 0.25 gives the factor 0.75, the same as inverting. A ratio
// of 2 acts as 1; unclamped, the factor for 0.5 would be 0 and not 0.5.
const RoutingCase routingCases[] = {
    { "additive unipolar", 'L', Polarity::Unipolar, 1.0f, 0.5f, false, false, 0.7f },
    { "additive negative ratio", 'L', Polarity::Unipolar, 0.5f, -0.4f, false, false, 0.0f },
    { "additive bipolar", 'L', Polarity::Bipolar, -0.5f, 0.4f, false, false, 0.0f },
    { "additive unipolar inverted", 'L', Polarity::Unipolar, 0.25f, 0.4f, true, false, 0.5f },
    { "additive bipolar inverted", 'L', Polarity::Bipolar, -0.5f, 0.4f, true, false, 0.4f },
    { "additive with mapper", 'L', Polarity::Unipolar, 0.25f, 0.5f, false, true, 0.45f },
    { "inversion before mapper", 'L', Polarity::Unipolar, 0.25f, 0.5f, true, true, 0.95f },
    { "bipolar through mapper", 'L', Polarity::Bipolar, -0.5f, 0.4f, false, true, 0.4f },
    { "additive clamped above 1", 'L', Polarity::Unipolar, 1.0f, 2.0f, false, false, 1.0f },
    { "multiplicative unipolar", 'G', Polarity::Unipolar, 0.5f, 1.0f, false, false, 0.4f },
    { "multiplicative half ratio", 'G', Polarity::Unipolar, 0.5f, 0.5f, false, false, 0.6f },
    { "multiplicative bipolar", 'G', Polarity::Bipolar, 0.0f, 1.0f, false, false, 0.4f },
    { "multiplicative negative ratio", 'G', Polarity::Unipolar, 0.25f, -1.0f, false, false, 0.6f },
    { "multiplicative inverted", 'G', Polarity::Unipolar, 0.25f, 1.0f, true, false, 0.6f },
    { "multiplicative at full", 'G', Polarity::Unipolar, 1.0f, 1.0f, false, false, 0.8f },
    { "multiplicative ratio clamped", 'G', Polarity::Unipolar, 0.5f, 2.0f, false, false, 0.4f },
    { "raw units unmapped and unclamped", 'R', Polarity::Unipolar, 1.0f, 3.0f, false, false, 3.0f },
};

TEST(ModulationRouting, TableOfConstantRoutes)
{
    for (const RoutingCase& c : routingCases)
    {
        SCOPED_TRACE(c.name);
        RoutingTree tree;
        auto mapper = std::make_unique<ControlSignalMapper>("Double");
        mapper->SetPoints({ 0.0f, 1.0f, 1.0f });
        mapper->SetMax(2.0f);
        tree.root->AddMapper(std::move(mapper));

        TestSource& source = tree.AddSource("Src", c.polarity);
        source.value = c.source;

        const TargetIds& ids = TargetIds::Get();
        const std::uint32_t id = c.parameter == 'L' ? ids.level : c.parameter == 'G' ? ids.gain : ids.raw;
        SignalConnection& route = tree.Route(id, "Src", c.ratio, c.inverted, c.mapper ? "Double" : "");
        // A route without its source contributes nothing, so these two checks stop the case early,
        // before a lookup failure could look like wrong arithmetic.
        ASSERT_EQ(route.GetSource(), &source);
        ASSERT_EQ(route.GetMapper() != nullptr, c.mapper);
        tree.Prepare();

        RenderBlock(tree, tree.target->Shared());

        const ElementParamEnvelopeState& holder = HolderState(tree, id);
        EXPECT_TRUE(holder.constant); // constant source, constant ratio: one value for the block
        EXPECT_NEAR(holder.valueBuffer[0], c.expected, 1e-6f);
        // The holder's buffer and the target's field are checked separately, because a correct
        // holder value could still fail to be written to the element.
        const TargetState& state = tree.target->Shared();
        const float written = c.parameter == 'L' ? state.level : c.parameter == 'G' ? state.gain : state.raw;
        EXPECT_NEAR(written, c.expected, 1e-6f);
    }
}

//==================================================================================================

float RoutingRamp(std::uint64_t frame)
{
    // Rises by 1/16 per 32-frame sub-block and reaches 0.25 at frame 128, so the level peaks at
    // 0.45 and the clamp at 1 cannot hide an error.
    return static_cast<float>(frame) / 512.0f;
}

TEST(ModulationRouting, VaryingSourceGivesOneValuePerSubBlock)
{
    RoutingTree tree;
    TestSource& source = tree.AddSource("Src", Polarity::Unipolar);
    source.shape = &RoutingRamp;
    tree.Route(TargetIds::Get().level, "Src", 1.0f);
    tree.Route(TargetIds::Get().gain, "Src", 1.0f);
    tree.Prepare();

    RenderBlock(tree, tree.target->Shared());

    const ElementParamEnvelopeState& level = HolderState(tree, TargetIds::Get().level);
    const ElementParamEnvelopeState& gain = HolderState(tree, TargetIds::Get().gain);
    ASSERT_FALSE(level.constant);
    ASSERT_FALSE(gain.constant);
    // Value 4 belongs to frame 128, one past the last frame of the block, so the last sub-block
    // has an end value as well as a start value.
    for (std::uint32_t k = 0; k <= 4; ++k)
    {
        const float s = RoutingRamp(32 * k);
        EXPECT_NEAR(level.valueBuffer[k], 0.2f + s, 1e-6f) << k;
        EXPECT_NEAR(gain.valueBuffer[k], 0.8f * s, 1e-6f) << k;
    }
    EXPECT_FALSE(tree.target->Shared().HasConstantParameters());

    // Two holders read the source: its frames are computed once.
    EXPECT_EQ(source.framesComputed, blockFrames);

    // The element writes value k at the start of sub-block k.
    tree.target->UpdateControlSignals(tree.context, tree.target->Shared(), 2, blockFrames);
    // Sub-block 2 starts at frame 64, so the level is 0.2 + 64 / 512 = 0.325.
    EXPECT_NEAR(tree.target->Shared().level, 0.2f + RoutingRamp(64), 1e-6f);
}

TEST(ModulationRouting, ModulatedRatioScalesTheRoute)
{
    RoutingTree tree;
    tree.AddSource("Full", Polarity::Unipolar).value = 1.0f;
    TestSource& depth = tree.AddSource("Depth", Polarity::Unipolar);
    depth.value = 0.4f;
    SignalConnection& route = tree.Route(TargetIds::Get().level, "Full", 0.5f);

    // The route's Ratio is a parameter of its own, modulated multiplicatively in raw units.
    ConnectionRequest onRatio;
    onRatio.parameterId = SignalConnection::ParameterIds::Get().ratio;
    onRatio.sourcePath = "/Depth";
    onRatio.ratio = 1.0f;
    ASSERT_NE(route.AddParameterConnection(onRatio, false), nullptr);
    tree.Prepare();

    RenderBlock(tree, tree.target->Shared());
    // The depth of 0.4 scales the ratio from 0.5 to 0.2, and the full source then adds 0.2 to the
    // stored level, giving 0.4.
    EXPECT_NEAR(tree.target->Shared().level, 0.2f + 0.5f * 0.4f, 1e-6f);

    // A varying depth makes the ratio vary, and with it the destination.
    tree.context.BeginBlock(blockFrames);
    // The shape takes over from the constant value set earlier. The expected values start again at
    // ramp frame 0, although this is the second block, because the shape is given frames counted
    // within the block.
    depth.shape = &RoutingRamp;
    RenderBlock(tree, tree.target->Shared());
    const ElementParamEnvelopeState& level = HolderState(tree, TargetIds::Get().level);
    ASSERT_FALSE(level.constant);
    for (std::uint32_t k = 0; k <= 4; ++k)
        EXPECT_NEAR(level.valueBuffer[k], 0.2f + 0.5f * RoutingRamp(32 * k), 1e-6f) << k;
}

TEST(ModulationRouting, PerVoiceSourceGivesEachVoiceItsOwnValue)
{
    RoutingTree tree;
    TestSource& source = tree.AddSource("Voice", Polarity::Unipolar, true);
    source.value = 0.0f; // each voice: note / 128
    TestSource& shared = tree.AddSource("Shared", Polarity::Unipolar, false);
    shared.value = 0.5f;
    tree.Route(TargetIds::Get().level, "Voice", 0.5f);
    tree.Route(TargetIds::Get().gain, "Shared", 1.0f);
    tree.Prepare();

    VoiceContext first;
    VoiceContext second;
    struct Voice
    {
        VoiceContext* voice;
        int note;
    };
    // Both voices are started before either is rendered, so starting the second must not disturb
    // the first. The context has to be switched first, as StartVoice works on the voice that is
    // current.
    for (const Voice v : { Voice { &first, 32 }, Voice { &second, 64 } })
    {
        tree.context.SetVoiceContext(v.voice);
        tree.target->StartVoice(tree.context, NoteOn(v.note));
    }

    for (const Voice v : { Voice { &first, 32 }, Voice { &second, 64 } })
    {
        tree.context.SetVoiceContext(v.voice);
        tree.context.GetVoiceScratchArena().Rewind(); // as the layer does before each voice
        ElementState* state = tree.target->GetStateFor(tree.context);
        // With the shared state in use, the second voice would overwrite the values of the first.
        ASSERT_NE(state, tree.target->GetSharedState());
        RenderBlock(tree, *state);

        const auto& voiceState = static_cast<const TargetState&>(*state);
        // Note 32 gives a source value of 0.25 and a level of 0.325; note 64 gives 0.5 and 0.45.
        EXPECT_NEAR(voiceState.level, 0.2f + 0.5f * static_cast<float>(v.note) / 128.0f, 1e-6f) << v.note;
        EXPECT_NEAR(voiceState.gain, 0.4f, 1e-6f) << v.note; // the shared source, for every voice
    }
    // The voice contexts are locals declared after the tree and are destroyed before it, so the
    // tree's context must not keep pointing at one of them.
    tree.context.SetVoiceContext(nullptr);

    // The shared source was computed once for both voices.
    EXPECT_EQ(shared.computeCalls, 1);
    EXPECT_EQ(source.computeCalls, 2);
}

TEST(ModulationRouting, IntAndBoolTargetsTakeTheModulatedValueRounded)
{
    RoutingTree tree;
    tree.AddSource("Src", Polarity::Unipolar).value = 1.0f;
    tree.Route(TargetIds::Get().steps, "Src", 0.35f); // 0 + 0.35 of 0..10 = 3.5, rounded up
    // 0.6 lies above one half and therefore rounds to true.
    tree.Route(TargetIds::Get().on, "Src", 0.6f);
    tree.Prepare();

    RenderBlock(tree, tree.target->Shared());
    EXPECT_EQ(tree.target->Shared().steps, 4);
    EXPECT_TRUE(tree.target->Shared().on);
}

TEST(ModulationRouting, BypassAndRemovalLetTheContributionGo)
{
    RoutingTree tree;
    tree.AddSource("Src", Polarity::Unipolar).value = 1.0f;
    SignalConnection& route = tree.Route(TargetIds::Get().level, "Src", 0.5f);
    tree.Prepare();

    RenderBlock(tree, tree.target->Shared());
    EXPECT_NEAR(tree.target->Shared().level, 0.7f, 1e-6f);

    tree.context.BeginBlock(blockFrames);
    // Bypass is switched on through the parameter and off through SetBypassed, which shows that
    // both act on the same setting.
    route.SetBoolParameter(SignalConnection::ParameterIds::Get().bypass, true);
    RenderBlock(tree, tree.target->Shared());
    EXPECT_NEAR(tree.target->Shared().level, 0.2f, 1e-6f);

    tree.context.BeginBlock(blockFrames);
    route.SetBypassed(false);
    RenderBlock(tree, tree.target->Shared());
    EXPECT_NEAR(tree.target->Shared().level, 0.7f, 1e-6f);

    // Removing the last route makes the next block apply the stored value again.
    tree.context.BeginBlock(blockFrames);
    tree.target->RemoveParameterConnection(TargetIds::Get().level, route.GetName(), false);
    EXPECT_TRUE(tree.target->Holder(TargetIds::Get().level).GetConnectionList(false).empty());
    // Without a route there is no modulated value to write, so the level would stay at the 0.7 of
    // the last block if the stored value were not applied once more.
    RenderBlock(tree, tree.target->Shared());
    EXPECT_NEAR(tree.target->Shared().level, 0.2f, 1e-6f);
}

TEST(ModulationRouting, AdditiveRouteOfRatioZeroIsNotEvaluated)
{
    RoutingTree tree;
    TestSource& source = tree.AddSource("Src", Polarity::Unipolar);
    source.value = 1.0f;
    SignalConnection& route = tree.Route(TargetIds::Get().level, "Src", 0.0f);
    tree.Prepare();

    for (int block = 0; block < 3; ++block)
    {
        RenderBlock(tree, tree.target->Shared());
        // Moving on after each render also leaves a fresh block for the render that follows the
        // loop.
        tree.context.BeginBlock(blockFrames);
    }
    EXPECT_NEAR(tree.target->Shared().level, 0.2f, 1e-6f);
    EXPECT_LE(source.computeCalls, 1); // at most the block in which the settings were new

    // Skipping the source must not be permanent: a ratio raised after Prepare brings it back, and
    // the level becomes 0.2 + 0.5 * 1 = 0.7.
    route.SetFloatParameter(SignalConnection::ParameterIds::Get().ratio, 0.5f);
    RenderBlock(tree, tree.target->Shared());
    EXPECT_NEAR(tree.target->Shared().level, 0.7f, 1e-6f);
}

TEST(ModulationRouting, UnresolvedRouteContributesNothing)
{
    RoutingTree tree;
    // The route is still created when no source has this name; its source pointer is simply null,
    // and rendering has to cope with that.
    SignalConnection& route = tree.Route(TargetIds::Get().level, "Missing", 0.5f);
    EXPECT_EQ(route.GetSource(), nullptr);
    tree.Prepare();

    RenderBlock(tree, tree.target->Shared());
    EXPECT_NEAR(tree.target->Shared().level, 0.2f, 1e-6f);
    // A route with no source must not be counted as one whose source has finished.
    EXPECT_FALSE(tree.target->Holder(TargetIds::Get().level).HasFinishedSource(tree.context));
}

} // namespace
} // namespace qel::test
