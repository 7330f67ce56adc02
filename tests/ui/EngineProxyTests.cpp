// The engine proxy's rules over two kinds of root: a plain element tree and an engine root.
// Each case registers paths, changes the tree, and compares what the views were told.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "element/TestElements.h"
#include "engine/element/Engine.h"
#include "engine/element/Error.h"
#include "foundation/AsyncSignalChannel.h"
#include "plugin/framework/ElementProxy.h"
#include "plugin/framework/EngineProxy.h"
#include "ui/views/ElementView.h"

namespace qel::test
{
namespace
{

// Runs the engine proxy against small element trees and checks the exact order of what it tells
// its listeners. The first half is a table: a fresh tree is built for each row and root kind, the
// paths are registered, the row's action changes the tree, and the recorder's log is compared with
// the expected strings. The second half uses a fixture with an engine root and two parameter
// elements for node sharing, deferred parameter changes, element proxies, aliases, engine swaps,
// errors and the view base classes. Deferred parameter changes reach the log only after
// AsyncSignalChannel::DeliverPending, so those tests deliver before they compare. Recorders are
// locals, so they unregister before they go out of scope.
enum class RootKind
{
    Plain,
    Engine,
};

// The two roots carry different names, "qel" and "Root", which is why the table cannot spell out
// the root's name and uses a placeholder instead.
std::unique_ptr<Element> MakeRoot(RootKind kind)
{
    if (kind == RootKind::Engine)
        return std::make_unique<Engine>("qel");
    return MakePlain("Root", "Root");
}

/** Logs every binding as "path=name" ("path=null" when unbound; "path=proxy(n)" for an element
    proxy of n elements) and every parameter change as "path#id". */
struct Recorder : Trackable
{
    void Bound(const String& path, Element* element)
    {
        // The order of the tests matters: null has no name to read, and a proxy is itself an
        // Element, so it has to be recognised before the plain name branch.
        std::string text = std::string(path.CStr()) + "=";
        if (element == nullptr)
            text += "null";
        else if (auto* proxy = dynamic_cast<ElementProxy*>(element))
            text += "proxy(" + std::to_string(proxy->GetElements().size()) + ")";
        else
            text += element->GetName().CStr();
        log.push_back(text);
    }
    // The logged path is the registered one, so a change heard through "/A/P?" is logged with the
    // pattern and does not tell which element changed.
    void Changed(const String& path, const Element&, unsigned id)
    {
        log.push_back(std::string(path.CStr()) + "#" + std::to_string(id));
    }
    // Each call builds a new callback from the method and this object. Removal is passed such a
    // fresh copy and still finds the registration, so callbacks match by target and not by
    // identity.
    EngineProxy::BoundCallback BoundCb() { return EngineProxy::BoundCallback::Of<&Recorder::Bound>(this); }
    EngineProxy::ParameterCallback ParamCb() { return EngineProxy::ParameterCallback::Of<&Recorder::Changed>(this); }

