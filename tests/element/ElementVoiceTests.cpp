/*
 * Drives a small element tree by hand through the steps of a render and checks which copy of the
 * state, template, shared or per-voice, holds a value at each moment. VoiceFixture owns one node,
 * a render context and a voice; tests that look inside a block call BeginRender and
 * UpdateControlSignals themselves and rewind the arenas afterwards. Routes are added through
 * ConnectionRequest and write voice calls to one common log. EventProcessorFixture does the same
 * for an event processor, where ProcessEvents takes the place of the separate update calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "XmlTestElements.h"
#include "engine/element/ConnectionRequest.h"
#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/ParameterConnection.h"
#include "engine/element/RenderContext.h"
#include "engine/element/RenderEvent.h"
#include "engine/element/VoiceContext.h"

namespace qel::test
{
namespace
{

const XmlIds& ElementVoiceIds()
{
    return XmlIds::Get();
}

struct VoiceFixture : ::testing::Test
{
    static constexpr float sampleRate = 48000.0f;

    VoiceFixture()
    {
        // The log belongs to the class and not to a route, so entries of an earlier test in the
        // same process would still be in it.
        TestConnection::VoiceLog().clear();
        node.Prepare(128, sampleRate);
    }

    ElementParamEnvelope& Holder(std::uint32_t id) const { return *node.GetParameterEnvelope(id); }

    ElementParamEnvelopeState& SharedHolderState(std::uint32_t id) const
    {
        return Holder(id).GetSharedEnvelopeState();
    }

    TestConnection& Route(std::uint32_t id, const char* name, const char* source = "Src",
                          ConnectionMode mode = ConnectionMode::Modulation)
    {
        ConnectionRequest request;
        request.name = name;
        request.parameterId = id;
        request.sourcePath = source;
        request.mode = mode;
        auto* route = static_cast<TestConnection*>(node.AddParameterConnection(request, false));
        EXPECT_NE(route, nullptr);
        return *route;
    }

    // One block of the engine's render: the holders' values, then the arenas rewound.
    void Block(std::uint32_t frames)
    {
        // Values in the context's arenas can be read between these two calls and not after the
        // second, so tests that look at valueBuffer make the calls for that block themselves.
        node.BeginRender(context, frames, node.Shared());
        context.BeginBlock(frames);
    }

    // Members are built in this order and destroyed in reverse, so this exists before the node is
    // made and outlives it.
    const XmlTestTypes types;
    RenderContext context;
    VoiceContext voice;
    XmlNode node { "Node" };
    RenderEvent note {};
};

//==================================================================================================
// Voices

TEST_F(VoiceFixture, PerVoiceStatesAreClonedOncePerVoiceIntoTheVoiceArena)
{
    node.SetFloatParameter(ElementVoiceIds().gain, 0.8f);
    context.SetVoiceContext(&voice);

    node.StartVoice(context, note);
    const std::size_t statesAfterFirstStart = voice.GetNumElementStates();
    ElementState* state = voice.FindElementState(node);
    ASSERT_NE(state, nullptr);
    const std::size_t arenaBlocks = voice.GetArena().GetNumBlocks();

    node.StartVoice(context, note);

    EXPECT_EQ(voice.GetNumElementStates(), statesAfterFirstStart);
    EXPECT_EQ(voice.FindElementState(node), state);
    EXPECT_EQ(voice.GetArena().GetNumBlocks(), arenaBlocks);

    // The element and each of its holders (they are per-voice too) have one state in the voice.
    EXPECT_EQ(statesAfterFirstStart, 1 + node.GetEnvelopeList().size());
    // The clone is a third object beside the two states of the element. It carries the 0.8 set
    // before the start and the element's change counter.
    EXPECT_NE(state, node.GetTemplateState());
    EXPECT_NE(state, node.GetSharedState());
    EXPECT_EQ(static_cast<NodeState*>(state)->gain, 0.8f);
    EXPECT_EQ(state->GetChangeCounter(), node.GetChangeCounter());

    // Another voice clones its own.
    VoiceContext other;
    context.SetVoiceContext(&other);
    node.StartVoice(context, note);
    ASSERT_NE(other.FindElementState(node), nullptr);
    EXPECT_NE(other.FindElementState(node), state);
}

// Traces Gain through the switches: the template gets 0.9 and per-voice off copies it to the
// shared state; the template then gets 0.2, per-voice on leaves the shared 0.9 alone, and the next
// switch off brings 0.2 across.
TEST_F(VoiceFixture, SharedElementsCopyTheirValuesIntoTheSharedState)
{
    // Switching per-voice off copies the template's values; switching it on copies nothing.
    node.Template().gain = 0.9f;
    node.Template().label = "template";
    node.SetPerVoice(false);
    EXPECT_FALSE(node.IsPerVoice());
    EXPECT_EQ(node.Shared().gain, 0.9f);
    EXPECT_EQ(node.Shared().label, "template");
    for (const ElementParamEnvelope* holder : node.GetEnvelopeList())
        EXPECT_FALSE(holder->IsPerVoice());

    node.Template().gain = 0.2f;
    node.SetPerVoice(true);
    EXPECT_EQ(node.Shared().gain, 0.9f);
    node.SetPerVoice(false);
    EXPECT_EQ(node.Shared().gain, 0.2f);

    // At a voice start of a shared element a waiting value lands in both states, and the
    // element-level parameter is left to its own setter.
    node.level = 3.0f;
    node.SetFloatParameterDeferred(ElementVoiceIds().gain, 0.4f, true);
    // A voice is set on purpose: a shared element must not make a state in it even when one is at
    // hand.
    context.SetVoiceContext(&voice);
    node.StartVoice(context, note);
    EXPECT_EQ(voice.FindElementState(node), nullptr);
    EXPECT_EQ(node.Template().gain, 0.4f);
    EXPECT_EQ(node.Shared().gain, 0.4f);
    EXPECT_EQ(node.level, 3.0f);
}

// The Steps route is added first and still comes last in the log, because the order goes by holder
// before it goes by route. The edition route on Gain must leave no trace.
TEST_F(VoiceFixture, VoiceCallsReachModulationRoutesInHolderThenRouteOrder)
{
    // Holders are visited in creation order (bools, floats, ints), routes in insertion order.
    Route(ElementVoiceIds().steps, "c");
    Route(ElementVoiceIds().gain, "a");
    Route(ElementVoiceIds().gain, "b");
    Route(ElementVoiceIds().gain, "edit", "Src", ConnectionMode::Edition);
    Route(ElementVoiceIds().enabled, "first");

    node.StartVoice(context, note);
    node.RetriggerVoice(context, note);
    node.ReleaseVoice(context, note);

    EXPECT_EQ(TestConnection::VoiceLog(),
              (std::vector<std::string> { "trigger first", "trigger a", "trigger b", "trigger c", //
                                          "retrigger first", "retrigger a", "retrigger b", "retrigger c", //
                                          "release first", "release a", "release b", "release c" }));
}

//==================================================================================================
// Per-block and per-sub-block updates

TEST_F(VoiceFixture, DeferredFloatGlidesAndReachesTheStateAtSubBlockBoundaries)
{
    Block(128); // settle: nothing changed yet
    EXPECT_TRUE(node.Shared().HasConstantParameters());

    node.SetFloatParameterDeferred(ElementVoiceIds().gain, 1.0f, true);
    // Called directly so that the buffers stay readable until the BeginBlock below. 100 frames
    // make four sub-blocks, starting at frames 0, 32, 64 and 96, the last one cut short.
    node.BeginRender(context, 100, node.Shared());

    const ElementParamEnvelopeState& holder = SharedHolderState(ElementVoiceIds().gain);
    ASSERT_FALSE(holder.constant);
    EXPECT_FALSE(node.Shared().HasConstantParameters());
    EXPECT_EQ(node.Shared().gain, 0.5f); // nothing written before the first sub-block
    EXPECT_EQ(node.Template().gain, 1.0f);

    // One value per 32-frame sub-block, each written only when its sub-block starts.
    std::vector<float> written;
    for (std::uint32_t k = 0; k < 4; ++k)
    {
        node.UpdateControlSignals(context, node.Shared(), k, 100);
        written.push_back(node.Shared().gain);
        EXPECT_EQ(node.Shared().gain, holder.valueBuffer[k]);
    }

    EXPECT_EQ(written[0], 0.5f);
    for (std::size_t k = 1; k < written.size(); ++k)
        EXPECT_GT(written[k], written[k - 1]);
    EXPECT_LT(written[3], 1.0f);

    // The remaining distance halves every 1/159.9462 s: after one sub-block it is the fraction
    // 2^(-32 x 159.9462 / 48000) of what it was.
    const double kept = std::exp2(-32.0 * 159.9462 / sampleRate);
    EXPECT_NEAR((1.0 - written[1]) / (1.0 - written[0]), kept, 1e-5);
    EXPECT_NEAR((1.0 - written[2]) / (1.0 - written[1]), kept, 1e-5);
    EXPECT_GT(holder.valueBuffer[4], written[3]); // the end value lies at frame 128
    // Comes after the last read of this block's valueBuffer, since it rewinds the arenas.
    context.BeginBlock(100);

    // The glide ends exactly on the new value, after which nothing varies any more.
    for (int block = 0; block < 200; ++block)
    {
        // 200 blocks of 128 frames are about 0.53 s, some 85 halvings of the distance. The four
        // updates per block are needed because a gliding value reaches the state through them and
        // not through BeginRender.
        node.BeginRender(context, 128, node.Shared());
        for (std::uint32_t k = 0; k < 4; ++k)
            node.UpdateControlSignals(context, node.Shared(), k, 128);
        context.BeginBlock(128);
    }
    Block(128);
    EXPECT_TRUE(node.Shared().HasConstantParameters());
    EXPECT_EQ(node.Shared().gain, 1.0f);
    EXPECT_TRUE(holder.constant);
    EXPECT_EQ(holder.lastValue, 1.0f);
}

TEST_F(VoiceFixture, DeferredIntAndBoolTakeEffectAtTheNextBlockWithoutGlide)
{
    Block(64);
    node.SetIntParameterDeferred(ElementVoiceIds().steps, 9, true);
    node.SetBoolParameterDeferred(ElementVoiceIds().enabled, false, true);

    node.BeginRender(context, 64, node.Shared());

    // UpdateControlSignals is not called in this test: BeginRender has written both values itself,
    // and the state counts as constant although they have just changed.
    EXPECT_TRUE(node.Shared().HasConstantParameters());
    EXPECT_EQ(node.Shared().steps, 9);
    EXPECT_FALSE(node.Shared().enabled);
}

// Calls WriteValue directly, without routes or a render. Bools switch at 0.5. Ints round half up,
// as floor(x + 0.5) does: 2.5 gives 3 and -2.5 gives -2. 1e30 ends at the largest int instead of
// overflowing, far above the 16 to which a load clamps Steps, so the parameter's range plays no
// part here.
TEST_F(VoiceFixture, ModulatedValuesAreConvertedByKind)
{
    struct Case
    {
        std::uint32_t id;
        float value;
        bool roundInDouble;
        int expectedInt;
        bool expectedBool;
    };
    const Case cases[] = {
        { ElementVoiceIds().enabled, 0.5f, true, 0, true },   { ElementVoiceIds().enabled, 0.49f, true, 0, false },
        { ElementVoiceIds().steps, 2.5f, true, 3, false },    { ElementVoiceIds().steps, -2.5f, true, -2, false },
        { ElementVoiceIds().steps, 2.49f, false, 2, false },  { ElementVoiceIds().steps, 1e30f, true, 2147483647, false },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        NodeState& state = node.Shared();
        Holder(c.id).WriteValue(state, c.value, c.roundInDouble);
        if (c.id == ElementVoiceIds().enabled)
            EXPECT_EQ(state.enabled, c.expectedBool);
        else
            EXPECT_EQ(state.steps, c.expectedInt);
    }
}

// The stored 0.5 plus a contribution of 0.25 gives 0.75 in the shared state, while the stored
// value stays as it is. The holder is listed as active once the route is added, before a block is
// rendered.
TEST_F(VoiceFixture, ModulatedHoldersAreListedAndTheStoredValueReturnsWhenTheLastRouteGoes)
{
    Block(64);
    EXPECT_TRUE(node.GetActiveEnvelopeList().empty());

    TestConnection& route = Route(ElementVoiceIds().gain, "lfo");
    route.contribution = 0.25f;
    ASSERT_EQ(node.GetActiveEnvelopeList().size(), 1u);
    EXPECT_EQ(node.GetActiveEnvelopeList()[0], &Holder(ElementVoiceIds().gain));

    Block(64);
    EXPECT_FLOAT_EQ(node.Shared().gain, 0.75f);

    node.RemoveParameterConnection(ElementVoiceIds().gain, "lfo", true);
    EXPECT_TRUE(node.GetActiveEnvelopeList().empty());
    EXPECT_FALSE(Holder(ElementVoiceIds().gain).IsModulated());

    Block(64);
    EXPECT_EQ(node.Shared().gain, 0.5f);
}

TEST_F(VoiceFixture, ModulatedValuesAreClampedOnlyWhenTheDescriptionSaysSo)
{
    Block(32);
    TestConnection& route = Route(ElementVoiceIds().gain, "up");
    route.contribution = 0.8f; // 0.5 + 0.8 lies beyond the top of 0..1
    Block(32);
    EXPECT_EQ(node.Shared().gain, 1.0f);

    // A route's Ratio is neither clamped nor mapped: raw units.
    ConnectionRequest request;
    request.name = "onRatio";
    request.parameterId = ElementVoiceIds().ratio;
    // A route is an element with parameters of its own, so another route can be put onto its
    // Ratio. The default ratio of 1 plus 5 makes the 6 expected below.
    static_cast<TestConnection*>(route.AddParameterConnection(request, false))->contribution = 5.0f;
    auto& routeState = static_cast<TestConnection::State&>(*route.GetSharedState());
    route.BeginRender(context, 32, routeState);
    EXPECT_EQ(routeState.ratio, 6.0f);
}

// Puts two states of one node side by side: the shared state glides towards 1.0, while a voice
// started afterwards has no earlier value to glide from and holds 1.0 in its first block.
TEST_F(VoiceFixture, NewVoiceStartsAtTheStoredValueWithoutGlide)
{
    node.SetFloatParameterDeferred(ElementVoiceIds().gain, 1.0f, true);
    node.BeginRender(context, 64, node.Shared()); // the shared state glides
    ASSERT_FALSE(SharedHolderState(ElementVoiceIds().gain).constant);
    context.BeginBlock(64);

    context.SetVoiceContext(&voice);
    node.StartVoice(context, note);
    auto* voiceState = static_cast<NodeState*>(voice.FindElementState(node));
    ASSERT_NE(voiceState, nullptr);
    node.BeginRender(context, 64, *voiceState);

    EXPECT_TRUE(voiceState->HasConstantParameters());
    EXPECT_EQ(voiceState->gain, 1.0f);
}

//==================================================================================================
// Routes onto parameters

TEST_F(VoiceFixture, RouteNamesAreTheFirstFreeSignalConnectionNumber)
{
    ConnectionRequest request;
    request.parameterId = ElementVoiceIds().gain;
    request.sourcePath = "Src";

    // Asking for a name reserves nothing: the route added next still gets number 0. The request
    // has no name, which makes the node pick one.
    EXPECT_EQ(node.MakeConnectionName(ElementVoiceIds().gain), "SignalConnection 0");
    ParameterConnection* first = node.AddParameterConnection(request, false);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetName(), "SignalConnection 0");
    EXPECT_EQ(node.AddParameterConnection(request, false)->GetName(), "SignalConnection 1");

    node.RemoveParameterConnection(ElementVoiceIds().gain, "SignalConnection 0", false);
    EXPECT_EQ(node.AddParameterConnection(request, false)->GetName(), "SignalConnection 0");

    // A parameter without holder has no route names.
    EXPECT_EQ(node.MakeConnectionName(ElementVoiceIds().label), "");
}

// Ids that must be refused: 0, a string, a parameter kept in the element itself, a read-only one,
// and Rate, which belongs to the source type and not to this node.
TEST_F(VoiceFixture, RoutesNeedAModulatableParameter)
{
    ConnectionRequest request;
    request.sourcePath = "Src";
    for (const std::uint32_t id : { 0u, ElementVoiceIds().label, ElementVoiceIds().level, ElementVoiceIds().reported, ElementVoiceIds().rate })
    {
        request.parameterId = id;
        EXPECT_EQ(node.AddParameterConnection(request, true), nullptr) << id;
    }

    // Removing what is not there changes nothing.
    Route(ElementVoiceIds().gain, "kept");
    // Both the parameter and the name have to match. The first call has the right parameter and a
    // wrong name, the second the reverse.
    node.RemoveParameterConnection(ElementVoiceIds().gain, "other", true);
    node.RemoveParameterConnection(ElementVoiceIds().label, "kept", true);
    std::vector<String> names;
    node.GetParameterConnections(ElementVoiceIds().gain, names, false);
    EXPECT_EQ(names, std::vector<String> { "kept" });
}

// The second argument of AddParameterConnection decides whether the node's lock is held while the
// route is made. The last argument of GetParameterConnections picks the mode, true for edition
// routes.
TEST_F(VoiceFixture, RoutesAreListedByModeAndMadeUnderTheLockWhenAsked)
{
    ConnectionRequest request;
    request.parameterId = ElementVoiceIds().gain;
    request.sourcePath = "Src";
    request.name = "locked";
    auto* locked = static_cast<TestConnection*>(node.AddParameterConnection(request, true));
    request.name = "free";
    auto* free = static_cast<TestConnection*>(node.AddParameterConnection(request, false));
    request.name = "edit";
    request.mode = ConnectionMode::Edition;
    node.AddParameterConnection(request, false);

    EXPECT_TRUE(locked->lockHeldWhenCreated);
    EXPECT_FALSE(free->lockHeldWhenCreated);
    EXPECT_FALSE(node.GetLock().IsHeldByCurrentThread());

    std::vector<String> modulation;
    std::vector<String> edition;
    node.GetParameterConnections(ElementVoiceIds().gain, modulation, false);
    node.GetParameterConnections(ElementVoiceIds().gain, edition, true);
    EXPECT_EQ(modulation, (std::vector<String> { "locked", "free" }));
    EXPECT_EQ(edition, std::vector<String> { "edit" });

    // An edition route alone does not make the holder modulated.
    node.RemoveParameterConnection(ElementVoiceIds().gain, "locked", false);
    node.RemoveParameterConnection(ElementVoiceIds().gain, "free", false);
    EXPECT_FALSE(Holder(ElementVoiceIds().gain).IsModulated());
    EXPECT_EQ(Holder(ElementVoiceIds().gain).GetConnectionList(true).size(), 1u);
}

// Shared pointers keep both routes alive past their removal, so their counters can still be read.
// The owner is on the heap to let the test destroy it while the second route is still attached.
TEST_F(VoiceFixture, RemovedRoutesAreDetachedFromTheirSourceAndHolderDestructionDetachesTheRest)
{
    auto owner = std::make_unique<XmlNode>("Owner");
    ConnectionRequest request;
    request.parameterId = ElementVoiceIds().gain;
    request.name = "r";
    std::shared_ptr<Element> kept = owner->AddParameterConnection(request, false)->shared_from_this();
    auto& route = static_cast<TestConnection&>(*kept);

    owner->RemoveParameterConnection(ElementVoiceIds().gain, "r", false);
    EXPECT_EQ(route.detached, 1);

    request.name = "s";
    std::shared_ptr<Element> second = owner->AddParameterConnection(request, false)->shared_from_this();
    // Route s was not removed before this, so its detaching can come only from the destruction of
    // the owner.
    owner.reset();
    EXPECT_EQ(static_cast<TestConnection&>(*second).detached, 1);
}

//==================================================================================================
// Event processors

struct EventProcessorFixture : ::testing::Test
{
    EventProcessorFixture() { processor.Prepare(128, 48000.0f); }

    void Process(std::uint32_t frames)
    {
        EventBuffer events = MakeBlockEventBuffer(context);
        processor.ProcessEvents(context, events, frames);
        context.BeginBlock(frames);
    }

    const XmlTestTypes types;
    RenderContext context;
    XmlEventProcessor processor { "Proc" };
};

// Bypass starts as false, so setting false is no change. The first set to true adds two, and
// repeating it adds none.
TEST_F(EventProcessorFixture, BypassCallsSetTransportChangedOnlyWhenTheValueChanges)
{
    const std::uint32_t bypass = processor.GetParameterIdByName("Bypass");
    EXPECT_EQ(processor.GetStringParameter(processor.GetParameterIdByName("DisplayType")), "XmlTestEventProcessor");

    processor.SetBoolParameter(bypass, false);
    EXPECT_EQ(processor.transportChanges, 0);

    processor.SetBoolParameter(bypass, true); // template and shared state change
    EXPECT_EQ(processor.transportChanges, 2);
    processor.SetBoolParameter(bypass, true);
    EXPECT_EQ(processor.transportChanges, 2);
}

// The blocks counter tells whether the processor did its own work: the first block leaves it at 0,
// and the second brings it to 1 with Bypass still on.
TEST_F(EventProcessorFixture, BypassedProcessorsPassTheListUnlessTheyRunWhenBypassed)
{
    processor.SetBoolParameter(processor.GetParameterIdByName("Bypass"), true);
    Process(64);
    EXPECT_EQ(processor.blocks, 0);

    processor.runsWhenBypassed = true;
    Process(64);
    EXPECT_EQ(processor.blocks, 1);
}

// An event processor works once per block, so it sees a single value of a gliding parameter, that
// of the last sub-block. For 100 frames this is index (100 - 1) / 32 = 3.
TEST_F(EventProcessorFixture, ProcessorsSeeTheValuesOfTheBlocksLastSubBlock)
{
    Process(100);
    EXPECT_EQ(processor.amountSeen, 0.0f);

    processor.SetFloatParameterDeferred(XmlIds::Get().amount, 1.0f, true);
    const BlockArena::Position before = context.GetBusBufferArena().GetPosition();
    EventBuffer events = MakeBlockEventBuffer(context);
    processor.ProcessEvents(context, events, 100);

    const ElementParamEnvelopeState& holder =
        processor.GetParameterEnvelope(XmlIds::Get().amount)->GetSharedEnvelopeState();
    ASSERT_FALSE(holder.constant);
    EXPECT_EQ(processor.amountSeen, holder.valueBuffer[3]);
    EXPECT_GT(processor.amountSeen, holder.valueBuffer[0]);

    // What the call took from the bus buffer arena is given back.
    EXPECT_EQ(context.GetBusBufferArena().GetPosition().next, before.next);
    context.BeginBlock(100);

    // A block of no frames takes the values of sub-block 0.
    processor.SetFloatParameterDeferred(XmlIds::Get().amount, 0.0f, true);
    EventBuffer none = MakeBlockEventBuffer(context);
    // The frame count is unsigned, so (0 - 1) / 32 would wrap to a huge index; an empty block
    // needs its own answer. The processor still runs, as its third block.
    processor.ProcessEvents(context, none, 0);
    EXPECT_EQ(processor.blocks, 3);
    ASSERT_FALSE(holder.constant);
    EXPECT_EQ(processor.amountSeen, holder.valueBuffer[0]);
}

// The 0.3 is written to the state without telling the holder, whose own value is still 0. If the
// second block had asked the holder, the 0.3 would be lost.
TEST_F(EventProcessorFixture, UnmodulatedParametersNeedNoControlSignalUpdate)
{
    Process(64);
    processor.Shared().amount = 0.3f; // a value the holders would overwrite if they were asked
    Process(64);
    EXPECT_EQ(processor.amountSeen, 0.3f);
}

} // namespace
} // namespace qel::test
