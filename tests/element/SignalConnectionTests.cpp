/*
 * Checks the routes that carry control signals from sources to an element's parameters: how a
 * route describes itself, how it finds its source and mapper, and which voice calls it passes on.
 * Tests either build a RoutingTree and call Route on it, or send a ConnectionRequest straight to a
 * target or its parameter holder. Names are looked up when a route is made, and what is still
 * unbound or renamed waits for a later resolve, so the order of tree changes and resolve calls
 * matters. Results are read from the route and from what reached the source: its connection list,
 * counters or signal.
 */
#include <gtest/gtest.h>

#include <string>
#include <tinyxml2.h>

#include "ModulationRoutingTestsSupport.h"
#include "engine/element/ControlSignalMapper.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/Engine.h"

namespace qel::test
{
namespace
{

using Polarity = ControlSignalSource::Polarity;

const SignalConnection::ParameterIds& SignalRouteIds()
{
    return SignalConnection::ParameterIds::Get();
}

/** A container that answers "@Implicit" with a source of its own, made on first request. */
class Container : public Element
{
public:
    Container() : Element("Container", "Box") {}

    ControlSignalSource* FindModulationSource(const String& name, bool lock) override
    {
        // Any other name takes the normal lookup, and lock is passed on there alone; the implicit
        // branch does not use it.
        if (name != "@Implicit")
            return Element::FindModulationSource(name, lock);
        if (implicit == nullptr)
        {
            auto source = std::make_unique<TestSource>("@Implicit");
            source->SetImplicit(true);
            // AddChild takes ownership and returns the child by reference, so the pointer kept
            // here is valid as long as the source stays in this container.
            implicit = &static_cast<TestSource&>(AddChild(std::move(source)));
        }
        return implicit;
    }

    // Not owned. Null until the first "@Implicit" request, so a test can tell from it whether a
    // lookup got as far as this container.
    TestSource* implicit = nullptr;
};

/** A per-voice source that counts the voice calls the routes relay. */
class CountingVoiceSource : public TestSource
{
public:
    CountingVoiceSource() : TestSource("Voice", Polarity::Unipolar, true) {}

    // Each override counts and then forwards, so the source still does its normal voice work while
    // being counted.
    void TriggerVoice(RenderContext& context, const RenderEvent& event, std::uint32_t offset) override
    {
        ++triggers;
        TestSource::TriggerVoice(context, event, offset);
    }
    void RetriggerVoice(RenderContext& context, const RenderEvent& event) override
    {
        ++retriggers;
        TestSource::RetriggerVoice(context, event);
    }
    void ReleaseVoice(RenderContext& context, const RenderEvent& event) override
    {
        ++releases;
        TestSource::ReleaseVoice(context, event);
    }
    // Asked when a release is to be relayed. With false the route keeps the release to itself and
    // the counter stands still.
    bool IsPerVoiceForRelease(RenderContext&) override { return releaseRelayed; }