    std::vector<std::string> log;
};

// One row of the table. Rows are written as aggregates, so the order of the fields is part of the
// format; a null action means that registration alone is tested.
struct ProxyCase
{
    const char* name;
    std::vector<const char*> paths;                       // registered before the action
    std::function<void(Element& root)> action;            // changes the tree
    std::vector<std::string> expected;                    // the log after registration and action
};

// Dereferences the lookup result directly, so the name must belong to an existing direct child.
Element& Child(Element& parent, const char* name)
{
    return *parent.FindChild(name);
}

// Built once on first use and then shared by the parameterised tests, which pick rows by index.
// The index range in the instantiation below has to grow with this table, or added rows are not
// run.
const std::vector<ProxyCase>& Cases()
{
    static const std::vector<ProxyCase> cases = {
        { "root binds to the root element", { "/" }, nullptr, { "/=@root" } },
        { "a missing element binds when it is added", { "/A/New" },
          [](Element& root) { Child(root, "A").AddChild(MakePlain("New")); },
          { "/A/New=New" } },
        { "destroying the element announces null", { "/A/B" },
          [](Element& root) { Child(root, "A").RemoveChild(Child(Child(root, "A"), "B")); },
          { "/A/B=B", "/A/B=null" } },
        { "a replaced element is announced again", { "/A/B" },
          [](Element& root) {
              // The reference to A stays valid through both steps because only its child is
              // exchanged. The new B is a different object with the same name, which gives the
              // sequence bound, null, bound.
              Element& a = Child(root, "A");
              a.RemoveChild(Child(a, "B"));
              a.AddChild(MakePlain("B"));
          },
          { "/A/B=B", "/A/B=null", "/A/B=B" } },
        { "removing the parent unbinds the whole subtree", { "/A", "/A/B" },
          [](Element& root) { root.RemoveChild(Child(root, "A")); },
          { "/A=A", "/A/B=B", "/A=null", "/A/B=null" } }, // a parent announces its end first
        { "a type wildcard binds an element proxy", { "/A/*Leaf" }, nullptr, { "/A/*Leaf=proxy(2)" } },
        { "adding a matching child rebuilds the proxy", { "/A/*Leaf" },
          [](Element& root) { Child(root, "A").AddChild(MakePlain("L3", "Leaf")); },
          { "/A/*Leaf=proxy(2)", "/A/*Leaf=proxy(3)" } },
        { "a name wildcard ignores children that do not match", { "/A/L?" },
          [](Element& root) { Child(root, "A").AddChild(MakePlain("Other", "Leaf")); },
          { "/A/L?=proxy(2)" } },
        { "a path without a leading slash never binds", { "A" }, nullptr, {} },
    };
    return cases;
}

// Gives each case its own tree: a root with A, and under A the children B, L1 and L2. L1 and L2
// have the type "Leaf", so "*Leaf" finds them by type and "L?" by name, both as a proxy of two.
class EngineProxyRules : public ::testing::TestWithParam<std::tuple<RootKind, std::size_t>>
{
protected:
    void SetUp() override
    {
        root = MakeRoot(std::get<0>(GetParam()));
        Element& a = root->AddChild(MakePlain("A"));
        a.AddChild(MakePlain("B"));
        a.AddChild(MakePlain("L1", "Leaf"));
        a.AddChild(MakePlain("L2", "Leaf"));
        // The proxy gets a raw pointer to the root, so the fixture keeps ownership and the tree is
        // complete before the first path is registered.
        proxy = std::make_unique<EngineProxy>(nullptr, root.get(), true);
    }

    void TearDown() override
    {
        // The proxy goes first because it still refers to the root and its elements.
        proxy.reset();
        root.reset();
    }

    std::unique_ptr<Element> root;
    std::unique_ptr<EngineProxy> proxy;
};

TEST_P(EngineProxyRules, ViewsAreToldEveryBinding)
{
    const ProxyCase& c = Cases()[std::get<1>(GetParam())];
    SCOPED_TRACE(c.name);
    Recorder recorder;
    // Registering already announces what a path is bound to, so these entries come before those of
    // the action. A path that finds nothing, such as "/A/New", logs nothing yet.
    for (const char* path : c.paths)
        proxy->AddPathListener(path, recorder.BoundCb());
    if (c.action)
        c.action(*root);

    // Works on a copy because the table is shared by both root kinds. "/=@root" becomes "/=Root"
    // or "/=qel", depending on the root in use.
    std::vector<std::string> expected = c.expected;
    for (std::string& e : expected)
        if (e == "/=@root")
            e = std::string("/=") + root->GetName().CStr();
    EXPECT_EQ(recorder.log, expected);

    // The log has been compared by now, so only the node count matters here. Zero means that the
    // nodes of the path, including the one for "/", went with their last registration.
    for (const char* path : c.paths)
        proxy->RemovePathListener(path, recorder.BoundCb());
    EXPECT_EQ(proxy->GetNodeCount(), 0u);
}

// Two root kinds times nine rows give 18 tests; the end of the range is exclusive, so the indices
// are 0 to 8. The generated suffixes, such as "Plain_0" and "Engine_8", must be unique and may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(BothRoots, EngineProxyRules,
                         ::testing::Combine(::testing::Values(RootKind::Plain, RootKind::Engine),
                                            ::testing::Range<std::size_t>(0, 9)),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param) == RootKind::Plain ? "Plain" : "Engine")
                                    + "_" + std::to_string(std::get<1>(p.param));
                         });

//==================================================================================================

