/*
 * Chokes voices directly through a table of exclusive groups and checks what comes back: the
 * number of voices choked, their fades, their reference counts and the contents of the slot. A
 * voice comes from a pool and goes to Choke with its event and either a stamp and a fade length or
 * a render context and a sample rate. The slot then holds its own reference until a later choke or
 * a removal lets go. Fades go through the owner given with the voice, and happen without one too.
 * The last tests count allocations and render the fade over a grid of setups.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/element/RenderContext.h"
#include "engine/synth/HandleExclusiveGroupInterface.h"
#include "engine/synth/VoiceContextPool.h"
#include "support/AllocationCounter.h"
#include "support/RenderGrid.h"
#include "tests/synth/SynthTestElements.h"

namespace qel
{
namespace
{

using test::MakeNote;

// Adds nothing to the interface: the tests need just its slots, with no layer or part around them.
class Table : public HandleExclusiveGroupInterface
{
};

/** Stands in for a layer: fades the voices it is asked to and counts them out. */
class CountingOwner final : public ExclusiveGroupVoiceOwner
{
public:
    void FadeOutChokedVoice(VoiceContext& voice, std::uint32_t frames) noexcept override
    {
        // Uses the length passed in, so the fade seen on the voice is the one the table asked for.
        voice.FadeOut(frames);
        ++choked;
        lastFrames = frames;
    }

    // Counts calls, not voices: one voice asked to fade twice would count as two.
    int choked = 0;
    std::uint32_t lastFrames = 0;
};

struct Voices
{
    // Takes every voice out at once. Each starts with the single reference held here, so a higher
    // count in a test comes from a slot.
    explicit Voices(std::size_t count) : pool(count, 1024)
    {
        for (std::size_t i = 0; i < count; ++i)
            held.push_back(pool.Take());
    }

    // Must stay declared above held: members are destroyed in reverse order, so the held pointers
    // give their voices back while the pool still exists.
    VoiceContextPool pool;
    std::vector<VoiceContextPtr> held;
    VoiceContext& operator[](std::size_t i) { return *held[i]; }
};

// Voices are declared before the tables in these tests: a table still holding a voice must go
// before the pool the voice came from.
TEST(ExclusiveGroups, TableHasOneSlotPerGroupAndIgnoresGroupZero)
{
    Voices voices(1);
    Table table;
    EXPECT_EQ(table.GetNumExclusiveGroups(), 32u);
    EXPECT_EQ(table.GetExclusiveGroupSlot(0), nullptr);
    EXPECT_NE(table.GetExclusiveGroupSlot(32), nullptr);
    EXPECT_EQ(table.GetExclusiveGroupSlot(33), nullptr);

    const RenderEvent note = MakeNote(EventType::NoteOn, 0, 60);
    EXPECT_EQ(table.Choke(0, voices[0], note, 1, 441, nullptr), 0u);
    EXPECT_EQ(table.Choke(33, voices[0], note, 1, 441, nullptr), 0u);
    EXPECT_EQ(voices[0].GetReferenceCount(), 1u) << "no slot took a reference";
}

TEST(ExclusiveGroups, ZonesOfOneNoteInOneBlockSoundTogetherAndTheNextNoteChokesThemAll)
{
    Voices voices(3);
    Table table;
    CountingOwner owner;
    const RenderEvent first = MakeNote(EventType::NoteOn, 5, 60);
    const RenderEvent second = MakeNote(EventType::NoteOn, 9, 62);

    EXPECT_EQ(table.Choke(1, voices[0], first, 7, 480, &owner), 0u);
    EXPECT_EQ(table.Choke(1, voices[1], first, 7, 480, &owner), 0u); // same event, same block
    EXPECT_FALSE(voices[0].IsFading());
    EXPECT_EQ(table.GetExclusiveGroupSlot(1)->voices.size(), 2u);

    // Same stamp 7 but a different event, so this is a new note: both stored voices are faded,
    // which is the 2 returned, and the slot starts over with the new voice alone.
    EXPECT_EQ(table.Choke(1, voices[2], second, 7, 480, &owner), 2u);
    EXPECT_TRUE(voices[0].IsFading());
    EXPECT_TRUE(voices[1].IsFading());
    EXPECT_FALSE(voices[2].IsFading());
    EXPECT_EQ(owner.choked, 2);
    EXPECT_EQ(owner.lastFrames, 480u);

    const auto* slot = table.GetExclusiveGroupSlot(1);
    ASSERT_EQ(slot->voices.size(), 1u);
    EXPECT_EQ(slot->voices[0].voice.get(), &voices[2]);
    EXPECT_TRUE(slot->triggerEvent == second);
    EXPECT_EQ(slot->stamp, 7);
}

