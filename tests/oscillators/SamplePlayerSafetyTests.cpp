// The sample player against edits and hostile options: a sample replaced or edited under a
// playing voice, loops from files that no writer would make, and options rewritten while voices
// render on another thread.

#include "SamplePlayerTestSupport.h"

#include "engine/sample/MemorySample.h"
#include "engine/sample/SampleRef.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace qel
{
namespace
{

using test::PlayerState;
using test::RampValue;
using test::RenderChannel;
using test::VoiceHarness;

class SamplePlayerSafety : public test::SamplePlayerFixture
{
};

TEST_F(SamplePlayerSafety, AVoiceOutlivingItsSampleReadsOnlyTheNewOne)
{
    // Outside a keygroup nothing stops the voice when the sample is replaced: it must not keep
    // reading the first sample's freed buffer (the sanitizers watch), and must play the new data.
    const Path first = WriteWav("first.wav", 50000, 1, 44100.0f, RampValue);
    const Path second = WriteWav("second.wav", 3000, 1, 44100.0f, [](std::uint32_t, std::uint32_t) { return 0.25f; });
    SamplePlayer player;
    ASSERT_TRUE(player.LoadSample(first));
    VoiceHarness harness(player, 44100.0f, 256, ChannelSetType::Mono);
    harness.Start(60);
    RenderChannel(harness, 2000, 256);

    ASSERT_TRUE(player.LoadSample(second));
    const auto out = RenderChannel(harness, 2000, 256);
    for (const float v : out)
        ASSERT_TRUE(v == 0.25f || v == 0.0f) << v;

    // Past the new sample's end: the voice finished rather than read beyond it.
    ASSERT_TRUE(player.LoadSample(WriteWav("third.wav", 100, 1, 44100.0f, RampValue)));
    RenderChannel(harness, 512, 256);
    EXPECT_TRUE(PlayerState(harness).finished);
}

TEST_F(SamplePlayerSafety, ABlockWithTheDataLockedIsSilentAndTheVoiceGoesOnAfterIt)
{
    const Path path = WriteWav("ramp.wav", 5000, 1, 44100.0f, RampValue);
    SamplePlayer player;
    ASSERT_TRUE(player.LoadSample(path));
    VoiceHarness harness(player, 44100.0f, 100, ChannelSetType::Mono);
    harness.Start(60);
    RenderChannel(harness, 100, 100);

    // A writer on another thread (an edit in progress) holds the data lock for one block.
    std::atomic<int> step{0};
    std::thread writer(
        [&]
        {
            player.GetSampleRef()->GetDataLock().Lock();
            step = 1;
            while (step.load() != 2)
                std::this_thread::yield();
            player.GetSampleRef()->GetDataLock().Unlock();
        });
    while (step.load() != 1)
        std::this_thread::yield();
    const auto locked = RenderChannel(harness, 100, 100);
    step = 2;
    writer.join();
    for (const float v : locked)
        ASSERT_EQ(v, 0.0f);

    const auto after = RenderChannel(harness, 100, 100);
    for (std::uint32_t k = 0; k < 100; ++k)
        ASSERT_EQ(after[k], RampValue(100 + k, 0)) << k;
    EXPECT_FALSE(PlayerState(harness).finished);
}

TEST_F(SamplePlayerSafety, AnEditThatRemovesFramesMovesTheLoopAndTheVoiceFollows)
{
    PlaybackOptions options;
    options.loopEnabled = true;
    options.loop = SampleLoop(SampleLoop::forwardType, 4000, 8000);
    const Path path = WriteWav("loop.wav", 10000, 1, 44100.0f, RampValue);
    SamplePlayer player;
    ASSERT_TRUE(player.LoadSample(path));
    player.ApplyPlaybackOptions(options);
    VoiceHarness harness(player, 44100.0f, 256, ChannelSetType::Mono);
    harness.Start(60);
    RenderChannel(harness, 7000, 256);
    ASSERT_TRUE(PlayerState(harness).voice.IsInLoop());

    // 3000 frames cut before the loop: the options shift with the audio (the data itself stays
    // as it is here; the revision tells the voice to re-check).
    Sample::SampleModification cut;
    cut.framesChanged = true;
    cut.startFrame = 0;
    cut.frameCount = 3000;
    cut.newFrameCount = 7000;
    player.GetSampleRef()->NotifyModified(cut);
    EXPECT_EQ(player.GetVoicePlan().GetLoopStart(), 1000u);
    EXPECT_EQ(player.GetVoicePlan().GetLoopEnd(), 5000u);

    RenderChannel(harness, 3000, 256);
    const double position = PlayerState(harness).voice.GetPosition();
    EXPECT_GE(position, 1000.0);
    EXPECT_LT(position, 5000.0);
    EXPECT_FALSE(PlayerState(harness).finished);
}

TEST_F(SamplePlayerSafety, LoopsFromFilesAreCheckedBeforeAnyVoicePlays)
{
    struct Case
    {
        const char* name;
        std::uint32_t type;
        std::uint32_t start;
        std::uint32_t inclusiveEnd;
    };
    const Case cases[] = {
        {"end before start", 0, 3000, 1000},
        {"end equals start", 1, 2000, 1999},
        {"beyond the sample", 0, 9000, 20000},
        {"huge points", 1, 0xfffffff0u, 0xfffffffeu},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        const std::string name = "loop" + std::to_string(index++) + ".wav";
        WriteWav(name.c_str(), 5000, 2, 44100.0f, RampValue);
        AppendSmplLoop(name.c_str(), c.type, c.start, c.inclusiveEnd);

        SamplePlayer player;
        ASSERT_TRUE(player.LoadSample(PathOf(name.c_str()))) << c.name;
        const SamplePlayerVoicePlan& plan = player.GetVoicePlan();
        if (plan.HasLoop())
        {
            EXPECT_LT(plan.GetLoopStart(), plan.GetLoopEnd()) << c.name;
            EXPECT_LE(plan.GetLoopEnd(), 5000u) << c.name;
        }

        for (const int key : {60, 100, 49})
        {
            VoiceHarness harness(player, 44100.0f, 128);
            harness.Start(key);
            harness.Release();
            const auto out = RenderChannel(harness, 12000, 128);
            for (const float v : out)
                ASSERT_TRUE(std::isfinite(v)) << c.name;
            EXPECT_TRUE(PlayerState(harness).finished) << c.name << " key " << key;
        }
    }
}

TEST_F(SamplePlayerSafety, UnknownDirectionOrReleaseRuleEndsTheVoice)
{
    const Path path = WriteWav("plain.wav", 5000, 1, 44100.0f, RampValue);
    PlaybackOptions direction;
    direction.playDirection = 3;
    PlaybackOptions release;
    release.loopEnabled = true;
    release.playRelease = 9;
    release.loop = SampleLoop(SampleLoop::forwardType, 100, 300);

    for (const PlaybackOptions& options : {direction, release})
    {
        SamplePlayer player;
        ASSERT_TRUE(player.LoadSample(path));
        player.ApplyPlaybackOptions(options);
        VoiceHarness harness(player, 44100.0f, 64, ChannelSetType::Mono);
        harness.Start(60);
        RenderChannel(harness, 640, 64);
        harness.Release();
        RenderChannel(harness, 640, 64);
        EXPECT_TRUE(PlayerState(harness).finished);
    }
}

TEST_F(SamplePlayerSafety, OptionsRewrittenWhileAnotherThreadRendersStayConsistent)
{
    // The writer takes the sample lock; the renderer only tries it and renders silence while it
    // is busy. Every block is rendered against one whole plan (the sanitizers watch the reads).
    const Path path = WriteWav("long.wav", 40000, 2, 44100.0f, RampValue);
    SamplePlayer player;
    ASSERT_TRUE(player.LoadSample(path));
    std::atomic<bool> running{true};
    std::atomic<int> blocks{0};

    std::thread audio(
        [&]
        {
            VoiceHarness harness(player, 44100.0f, 128);
            int key = 40;
            while (running.load())
            {
                harness.Start(key);
                for (int b = 0; b < 50; ++b)
                {
                    harness.Render(128);
                    for (const float v : harness.Channel(0))
                        if (! std::isfinite(v))
                            std::abort();
                    ++blocks;
                }
                key = key == 90 ? 40 : key + 7;
            }
        });

    std::uint32_t seed = 1;
    auto next = [&](std::uint32_t range)
    {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until || blocks.load() < 200)
    {
        PlaybackOptions options;
        options.start = next(40000);
        options.stop = static_cast<std::int32_t>(next(50000)) - 5000;
        options.playDirection = static_cast<std::int32_t>(next(2));
        options.loopEnabled = next(3) > 0;
        options.playRelease = static_cast<std::int32_t>(next(2));
        options.loop = SampleLoop(static_cast<std::int32_t>(next(3)), next(40000), next(40000));
        if (next(2) == 0)
        {
            options.loop.SetCrossFade(true);
            options.loop.SetCrossFadeLength(next(5000), true);
        }
        player.ApplyPlaybackOptions(options);
    }
    running.store(false);
    audio.join();
    EXPECT_GE(blocks.load(), 200);
}

} // namespace
} // namespace qel