struct EngineProxyFixture : ::testing::Test
{
    // The members are initialised before this body runs, so here the proxy exists before the
    // engine has any children. The casts are valid because each element was created with that type
    // one step earlier; the engine owns them and the fixture keeps plain pointers.
    EngineProxyFixture()
    {
        Element& a = engine.AddChild(MakePlain("A"));
        params = static_cast<ParameterElement*>(&a.AddChild(std::make_unique<ParameterElement>("P1")));
        params2 = static_cast<ParameterElement*>(&a.AddChild(std::make_unique<ParameterElement>("P2")));
    }

    // Declared before the proxy so that it is destroyed after it.
    Engine engine { "qel" };
    ParameterElement* params = nullptr;
    ParameterElement* params2 = nullptr;
    EngineProxy proxy { nullptr, &engine, true };
    const ParameterElementIds& ids = ParameterElementIds::Get();
};

// A path takes one node per step, and registrations of the same path share them. The count
// therefore stays at 3 with two listeners and drops to 0 only when the second one leaves.
TEST_F(EngineProxyFixture, SharedNodesLiveUntilTheLastRegistrationGoes)
{
    Recorder first, second;
    proxy.AddPathListener("/A/P1", first.BoundCb());
    proxy.AddPathListener("/A/P1", second.BoundCb());
    EXPECT_EQ(proxy.GetNodeCount(), 3u); // "/", "A", "P1"
    proxy.RemovePathListener("/A/P1", first.BoundCb());
    EXPECT_EQ(proxy.GetNodeCount(), 3u);
    proxy.RemovePathListener("/A/P1", first.BoundCb()); // not registered any more: nothing happens
    EXPECT_EQ(proxy.GetNodeCount(), 3u);
    proxy.RemovePathListener("/A/P1", second.BoundCb());
    EXPECT_EQ(proxy.GetNodeCount(), 0u);
}

TEST_F(EngineProxyFixture, ParameterChangesFromAnyThreadArriveOnTheMessageThreadWithTheResolvedId)
{
    Recorder recorder;
    proxy.AddParameterListener("/A/P1", ids.gain, recorder.BoundCb(), recorder.ParamCb());
    // The thread is joined before the first check, so the change has certainly been made by then.
    // The log still holds only the binding, which shows that the notification waits for the
    // delivery call.
    std::thread([&] { params->SetFloatParameterDeferred(ids.gain, 0.25f, true); }).join();
    EXPECT_EQ(recorder.log, (std::vector<std::string> { "/A/P1=P1" }));
    AsyncSignalChannel::DeliverPending();
    EXPECT_EQ(recorder.log, (std::vector<std::string> { "/A/P1=P1", "/A/P1#" + std::to_string(ids.gain) }));

    // Another parameter of the element does not reach this registration.
    params->SetIntParameterDeferred(ids.mode, 2, true);
    AsyncSignalChannel::DeliverPending();
    EXPECT_EQ(recorder.log.size(), 2u);
    proxy.RemoveParameterListener("/A/P1", ids.gain, recorder.BoundCb(), recorder.ParamCb());
}

TEST_F(EngineProxyFixture, WildcardParameterViewsHearEveryElementInTheSameTick)
{
    Recorder recorder;
    proxy.AddParameterListener("/A/P?", ids.gain, recorder.BoundCb(), recorder.ParamCb());
    // Only the second element changes, and one registration covers both, so exactly one entry
    // follows the binding.
    params2->SetFloatParameterDeferred(ids.gain, 0.75f, true);
    AsyncSignalChannel::DeliverPending();
    ASSERT_EQ(recorder.log.size(), 2u);
    EXPECT_EQ(recorder.log[1], "/A/P?#" + std::to_string(ids.gain));
    proxy.RemoveParameterListener("/A/P?", ids.gain, recorder.BoundCb(), recorder.ParamCb());
}

// A path without wildcards gives the element itself unless a proxy is forced, while a wildcard
// gives a proxy that is the same object on each request. A pattern without matches gives null, not
// an empty proxy.
TEST_F(EngineProxyFixture, ElementProxiesAreSharedByPathAndForcedOnlyOnRequest)
{
    EXPECT_EQ(proxy.GetElementProxy("/A/P1"), params);
    Element* forced = proxy.GetElementProxy("/A/P1", true);
    EXPECT_NE(forced, params);
    EXPECT_NE(dynamic_cast<ElementProxy*>(forced), nullptr);
    Element* wildcard = proxy.GetElementProxy("/A/P*");
    EXPECT_EQ(proxy.GetElementProxy("/A/P*"), wildcard);
    EXPECT_EQ(proxy.GetElementProxy("/A/Nothing*"), nullptr);
}