TEST(ExclusiveGroups, TheSameEventInALaterBlockChokes)
{
    Voices voices(2);
    Table table;
    const RenderEvent note = MakeNote(EventType::NoteOn, 0, 60);
    table.Choke(3, voices[0], note, 1, 441, nullptr);
    // The event equals the first one and just the stamp moves from 1 to 2. The stamp is what tells
    // a repeated event from a second zone of the same note.
    EXPECT_EQ(table.Choke(3, voices[1], note, 2, 441, nullptr), 1u);
    EXPECT_TRUE(voices[0].IsFading());
}

TEST(ExclusiveGroups, VoicesAlreadyEndingAreLeftAlone)
{
    Voices voices(3);
    Table table;
    CountingOwner owner;
    table.Choke(1, voices[0], MakeNote(EventType::NoteOn, 0, 60), 1, 441, &owner);
    table.Choke(1, voices[1], MakeNote(EventType::NoteOn, 0, 60), 1, 441, &owner);
    voices[0].FadeOut(100);
    voices[1].Kill();

    EXPECT_EQ(table.Choke(1, voices[2], MakeNote(EventType::NoteOn, 1, 61), 1, 441, &owner), 0u);
    EXPECT_EQ(owner.choked, 0);
    voices[0].AdvanceFade(99);
    EXPECT_FALSE(voices[0].IsFadeDone()) << "its own 100-frame fade was not restarted";
}

TEST(ExclusiveGroups, EndedVoicesLeaveTheSlotAndGoBackToThePool)
{
    VoiceContextPool pool(2, 1024);
    Table table;
    VoiceContextPtr voice = pool.Take();
    table.Choke(4, *voice, MakeNote(EventType::NoteOn, 0, 60), 1, 441, nullptr);
    // Names the voice for RemoveVoice once the smart pointer is gone. It stays valid because the
    // slot still holds a reference.
    VoiceContext* const raw = voice.get();
    voice.reset();
    EXPECT_EQ(pool.GetNumFree(), 1u) << "the slot keeps the voice alive";

    table.RemoveVoice(4, *raw);
    EXPECT_TRUE(table.GetExclusiveGroupSlot(4)->voices.empty());
    EXPECT_EQ(pool.GetNumFree(), 2u);
}

TEST(ExclusiveGroups, ChokeAcrossPartsFadesEachVoiceThroughItsOwnLayer)
{
    // A keygroup's group lives in its layer's table, a part's group in the table of the part's
    // parent; two layers of two parts meet in the parent's table.
    Voices voices(2);
    Table layerTableA;
    Table layerTableB;
    Table partParentTable;
    CountingOwner layerA;
    CountingOwner layerB;
    RenderContext context;
    const double rate = 48000.0;

    const RenderEvent noteA = MakeNote(EventType::NoteOn, 0, 36);
    // Uses the overload that takes its stamp from the context and its fade length from the sample
    // rate.
    layerTableA.Choke(1, voices[0], noteA, context, rate, &layerA);
    partParentTable.Choke(2, voices[0], noteA, context, rate, &layerA);

    const RenderEvent noteB = MakeNote(EventType::NoteOn, 3, 38);
    EXPECT_EQ(layerTableB.Choke(1, voices[1], noteB, context, rate, &layerB), 0u) << "other layer, other table";
    // Both parts share group 2 here, so voice 0 is choked although another layer plays it. The
    // fade goes to layerA, the owner stored with that voice, and not to layerB, which came with
    // the new one.
    EXPECT_EQ(partParentTable.Choke(2, voices[1], noteB, context, rate, &layerB), 1u);
    EXPECT_EQ(layerA.choked, 1);
    EXPECT_EQ(layerB.choked, 0);
    EXPECT_TRUE(voices[0].IsFading());

    // Leaves voice 0 with the reference in voices alone: layer A's table lets go here, and the
    // parent's slot has held the newer voice since the choke.
    layerTableA.RemoveVoice(1, voices[0]);
    partParentTable.RemoveVoiceFromAllGroups(voices[0]);
    EXPECT_EQ(voices[0].GetReferenceCount(), 1u);
}

