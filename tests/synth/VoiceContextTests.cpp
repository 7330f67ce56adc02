/*
 * Drives voice contexts directly, without a pool, through their phases, the kill, the fade, the
 * trigger and current notes, and the list of routed events. Each test builds its own contexts, so
 * no state passes from one test to the next. Phase and use counts work together: whether a kill
 * lowers the registered counters depends on the phase it finds.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/element/VoiceContext.h"

namespace qel::test
{
namespace
{

TEST(VoiceContext, PhasesOnlyMoveForward)
{
    VoiceContext voice(256);
    EXPECT_EQ(voice.GetPhase(), VoicePhase::New);

    // SetPhase returns whether the phase moved; staying in the same phase counts as no move.
    EXPECT_FALSE(voice.SetPhase(VoicePhase::New));
    EXPECT_TRUE(voice.SetPhase(VoicePhase::Held));
    EXPECT_FALSE(voice.IsReleased());
    EXPECT_TRUE(voice.SetPhase(VoicePhase::Released));
    EXPECT_TRUE(voice.IsReleased());
    EXPECT_FALSE(voice.SetPhase(VoicePhase::Held));
    EXPECT_EQ(voice.GetPhase(), VoicePhase::Released);
    EXPECT_TRUE(voice.SetPhase(VoicePhase::Finished));
    EXPECT_TRUE(voice.IsFinished());
    EXPECT_FALSE(voice.SetPhase(VoicePhase::Released));

    // A held voice may be killed straight away.
    VoiceContext other(256);
    other.SetPhase(VoicePhase::Held);
    other.Kill();
    EXPECT_EQ(other.GetPhase(), VoicePhase::Finished);
}

TEST(VoiceContext, KillTakesOneFromEachUseCountOnlyWhileTheNoteIsHeld)
{
    struct Case
    {
        VoicePhase phase;
        // The counters start at 3, 1, 0 and -1. A kill before the release lowers 3 to 2 and 1 to 0
        // and leaves 0 and -1 alone; after the release it changes none.
        std::vector<std::int32_t> expected;
    };
    const Case cases[] = {
        { VoicePhase::New, { 2, 0, 0, -1 } },
        { VoicePhase::Held, { 2, 0, 0, -1 } },
        { VoicePhase::Released, { 3, 1, 0, -1 } },
        { VoicePhase::Finished, { 3, 1, 0, -1 } },
    };

    for (const Case& c : cases)
    {
        // The counters are registered by address, so the vector must not grow while the voice may
        // still use them.
        std::vector<std::int32_t> counters { 3, 1, 0, -1 };
        VoiceContext voice(256);
        voice.SetPhase(c.phase);
        for (std::int32_t& counter : counters)
            ASSERT_TRUE(voice.RegisterUseCount(&counter));

        voice.Kill();
        EXPECT_EQ(counters, c.expected) << "phase " << static_cast<int>(c.phase);
        EXPECT_EQ(voice.GetPhase(), VoicePhase::Finished);

        voice.Kill(); // already finished: nothing more
        EXPECT_EQ(counters, c.expected) << "phase " << static_cast<int>(c.phase);
    }
}

TEST(VoiceContext, FadeOutFallsFrom1To0InExactlyTheGivenFrames)
{
    struct Case
    {
        std::uint32_t frames;
        std::uint32_t chunk; // render in pieces of this size
    };
    // The chunks are longer than the fade, equal to it, or do not divide it. 7 frames in chunks of
    // 3 render 9 gains, so the last two must be 0.
    const Case cases[] = { { 1, 1 }, { 2, 64 }, { 7, 3 }, { 441, 64 }, { 480, 480 }, { 4410, 127 } };

    for (const Case& c : cases)
    {
        VoiceContext voice(256);
        EXPECT_EQ(voice.GetFadeGain(), 1.0f);
        voice.FadeOut(c.frames);
        EXPECT_TRUE(voice.IsFading());

        std::vector<float> gains;
        std::vector<float> chunk(c.chunk);
        while (! voice.IsFadeDone())
        {
            // Stops the loop if the fade does not report its end.
            ASSERT_LE(gains.size(), c.frames) << c.frames;
            voice.RenderFadeGains(chunk.data(), c.chunk);
            gains.insert(gains.end(), chunk.begin(), chunk.end());
        }

        ASSERT_GE(gains.size(), c.frames);
        EXPECT_EQ(gains[c.frames - 1], 0.0f) << c.frames;
        // A one-frame fade has no frame before its last, and frames - 2 would wrap round as an
        // unsigned number.
        if (c.frames > 1)
        {
            EXPECT_GT(gains[c.frames - 2], 0.0f) << c.frames;
        }
        // The first frame is already one step down: for 441 frames its gain is 440/441, about
        // 0.9977.
        EXPECT_NEAR(gains[0], 1.0f - 1.0f / static_cast<float>(c.frames), 1e-6f) << c.frames;
        for (std::size_t i = 1; i < c.frames; ++i)
            ASSERT_LT(gains[i], gains[i - 1]) << c.frames << " at " << i;
        for (std::size_t i = c.frames; i < gains.size(); ++i)
            ASSERT_EQ(gains[i], 0.0f) << c.frames << " at " << i;
    }
}

TEST(VoiceContext, FadeEndsAfterExactlyItsFramesWhenAdvanced)
{
    VoiceContext voice(256);
    voice.FadeOut(100);
    // After 99 of 100 frames one is still to be played, so the fade is done only when that frame
    // has passed as well.
    voice.AdvanceFade(99);
    EXPECT_FALSE(voice.IsFadeDone());
    EXPECT_EQ(voice.GetFadeGain(), 0.0f); // the last sample of the fade is silent
    voice.AdvanceFade(1);
    EXPECT_TRUE(voice.IsFadeDone());
    voice.AdvanceFade(1000);
    EXPECT_TRUE(voice.IsFadeDone());

    VoiceContext instant(256);
    instant.FadeOut(0);
    EXPECT_TRUE(instant.IsFadeDone());
    EXPECT_EQ(instant.GetFadeGain(), 0.0f);
}

TEST(VoiceContext, TriggerEventIsWritableAndSeedsTheCurrentNote)
{
    VoiceContext voice(256);
    RenderEvent note {};
    note.type = EventType::NoteOn;
    note.data1 = 60;
    note.data2 = 100;
    voice.SetTriggerEvent(note);
    EXPECT_EQ(voice.GetCurrentNoteEvent(), note);

    // The current note is a separate copy made when the trigger was set, so this write must not
    // reach it.
    voice.GetTriggerEvent().tune = -2.5f; // a glide writes its offset here
    EXPECT_EQ(voice.GetTriggerEvent().tune, -2.5f);
    EXPECT_EQ(voice.GetCurrentNoteEvent().tune, 0.0f);

    RenderEvent legato = note;
    legato.data1 = 64;
    voice.SetCurrentNoteEvent(legato);
    EXPECT_EQ(voice.GetCurrentNoteEvent().data1, 64);
    EXPECT_EQ(voice.GetTriggerEvent().data1, 60);
}

TEST(VoiceContext, RoutedEventsAreKeptInTimeOrderUpToTheCapacity)
{
    VoiceContext voice(256);
    // In time order the indices are 3 (0), 1 (10), 4 (20), then 0 and 2, which share time 30.
    const std::uint64_t times[] = { 30, 10, 30, 0, 20 };
    for (std::size_t i = 0; i < std::size(times); ++i)
    {
        RenderEvent event {};
        event.type = EventType::VoiceGain;
        event.time = times[i];
        event.data1 = static_cast<std::int32_t>(i);
        ASSERT_TRUE(voice.AddEvent(event));
    }

    std::vector<std::int32_t> order;
    for (const RenderEvent& e : voice.GetEvents())
        order.push_back(e.data1);
    EXPECT_EQ(order, (std::vector<std::int32_t> { 3, 1, 4, 0, 2 })); // equal times keep arrival order

    voice.ClearEvents();
    EXPECT_TRUE(voice.GetEvents().empty());

    RenderEvent event {};
    for (std::size_t i = 0; i < VoiceContext::eventCapacity; ++i)
        ASSERT_TRUE(voice.AddEvent(event));
    EXPECT_FALSE(voice.AddEvent(event));
    EXPECT_EQ(voice.GetEvents().size(), VoiceContext::eventCapacity);
}

} // namespace
} // namespace qel::test