TEST_F(EngineProxyFixture, ElementProxyCombinesValuesWithAMixedFlag)
{
    params->SetFloatParameter(ids.gain, 0.2f);
    params2->SetFloatParameter(ids.gain, 0.6f);
    params->SetIntParameter(ids.mode, 1);
    params2->SetIntParameter(ids.mode, 2);
    params->SetBoolParameter(ids.on, true);
    params2->SetBoolParameter(ids.on, false);
    Element* both = proxy.GetElementProxy("/A/P?");
    ASSERT_NE(both, nullptr);

    struct Expect
    {
        const char* what;
        std::function<float(int*)> get;
        float value;
        int mixed;
    };
    const Expect table[] = {
        { "float average", [&](int* s) { return both->GetFloatParameter(ids.gain, s); }, 0.4f, 1 },
        { "int average truncated", [&](int* s) { return float(both->GetIntParameter(ids.mode, s)); }, 1.0f, 1 },
        { "bool and", [&](int* s) { return both->GetBoolParameter(ids.on, s) ? 1.0f : 0.0f; }, 0.0f, 1 },
        { "unknown float id", [&](int* s) { return both->GetFloatParameter(999999u, s); }, 0.0f, 1 },
    };
    for (const Expect& e : table)
    {
        // Starts at a value that is neither flag state, so a getter that leaves the status alone
        // fails the check.
        int status = -1;
        EXPECT_NEAR(e.get(&status), e.value, 1e-6f) << e.what;
        EXPECT_EQ(status, e.mixed) << e.what;
    }

    // Writing through the proxy reaches both elements. They then agree, so the flag read below
    // drops to 0.
    both->SetFloatParameter(ids.gain, 0.5f);
    AsyncSignalChannel::DeliverPending(); // the change notifications mark the cache stale
    int status = -1;
    EXPECT_FLOAT_EQ(both->GetFloatParameter(ids.gain, &status), 0.5f);
    EXPECT_EQ(status, 0);
    EXPECT_FLOAT_EQ(params->GetFloatParameter(ids.gain), 0.5f);
    EXPECT_FLOAT_EQ(params2->GetFloatParameter(ids.gain), 0.5f);
}

// A wildcard stays a proxy even with a single match and turns to null only when none is left. The
// registration outlives that: P3 matches later and gets a proxy of one.
TEST_F(EngineProxyFixture, ElementProxyGoesWithItsLastElement)
{
    Recorder recorder;
    proxy.AddPathListener("/A/P?", recorder.BoundCb());
    Element& a = *engine.FindChild("A");
    a.RemoveChild(*params);
    a.RemoveChild(*params2);
    EXPECT_EQ(recorder.log, (std::vector<std::string> { "/A/P?=proxy(2)", "/A/P?=proxy(1)", "/A/P?=null" }));
    a.AddChild(std::make_unique<ParameterElement>("P3"));
    EXPECT_EQ(recorder.log.back(), "/A/P?=proxy(1)");
    proxy.RemovePathListener("/A/P?", recorder.BoundCb());
}

TEST_F(EngineProxyFixture, AliasesBindWhatTheirTargetMatchesAndRebindWhenRetargeted)
{
    Element& a = *engine.FindChild("A");
    // The target is matched among the children of A, next to which the alias appears as if it were
    // a child itself. With "P*" it binds a proxy, with the plain name "P2" the element.
    a.SetAlias("Selected", "P*");
    Recorder recorder;
    proxy.AddPathListener("/A/Selected", recorder.BoundCb());
    EXPECT_EQ(recorder.log, (std::vector<std::string> { "/A/Selected=proxy(2)" })) << "a wildcard target";

    a.SetAlias("Selected", "P2");
    EXPECT_EQ(recorder.log.back(), "/A/Selected=P2");
    a.SetAlias("Selected", "P*");
    EXPECT_EQ(recorder.log.back(), "/A/Selected=proxy(2)");
    a.AddChild(std::make_unique<ParameterElement>("P3"));
    EXPECT_EQ(recorder.log.back(), "/A/Selected=proxy(3)") << "a new child the target matches";
    proxy.RemovePathListener("/A/Selected", recorder.BoundCb());
}

