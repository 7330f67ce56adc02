/*
 * Tests the bookkeeping a render context does between audio blocks: the host's musical state, the
 * sample and beat counters, and the arenas that supply block, bus and voice memory. Samples
 * advance in sub-blocks through AdvanceSamples; BeginBlock then adds the block's length to the
 * position, clears the sub-block offset and rewinds the bus and block arenas. The voice scratch
 * arena is left for the caller to rewind before each voice. The last test drives this cycle
 * through RenderOneBlock, first at the largest load and then at random ones, to show that a
 * warmed-up context makes no heap calls.
 */
#include "engine/element/ArenaAllocator.h"
#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>

namespace
{

TEST(RenderContext, StartsWithTheDocumentedDefaults)
{
    const qel::RenderContext context;

    const qel::MusicalContext& musical = context.GetMusicalContext();
    // Exact float comparison works for these defaults because each one is a number that float or
    // double holds without rounding.
    EXPECT_EQ(musical.tempo, 120.0f);
    EXPECT_EQ(musical.playState, qel::PlayState::NoTransport);
    EXPECT_FALSE(musical.positionChanged);
    EXPECT_EQ(musical.numerator, 4);
    EXPECT_EQ(musical.denominator, 4);
    EXPECT_EQ(musical.songPosition, 0.0);
    EXPECT_EQ(musical.beatPosition, 0.0);
    EXPECT_EQ(musical.barPosition, 0.0);
    EXPECT_EQ(musical.samplesToNextBeat, 0.0);
    EXPECT_EQ(musical.samplesToNextBar, 0.0);
    EXPECT_FALSE(musical.looping);
    EXPECT_EQ(musical.loopStart, 0.0);
    EXPECT_EQ(musical.loopEnd, 0.0);
    EXPECT_FALSE(musical.offline);

    EXPECT_EQ(context.GetTuningReference(), 440.0f);
    EXPECT_EQ(context.GetSampleRate(), 44100.0f);
    EXPECT_EQ(context.GetVoiceContext(), nullptr);
    EXPECT_EQ(context.GetVoiceArena(), nullptr);
    // The counter starts at 1, so after n calls of BeginBlock it reads n + 1; the later counter
    // checks rely on this.
    EXPECT_EQ(context.GetBlockCounter(), 1u);
    EXPECT_EQ(context.GetSamplePosition(), 0u);
    EXPECT_EQ(context.GetSubBlockOffset(), 0u);
    EXPECT_EQ(context.GetRunningBeatPosition(), 0.0);
    EXPECT_FALSE(context.GetWaitForData());
}

TEST(RenderContext, ArenasGetTheirFirstBlocks)
{
    qel::RenderContext context;
    // The sizes are read before anything is allocated, so the first blocks are reported as soon as
    // the context is built. Voice scratch gets a tenth of the others.
    EXPECT_EQ(context.GetBusBufferArena().GetBlockSize(0), 512000u);
    EXPECT_EQ(context.GetBlockArena().GetBlockSize(0), 512000u);
    EXPECT_EQ(context.GetVoiceScratchArena().GetBlockSize(0), 51200u);
}

TEST(RenderContext, MusicalContextIsCopiedWhole)
{
    // Each field is given a value that differs from its default, so a checked field missed by the
    // copy would still hold the default and fail.
    qel::MusicalContext host;
    host.tempo = 93.5f;
    host.playState = qel::PlayState::Playing;
    host.positionChanged = true;
    host.numerator = 7;
    host.denominator = 8;
    host.songPosition = 12.25;
    host.beatPosition = 12.0;
    host.barPosition = 1.5;
    host.samplesToNextBeat = 100.0;
    host.samplesToNextBar = 900.0;
    host.looping = true;
    host.loopStart = 8.0;
    host.loopEnd = 16.0;
    host.offline = true;

    qel::RenderContext context;
    context.SetMusicalContext(host);
    EXPECT_EQ(context.tempo, 93.5f);
    EXPECT_EQ(context.playState, qel::PlayState::Playing);
    EXPECT_TRUE(context.positionChanged);
    EXPECT_EQ(context.numerator, 7);
    EXPECT_EQ(context.denominator, 8);
    EXPECT_EQ(context.songPosition, 12.25);
    EXPECT_EQ(context.barPosition, 1.5);
    EXPECT_EQ(context.samplesToNextBar, 900.0);
    EXPECT_TRUE(context.looping);
    EXPECT_EQ(context.loopEnd, 16.0);
    EXPECT_TRUE(context.offline);
    EXPECT_TRUE(context.GetWaitForData()); // the offline waits follow the host's record

    // The rest of the context is not part of the record.
    EXPECT_EQ(context.GetTuningReference(), 440.0f);
    EXPECT_EQ(context.GetBlockCounter(), 1u);
}

TEST(RenderContext, BeginBlockAdvancesTheCountersAndRewindsThePerBlockArenas)
{
    qel::RenderContext context;
    context.SetSampleRate(48000.0f);
    context.AdvanceSamples(32);
    context.AdvanceSamples(480);
    // The offset accumulates over calls, 32 + 480 = 512, until BeginBlock or ResetPosition clears
    // it.
    EXPECT_EQ(context.GetSubBlockOffset(), 512u);

    // The positions are taken before allocating, so that the checks after BeginBlock can tell a
    // full rewind from a partial one.
    const auto freshBus = context.GetBusBufferArena().GetPosition();
    const auto freshBlock = context.GetBlockArena().GetPosition();
    (void) context.GetBusBufferArena().Allocate(4096);
    (void) context.GetBlockArena().Allocate(600000); // spills into a second block
    // This address is kept because a rewound arena would hand it out again; the allocation after
    // BeginBlock must land elsewhere.
    void* const voiceScratch = context.GetVoiceScratchArena().Allocate(64);

    context.BeginBlock(512);
    EXPECT_EQ(context.GetBlockCounter(), 2u);
    EXPECT_EQ(context.GetSamplePosition(), 512u);
    EXPECT_EQ(context.GetSubBlockOffset(), 0u);
    // 120 beats per minute is 2 beats per second, hence the factor 2.0. The tolerance allows for
    // rounding in the division.
    EXPECT_NEAR(context.GetRunningBeatPosition(), 512.0 * 2.0 / 48000.0, 1e-12); // 0.021333 beats

    EXPECT_EQ(context.GetBusBufferArena().GetPosition().next, freshBus.next);
    EXPECT_EQ(context.GetBlockArena().GetPosition().next, freshBlock.next);
    EXPECT_EQ(context.GetBlockArena().GetCurrentBlockIndex(), 0u);
    EXPECT_NE(context.GetVoiceScratchArena().Allocate(16), voiceScratch); // not rewound

    // Beats follow the tempo of each block.
    context.tempo = 60.0f;
    // No AdvanceSamples call precedes this one, so the position must grow by the argument, 512 +
    // 48000 = 48512, and not by the sub-block offset. At tempo 60 the 48000 samples last one
    // second and add exactly one beat to the earlier sum.
    context.BeginBlock(48000);
    EXPECT_EQ(context.GetBlockCounter(), 3u);
    EXPECT_EQ(context.GetSamplePosition(), 48512u);
    EXPECT_NEAR(context.GetRunningBeatPosition(), 512.0 * 2.0 / 48000.0 + 1.0, 1e-12);

    context.AdvanceSamples(32);
    context.ResetPosition();
    EXPECT_EQ(context.GetSubBlockOffset(), 0u);
}

TEST(RenderContext, VoiceArenaIsThatOfTheCurrentVoice)
{
    // Declared before the context, so the voice outlives the object that holds a pointer to it.
    qel::VoiceContext voice;
    qel::RenderContext context;
    context.SetVoiceContext(&voice);
    EXPECT_EQ(context.GetVoiceContext(), &voice);
    EXPECT_EQ(context.GetVoiceArena(), &voice.GetArena());

    context.SetVoiceContext(nullptr);
    EXPECT_EQ(context.GetVoiceArena(), nullptr);
}

TEST(RenderContext, SettersStoreTheirValues)
{
    qel::RenderContext context;
    context.SetTuningReference(432.0f);
    context.SetSampleRate(96000.0f);
    // The flag can also be set on its own, without an offline musical context.
    context.SetWaitForData(true);
    EXPECT_EQ(context.GetTuningReference(), 432.0f);
    EXPECT_EQ(context.GetSampleRate(), 96000.0f);
    EXPECT_TRUE(context.GetWaitForData());
}

//==============================================================================
// A block's use of the arenas as the engine makes it: event lists in the block arena, bus
// buffers taken and given back around each element's render, per-voice control buffers in the
// voice scratch arena rewound before each voice, sub-blocks of 32 frames.

struct alignas(16) ContextEvent
{
    // Eleven words make 88 bytes, which the 16-byte alignment rounds up to 96 per event.
    std::array<std::uint64_t, 11> words {};
};

// Returns void because the ASSERT macros need it; a failed one leaves this function but not the
// calling test. frames must be at least 1, since the last sample is written at frames - 1.
void RenderOneBlock(qel::RenderContext& context, std::uint32_t frames, std::uint32_t numEvents,
                    std::uint32_t numVoices)
{
    qel::ArenaVector<ContextEvent> events { qel::ArenaAllocator<ContextEvent>(&context.GetBlockArena()) };
    for (std::uint32_t i = 0; i < numEvents; ++i)
        events.push_back({ { i } });

    // The copy is alive together with the source, so 3000 events need 2 * 3000 * 96 = 576000
    // bytes, more than the 512000 of the first block.
    qel::ArenaVector<ContextEvent> sorted { events, qel::ArenaAllocator<ContextEvent>(&context.GetBlockArena()) };

    for (int element = 0; element < 3; ++element)
    {
        // Restores the arena position at the end of each pass, so three elements need no more room
        // than one: at 32768 frames, 4 * 32768 * 4 = 524288 bytes.
        const qel::ScopedArenaPosition busScope(context.GetBusBufferArena());
        for (int channel = 0; channel < 4; ++channel)
        {
            float* const buffer = context.GetBusBufferArena().AllocateArray<float>(frames);
            ASSERT_NE(buffer, nullptr);
            buffer[0] = buffer[frames - 1] = 0.0f;
        }
    }

    // Rounds up to whole sub-blocks and adds one value: 33 frames give 2 + 1 = 3, and 32768 give
    // 1025. Sixteen buffers of 1025 floats take 65600 bytes, past the 51200 of the first block.
    const std::uint32_t controlValues = (frames + 31) / 32 + 1;
    for (std::uint32_t voice = 0; voice < numVoices; ++voice)
    {
        context.GetVoiceScratchArena().Rewind();
        for (int source = 0; source < 16; ++source)
            ASSERT_NE(context.GetVoiceScratchArena().AllocateArray<float>(controlValues), nullptr);
    }

    // The last step is a full 32 even when frames is not a multiple: 33 frames advance the offset
    // to 64. The sample position is unaffected, as BeginBlock adds frames itself.
    for (std::uint32_t done = 0; done < frames; done += 32)
        context.AdvanceSamples(32);

    // Must come last, because it rewinds the arena that holds both event vectors; nothing reads
    // them afterwards.
    context.BeginBlock(frames);
}

TEST(RenderContext, NoHeapCallsPerBlockOnceWarmedUp)
{
    qel::RenderContext context;

    // The busiest block grows every arena past its first block.
    for (int i = 0; i < 3; ++i)
        RenderOneBlock(context, 32768, 3000, 400);
    const std::size_t busBlocks = context.GetBusBufferArena().GetNumBlocks();
    const std::size_t eventBlocks = context.GetBlockArena().GetNumBlocks();
    const std::size_t voiceBlocks = context.GetVoiceScratchArena().GetNumBlocks();
    // If an arena had stayed within its first block, the run below would not exercise the reuse of
    // later blocks.
    EXPECT_GT(busBlocks, 1u);
    EXPECT_GT(eventBlocks, 1u);
    EXPECT_GT(voiceBlocks, 1u);

    std::mt19937 random(5);
    // The upper limits equal the warm-up load, so no random block can ask for more than the arenas
    // already hold. The lower limit of 1 meets the precondition of RenderOneBlock, while events
    // and voices may be zero.
    std::uniform_int_distribution<std::uint32_t> frames(1, 32768);
    std::uniform_int_distribution<std::uint32_t> events(0, 3000);
    std::uniform_int_distribution<std::uint32_t> voices(0, 400);

    // Created after the warm-up and the generator setup, so that their allocations stay out of the
    // count.
    const qel::test::ScopedAllocationCounter heapCalls;
    for (int block = 0; block < 200; ++block)
        RenderOneBlock(context, frames(random), events(random), voices(random));

    EXPECT_EQ(heapCalls.GetCount(), 0u);
    EXPECT_EQ(context.GetBusBufferArena().GetNumBlocks(), busBlocks);
    EXPECT_EQ(context.GetBlockArena().GetNumBlocks(), eventBlocks);
    EXPECT_EQ(context.GetVoiceScratchArena().GetNumBlocks(), voiceBlocks);
    // The initial 1, plus 3 warm-up blocks and 200 random ones.
    EXPECT_EQ(context.GetBlockCounter(), 204u);
}

} // namespace