TEST(ExclusiveGroups, ChokingAllocatesNothing)
{
    Voices voices(8);
    Table table;
    // Starts after the pool and the table are built, so it measures choking, removing and
    // clearing. The events differ, so each call after the first chokes the voice before it.
    const test::ScopedAllocationCounter counter;
    for (std::size_t i = 0; i < 8; ++i)
        table.Choke(1, voices[i], MakeNote(EventType::NoteOn, i, 60 + static_cast<int>(i)), 1, 441, nullptr);
    table.RemoveVoiceFromAllGroups(voices[7]);
    table.ClearExclusiveGroups();
    EXPECT_EQ(counter.GetCount(), 0u);
}

class ExclusiveFadeGrid : public ::testing::TestWithParam<test::RenderSetup>
{
};

TEST_P(ExclusiveFadeGrid, ChokeFadeLastsExactlyTenMilliseconds)
{
    const test::RenderSetup& setup = GetParam();
    // Ten milliseconds rounded to whole frames: 441 at 44100 Hz, 480 at 48000 Hz.
    const std::uint32_t expected = static_cast<std::uint32_t>(std::lround(0.01 * setup.sampleRate));
    EXPECT_EQ(HandleExclusiveGroupInterface::GetChokeFadeFrames(setup.sampleRate), expected);

    Voices voices(2);
    Table table;
    RenderContext context;
    table.Choke(1, voices[0], MakeNote(EventType::NoteOn, 0, 60), context, setup.sampleRate, nullptr);
    table.Choke(1, voices[1], MakeNote(EventType::NoteOn, 1, 61), context, setup.sampleRate, nullptr);

    // Render the fade in the setup's block sizes; it ends on exactly its last frame.
    std::vector<float> gains;
    // Runs 64 frames past the fade to show that the gain stays at zero. The offset goes unused
    // because the voice keeps its fade position from block to block.
    test::ForEachBlock(setup, expected + 64, [&](std::uint64_t, std::uint32_t size) {
        std::vector<float> block(size);
        voices[0].RenderFadeGains(block.data(), size);
        gains.insert(gains.end(), block.begin(), block.end());
    });

    EXPECT_GT(gains[expected - 2], 0.0f);
    // With a fade of 480 frames, index 478 is still above zero, 479 is exactly zero and 543 is the
    // last frame rendered.
    EXPECT_EQ(gains[expected - 1], 0.0f);
    EXPECT_EQ(gains[expected + 63], 0.0f);
    // Strictly falling over the whole fade, so a gain repeated or restarted at a block edge fails
    // here.
    for (std::size_t n = 1; n < expected; ++n)
        ASSERT_LT(gains[n], gains[n - 1]) << "frame " << n;
    EXPECT_TRUE(voices[0].IsFadeDone());
    EXPECT_FALSE(voices[1].IsFading());
}

INSTANTIATE_TEST_SUITE_P(Grid, ExclusiveFadeGrid, ::testing::ValuesIn(test::GetRenderSetups()),
                         test::RenderSetupName<::testing::TestParamInfo<test::RenderSetup>>);

} // namespace
} // namespace qel
