/*
 * Checks how a control signal source renders its signal into a state and how the result reaches
 * routed parameters. A RoutingTree supplies the target, the routes and the context whose sample
 * position decides which frames a RenderSignal call covers. Frames a state already holds are not
 * computed again until BeginBlock starts a new block, so tests that render repeatedly must move
 * the context between calls. Voice tests take the target through start, retrigger and release and
 * watch which state is published. Edition tests go through EditionFixture and compare what a
 * rendered block stored in the target's template state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tinyxml2.h>

#include "ModulationRoutingTestsSupport.h"
#include "engine/element/ControlSignalMapper.h"
#include "engine/element/ElementLoadContext.h"

namespace qel::test
{
namespace
{

using Polarity = ControlSignalSource::Polarity;

// Gives every frame its own value, so an entry shows which frame it was computed for: Ramp(64) is
// 0.0625 and Ramp(512) is 0.5. Dividing by a power of two keeps the small frame numbers used here
// exact in a float.
float Ramp(std::uint64_t frame)
{
    return static_cast<float>(frame) / 1024.0f;
}

ControlSignalSourceState& SharedOf(ControlSignalSource& source)
{
    return static_cast<ControlSignalSourceState&>(*source.GetSharedState());
}

//==================================================================================================
// Rendering: each frame of a state at most once per block.

TEST(ControlSignalSourceRender, WithoutRoutesNothingIsComputed)
{
    RoutingTree tree;
    TestSource& source = tree.AddSource("Src", Polarity::Unipolar);
    // Repeating the request shows that the source does not start computing later either.
    for (int i = 0; i < 3; ++i)
        source.RenderSignal(tree.context, 64, SharedOf(source));

    EXPECT_EQ(source.computeCalls, 0);
    EXPECT_EQ(SharedOf(source).values, nullptr);
    EXPECT_FALSE(source.IsCurrentValueValid());
}

TEST(ControlSignalSourceRender, FramesAlreadyComputedAreNotComputedAgain)
{
    RoutingTree tree;
    TestSource& source = tree.AddSource("Src", Polarity::Unipolar);
    source.shape = &Ramp;
    tree.Route(TargetIds::Get().level, "Src", 1.0f);

    source.RenderSignal(tree.context, 128, SharedOf(source));
    const float* first = SharedOf(source).values;
    source.RenderSignal(tree.context, 128, SharedOf(source));
    EXPECT_EQ(source.framesComputed, 128u);
    // The unchanged pointer shows that the second call did not even replace the array with an
    // equal one.
    EXPECT_EQ(SharedOf(source).values, first);

    // The next block computes again.
    tree.context.BeginBlock(128);
    source.RenderSignal(tree.context, 128, SharedOf(source));
    EXPECT_EQ(source.framesComputed, 256u);
}

TEST(ControlSignalSourceRender, ABlockSplitInTwoKeepsTheFirstPart)
{
    RoutingTree tree;
    TestSource& source = tree.AddSource("Src", Polarity::Unipolar);
    source.shape = &Ramp;
    tree.Route(TargetIds::Get().level, "Src", 1.0f);
    ControlSignalSourceState& state = SharedOf(source);

    source.RenderSignal(tree.context, 100, state);
    // The end is kept to the exact frame, not rounded up to the sub-block end at 128; frame 100 is
    // where the second call starts.
    EXPECT_EQ(state.renderedTo, 100u);
    const float* firstPart = state.values;

    // Moving the position without BeginBlock stays inside the same block, so the second request
    // covers frames 100 to 512 and the earlier entries still count.
    tree.context.AdvanceSamples(100);
    source.RenderSignal(tree.context, 412, state);

    // (100 + 412 + 31) / 32 = 16 sub-blocks: 17 entries, a new array; the first call's entries 0
    // to 4 were copied, and the 412 frames computed from entry 3 on.
    EXPECT_NE(state.values, firstPart);
    EXPECT_EQ(source.framesComputed, 512u);
    EXPECT_EQ(state.renderedTo, 512u);
    for (std::uint32_t k = 0; k <= 16; ++k)
        EXPECT_FLOAT_EQ(state.values[k], Ramp(32 * k)) << k;
    EXPECT_FLOAT_EQ(source.GetCurrentValue(), Ramp(512));
}

TEST(ControlSignalSourceRender, ARequestOverlappingWhatExistsIsComputedWhole)
{
    RoutingTree tree;
    TestSource& source = tree.AddSource("Src", Polarity::Unipolar);
    source.shape = &Ramp;
    tree.Route(TargetIds::Get().level, "Src", 1.0f);

    source.RenderSignal(tree.context, 128, SharedOf(source));
    tree.context.AdvanceSamples(64);
    source.RenderSignal(tree.context, 128, SharedOf(source)); // 64..192 overlaps 0..128
    // Only 64 of the requested frames are new, but a partial overlap is not trimmed: 128 + 128 =
    // 256 are computed, not 128 + 64 = 192.
    EXPECT_EQ(source.framesComputed, 256u);
    EXPECT_EQ(SharedOf(source).renderedTo, 192u);
}

// A continuing request that starts more than 31 frames after the rendered end used to compute
// nothing and leave the request's entries unwritten. It is now computed whole.
TEST(ControlSignalSourceRender, AContinuingRequestAfterAGapIsComputed)
{
    RoutingTree tree;
    TestSource& source = tree.AddSource("Src", Polarity::Unipolar);
    source.shape = &Ramp;
    tree.Route(TargetIds::Get().level, "Src", 1.0f);
    ControlSignalSourceState& state = SharedOf(source);

    source.RenderSignal(tree.context, 64, state);
    tree.context.AdvanceSamples(200); // frames 64..200 are never asked for
    source.RenderSignal(tree.context, 100, state);

    EXPECT_EQ(source.framesComputed, 164u);
    EXPECT_EQ(state.renderedTo, 300u);
    for (std::uint32_t k = 0; k <= 2; ++k)
        EXPECT_FLOAT_EQ(state.values[k], Ramp(32 * k)) << k;
    for (std::uint32_t k = 3; k <= 5; ++k)
        EXPECT_FLOAT_EQ(state.values[k], Ramp(64)) << k; // the gap holds the last value
    // The request starts at frame 200, inside the sub-block of entry 6 (200 / 32 = 6), so entry 6
    // holds the value of its own frame 192. The end at 300 gives (200 + 100 + 31) / 32 = 10
    // sub-blocks, hence a last entry 10 at frame 320.
    for (std::uint32_t k = 6; k <= 10; ++k)
        EXPECT_FLOAT_EQ(state.values[k], Ramp(32 * k)) << k;
    EXPECT_FLOAT_EQ(source.GetCurrentValue(), Ramp(320));
}

//==================================================================================================
// Voices and the published value.

TEST(ControlSignalSourceVoices, PhasesFollowTheVoiceAndTheCurrentValueTheLatestVoice)
{
    RoutingTree tree;
    TestSource& source = tree.AddSource("Src", Polarity::Unipolar, true);
    source.value = 0.0f; // each voice: note / 128
    tree.Route(TargetIds::Get().level, "Src", 1.0f);
    tree.Prepare();

    // Before any voice the shared state is the published one.
    source.RenderSignal(tree.context, 64, SharedOf(source));
    EXPECT_TRUE(source.IsCurrentValueValid());
    EXPECT_EQ(source.GetPublishedStateId(), SharedOf(source).GetId());

    auto voice = std::make_unique<VoiceContext>();
    // While the context carries this voice, GetStateFor yields the voice's own state instead of
    // the shared one, so it has to be set before the voice starts.
    tree.context.SetVoiceContext(voice.get());
    tree.target->StartVoice(tree.context, NoteOn(64));
    auto& state = static_cast<ControlSignalSourceState&>(*source.GetStateFor(tree.context));
    EXPECT_NE(&state, &SharedOf(source));
    EXPECT_EQ(state.phase, ControlSignalSourceState::started);
    EXPECT_EQ(source.GetPublishedStateId(), state.GetId());
    EXPECT_NE(state.GetId(), SharedOf(source).GetId());

    source.RenderSignal(tree.context, 64, state);
    EXPECT_FLOAT_EQ(source.GetCurrentValue(), 0.5f);

    tree.target->RetriggerVoice(tree.context, NoteOn(64));
    EXPECT_EQ(state.phase, ControlSignalSourceState::retriggered);
    tree.target->ReleaseVoice(tree.context, NoteOn(64));
    EXPECT_EQ(state.phase, ControlSignalSourceState::released);

    ElementParamEnvelope& holder = tree.target->Holder(TargetIds::Get().level);
    // Released is not finished: the holder reports a finished source only after Finish is called
    // on the state.
    EXPECT_FALSE(holder.HasFinishedSource(tree.context));
    state.Finish();
    EXPECT_TRUE(holder.HasFinishedSource(tree.context));

    // The voice ends: its state goes, and with it the validity of the current value.
    tree.context.SetVoiceContext(nullptr);
    // The context lets go of the voice before the voice is destroyed, so it never points at a
    // freed VoiceContext. The reference named state refers to the voice's state and must not be
    // used from here on.
    voice.reset();
    EXPECT_FALSE(source.IsCurrentValueValid());
    EXPECT_EQ(source.GetPublishedStateId(), SharedOf(source).GetId());

    // The shared state already rendered 64 frames at the start of the test, so without a new block
    // the same request would find them computed.
    tree.context.BeginBlock(64);
    source.RenderSignal(tree.context, 64, SharedOf(source));
    EXPECT_TRUE(source.IsCurrentValueValid());
}

TEST(ControlSignalSourceVoices, EveryStateAndCloneHasItsOwnId)
{
    TestSource source;
    std::set<std::uint32_t> ids { SharedOf(source).GetId(),
                                  static_cast<ControlSignalSourceState&>(*source.GetTemplateState()).GetId() };
    BlockArena arena(4096);
    // Each clone is destroyed before the next is made, so the count also shows that an id is not
    // handed out again once its state is gone. Shared state, template state and three clones give
    // 2 + 3 = 5.
    for (int i = 0; i < 3; ++i)
    {
        auto* clone = static_cast<ControlSignalSourceState*>(source.GetTemplateState()->CloneInto(arena));
        ids.insert(clone->GetId());
        std::destroy_at(clone);
    }
    EXPECT_EQ(ids.size(), 5u);
}

//==================================================================================================
// Routes registered with the source.

TEST(ControlSignalSourceRoutes, RoutesRegisterByModeAndLeaveWithTheSource)
{
    RoutingTree tree;
    auto owned = std::make_unique<TestSource>("Src");
    // Taken before the move below, because owned is empty once the tree has the source; the object
    // itself stays at the same address.
    TestSource& source = *owned;
    int added = 0;
    int removed = 0;
    source.connectionAdded.Connect(&added, [&](SignalConnection*) { ++added; });
    source.connectionRemoved.Connect(&removed, [&](SignalConnection* c) {
        // Announced while the route is still among all routes.
        ++removed;
        EXPECT_NE(std::find(source.GetAllConnections().begin(), source.GetAllConnections().end(), c),
                  source.GetAllConnections().end());
    });
    tree.root->AddChild(std::move(owned));

    SignalConnection& modulation = tree.Route(TargetIds::Get().level, "Src", 0.5f);
    SignalConnection& edition = tree.Route(TargetIds::Get().gain, "Src", 0.5f, false, "", ConnectionMode::Edition);
    EXPECT_EQ(added, 2);
    EXPECT_EQ(source.GetModulationConnections(), std::vector<SignalConnection*> { &modulation });
    EXPECT_EQ(source.GetEditionConnections(), std::vector<SignalConnection*> { &edition });
    EXPECT_EQ(source.GetAllConnections(), (std::vector<SignalConnection*> { &modulation, &edition }));

    // Removal is asked of the target's parameter, yet the source must drop the route from its own
    // lists too.
    tree.target->RemoveParameterConnection(TargetIds::Get().gain, edition.GetName(), false);
    EXPECT_EQ(removed, 1);
    EXPECT_TRUE(source.GetEditionConnections().empty());

    // Destroying the source takes its routes out of the parameters' holders.
    ElementParamEnvelope& holder = tree.target->Holder(TargetIds::Get().level);
    // Asserted first, since the checks after RemoveChild would prove nothing if the level had
    // never been modulated.
    ASSERT_TRUE(holder.IsModulated());
    tree.root->RemoveChild(source);
    EXPECT_TRUE(holder.GetConnectionList(false).empty());
    EXPECT_FALSE(holder.IsModulated());
}

TEST(ControlSignalSourceXml, AnEmptyDisplayNameTakesTheInstanceName)
{
    TestSource source("Before");
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(R"(<RoutingSource Name="LFO 3" DisplayName=""/>)"), tinyxml2::XML_SUCCESS);
    ElementLoadContext context;
    // The attribute is present but empty, so the instance name "LFO 3" read from the same element
    // is used, not "Before" from the constructor. The getter and the stored parameter must agree
    // on it.
    ASSERT_TRUE(source.LoadFromXml(*document.RootElement(), context, ElementLoadContext::currentLayout));
    EXPECT_EQ(source.GetDisplayName(), "LFO 3");
    EXPECT_EQ(source.GetStringParameter(ControlSignalSource::GetDisplayNameParameterId()), "LFO 3");
}

//==================================================================================================
// Edition routes: the source writes the target's stored value once per rendered block.

struct EditionFixture
{
    // The member tree is declared before source and so is built first, which AddSource in this
    // initialiser depends on. Swapping the two members would call into a tree that does not exist
    // yet.
    explicit EditionFixture(Polarity polarity) : source(tree.AddSource("Src", polarity))
    {
        // The shape ignores the frame and returns the static sourceValue at render time, so a test
        // changes the signal by assigning it before Render. The static keeps its value between
        // tests, so each test sets it before a render relies on it.
        source.shape = [](std::uint64_t) { return sourceValue; };
    }

    SignalConnection& Route(std::uint32_t id, float ratio, float offset = 0.0f, bool inverted = false,
                            const String& mapper = String())
    {
        SignalConnection& route = tree.Route(id, "Src", ratio, inverted, mapper, ConnectionMode::Edition);
        route.SetFloatParameter(SignalConnection::ParameterIds::Get().offset, offset);
        return route;
    }

    void Render()
    {
        // The next block is begun only after rendering, so the following Render finds no frames
        // already computed and writes again.
        source.RenderSignal(tree.context, 128, SharedOf(source));
        tree.context.BeginBlock(128);
    }

    static inline float sourceValue = 0.0f;
    RoutingTree tree;
    TestSource& source;
};

TEST(ControlSignalSourceEdition, BipolarValuesAreBroughtTo0To1ExceptForPitch)
{
    EditionFixture f(Polarity::Bipolar);
    f.Route(TargetIds::Get().raw, 1.0f);
    f.Route(GetOscillatorPitchParameterId(), 1.0f);

    for (const float s : { -1.0f, 0.0f, 1.0f, -0.3f })
    {
        EditionFixture::sourceValue = s;
        f.Render();
        // -1 is stored as 0, 0 as 0.5 and -0.3 as 0.35, while the pitch parameter keeps the signed
        // value.
        EXPECT_FLOAT_EQ(f.tree.target->Template().raw, s * 0.5f + 0.5f) << s;
        EXPECT_FLOAT_EQ(f.tree.target->Template().pitch, s) << s;
    }
}

TEST(ControlSignalSourceEdition, RatioOffsetClampAndKinds)
{
    EditionFixture f(Polarity::Unipolar);
    f.Route(TargetIds::Get().level, 2.0f, 0.1f); // clamped holder
    f.Route(TargetIds::Get().raw, 0.5f, 0.25f);  // no clamp, no mapping
    f.Route(TargetIds::Get().steps, 1.0f);       // 0..10, rounded
    f.Route(TargetIds::Get().on, 1.0f);          // on from 0.5

    // Traced with 0.35: level is 0.35 * 2 + 0.1 = 0.8, raw is 0.35 * 0.5 + 0.25 = 0.425, steps is
    // 3.5 rounded to 4, and on stays off below 0.5.
    EditionFixture::sourceValue = 0.35f;
    f.Render();
    const TargetState& state = f.tree.target->Template();
    EXPECT_FLOAT_EQ(state.level, 0.8f);
    EXPECT_FLOAT_EQ(state.raw, 0.35f * 0.5f + 0.25f);
    EXPECT_EQ(state.steps, 4);
    EXPECT_FALSE(state.on);

    EditionFixture::sourceValue = 0.49f;
    f.Render();
    EXPECT_FALSE(state.on);
    EditionFixture::sourceValue = 0.5f;
    f.Render();
    EXPECT_TRUE(state.on);
    EXPECT_FLOAT_EQ(state.level, 1.0f); // 0.5 * 2 + 0.1 clamped
}

TEST(ControlSignalSourceEdition, InversionComesBeforeTheMapper)
{
    EditionFixture f(Polarity::Unipolar);
    auto mapper = std::make_unique<ControlSignalMapper>("Half");
    mapper->SetPoints({ 0.0f, 1.0f, 1.0f });
    // Halving makes the result tell the order: inverted first, 0.2 becomes 0.8 and then 0.4;
    // mapped first, it would become 0.1 and then 0.9.
    mapper->SetMax(0.5f);
    f.tree.root->AddMapper(std::move(mapper));
    f.Route(TargetIds::Get().raw, 1.0f, 0.0f, true, "Half");

    EditionFixture::sourceValue = 0.2f;
    f.Render();
    EXPECT_FLOAT_EQ(f.tree.target->Template().raw, (1.0f - 0.2f) * 0.5f);
}

TEST(ControlSignalSourceEdition, ConstantBlocksAndBypassedRoutesWriteNothing)
{
    EditionFixture f(Polarity::Unipolar);
    SignalConnection& route = f.Route(TargetIds::Get().raw, 1.0f);

    // Without a shape the source gives the constant 0.7, and such a block leaves the stored value
    // alone, so raw keeps its initial 0.
    f.source.shape = nullptr;
    f.source.value = 0.7f;
    f.Render();
    EXPECT_EQ(f.tree.target->Template().raw, 0.0f);

    f.source.shape = [](std::uint64_t) { return EditionFixture::sourceValue; };
    EditionFixture::sourceValue = 0.6f;
    route.SetBypassed(true);
    f.Render();
    EXPECT_EQ(f.tree.target->Template().raw, 0.0f);

    route.SetBypassed(false);
    f.Render();
    EXPECT_FLOAT_EQ(f.tree.target->Template().raw, 0.6f);
}

TEST(ControlSignalSourceEdition, TheWriteReplacesAPendingValueAndReportsTheChange)
{
    EditionFixture f(Polarity::Unipolar);
    f.Route(TargetIds::Get().raw, 1.0f);
    // Queued but not yet taken over by a block start; the write must drop it, or the stale 0.9
    // would come back at the next ApplyPendingParameters.
    f.tree.target->SetFloatParameterDeferred(TargetIds::Get().raw, 0.9f, true);

    const std::uint16_t counter = f.tree.target->GetChangeCounter();
    // Cleared after the deferred set, so that IsModified can only be true because of the write
    // during Render.
    f.tree.target->ClearModifiedFlag();
    EditionFixture::sourceValue = 0.3f;
    f.Render();

    EXPECT_FLOAT_EQ(f.tree.target->Template().raw, 0.3f);
    EXPECT_FLOAT_EQ(f.tree.target->GetFloatParameter(TargetIds::Get().raw), 0.3f); // the pending 0.9 is gone
    EXPECT_TRUE(f.tree.target->IsModified());

    // The values-changed flag is up: the target's next block takes its values again.
    f.tree.target->ApplyPendingParameters(f.tree.target->Template());
    EXPECT_NE(f.tree.target->GetChangeCounter(), counter);
}

} // namespace
} // namespace qel::test
