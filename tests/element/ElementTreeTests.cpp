/*
 * Exercises an element tree from the outside: child order, ownership on removal and destruction,
 * ids, locks, modified flags, states per voice, properties and error paths. A test builds a small
 * tree under a root on the stack, hands children over through AddChild and goes on working with
 * the reference that call returns. Such a reference does not own the child, so tests that look at
 * an element after its removal first take a shared or weak pointer from it. Signals are observed
 * by lambdas that write into local containers or counters, and these are then compared with the
 * expected sequence.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TestElements.h"
#include "engine/element/ElementExtras.h"
#include "engine/element/ElementSignals.h"
#include "engine/element/Error.h"
#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"

namespace qel::test
{
namespace
{

// Every child's parent is the holder and the names ascend byte by byte.
::testing::AssertionResult TreeIsConsistent(const Element& parent)
{
    const auto& children = parent.GetChildList();
    for (std::size_t i = 0; i < children.size(); ++i)
    {
        if (children[i]->GetParent() != &parent)
            return ::testing::AssertionFailure() << "child " << i << " has another parent";
        // Only a strictly smaller name fails, so neighbours with equal names pass here. Their
        // order among themselves is covered by expectedOrder in the table.
        if (i > 0 && children[i]->GetName() < children[i - 1]->GetName())
            return ::testing::AssertionFailure() << "child " << i << " (" << children[i]->GetName() << ") out of order";
    }
    return ::testing::AssertionSuccess();
}

//==================================================================================================
// Insert, remove and rename, as a table of operation lists. Each Add creates element number n
// (counting Adds from 0); the expected order lists those numbers.

struct TreeOp
{
    enum Kind
    {
        Add,
        Remove,
        Rename,
    } kind;
    // An index into the elements made so far, not a position in the sorted child list.
    int element; // for Remove and Rename
    const char* name;
};

struct TreeCase
{
    const char* title;
    std::vector<TreeOp> ops;
    // Removed elements do not appear here, so the list can be shorter than the number of Adds.
    std::vector<int> expectedOrder;
};

// The -1 is never read: an Add takes its number from its place in the sequence of Adds. In the
// same way the null name of a Remove is never used.
TreeOp Add(const char* name) { return { TreeOp::Add, -1, name }; }
TreeOp Remove(int element) { return { TreeOp::Remove, element, nullptr }; }
TreeOp Rename(int element, const char* name) { return { TreeOp::Rename, element, name }; }

// In the first case b is 0, a is 1, C is 2, _ is 3 and >x is 4; by byte value '>' < 'C' < '_' <
// 'a' < 'b', which gives 4, 2, 3, 1, 0. The name starting with byte C3 comes after z only if bytes
// are compared as unsigned; as signed chars it would come first. Three Adds of x end up as 2, 1,
// 0, since a newcomer goes in front of its equals, and Remove(1) then leaves 2, 0.
const std::vector<TreeCase> treeCases = {
    { "byte order: '>' before upper case before '_' before lower case",
      { Add("b"), Add("a"), Add("C"), Add("_"), Add(">x") }, { 4, 2, 3, 1, 0 } },
    { "a prefix sorts first; bytes above 127 after ASCII", { Add("\xC3\xA9"), Add("ab"), Add("a"), Add("z") }, { 2, 1, 3, 0 } },
    { "the empty name sorts first", { Add("a"), Add("") }, { 1, 0 } },
    { "a newcomer goes before the children of its name", { Add("x"), Add("x"), Add("x") }, { 2, 1, 0 } },
    { "equal names among others", { Add("a"), Add("x"), Add("z"), Add("x") }, { 0, 3, 1, 2 } },
    { "removal takes out exactly the given one of equal names",
      { Add("x"), Add("x"), Add("x"), Remove(1) }, { 2, 0 } },
    { "removal of the last of equal names", { Add("x"), Add("x"), Add("y"), Remove(0) }, { 1, 2 } },
    { "removal of the first of equal names", { Add("x"), Add("x"), Remove(1) }, { 0 } },
    { "removing twice changes nothing more", { Add("a"), Add("b"), Remove(0), Remove(0) }, { 1 } },
    { "rename moves a child to its new place", { Add("a"), Add("m"), Add("z"), Rename(0, "n") }, { 1, 0, 2 } },
    { "rename onto an existing name goes before it", { Add("a"), Add("m"), Add("z"), Rename(2, "a") }, { 2, 0, 1 } },
    { "rename within equal names puts the renamed one first", { Add("m"), Add("m"), Rename(0, "m") }, { 0, 1 } },
    { "insert after rename", { Add("b"), Rename(0, "d"), Add("c"), Add("e") }, { 1, 0, 2 } },
};

TEST(ElementTree, InsertRemoveRenameKeepOrderAndParents)
{
    for (const TreeCase& c : treeCases)
    {
        SCOPED_TRACE(c.title);
        PlainElement root("root");
        std::vector<Element*> made;
        std::vector<ElementPtr> keepAlive; // so removed elements can still be compared by address

        for (const TreeOp& op : c.ops)
        {
            switch (op.kind)
            {
                case TreeOp::Add:
                {
                    Element& added = root.AddChild(MakePlain(op.name));
                    made.push_back(&added);
                    // A second owner keeps a removed element allocated. Otherwise its pointer in
                    // made would dangle, and a later element could get the same address and be
                    // mistaken for it.
                    keepAlive.push_back(added.shared_from_this());
                    break;
                }
                case TreeOp::Remove:
                    // One case removes the same element twice, so this reference must still be
                    // valid after the first removal; keepAlive sees to that. The second call finds
                    // the element without a parent and must leave the list alone.
                    root.RemoveChild(*made[static_cast<std::size_t>(op.element)]);
                    break;
                case TreeOp::Rename:
                    made[static_cast<std::size_t>(op.element)]->SetName(op.name);
                    break;
            }
            // Checked after each operation, so a failure shows up at the step that caused it and
            // not only in the final order.
            ASSERT_TRUE(TreeIsConsistent(root));
        }

        // Turns the child list back into Add numbers: the distance from the start of made to a
        // child's pointer is its number. A child that is not in made would give made.size(), which
        // no expected list contains.
        std::vector<int> order;
        for (const ElementPtr& child : root.GetChildList())
            order.push_back(static_cast<int>(std::find(made.begin(), made.end(), child.get()) - made.begin()));
        EXPECT_EQ(order, c.expectedOrder);

        for (Element* e : made)
        {
            // Listed elements must point at root, removed ones at nothing. The parent is cleared
            // here because keepAlive still holds the removed elements; a child without another
            // owner is treated differently, as a later test shows.
            const bool listed = std::any_of(root.GetChildList().begin(), root.GetChildList().end(),
                                            [e](const ElementPtr& child) { return child.get() == e; });
            EXPECT_EQ(e->GetParent(), listed ? &root : nullptr) << e->GetName();
        }
    }
}

TEST(ElementTree, RemovingAnElementOfAnotherParentDoesNothing)
{
    PlainElement a("a");
    PlainElement b("b");
    // Both parents get a child named x, so a removal that searched by name alone would take the
    // wrong element out of b.
    Element& childOfA = a.AddChild(MakePlain("x"));
    b.AddChild(MakePlain("x"));

    b.RemoveChild(childOfA);

    EXPECT_EQ(a.GetChildList().size(), 1u);
    EXPECT_EQ(b.GetChildList().size(), 1u);
    EXPECT_EQ(childOfA.GetParent(), &a);
}

//==================================================================================================
// Ownership on removal and destruction

TEST(ElementTree, ChildHeldElsewhereOutlivesRemovalWithParentCleared)
{
    PlainElement root("root");
    Element& child = root.AddChild(MakePlain("child"));
    const ElementPtr elsewhere = child.shared_from_this();

    root.RemoveChild(child);

    EXPECT_TRUE(root.GetChildList().empty());
    // A count of one shows that the tree has given up its own reference and that only this pointer
    // still keeps the child.
    EXPECT_EQ(elsewhere.use_count(), 1);
    EXPECT_EQ(elsewhere->GetParent(), nullptr);
}

TEST(ElementTree, ChildHeldOnlyByParentIsDestroyedAfterTheRemovedSignal)
{
    PlainElement root("root");
    Element& child = root.AddChild(MakePlain("child"));
    // Watches the child without owning it. A shared pointer here would turn this into the case of
    // a child held elsewhere, where the parent is cleared and the child survives.
    const std::weak_ptr<Element> watch = child.shared_from_this();

    std::vector<std::string> events;
    root.GetSignals().childRemoved.Connect(&events, [&](Element*, Element* removed) {
        events.push_back("removed, alive=" + std::to_string(! watch.expired()) + ", parent cleared="
                         + std::to_string(removed->GetParent() == nullptr));
    });
    child.GetSignals().destroyed.Connect(&events, [&](Element*) { events.push_back("destroyed"); });

    // From here on child is a dangling reference, so the checks below use only the recorded events
    // and the weak pointer.
    root.RemoveChild(child);

    // The parent pointer stays set when nobody else keeps the child.
    EXPECT_EQ(events, (std::vector<std::string> { "removed, alive=1, parent cleared=0", "destroyed" }));
    EXPECT_TRUE(watch.expired());
}

TEST(ElementTree, DestroyingAParentReleasesChildrenAndClearsTheParentOfKeptOnes)
{
    ElementPtr kept;
    std::weak_ptr<Element> dropped;
    // Declared outside the inner block, like kept and dropped, because the listener writes to it
    // while root is being destroyed at the end of that block.
    int destroyedSignals = 0;
    {
        PlainElement root("root");
        kept = root.AddChild(MakePlain("kept")).shared_from_this();
        Element& other = root.AddChild(MakePlain("dropped"));
        dropped = other.shared_from_this();
        root.GetSignals().destroyed.Connect(&destroyedSignals, [&](Element* e) {
            ++destroyedSignals;
            EXPECT_EQ(e->GetChildList().size(), 2u); // listeners hear before the children go
        });
    }
    EXPECT_EQ(destroyedSignals, 1);
    EXPECT_TRUE(dropped.expired());
    // Stops the test here if nothing was kept, as the next line dereferences the pointer.
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->GetParent(), nullptr);
}

TEST(ElementTree, InsertionEmitsChildAddedAndMarksAncestorsModified)
{
    PlainElement root("root");
    Element& mid = root.AddChild(MakePlain("mid"));
    // Adding mid has already marked root. Without clearing the flags first, the checks at the end
    // could pass even if the second insertion marked nothing.
    root.ClearModifiedFlag();
    mid.ClearModifiedFlag();

    std::vector<Element*> added;
    mid.GetSignals().childAdded.Connect(&added, [&](Element* parent, Element* child) {
        EXPECT_EQ(parent, &mid);
        added.push_back(child);
    });

    Element& leaf = mid.AddChild(MakePlain("leaf"));

    EXPECT_EQ(added, std::vector<Element*> { &leaf });
    EXPECT_EQ(leaf.GetParent(), &mid);
    EXPECT_TRUE(mid.IsModified());
    EXPECT_TRUE(root.IsModified());
    // Marking starts at the parent that received the child and goes upwards; the inserted element
    // itself stays unmodified.
    EXPECT_FALSE(leaf.IsModified());
}

//==================================================================================================
// Identity

TEST(ElementTree, IdsCountUpByOneAndWrapAfter65535)
{
    const PlainElement first("first");
    const PlainElement second("second");
    // The sum is computed as int, so it has to be cut back to 16 bits: after 65535 the next id is
    // 0, not 65536. No other element may be created between the two, or the ids would not be
    // adjacent.
    EXPECT_EQ(static_cast<std::uint16_t>(first.GetId() + 1), second.GetId());

    // Holders are elements too: a parameter element with four modulatable parameters takes
    // five ids.
    const std::uint16_t before = PlainElement("probe").GetId();
    const ParameterElement withHolders;
    const std::uint16_t after = PlainElement("probe").GetId();
    // The last 1 is the second probe itself. If the first probe had id 10, the parameter element
    // and its holders would take 11 to 15 and the second probe 16, a difference of 6.
    EXPECT_EQ(static_cast<std::uint16_t>(after - before), 1 + 1 + 4);

    // The start element and 65535 fillers use up all 65536 values, so the next element gets the
    // first id again. On the way the counter passes the ids of first, second and withHolders,
    // which are still alive, so an id is not unique once the counter has wrapped.
    const std::uint16_t start = PlainElement("start").GetId();
    for (int i = 0; i < 65535; ++i)
        const PlainElement filler("filler");
    EXPECT_EQ(PlainElement("again").GetId(), start);
}

TEST(ElementTree, NewElementDefaults)
{
    const PlainElement e("name", "Type");
    EXPECT_EQ(e.GetTypeName(), "Type");
    EXPECT_EQ(e.GetName(), "name");
    EXPECT_EQ(e.GetParent(), nullptr);
    EXPECT_TRUE(e.IsPerVoice());
    EXPECT_TRUE(e.IsSaved());
    EXPECT_FALSE(e.IsModified());
    EXPECT_FALSE(e.IsPrepared());
    EXPECT_EQ(e.GetSampleRate(), 0.0f);
    EXPECT_EQ(e.GetBlockSize(), 0);
    // Extras and signals are not there on a new element. The Find calls answer with null in that
    // case, so a caller has to check before using the result.
    EXPECT_EQ(e.FindExtras(), nullptr);
    EXPECT_EQ(e.FindSignals(), nullptr);
    EXPECT_EQ(e.GetTemplateState(), nullptr);
    EXPECT_EQ(e.GetNumParameters(), 0u);
}

TEST(ElementTree, InternedNamesShareOneEntry)
{
    const PlainElement a(String("same"), String("Kind"));
    const PlainElement b(String("same"), String("Kind"));
    // Compares addresses, not text: strings built separately with the same content must lead to
    // one stored entry.
    EXPECT_EQ(&a.GetName(), &b.GetName());
    EXPECT_EQ(&a.GetTypeName(), &b.GetTypeName());
}

//==================================================================================================
// Lock

class RootWithLock : public PlainElement
{
public:
    RootWithLock() : PlainElement("root") {}
    RecursiveSpinLock& GetLock() const override { return treeLock; }
    // Mutable because GetLock is const yet hands out a lock that callers can change.
    mutable RecursiveSpinLock treeLock;
};

TEST(ElementTree, GetLockIsTheRootsLockOrTheSharedDummy)
{
    const PlainElement loneA("a");
    const PlainElement loneB("b");
    // Neither element has a root that supplies a lock, so both fall back to the same object.
    // Unrelated lone elements therefore share one lock.
    EXPECT_EQ(&loneA.GetLock(), &loneB.GetLock());

    RootWithLock root;
    Element& mid = root.AddChild(MakePlain("mid"));
    Element& leaf = mid.AddChild(MakePlain("leaf"));
    // Neither mid nor leaf overrides GetLock, so the call has to get past mid to the top of the
    // tree to find this lock.
    EXPECT_EQ(&leaf.GetLock(), &root.treeLock);
    EXPECT_NE(&loneA.GetLock(), &root.treeLock);
}

//==================================================================================================
// Modified state

TEST(ElementTree, SetModifiedWalksToTheRootAndSignalsEachChangeOnce)
{
    PlainElement root("root");
    Element& mid = root.AddChild(MakePlain("mid"));
    Element& leaf = mid.AddChild(MakePlain("leaf"));
    // Inserting leaf marked mid and root. Clearing root alone leaves a gap in the chain: root is
    // clean while mid below it is still modified.
    root.ClearModifiedFlag();

    std::vector<Element*> signalled;
    // The cast gives the list one element type; &root alone would be a PlainElement pointer and
    // the braces would not deduce.
    for (Element* e : { static_cast<Element*>(&root), &mid, &leaf })
        e->GetSignals().modified.Connect(&signalled, [&](Element* changed) { signalled.push_back(changed); });

    leaf.SetModified(); // mid was already modified by the insertion of leaf
    // The walk must not stop at mid although its flag is already set, or root would stay clean.
    // mid is missing from the signals because its flag did not change.
    EXPECT_EQ(signalled, (std::vector<Element*> { &leaf, &root }));
    EXPECT_TRUE(leaf.IsModified() && mid.IsModified() && root.IsModified());

    signalled.clear();
    // Clearing is a change too and emits the signal, but it does not go down the tree: leaf keeps
    // its flag.
    root.ClearModifiedFlag();
    EXPECT_EQ(signalled, std::vector<Element*> { &root });
    EXPECT_TRUE(leaf.IsModified());

    // The flag is already clear now, so a second call changes nothing and must stay silent.
    signalled.clear();
    root.ClearModifiedFlag();
    EXPECT_TRUE(signalled.empty());
}

TEST(ElementTree, FlagChangesFromTwoThreadsLoseNoBit)
{
    // A loading thread marks elements modified while the audio thread clears a program's mark and
    // other code sets the saved bit: every change must land, whichever thread makes it.
    PlainElement e("e");
    // Neither thread touches this flag. It is compared at the end to show that the writes to the
    // other two did not disturb it.
    const bool perVoice = e.IsPerVoice();
    constexpr int rounds = 20000;
    // Holds the new thread back until this one is about to start its own loop, so that the two
    // loops overlap.
    std::atomic<bool> go { false };
    std::thread marker([&] {
        while (! go.load())
            std::this_thread::yield();
        for (int i = 0; i < rounds; ++i)
        {
            e.SetModified();
            e.ClearModifiedFlag();
        }
    });
    go.store(true);
    for (int i = 0; i < rounds; ++i)
    {
        e.SetSaved(false);
        e.SetSaved(true);
    }
    // The final values are known only after the join. Both loops end on a fixed value, saved set
    // and modified cleared, so any other result means that one thread wrote back an old copy of
    // the other's bit.
    marker.join();
    EXPECT_TRUE(e.IsSaved());
    EXPECT_FALSE(e.IsModified());
    EXPECT_EQ(e.IsPerVoice(), perVoice);
}

//==================================================================================================
// States, preparation and memory

struct CountingState : ElementState
{
    using ElementState::ElementState;
    // Records the call and its arguments without passing them on to the base class.
    void Prepare(std::uint16_t blockSize, float sampleRate) override
    {
        ++prepares;
        preparedBlockSize = blockSize;
        preparedRate = sampleRate;
    }
    void Reset() noexcept override { ++resets; }
    int prepares = 0;
    int resets = 0;
    std::uint16_t preparedBlockSize = 0;
    float preparedRate = 0.0f;
};

TEST(ElementTree, PrepareStoresValuesPreparesTheSharedStateAndEnablesReset)
{
    PlainElement e("e");
    // The first argument becomes the shared state, the second the template. Both go in as
    // CountingState, which is what makes the static casts below valid.
    e.SetStates(std::make_unique<CountingState>(e), std::make_unique<CountingState>(e));
    auto& shared = static_cast<CountingState&>(*e.GetSharedState());
    auto& voiceTemplate = static_cast<CountingState&>(*e.GetTemplateState());

    // Before the first Prepare a Reset does not reach the shared state; after it, the same call
    // does.
    e.Reset();
    EXPECT_EQ(shared.resets, 0);

    e.Prepare(256, 48000.0f);
    EXPECT_TRUE(e.IsPrepared());
    EXPECT_EQ(e.GetBlockSize(), 256);
    EXPECT_EQ(e.GetSampleRate(), 48000.0f);
    EXPECT_EQ(shared.prepares, 1);
    EXPECT_EQ(shared.preparedBlockSize, 256);
    EXPECT_EQ(shared.preparedRate, 48000.0f);
    // Prepare leaves the template alone and works on the shared state only.
    EXPECT_EQ(voiceTemplate.prepares, 0);
    // CountingState's Prepare does not call the base class, so these getters return the right
    // values without any help from an override.
    EXPECT_EQ(shared.GetBlockSize(), 256);
    EXPECT_EQ(shared.GetSampleRate(), 48000.0f);

    e.Reset();
    EXPECT_EQ(shared.resets, 1);
}

TEST(ElementTree, PrepareReachesParameterHoldersButNotOtherChildren)
{
    ParameterElement e;
    Element& plain = e.AddChild(MakePlain("plain"));
    e.Prepare(64, 44100.0f);

    ASSERT_EQ(e.GetEnvelopeList().size(), 4u);
    // The child list holds the parameter holders as well as plain. The right-hand side is true for
    // the holders and false for plain, so one comparison covers both expectations.
    for (const ElementPtr& child : e.GetChildList())
        EXPECT_EQ(child->IsPrepared(), child.get() != &plain) << child->GetName();
}

TEST(ElementTree, StateClonesCopyTheirClassIntoTheArena)
{
    ParameterElement e;
    // These values are set before cloning so that a copy can be told apart from a freshly
    // constructed state.
    e.Template().gain = 0.25f;
    e.Template().SetChangeCounter(9);
    e.Template().SetFullEvaluation(true);

    BlockArena arena(4096);
    // The call goes through the element, which returns a base pointer; the dynamic cast proves
    // that the clone has the full derived class and was not cut down to the base.
    auto* clone = dynamic_cast<ParameterElementState*>(e.CloneState(arena));
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone, &e.Template());
    EXPECT_EQ(&clone->GetOwner(), &e);
    EXPECT_EQ(clone->gain, 0.25f);
    EXPECT_EQ(clone->GetChangeCounter(), 9);
    EXPECT_TRUE(clone->NeedsFullEvaluation());
    EXPECT_TRUE(clone->HasConstantParameters());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(clone) % 16, 0u);
    // The memory belongs to the arena, so the clone must not be deleted; only its destructor is
    // run here.
    std::destroy_at(clone);
}

TEST(ElementTree, GetStateForClonesOnePerVoiceStateOnFirstRequest)
{
    struct SharedOnly : ParameterElement
    {
        // Turns per-voice handling off, so that the same kind of element can be tested with its
        // shared state only.
        SharedOnly() { SetPerVoiceFlag(false); }
    };

    ParameterElement perVoice;
    SharedOnly shared;
    perVoice.Prepare(64, 48000.0f);
    // The value is still pending when the state is first requested. A clone taken from the
    // template without applying it would miss the 0.75.
    perVoice.SetFloatParameterDeferred(ParameterElementIds::Get().gain, 0.75f, true);

    RenderContext context;
    EXPECT_EQ(perVoice.GetStateFor(context), perVoice.GetSharedState()); // no voice current

    VoiceContext voice;
    context.SetVoiceContext(&voice);
    ElementState* state = perVoice.GetStateFor(context);
    ASSERT_NE(state, nullptr);
    EXPECT_NE(state, perVoice.GetSharedState());
    EXPECT_NE(state, perVoice.GetTemplateState());
    EXPECT_EQ(static_cast<ParameterElementState*>(state)->gain, 0.75f); // pending value taken first
    EXPECT_EQ(perVoice.GetStateFor(context), state);
    EXPECT_EQ(voice.FindElementState(perVoice), state);

    // A voice is current here, yet an element that is not per voice still gets its shared state,
    // and the voice's count stays at one.
    EXPECT_EQ(shared.GetStateFor(context), shared.GetSharedState());
    EXPECT_EQ(voice.GetNumElementStates(), 1u);
    // Locals are destroyed in reverse order, so voice goes before context. Taking the pointer out
    // first keeps context from holding the address of a dead voice.
    context.SetVoiceContext(nullptr);
}

TEST(ElementTree, EachVoiceKeepsItsOwnStatesWhileElementsComeAndGo)
{
    // Voices clone their states in different orders, an element arrives while they hold and one
    // loses its state in one voice: every lookup still gives that voice's own state.
    ParameterElement a;
    ParameterElement b;
    a.Prepare(64, 48000.0f);
    b.Prepare(64, 48000.0f);

    RenderContext context;
    VoiceContext first;
    VoiceContext second;
    // Makes the voice current for this one request only, so that calls for the two voices can be
    // mixed freely.
    const auto stateIn = [&context](VoiceContext& voice, Element& element) {
        context.SetVoiceContext(&voice);
        ElementState* state = element.GetStateFor(context);
        context.SetVoiceContext(nullptr);
        return state;
    };

    ElementState* const firstA = stateIn(first, a);
    ElementState* const firstB = stateIn(first, b);
    // The second voice asks for b before a, the reverse of the first. A state's place in one voice
    // therefore says nothing about its place in the other.
    ElementState* const secondB = stateIn(second, b);
    ElementState* const secondA = stateIn(second, a);

    ParameterElement c; // added while both voices hold
    c.Prepare(64, 48000.0f);
    ElementState* const secondC = stateIn(second, c);
    ElementState* const firstC = stateIn(first, c);

    const std::vector<ElementState*> all { firstA, firstB, firstC, secondA, secondB, secondC };
    for (ElementState* state : all)
        ASSERT_NE(state, nullptr);
    // A set drops duplicates, so equal sizes mean that all six pointers differ.
    EXPECT_EQ(std::set<ElementState*>(all.begin(), all.end()).size(), all.size());

    // The lookups switch between voices and elements, so a result remembered for the wrong voice
    // would show. The second round repeats them after all six have been looked up once.
    for (int round = 0; round < 2; ++round)
    {
        EXPECT_EQ(stateIn(first, a), firstA);
        EXPECT_EQ(stateIn(second, a), secondA);
        EXPECT_EQ(stateIn(second, c), secondC);
        EXPECT_EQ(stateIn(first, b), firstB);
        EXPECT_EQ(stateIn(first, c), firstC);
        EXPECT_EQ(stateIn(second, b), secondB);
    }

    // The second voice loses b's state (as when b leaves the tree): a new one is cloned there on
    // the next request, the first voice keeps its own.
    second.DropElementState(b);
    ElementState* const secondB2 = stateIn(second, b);
    // The old pointer is only compared from here on, never dereferenced, since its state was
    // dropped.
    EXPECT_NE(secondB2, secondB);
    EXPECT_EQ(stateIn(first, b), firstB);
    EXPECT_EQ(stateIn(second, b), secondB2);
    EXPECT_EQ(stateIn(second, c), secondC);

    // The first voice ends and its context starts another: all new states, none of the old.
    first.Release();
    ElementState* const nextC = stateIn(first, c);
    // After the release only c has been requested again, so the voice holds one state.
    // FindElementState just looks and does not clone, which is why a yields null.
    EXPECT_EQ(first.GetNumElementStates(), 1u);
    EXPECT_EQ(first.FindElementState(a), nullptr);
    EXPECT_EQ(stateIn(first, c), nextC);
    EXPECT_EQ(stateIn(second, a), secondA);
    // These are a, c and the new state of b; the dropped one no longer counts.
    EXPECT_EQ(second.GetNumElementStates(), 3u);
}

TEST(ElementTree, MemoryUsageCountsRecordsAndChildren)
{
    // Sizes are given in bytes and divided by 1048576, which is 1024 * 1024, to get megabytes.
    const float perElement = 240.0f / 1048576.0f;
    PlainElement root("root");
    EXPECT_FLOAT_EQ(root.GetMemoryUsageMB(), perElement);

    auto params = std::make_unique<ParameterElement>();
    const float paramsOwn = params->GetMemoryUsageMB();
    EXPECT_FLOAT_EQ(paramsOwn, (8.0f * 88.0f + 240.0f) / 1048576.0f);
    // The element's own size had to be read before this move, which leaves params null. That
    // figure is 8 * 88 + 240 = 944 bytes without the holders, so the expected total is 240 + 944 +
    // 4 * 240 = 2144 bytes.
    root.AddChild(std::move(params));

    // root + the parameter element + its four holders
    EXPECT_FLOAT_EQ(root.GetTotalMemoryUsageMB(), perElement + paramsOwn + 4.0f * perElement);
}

//==================================================================================================
// Properties

TEST(ElementTree, PropertiesInsertOverwriteAndSignal)
{
    PlainElement e("e");
    EXPECT_FALSE(e.HasProperty("Colour"));
    // A missing key is no error: the result is a property whose value is not valid.
    EXPECT_FALSE(e.GetProperty("Colour").value.IsValid());
    EXPECT_EQ(e.FindExtras(), nullptr); // asking does not create the extras

    std::vector<std::pair<std::string, std::string>> changes;
    e.GetSignals().propertyChanged.Connect(&changes, [&](const String& key, const ElementProperty& p) {
        changes.emplace_back(key.ToStdString(), p.value.IsValid() ? p.value.Get().ToStdString() : "<removed>");
    });

    // The return value tells a new key from an overwrite: true only for the first of these three
    // calls, though all three signal a change.
    EXPECT_TRUE(e.SetProperty("Colour", ElementProperty("red")));
    EXPECT_FALSE(e.SetProperty("Colour", ElementProperty(String("blue"), true)));
    EXPECT_FALSE(e.SetProperty("Colour", ElementProperty {}));

    EXPECT_EQ(changes, (std::vector<std::pair<std::string, std::string>> {
                           { "Colour", "red" }, { "Colour", "blue" }, { "Colour", "<removed>" } }));
    // Storing an empty property makes the value invalid but keeps the key, so HasProperty still
    // answers true although the listener reported a removal.
    EXPECT_TRUE(e.HasProperty("Colour"));
    EXPECT_FALSE(e.GetProperty("Colour").persistent);
}

TEST(ElementTree, PropertyConversions)
{
    // The argument is a fallback for an invalid property only. Text that is not a number counts as
    // valid and converts to 0, not to the fallback.
    EXPECT_EQ(ElementProperty("12").ToInt(-1), 12);
    EXPECT_EQ(ElementProperty("x").ToInt(-1), 0); // valid but not a number
    EXPECT_EQ(ElementProperty {}.ToInt(-1), -1);
    EXPECT_TRUE(ElementProperty("3").ToBool(false));
    EXPECT_FALSE(ElementProperty("0").ToBool(true));
    EXPECT_TRUE(ElementProperty {}.ToBool(true));
}

//==================================================================================================
// Errors

TEST(ElementTree, ErrorsTravelUpWithThePathOfNamesBelowTheRoot)
{
    PlainElement root("root");
    Element& a = root.AddChild(MakePlain("a"));
    Element& b = a.AddChild(MakePlain("b"));
    Element& c = b.AddChild(MakePlain("c"));

    c.ReportErrorMessage("Sample Not Found", "Couldn't load the file 'x.wav'");

    ASSERT_NE(root.FindExtras(), nullptr);
    const auto& stored = root.FindExtras()->storedErrors;
    ASSERT_EQ(stored.size(), 1u);
    // Each name on the way is followed by a slash, the last one included. The root's own name is
    // left out.
    EXPECT_EQ(stored.front()->GetPath(), "a/b/c/");
    EXPECT_EQ(stored.front()->GetTitle(), "Sample Not Found");
    EXPECT_EQ(stored.front()->GetMessage(), "Couldn't load the file 'x.wav'");
    // The element that reported the error keeps no record of it; only the root stores it.
    EXPECT_EQ(c.FindExtras(), nullptr);
}

TEST(ElementTree, ErrorsOfAParentlessElementWaitUntilItJoinsATree)
{
    PlainElement root("root");
    auto loose = MakePlain("loose");
    Element& inner = loose->AddChild(MakePlain("inner"));
    inner.ReportErrorMessage("Loading", "first");
    loose->ReportErrorMessage("Loading", "second");
    // While loose has no parent it is the root of its own small tree, so it collects its own error
    // and that of inner.
    ASSERT_EQ(loose->FindExtras()->storedErrors.size(), 2u);

    // Joining hands the waiting errors to the new root in the order they were reported. The paths
    // now begin with loose, which has become an element below the root. The pointer loose is empty
    // after the move.
    root.AddChild(std::move(loose));

    const auto& stored = root.FindExtras()->storedErrors;
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]->GetMessage(), "first");
    EXPECT_EQ(stored[0]->GetPath(), "loose/inner/");
    EXPECT_EQ(stored[1]->GetMessage(), "second");
    EXPECT_EQ(stored[1]->GetPath(), "loose/");
}

} // namespace
} // namespace qel::test
