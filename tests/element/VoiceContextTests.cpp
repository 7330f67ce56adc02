#include <gtest/gtest.h>

#include <vector>

#include "TestElements.h"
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

} // namespace
} // namespace qel::test