TEST_F(EngineProxyFixture, SetEngineRebindsEveryNodeAndAnnouncesEvenTheSameElement)
{
    Recorder recorder;
    proxy.AddPathListener("/A/P1", recorder.BoundCb());
    // This engine is a local and dies before the fixture's proxy, so the proxy has to be taken off
    // it with SetEngine(nullptr) before the test ends.
    Engine other("other");
    other.AddChild(MakePlain("A")).AddChild(MakePlain("P1"));
    proxy.SetEngine(&other);
    proxy.SetEngine(&other); // the current engine: nothing
    // One entry from the registration and one from the first switch. The new P1 is another object
    // with the same name, so both entries read alike.
    ASSERT_EQ(recorder.log.size(), 2u);
    EXPECT_EQ(recorder.log[1], "/A/P1=P1");
    proxy.SetEngine(nullptr);
    EXPECT_EQ(recorder.log.back(), "/A/P1=null");
    proxy.RemovePathListener("/A/P1", recorder.BoundCb());
}

TEST_F(EngineProxyFixture, ErrorsReachTheListenersWhileRegistered)
{
    struct Listener : EngineProxy::ErrorListener
    {
        void ErrorReported(Error* error) override { messages.emplace_back(error->GetMessage().CStr()); }
        std::vector<std::string> messages;
    } listener;

    proxy.AddErrorListener(listener);
    // No delivery call follows, so the message has to reach the listener before it is removed in
    // the next step.
    params->ReportErrorMessage("Title", "first");
    proxy.RemoveErrorListener(listener);
    params->ReportErrorMessage("Title", "second");
    EXPECT_EQ(listener.messages, (std::vector<std::string> { "first" }));
}

//==================================================================================================
// View bases.

struct RecordingView : SimpleElementParameterView
{
    using SimpleElementParameterView::SimpleElementParameterView;
    void ElementChanged(const ElementChange& change) override
    {
        // The base class handles the change first, and the element is recorded afterwards.
        SimpleElementParameterView::ElementChanged(change);
        bindings.push_back(change.element);
    }
    void FloatParameterChanged(const ParameterChange<float>& change) override { floats.push_back(change.value); }
    void IntParameterChanged(const ParameterChange<int>& change) override { ints.push_back(change.value); }
    std::vector<Element*> bindings;
    std::vector<float> floats;
    std::vector<int> ints;
};

// Gain and mode belong to the same element, so moving the view from one to the other must drop the
// gain registration. Both are then changed, and only the 3 for mode may arrive.
TEST_F(EngineProxyFixture, SimpleParameterViewRebindsAndStopsHearingTheOldParameter)
{
    RecordingView view(&proxy);
    view.SetParameter("/A/P1", ids.gain);
    EXPECT_EQ(view.bindings, (std::vector<Element*> { params }));
    EXPECT_EQ(view.GetValueType(), SimpleElementParameterView::kindFloat);

    view.SetParameter("/A/P1", ids.mode);
    params->SetFloatParameterDeferred(ids.gain, 0.9f, true);
    params->SetIntParameterDeferred(ids.mode, 3, true);
    AsyncSignalChannel::DeliverPending();
    EXPECT_TRUE(view.floats.empty());
    EXPECT_EQ(view.ints, (std::vector<int> { 3 }));

    view.SetParameter("/A/Missing", ids.mode); // was bound: one unbinding
    EXPECT_EQ(view.bindings.back(), nullptr);
    EXPECT_EQ(view.GetValueType(), SimpleElementParameterView::kindNone);
}

TEST_F(EngineProxyFixture, SimpleViewClearPathAnnouncesNullOnlyWhenItHadAPath)
{
    struct View : SimpleElementView
    {
        using SimpleElementView::SimpleElementView;
        void ElementChanged(const ElementChange& change) override
        {
            SimpleElementView::ElementChanged(change);
            calls.push_back(change.element);
        }
        std::vector<Element*> calls;
    } view(&proxy);

    // Without a path there is nothing to take back, so no call is made. After SetPath the same
    // call announces null once and also removes the nodes.
    view.ClearPath();
    EXPECT_TRUE(view.calls.empty());
    view.SetPath("/A/P2");
    view.ClearPath();
    EXPECT_EQ(view.calls, (std::vector<Element*> { params2, nullptr }));
    EXPECT_EQ(proxy.GetNodeCount(), 0u);
}

} // namespace
} // namespace qel::test
