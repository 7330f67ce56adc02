#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <random>
#include <memory>
#include <new>
#include <vector>

#include "TestElements.h"
#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"

namespace qel::test
{
namespace
{

struct TrackedState : ElementState
{
    TrackedState(Element& owner, int& destroyedCount) : ElementState(owner), destroyed(&destroyedCount) {}
    ~TrackedState() override { ++*destroyed; }
    int* destroyed;
};

TrackedState* MakeState(VoiceContext& voice, Element& owner, int& destroyed)
{
    return new (voice.GetArena().Allocate(sizeof(TrackedState))) TrackedState(owner, destroyed);
}

TEST(VoiceContext, StatesAreFoundByElementEvenWhenIdsShareABucket)
{
    // Find two elements whose ids fall in one bucket.
    std::vector<std::unique_ptr<PlainElement>> elements;
    elements.push_back(MakePlain("first"));
    while (elements.size() < 1025)
        elements.push_back(MakePlain("filler"));
    Element& a = *elements.front();
    Element& b = *elements.back();
    ASSERT_EQ(VoiceContext::GetBucketIndex(a.GetId()), VoiceContext::GetBucketIndex(b.GetId()));

    int destroyed = 0;
    VoiceContext voice(1024);
    EXPECT_EQ(voice.FindElementState(a), nullptr);

    TrackedState* stateA = MakeState(voice, a, destroyed);
    TrackedState* stateB = MakeState(voice, b, destroyed);
    ASSERT_TRUE(voice.AddElementState(a, *stateA));
    ASSERT_TRUE(voice.AddElementState(b, *stateB));

    EXPECT_EQ(voice.FindElementState(a), stateA);
    EXPECT_EQ(voice.FindElementState(b), stateB);
    EXPECT_EQ(voice.FindElementState(*elements[1]), nullptr);
    EXPECT_EQ(voice.GetNumElementStates(), 2u);

    voice.DropElementState(a);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(voice.FindElementState(a), nullptr);
    EXPECT_EQ(voice.FindElementState(b), stateB);

    voice.DropElementState(a); // not there any more: nothing
    EXPECT_EQ(destroyed, 1);

    voice.Release();
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(voice.FindElementState(b), nullptr);
    EXPECT_EQ(voice.GetNumElementStates(), 0u);
}

TEST(VoiceContext, LookupsFollowTheVoiceAndItsTableWhenElementsAreAskedAgain)
{
    int destroyed = 0;
    PlainElement e("e");
    VoiceContext first(1024);
    VoiceContext second(1024);
    TrackedState* inFirst = MakeState(first, e, destroyed);
    TrackedState* inSecond = MakeState(second, e, destroyed);
    ASSERT_TRUE(first.AddElementState(e, *inFirst));
    ASSERT_TRUE(second.AddElementState(e, *inSecond));

    // Voices render one after another: each asks for the same element many times.
    for (int round = 0; round < 3; ++round)
    {
        EXPECT_EQ(first.FindElementState(e), inFirst);
        EXPECT_EQ(second.FindElementState(e), inSecond);
    }

    // A context made where an ended one lived does not see the old one's states.
    alignas(VoiceContext) std::byte place[sizeof(VoiceContext)];
    auto* reused = new (place) VoiceContext(1024);
    ASSERT_TRUE(reused->AddElementState(e, *MakeState(*reused, e, destroyed)));
    ASSERT_NE(reused->FindElementState(e), nullptr);
    std::destroy_at(reused);
    reused = new (place) VoiceContext(1024);
    EXPECT_EQ(reused->FindElementState(e), nullptr);
    std::destroy_at(reused);

    // A state replacing a dropped one in the same voice is the one found.
    first.DropElementState(e);
    TrackedState* replacement = MakeState(first, e, destroyed);
    ASSERT_TRUE(first.AddElementState(e, *replacement));
    EXPECT_EQ(first.FindElementState(e), replacement);
    EXPECT_EQ(second.FindElementState(e), inSecond);
}

TEST(VoiceContext, LookupsMatchAModelWhateverOrderVoicesAddDropAndEndStates)
{
    // Voices add their states in different orders (so an element's remembered slot is often
    // another voice's), drop some, end and start again, with more elements than the ordered
    // slots hold; every lookup must give what a plain map of the table says.
    constexpr std::uint32_t seed = 20261218;
    std::mt19937 random(seed);

    std::vector<std::unique_ptr<PlainElement>> elements;
    while (elements.size() < 200)
        elements.push_back(MakePlain("e"));

    int destroyed = 0;
    int expectedDestroyed = 0;
    std::vector<std::unique_ptr<VoiceContext>> voices;
    std::vector<std::map<const Element*, ElementState*>> model(3);
    for (std::size_t v = 0; v < model.size(); ++v)
        voices.push_back(std::make_unique<VoiceContext>(1 << 16));

    for (int step = 0; step < 40000; ++step)
    {
        const std::size_t v = random() % voices.size();
        VoiceContext& voice = *voices[v];
        auto& table = model[v];
        Element& element = *elements[random() % (random() % 4 == 0 ? elements.size() : 24)];
        const unsigned action = random() % 100;

        if (action < 30 && table.count(&element) == 0)
        {
            TrackedState* state = MakeState(voice, element, destroyed);
            ASSERT_TRUE(voice.AddElementState(element, *state)) << "step " << step << ", seed " << seed;
            table[&element] = state;
        }
        else if (action < 40 && table.count(&element) != 0)
        {
            voice.DropElementState(element);
            table.erase(&element);
            ++expectedDestroyed;
        }
        else if (action == 40 && random() % 16 == 0)
        {
            voice.Release();
            expectedDestroyed += static_cast<int>(table.size());
            table.clear();
        }

        const auto it = table.find(&element);
        ASSERT_EQ(voice.FindElementState(element), it != table.end() ? it->second : nullptr)
            << "step " << step << ", seed " << seed;
        ASSERT_EQ(voice.GetNumElementStates(), table.size()) << "step " << step << ", seed " << seed;
        ASSERT_EQ(destroyed, expectedDestroyed) << "step " << step << ", seed " << seed;
    }
}

TEST(VoiceContext, ReleaseDestroysEveryStateOfSharedBucketsPastTheSlotsAndOfElementsGone)
{
    // Elements n and n + 1024 share a bucket. The states of 0, 1024 and 1 to 130 fill the ordered
    // slots and run past them; that of 1025 has no slot but shares the bucket of 1, which has one.
    // An element goes before the voice ends (nothing drops its state), another's state is dropped.
    std::vector<std::unique_ptr<PlainElement>> elements;
    while (elements.size() < 1026)
        elements.push_back(MakePlain("e"));
    ASSERT_EQ(VoiceContext::GetBucketIndex(elements[0]->GetId()), VoiceContext::GetBucketIndex(elements[1024]->GetId()));
    ASSERT_EQ(VoiceContext::GetBucketIndex(elements[1]->GetId()), VoiceContext::GetBucketIndex(elements[1025]->GetId()));

    int destroyed = 0;
    VoiceContext voice(1 << 16);
    std::vector<Element*> added { elements[0].get(), elements[1024].get() };
    for (std::size_t i = 1; i <= 130; ++i)
        added.push_back(elements[i].get());
    added.push_back(elements[1025].get());
    for (Element* element : added)
        ASSERT_TRUE(voice.AddElementState(*element, *MakeState(voice, *element, destroyed)));
    voice.DropElementState(*elements[5]);
    EXPECT_EQ(destroyed, 1);
    elements[7].reset();

    voice.Release();
    EXPECT_EQ(destroyed, static_cast<int>(added.size()));
    EXPECT_EQ(voice.GetNumElementStates(), 0u);
    for (const std::size_t i : { 0, 1, 1024, 1025, 130 })
        EXPECT_EQ(voice.FindElementState(*elements[i]), nullptr) << i;

    // The next voice starts from an empty table and empty slots.
    ASSERT_TRUE(voice.AddElementState(*elements[1025], *MakeState(voice, *elements[1025], destroyed)));
    EXPECT_EQ(voice.FindElementState(*elements[1]), nullptr);
    EXPECT_NE(voice.FindElementState(*elements[1025]), nullptr);
    voice.Release();
    EXPECT_EQ(destroyed, static_cast<int>(added.size()) + 1);
}

TEST(VoiceContext, EndingTheVoiceDestroysItsStates)
{
    int destroyed = 0;
    PlainElement e("e");
    {
        VoiceContext voice;
        ASSERT_TRUE(voice.AddElementState(e, *MakeState(voice, e, destroyed)));
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(VoiceContext, HeldEchoesAreWrittenPerOwnerAndForgettingOneOwnerKeepsTheOthers)
{
    int destroyed = 0;
    PlainElement e("e");
    VoiceContext voice;
    const ElementState& first = *MakeState(voice, e, destroyed);
    const ElementState& second = *MakeState(voice, e, destroyed);
    float a = 0.0f, b = 0.0f, c = 0.0f;

    ASSERT_TRUE(voice.AddHeldEcho(first, &a, 1.0f));
    ASSERT_TRUE(voice.AddHeldEcho(second, &b, 2.0f));
    EXPECT_FALSE(voice.AddHeldEcho(first, &c, 3.0f)) << "room for " << VoiceContext::maxHeldEchoes;

    // Each owner's writes only, with the value recorded for each target.
    voice.WriteHeldEchoes(second);
    EXPECT_EQ(a, 0.0f);
    EXPECT_EQ(b, 2.0f);
    voice.WriteHeldEchoes(first);
    EXPECT_EQ(a, 1.0f);

    // The first owner's record goes; the second's moves up with its own target and value, and
    // the room freed takes a new record.
    voice.ForgetHeldEchoes(first);
    a = b = 0.0f;
    voice.WriteHeldEchoes(first);
    voice.WriteHeldEchoes(second);
    EXPECT_EQ(a, 0.0f);
    EXPECT_EQ(b, 2.0f);
    ASSERT_TRUE(voice.AddHeldEcho(first, &c, 3.0f));
    voice.WriteHeldEchoes(first);
    EXPECT_EQ(c, 3.0f);

    // A voice released for its next note keeps none.
    voice.Release();
    a = b = c = 0.0f;
    voice.WriteHeldEchoes(first);
    voice.WriteHeldEchoes(second);
    EXPECT_EQ(a + b + c, 0.0f);
}

// Starts and releases are counted; a start clones a state into the current voice.
class CountingElement : public PlainElement
{
public:
    CountingElement() : PlainElement("counting") {}

    void StartVoice(RenderContext& context, const RenderEvent& noteEvent) override
    {
        ++starts;
        startNote = noteEvent.data1;
        VoiceContext* voice = context.GetVoiceContext();
        if (IsPerVoice() && voice != nullptr)
            voice->AddElementState(*this, *MakeState(*voice, *this, destroyed));
    }

    void ReleaseVoice(RenderContext&, const RenderEvent&) override { ++releases; }

    int starts = 0;
    int releases = 0;
    int destroyed = 0;
    std::int32_t startNote = -1;
};

TEST(VoiceContext, GetElementStateStartsTheElementOnceWithTheTriggerEvent)
{
    RenderContext context;
    VoiceContext outer;
    context.SetVoiceContext(&outer);

    struct Case
    {
        VoicePhase phase;
        int releases;
    };
    for (const Case c : { Case { VoicePhase::Held, 0 }, Case { VoicePhase::Released, 1 } })
    {
        CountingElement element;
        element.SetPerVoice(true);
        VoiceContext voice;
        RenderEvent note {};
        note.type = EventType::NoteOn;
        note.data1 = 61;
        voice.SetTriggerEvent(note);
        voice.SetPhase(c.phase);

        ElementState* state = voice.GetElementState(context, element);
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(voice.GetElementState(context, element), state);
        EXPECT_EQ(element.starts, 1);
        EXPECT_EQ(element.startNote, 61);
        EXPECT_EQ(element.releases, c.releases);
        EXPECT_EQ(context.GetVoiceContext(), &outer); // restored
        EXPECT_EQ(outer.FindElementState(element), nullptr);
    }

    // An element without per-voice states is not started for nothing.
    CountingElement shared;
    shared.SetPerVoice(false);
    VoiceContext voice;
    EXPECT_EQ(voice.GetElementState(context, shared), nullptr);
    EXPECT_EQ(shared.starts, 0);
}

} // namespace
} // namespace qel::test
