/*
 * Events queued at the root node travel down through its children, and each test reads what
 * arrived from the log that TestSynthNode keeps in HandleEvents. A node's transposition and MIDI
 * mute act on what its children receive, so the setters are called on the middle node and the
 * result is read at the leaf. The last test leaves the tree out and calls the voice methods of one
 * node directly, counting what its inserts get.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/element/RenderContext.h"
#include "engine/synth/BasicSynthElement.h"
#include "tests/synth/SynthTestElements.h"

namespace qel
{
namespace
{

using test::MakeControl;
using test::MakeNote;
using test::ScaleEffect;
using test::BlockDriver;
using test::TestSynthNode;

// Just type and time are filled in, because the mute test looks only at whether the event arrives.
RenderEvent PitchBend(std::uint64_t time)
{
    RenderEvent event {};
    event.type = EventType::PitchBend;
    event.time = time;
    return event;
}

// Keeps arrival order and lists note-ons and note-offs alike, so a held and released key 60 gives
// { 60, 60 }. Other event types are skipped.
std::vector<std::int32_t> NotesOf(const std::vector<RenderEvent>& events)
{
    std::vector<std::int32_t> notes;
    for (const RenderEvent& event : events)
        if (event.type == EventType::NoteOn || event.type == EventType::NoteOff)
            notes.push_back(event.data1);
    return notes;
}

/** root -> node -> leaf; events go into root. */
struct Chain
{
    // The raw pointers stay usable after the local shared_ptrs go, because the tree holds the
    // nodes. Attach comes last, once the whole chain hangs under root.
    Chain()
    {
        auto nodeElement = std::make_shared<TestSynthNode>("Node");
        auto leafElement = std::make_shared<TestSynthNode>("Leaf");
        node = nodeElement.get();
        leaf = leafElement.get();
        node->AddSynthChild(leafElement);
        root.AddSynthChild(nodeElement);
        driver.Attach(root, 64, 48000.0f);
    }

    void Send(std::initializer_list<RenderEvent> events)
    {
        for (const RenderEvent& event : events)
            driver.Queue(event);
        driver.RenderBlock(root, 64);
    }

    BlockDriver driver { 1024 }; // outlives the root, whose output it holds
    TestSynthNode root { "Root" };
    TestSynthNode* node = nullptr;
    TestSynthNode* leaf = nullptr;
};

TEST(SynthEventPath, TranspositionMovesNotesAndDropsThoseOutOfRange)
{
    struct Case
    {
        int octaves;
        int semitones;
        std::vector<std::int32_t> in;
        std::vector<std::int32_t> out;
    };
    // The shift is octaves * 12 + semitones, and results outside 0 to 127 are dropped, not
    // clamped. In the first case it is 29: 100 becomes 129 and goes, 0 becomes 29, and 98 becomes
    // 127, the highest note that stays.
    const Case cases[] = {
        { 2, 5, { 100, 0, 98 }, { 29, 127 } }, // 129 is dropped
        { -1, 12, { 0, 127 }, { 0, 127 } },    // total 0: unchanged
        { -2, 0, { 23, 24, 60 }, { 0, 36 } },  // -1 is dropped
    };

    for (const Case& c : cases)
    {
        Chain chain;
        chain.node->SetTransposeOctaves(c.octaves);
        chain.node->SetTransposeSemiTones(c.semitones);
        // Each note gets its own frame, 0, 1, 2, so the expected order does not hang on how events
        // of equal time are sorted.
        std::uint64_t time = 0;
        for (const std::int32_t note : c.in)
            chain.driver.Queue(MakeNote(EventType::NoteOn, time++, note));
        chain.driver.RenderBlock(chain.root, 64);
        EXPECT_EQ(NotesOf(chain.leaf->handled), c.out) << c.octaves << " octaves " << c.semitones << " semitones";
        EXPECT_EQ(NotesOf(chain.root.handled), c.in) << "the input list is left as it was";
    }
}

TEST(SynthEventPath, TranspositionsOfNestedNodesAddUp)
{
    Chain chain;
    chain.root.SetTransposeSemiTones(12);
    chain.node->SetTransposeSemiTones(1);
    chain.Send({ MakeNote(EventType::NoteOn, 0, 60), MakeNote(EventType::NoteOff, 10, 60) });
    // 60 + 12 + 1 = 73. The note-off has to move by the same amount as its note-on, or the voice
    // on 73 would never be released.
    EXPECT_EQ(NotesOf(chain.leaf->handled), (std::vector<std::int32_t> { 73, 73 }));
}