    int triggers = 0;
    int retriggers = 0;
    int releases = 0;
    bool releaseRelayed = true;
};

// Saves the element and returns the XML as text. A null file makes the printer write to its own
// memory, and the result is copied into the string before the printer is destroyed.
std::string SaveRoutes(Element& element)
{
    tinyxml2::XMLDocument document;
    ElementSaveContext context;
    element.SaveToXml(document, context);
    tinyxml2::XMLPrinter printer(nullptr, true);
    document.Print(&printer);
    return printer.CStr();
}

//==================================================================================================

TEST(SignalConnection, ParametersNamesAndGenericIds)
{
    RoutingTree tree;
    tree.AddSource("Src", Polarity::Unipolar);
    SignalConnection& modulation = tree.Route(TargetIds::Get().level, "Src", 0.25f, true, "Curve");
    SignalConnection& edition = tree.Route(TargetIds::Get().gain, "Src", 0.5f, false, "", ConnectionMode::Edition);

    // The descriptions are registered one after another, in the order of the XML attributes.
    const auto& ids = SignalRouteIds();
    // With ratio at id n, source must be n + 1 and offset n + 7, so a registration inserted or
    // moved between them shows up here.
    EXPECT_EQ(ids.source, ids.ratio + 1);
    EXPECT_EQ(ids.offset, ids.ratio + 7);

    EXPECT_EQ(modulation.GetTypeName(), "SignalConnection");
    EXPECT_EQ(modulation.GetName(), "SignalConnection 0");
    EXPECT_FLOAT_EQ(modulation.GetFloatParameter(ids.ratio), 0.25f);
    EXPECT_TRUE(modulation.GetBoolParameter(ids.inverted));
    EXPECT_FALSE(modulation.GetBoolParameter(ids.bypass));
    // The route was asked for by the plain name "Src", but the parameter gives a path that starts
    // at the target: up to the parent, then down to the source.
    EXPECT_EQ(modulation.GetStringParameter(ids.source), "../Src");
    EXPECT_EQ(modulation.GetStringParameter(ids.destination), "Level");
    EXPECT_EQ(modulation.GetStringParameter(ids.mapper), "Curve");
    EXPECT_EQ(modulation.GetIntParameter(ids.connectionMode), 0);
    EXPECT_EQ(edition.GetIntParameter(ids.connectionMode), 1);

    // Offset exists only on edition routes; Ratio and Offset have holders of their own.
    EXPECT_EQ(modulation.GetFloatParameterInfo(ids.offset), nullptr);
    EXPECT_NE(edition.GetFloatParameterInfo(ids.offset), nullptr);
    EXPECT_NE(modulation.GetParameterEnvelope(ids.ratio), nullptr);
    EXPECT_NE(edition.GetParameterEnvelope(ids.offset), nullptr);

    // Generic ids count up from the base in an order of their own, not that of registration:
    // bypass, inverted, ratio, connection mode. The fifth, base + 4, has no counterpart here and
    // comes back unchanged.
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    EXPECT_EQ(modulation.MapParameterId(base + 0), ids.bypass);
    EXPECT_EQ(modulation.MapParameterId(base + 1), ids.inverted);
    EXPECT_EQ(modulation.MapParameterId(base + 2), ids.ratio);
    EXPECT_EQ(modulation.MapParameterId(base + 3), ids.connectionMode);
    EXPECT_EQ(modulation.MapParameterId(base + 4), base + 4);
    EXPECT_EQ(modulation.GetParameterIdByName("ModulationRatio"), ids.ratio);
    // Two names lead to the same ratio id; an unknown name gives 0.
    EXPECT_EQ(modulation.GetParameterIdByName("Ratio"), ids.ratio);
    EXPECT_EQ(modulation.GetParameterIdByName("Nothing"), 0u);

    // Setters accept generic ids too: base + 2 maps to ratio, so 0.75 replaces the 0.25 the route
    // was made with.
    modulation.SetFloatParameter(base + 2, 0.75f);
    EXPECT_FLOAT_EQ(modulation.GetTemplateConnectionState().ratio, 0.75f);

    const auto* mode = ParameterRegistry::GetInstance().FindInt(ids.connectionMode);
    EXPECT_EQ(mode->GetDisplayName(), "Connection Mode");
    // The text follows the value passed in, not the element's own mode: the edition route, whose
    // mode is 1, still answers "Modulation" for 0.
    EXPECT_EQ(mode->ValueToText(&edition, 1), "Edition");
    EXPECT_EQ(mode->ValueToText(&edition, 0), "Modulation");
}

TEST(SignalConnection, ImplicitSourcesComeFromTheNearestContainer)
{
    ScopedRouteCreator creator;
    Container box;
    auto& target = static_cast<TargetElement&>(box.AddChild(std::make_unique<TargetElement>()));

    ConnectionRequest request;
    request.parameterId = TargetIds::Get().level;
    request.sourcePath = "@Implicit";
    auto* route = static_cast<SignalConnection*>(target.AddParameterConnection(request, false));
    ASSERT_NE(route, nullptr);
    // The container makes its source on request, so a non-null pointer proves that the lookup came
    // up from the target to its parent.
    ASSERT_NE(box.implicit, nullptr);
    EXPECT_EQ(route->GetSource(), box.implicit);
    EXPECT_EQ(box.implicit->GetModulationConnections().size(), 1u);

    // A path that names an element is found as a path, without asking the containers.
    request.sourcePath = "../@Implicit";
    // This works because the first request already added a child named "@Implicit" to the box; the
    // path finds that child, and no second source is made.
    auto* second = static_cast<SignalConnection*>(target.AddParameterConnection(request, false));
    EXPECT_EQ(second->GetSource(), box.implicit);
}

TEST(SignalConnection, GlobalSourcesComeFromTheEngineAndLiveTreesDropUnresolvedRoutes)
{
    ScopedRouteCreator creator;
    // Answers one name and gives null for the rest, which is what leaves "@Nowhere" without a
    // source further down.
    Engine::SetGlobalSourceFactory([](const String& name) -> std::shared_ptr<ControlSignalSource> {
        return name == "@Global" ? std::make_shared<TestSource>(name) : nullptr;
    });

    Engine engine("qel");
    auto& target = static_cast<TargetElement&>(engine.AddChild(std::make_unique<TargetElement>()));

    ConnectionRequest request;
    request.parameterId = TargetIds::Get().level;
    request.sourcePath = "@Global";
    auto* global = static_cast<SignalConnection*>(target.AddParameterConnection(request, false));
    ASSERT_NE(global->GetSource(), nullptr);
    EXPECT_TRUE(global->GetSource()->IsGlobal());
    // The target asked for the source, but it is the engine at the root that becomes its parent.
    EXPECT_EQ(global->GetSource()->GetParent(), &engine);

    request.sourcePath = "@Nowhere";
    auto* lost = static_cast<SignalConnection*>(target.AddParameterConnection(request, false));
    EXPECT_EQ(lost->GetSource(), nullptr);
    // A failed lookup does not stop the route from being made: it is listed next to the bound one
    // until references are resolved.
    EXPECT_EQ(target.Holder(TargetIds::Get().level).GetConnectionList(false).size(), 2u);

    // The tree has an engine at its root, so resolving drops the route that still has no source.
    // Do not use lost after this call.
    target.ResolveReferences();
    EXPECT_EQ(target.Holder(TargetIds::Get().level).GetConnectionList(false),
              std::vector<ParameterConnection*> { global });

    // The factory is set by a static call and is not tied to this engine, so it is cleared to keep
    // "@Global" from resolving in later tests.
    Engine::SetGlobalSourceFactory(nullptr);
}

TEST(SignalConnection, DetachedTreesKeepUnresolvedRoutesForLater)
{
    RoutingTree tree;
    SignalConnection& route = tree.Route(TargetIds::Get().level, "Later", 0.5f);
    EXPECT_EQ(route.GetSource(), nullptr);

    // Unlike in the engine's tree above, resolving without success keeps the route here, so it can
    // bind once its source turns up.
    tree.target->ResolveReferences();
    ASSERT_EQ(tree.target->Holder(TargetIds::Get().level).GetConnectionList(false).size(), 1u);

    TestSource& later = tree.AddSource("Later", Polarity::Unipolar);
    tree.target->ResolveReferences();
    EXPECT_EQ(route.GetSource(), &later);
    EXPECT_EQ(later.GetAllConnections().size(), 1u);

    // A bound source is never looked up again, so it registers once.
    route.Resolve(false);
    EXPECT_EQ(later.GetAllConnections().size(), 1u);
}

TEST(SignalConnection, MapperIsBoundByNameAndForgottenWhenDestroyed)
{
    RoutingTree tree;
    tree.AddSource("Src", Polarity::Unipolar);
    auto first = std::make_unique<ControlSignalMapper>("Curve");
    // The raw pointers are taken before the moves, which leave the unique_ptrs empty. Curve goes
    // to the root and Other to the target itself, so both distances are covered.
    ControlSignalMapper* curve = first.get();
    tree.root->AddMapper(std::move(first));
    auto second = std::make_unique<ControlSignalMapper>("Other");
    ControlSignalMapper* other = second.get();
    tree.target->AddMapper(std::move(second));

    SignalConnection& route = tree.Route(TargetIds::Get().level, "Src", 0.5f, false, "Curve");
    EXPECT_EQ(route.GetMapper(), curve); // found up the tree

    // A new name takes effect at the next Resolve.
    route.SetStringParameter(SignalRouteIds().mapper, "Other");
    EXPECT_EQ(route.GetMapper(), curve);
    route.Resolve(false);
    EXPECT_EQ(route.GetMapper(), other);

    // Destroying the mapper leaves the route without one, saved with an empty name.
    tree.target->RemoveChild(*other);
    EXPECT_EQ(route.GetMapper(), nullptr);
    EXPECT_EQ(route.GetMapperName(), "");
    EXPECT_NE(SaveRoutes(*tree.target).find("Mapper=\"\""), std::string::npos);

    // A name without a mapper stays, unbound.
    route.SetMapperName("Missing");
    route.Resolve(false);
    EXPECT_EQ(route.GetMapper(), nullptr);
    // A failed lookup keeps the name, whereas destroying a bound mapper empties it.
    EXPECT_EQ(route.GetMapperName(), "Missing");
}

TEST(SignalConnection, PerVoiceSourcesGetTheVoiceCallsOfEveryRoute)
{
    RoutingTree tree;
    auto owned = std::make_unique<CountingVoiceSource>();
    CountingVoiceSource& source = *owned;
    tree.root->AddChild(std::move(owned));
    TestSource& shared = tree.AddSource("Shared", Polarity::Unipolar, false);

    // Two routes share one per-voice source, so every voice call on the target should reach it
    // twice; the third route leads to a source without per-voice states.
    tree.Route(TargetIds::Get().level, "Voice", 0.5f);
    tree.Route(TargetIds::Get().gain, "Voice", 0.5f);
    tree.Route(TargetIds::Get().raw, "Shared", 0.5f);
    tree.Prepare();

    VoiceContext voice;
    tree.context.SetVoiceContext(&voice);
    tree.target->StartVoice(tree.context, NoteOn(60));
    EXPECT_EQ(source.triggers, 2); // once per route
    EXPECT_EQ(shared.GetStateFor(tree.context), shared.GetSharedState()); // no voice state made

    tree.target->RetriggerVoice(tree.context, NoteOn(60));
    EXPECT_EQ(source.retriggers, 2);
    tree.target->ReleaseVoice(tree.context, NoteOn(60));
    EXPECT_EQ(source.releases, 2);

    // The source now declines releases, so the second ReleaseVoice leaves the count at 2.
    source.releaseRelayed = false;
    tree.target->ReleaseVoice(tree.context, NoteOn(60));
    EXPECT_EQ(source.releases, 2);
    // The voice was declared after the tree and is destroyed before it, so the context must let go
    // of its pointer first.
    tree.context.SetVoiceContext(nullptr);
}

TEST(SignalConnection, TheSourceLockIsHeldForRegistrationWhenAsked)
{
    ScopedRouteCreator creator;
    Engine engine("qel");
    auto& target = static_cast<TargetElement&>(engine.AddChild(std::make_unique<TargetElement>()));
    auto& source = static_cast<TestSource&>(engine.AddChild(std::make_unique<TestSource>("Src")));

    std::vector<bool> held;
    // The handler runs while the route registers with the source, so it samples the lock at
    // exactly that moment; checking after CreateConnection would be too late.
    source.connectionAdded.Connect(&held, [&](SignalConnection*) {
        held.push_back(source.GetLock().IsHeldByCurrentThread());
    });

    ConnectionRequest request;
    request.sourcePath = "../Src";
    for (const bool lock : { false, true })
    {
        request.name = lock ? "Locked" : "Free";
        // The request carries no parameter id, because the holder it is given to already stands
        // for one parameter.
        target.Holder(TargetIds::Get().level).CreateConnection(request, lock);
    }
    // One entry per route, in loop order: the lock is free for the first and held for the second.
    // Afterwards it must be released again.
    EXPECT_EQ(held, (std::vector<bool> { false, true }));
    EXPECT_FALSE(source.GetLock().IsHeldByCurrentThread());
}

} // namespace
} // namespace qel::test
