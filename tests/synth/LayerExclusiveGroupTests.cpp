// Exclusive groups as the layer applies them: zones of one note sound together, the next note of
// the group fades the older voices out over exactly round(0.01 x sample rate) frames, across the
// keygroups of a layer and across the parts of a synth.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/synth/Layer.h"
#include "engine/synth/Part.h"
#include "engine/synth/Program.h"
#include "engine/synth/Synth.h"
#include "tests/synth/KeygroupStandIn.h"

namespace qel::test
{
namespace
{

// Renders frames in blocks of blockSize, which must be above 0 or the loop never advances. Event
// times come in counted from the start of the whole run and are turned into offsets within their
// block: with blocks of 64, an event at 1000 goes into the block starting at 960 with time 40.
std::vector<float> RenderFrames(NodeHarness& harness, std::vector<RenderEvent> events, std::uint32_t frames,
                                std::uint32_t blockSize)
{
    std::vector<float> out;
    for (std::uint32_t done = 0; done < frames; done += blockSize)
    {
        // The last block is shorter when the size does not divide the total: 2000 frames in blocks
        // of 512 end with one of 464.
        const std::uint32_t size = std::min(blockSize, frames - done);
        std::vector<RenderEvent> inBlock;
        for (RenderEvent e : events)
            if (e.time >= done && e.time < done + size)
            {
                // The loop variable is a copy, so the caller's times stay absolute. The half-open
                // test above puts an event in exactly one block, even on a boundary.
                e.time -= done;
                inBlock.push_back(e);
            }
        const auto block = harness.Render(inBlock, size);
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

TEST(LayerExclusiveGroups, ZonesOfOneNoteSoundTogetherAndTheNextNoteChokesThemSampleExactly)
{
    // The choke at frame 1000 falls at a different offset for these sizes, such as 8 with blocks
    // of 31 and 488 with 512, and the fade crosses block borders. The expected samples stay the
    // same. The tree is rebuilt for each size so that no voice carries over.
    for (const std::uint32_t blockSize : {1u, 31u, 64u, 512u})
    {
        auto layer = std::make_shared<Layer>(String("Layer"));
        auto low = std::make_shared<KeygroupStandIn>();
        auto high = std::make_shared<KeygroupStandIn>();
        low->SetExclusiveGroup(1);
        high->SetExclusiveGroup(1);
        high->lowKey = 60; // both zones play 60..127, only "low" plays below
        layer->AddKeygroup(low);
        layer->AddKeygroup(high);
        NodeHarness harness(layer, 48000.0f, 512);

        // 60 starts a voice in both zones; 50 (only "low") at frame 1000 chokes both.
        const auto out = RenderFrames(harness, {NoteOn(60, 100, 0), NoteOn(50, 100, 1000)}, 2000, blockSize);
        // Two equal voices sound at frame 0, so half of that sample is the level of one voice.
        const float unit = out[0] / 2.0f;
        ASSERT_GT(unit, 0.0f);
        EXPECT_NEAR(out[999], 2.0f * unit, 1e-5f) << "same event, same block: no choke";

        // Fade frame k (0..479) of the two choked voices has gain (479 - k) / 480.
        for (const int k : {0, 1, 240, 478, 479})
            EXPECT_NEAR(out[static_cast<std::size_t>(1000 + k)],
                        unit + 2.0f * unit * static_cast<float>(479 - k) / 480.0f, 1e-5f)
                << "fade frame " << k << ", block size " << blockSize;
        // 48,000 x 0.01 gives 480 fade frames, so 1480 is the first frame after the fade and only
        // the new voice is left.
        EXPECT_NEAR(out[1480], unit, 1e-6f);
        EXPECT_EQ(layer->GetActiveVoiceCount(), 1u) << "the choked voices ended when their fade did";

        // The slot must have let go of both choked voices. The one entry left is the very voice
        // object that the layer holds, not a copy.
        const auto* slot = layer->GetExclusiveGroupSlot(1);
        ASSERT_NE(slot, nullptr);
        ASSERT_EQ(slot->voices.size(), 1u);
        EXPECT_EQ(slot->voices[0].voice.get(), layer->GetVoices()[0].context.get());
    }
}

TEST(LayerExclusiveGroups, PlayModesWithGlideSkipTheChoke)
{
    auto layer = std::make_shared<Layer>(String("Layer"));
    auto keygroup = std::make_shared<KeygroupStandIn>();
    keygroup->SetExclusiveGroup(2);
    layer->AddKeygroup(keygroup);
    layer->SetPlayMode(static_cast<int>(PlayMode::PolyPortamento));
    NodeHarness harness(layer, 44100.0f, 64);
    // The notes go into separate blocks, so the second is a later event and could choke the first.
    harness.Render(std::vector{NoteOn(60, 100)}, 64);
    harness.Render(std::vector{NoteOn(62, 100)}, 64);
    // A choked voice leaves this count as soon as its fade begins, so a choke would show as 1
    // here.
    EXPECT_EQ(layer->GetCountedVoiceCount(), 2u);
}

/** A synth with two parts, each with a program, a layer and one zone. */
struct TwoParts
{
    // Builds each branch from the keygroup up to the synth. The shared pointers made in the loop
    // end with each pass, so afterwards the tree itself keeps the nodes alive.
    TwoParts()
    {
        synth = std::make_shared<Synth>();
        for (int i = 0; i < 2; ++i)
        {
            // The tests reach part i by sending events on channel i.
            auto part = std::make_shared<Part>(i, 0, false);
            part->SetName(i == 0 ? "PartA" : "PartB");
            auto program = std::make_shared<Program>();
            auto layer = std::make_shared<Layer>(String());
            auto keygroup = std::make_shared<KeygroupStandIn>();
            keygroups[i] = keygroup.get();
            layers[i] = layer.get();
            parts[i] = part.get();
            layer->AddKeygroup(keygroup);
            program->AddLayer(layer);
            part->SetProgram(program);
            synth->AddPart(part);
        }
    }

    // The only owning pointer here. The raw pointers below just observe the tree and must not be
    // used after the synth is gone.
    std::shared_ptr<Synth> synth;
    Part* parts[2]{};
    Layer* layers[2]{};
    KeygroupStandIn* keygroups[2]{};
};

RenderEvent OnChannel(RenderEvent event, int channel)
{
    event.channel = channel;
    return event;
}

TEST(LayerExclusiveGroups, PartsOfOneGroupChokeEachOtherThroughTheirParent)
{
    TwoParts tree;
    // The group is set on the parts while the keygroups get none, so the choke has to go through
    // the synth, their common parent.
    tree.parts[0]->SetExclusiveGroup(3);
    tree.parts[1]->SetExclusiveGroup(3);
    NodeHarness harness(tree.synth, 44100.0f, 128);

    harness.Render(std::vector{OnChannel(NoteOn(60, 100), 0)}, 128);
    ASSERT_EQ(tree.layers[0]->GetCountedVoiceCount(), 1u);

    harness.Render(std::vector{OnChannel(NoteOn(64, 100, 7), 1)}, 128);
    EXPECT_EQ(tree.layers[0]->GetCountedVoiceCount(), 0u) << "part A's voice was choked by part B";
    // The choked voice is no longer counted but stays in the layer's list until its fade has
    // finished.
    EXPECT_TRUE(tree.layers[0]->GetVoices()[0].context->IsFading());
    EXPECT_EQ(tree.layers[1]->GetCountedVoiceCount(), 1u);

    // round(0.01 x 44,100) = 441 frames after frame 7 the voice is gone.
    for (int i = 0; i < 4; ++i)
        harness.Render({}, 128);
    // The fade covers 121 frames of the block with the note and needs 320 more, which is two and a
    // half blocks; the four rendered above are enough.
    EXPECT_EQ(tree.layers[0]->GetActiveVoiceCount(), 0u);
    // The parent's slot for the group now holds part B's voice alone.
    EXPECT_EQ(tree.synth->GetExclusiveGroupSlot(3)->voices.size(), 1u);
}

// Plays on both channels as in the test above but sets no group, which shows that the choke there
// comes from the group and not from the second note.
TEST(LayerExclusiveGroups, PartsWithoutAGroupDoNotChoke)
{
    TwoParts tree;
    NodeHarness harness(tree.synth, 44100.0f, 128);
    harness.Render(std::vector{OnChannel(NoteOn(60, 100), 0)}, 128);
    harness.Render(std::vector{OnChannel(NoteOn(64, 100), 1)}, 128);
    EXPECT_EQ(tree.layers[0]->GetCountedVoiceCount(), 1u);
    EXPECT_EQ(tree.layers[1]->GetCountedVoiceCount(), 1u);
}

} // namespace
} // namespace qel::test