TEST(SynthEventPath, TransposedSiblingLeavesTheOtherSiblingsEventsUnchanged)
{
    BlockDriver driver(256);
    TestSynthNode root("Root");
    auto transposed = std::make_shared<TestSynthNode>("A");
    auto plain = std::make_shared<TestSynthNode>("B");
    transposed->SetTransposeSemiTones(7);
    // The transposed sibling comes first: rewriting the shared list in place would show in B.
    root.AddSynthChild(transposed);
    root.AddSynthChild(plain);
    driver.Attach(root, 64, 48000.0f);

    driver.Queue(MakeNote(EventType::NoteOn, 0, 60));
    driver.Queue(MakeNote(EventType::NoteOn, 5, 125)); // out of range for A only
    driver.Queue(MakeNote(EventType::NoteOff, 9, 60));
    driver.RenderBlock(root, 64);

    // 125 + 7 = 132 is beyond 127, so A misses that note while B still gets it.
    EXPECT_EQ(NotesOf(transposed->handled), (std::vector<std::int32_t> { 67, 67 }));
    EXPECT_EQ(NotesOf(plain->handled), (std::vector<std::int32_t> { 60, 125, 60 }));
}

TEST(SynthEventPath, MidiMuteStopsNewNotesButLetsHeldNotesEnd)
{
    Chain chain;
    // The pedal goes down before the mute so that its later release has something to end.
    chain.Send({ MakeNote(EventType::NoteOn, 0, 60), MakeControl(1, 64, 127) });
    ASSERT_EQ(NotesOf(chain.leaf->handled), (std::vector<std::int32_t> { 60 }));
    // Clearing keeps the reserved capacity, which HandleEvents checks before it logs.
    chain.leaf->handled.clear();

    chain.node->SetMidiMute(true);
    chain.Send({ MakeNote(EventType::NoteOn, 0, 62), MakeNote(EventType::NoteOff, 1, 60),
                 MakeNote(EventType::NoteOn, 2, 61, 0), MakeControl(3, 64, 0), MakeControl(4, 7, 100),
                 MakeControl(5, 120, 0), MakeControl(6, 123, 0), PitchBend(7) });

    std::vector<std::int32_t> types;
    // Controllers are shifted by 1000 to keep their numbers apart from the event types: controller
    // 64 shows as 1064.
    for (const RenderEvent& event : chain.leaf->handled)
        types.push_back(event.type == EventType::Controller ? 1000 + event.data1 : static_cast<std::int32_t>(event.type));
    // Left out are the note-on of 62, controller 7 and the pitch bend. What can end a sound
    // passes: note-off (128), the note-on of velocity 0 (144), pedal up, and controllers 120 and
    // 123.
    EXPECT_EQ(types, (std::vector<std::int32_t> { 128, 144, 1064, 1120, 1123 }));
    EXPECT_EQ(chain.leaf->handled[1].data2, 0) << "a note-on of velocity 0 is a note-off";
}

TEST(SynthEventPath, MidiMutedNodeStillHandlesParameterEventsAddressedToIt)
{
    Chain chain;
    chain.node->SetMidiMute(true);

    RenderEvent change {};
    ParameterChange parameter;
    parameter.parameterId = BasicSynthElement::GetParameterIds().gain;
    parameter.target = chain.node;
    parameter.value = 0.25f;
    parameter.WriteTo(change);
    chain.Send({ change });

    EXPECT_FLOAT_EQ(chain.node->GetFloatParameter(BasicSynthElement::GetParameterIds().gain), 0.25f);
    // The change is used up by its target and does not travel on to the children.
    EXPECT_TRUE(chain.leaf->handled.empty());
}

TEST(SynthEventPath, VoiceCallsReachTheInsertsAfterTheNode)
{
    TestSynthNode node("Node");
    auto first = std::make_shared<ScaleEffect>();
    auto second = std::make_shared<ScaleEffect>();
    node.AddInsert(first);
    node.AddInsert(nullptr);
    node.AddInsert(second);
    node.Prepare(64, 48000.0f);

    RenderContext context;
    const RenderEvent note = MakeNote(EventType::NoteOn, 0, 60);
    node.StartVoice(context, note);
    node.ReleaseVoice(context, note);
    node.StartVoiceOnInserts(context, note);

    // StartVoice and StartVoiceOnInserts each reach both inserts once, which makes 2. The null
    // entry between them must not stop the walk before the second.
    EXPECT_EQ(first->voiceStarts, 2);
    EXPECT_EQ(second->voiceStarts, 2);
    EXPECT_EQ(first->voiceReleases, 1);
}

} // namespace
} // namespace qel
