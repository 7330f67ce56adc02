// The sample player as an element: pitch to playback rate, memory and streamed play, options from
// files and from XML, the setters and their threads, and the parameters.

#include "SamplePlayerTestSupport.h"

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/sample/MemorySample.h"
#include "engine/sample/SampleRef.h"
#include "engine/sample/StreamingEngine.h"
#include "support/AllocationCounter.h"
#include "support/RenderGrid.h"

#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ElementTypeRegistration.h"

#include <tinyxml2.h>

#include <cmath>
#include <thread>

// Plays generated WAV files through a SamplePlayer in a voice harness and compares the output with
// values computed from the frame number. The rendering tests share one path: WriteWav creates the
// file, the player is configured and loads it, the harness starts a key and renders blocks, and
// PlayerState exposes the voice where its rate, position or end matters. LoadSample settles
// whether a file is streamed, so tests that need one mode set the player up before calling it.
// Tests that turn the streaming default on register a StreamingEngine client first and remove it
// at the end. The remaining tests cover reloading, sample ownership, XML and parameters without
// rendering.
QEL_DECLARE_ELEMENT(SamplePlayer)

namespace qel
{
namespace
{

using test::PlayerState;
using test::RampValue;
using test::RenderChannel;
using test::VoiceHarness;

// The empty subclass only gives the suite its name. GoogleTest builds a new fixture for each test,
// and SetUp makes a new folder each time, so names such as "ramp.wav" can recur without clashing.
class SamplePlayerTest : public test::SamplePlayerFixture
{
};

//==================================================================================================
// Pitch to rate

TEST_F(SamplePlayerTest, KeyTuningAndFileRateSetThePlaybackRate)
{
    const Path path = WriteWav("ramp.wav", 20000, 1, 48000.0f, RampValue);
    struct Case
    {
        const char* name;
        int key;
        float tuning;
        float outputRate;
        int coarseTune;
        double expectedRate;
    };
    // The expected rate is 2^((key - 60 + coarse tune) / 12) x tuning / 440 x file rate / output
    // rate. The file is at 48 kHz, so an output at 96 kHz halves the rate, and key 67 gives
    // 2^(7/12), about 1.498.
    const Case cases[] = {
        {"base note", 60, 440.0f, 48000.0f, 0, 1.0},
        {"octave up", 72, 440.0f, 48000.0f, 0, 2.0},
        {"octave down", 48, 440.0f, 48000.0f, 0, 0.5},
        {"A = 880", 60, 880.0f, 48000.0f, 0, 2.0},
        {"output at twice the file rate", 60, 440.0f, 96000.0f, 0, 0.5},
        {"coarse tune", 60, 440.0f, 48000.0f, 12, 2.0},
        {"fifth up", 67, 440.0f, 48000.0f, 0, std::exp2(7.0 / 12.0)},
    };
    for (const Case& c : cases)
    {
        // A new player for each case keeps the coarse tune of one row out of the next.
        SamplePlayer player;
        player.SetCoarseTune(c.coarseTune);
        ASSERT_TRUE(player.LoadSample(path));
        VoiceHarness harness(player, c.outputRate, 64, ChannelSetType::Mono);
        harness.context.SetTuningReference(c.tuning);
        harness.Start(c.key);
        harness.Render(64);
        // The tolerance is relative, so the 0.5 and 2.0 cases are held to the same precision. Only
        // the magnitude of the rate is compared.
        EXPECT_NEAR(std::abs(PlayerState(harness).voice.GetRate()), c.expectedRate, c.expectedRate * 1e-6) << c.name;
        // The voice starts at frame 0, so 64 output frames must move it by 64 x rate: 128 for the
        // octave up, 32 for the octave down.
        EXPECT_NEAR(PlayerState(harness).voice.GetPosition(), 64.0 * c.expectedRate, 1e-3) << c.name;
    }
}

// At rate 2 the read positions fall on whole frames, 0, 2, 4 up to 198, so the output must equal
// the file exactly and no tolerance is used. Channel 1 of the ramp is channel 0 negated, which
// exposes swapped or duplicated channels.
TEST_F(SamplePlayerTest, OctaveUpReadsEverySecondFrame)
{
    const Path path = WriteWav("ramp.wav", 20000, 2, 44100.0f, RampValue);
    SamplePlayer player;
    ASSERT_TRUE(player.LoadSample(path));
    VoiceHarness harness(player, 44100.0f, 512);
    harness.Start(72);
    harness.Render(100);
    for (std::uint32_t k = 0; k < 100; ++k)
    {
        ASSERT_EQ(harness.Channel(0)[k], RampValue(2 * k, 0)) << k;
        ASSERT_EQ(harness.Channel(1)[k], RampValue(2 * k, 1)) << k;
    }
}

TEST_F(SamplePlayerTest, NewVoicesTakeTheirStartOffsetsFromTheTemplate)
{
    PlaybackOptions options;
    options.start = 1000;
    options.stop = 3000;
    const Path path = WriteWav("ramp.wav", 4000, 1, 48000.0f, RampValue);
    SamplePlayer player;
    ASSERT_TRUE(player.LoadSample(path));
    player.ApplyPlaybackOptions(options);
    // Both offsets are set on the player before the harness starts a voice, because the voice
    // takes them over when it starts.
    player.SetFloatParameter(SamplePlayer::ParameterIds::Get().sampleStart, 0.5f);
    player.SetFloatParameter(SampleBasedOscillator::ParameterIds::Get().sampleStartMillisecond, 10.0f);

    VoiceHarness harness(player, 48000.0f, 64, ChannelSetType::Mono);
    harness.Start(60);
    harness.Render(64);
    // Half of the sample start lands on frame 2000, the midpoint of 1000 and 3000, and 10 ms at 48
    // kHz add 480 frames, giving 2480. The last of the 64 frames is then 2543. Both are below
    // 4096, where the ramp would wrap and values would repeat.
    EXPECT_NEAR(harness.Channel(0)[0], RampValue(2480, 0), 1e-6f);
    EXPECT_NEAR(harness.Channel(0)[63], RampValue(2543, 0), 1e-6f);
}

TEST_F(SamplePlayerTest, MonoSampleSoundsOnBothChannelsAndEndsAtStop)
{
    PlaybackOptions options;
    options.stop = 1000;
    const Path path = WriteWav("mono.wav", 5000, 1, 44100.0f, RampValue);
    SamplePlayer player;
    ASSERT_TRUE(player.LoadSample(path));
    player.ApplyPlaybackOptions(options);
    VoiceHarness harness(player, 44100.0f, 512);
    harness.Start(60);
    const auto left = RenderChannel(harness, 1024, 512, 0);
    // The harness holds only the last block here, so this compares output frame 512, where the
    // voice still sounds at 0.125, and not two silent samples.
    EXPECT_EQ(harness.Channel(1)[0], harness.Channel(0)[0]);
    // With stop at 1000 the last audible output is frame 998; from 999 on the test expects
    // silence.
    for (std::uint32_t k = 0; k < 999; ++k)
        ASSERT_EQ(left[k], RampValue(k, 0)) << k;
    for (std::uint32_t k = 999; k < 1024; ++k)
        ASSERT_EQ(left[k], 0.0f) << k; // the base zeroes what the finished voice did not write
    EXPECT_TRUE(PlayerState(harness).finished);
}

//==================================================================================================
// Memory and streaming

TEST_F(SamplePlayerTest, StreamedAndMemoryVoicesSoundTheSame)
{
    StreamingEngine::AddClient();
    PlaybackOptions looped;
    looped.loopEnabled = true;
    looped.loop = SampleLoop(SampleLoop::forwardType, 7000, 19000);
    const Path plain = WriteWav("plain.wav", 40000, 2, 48000.0f, RampValue);
    const Path loop = WriteWav("loop.wav", 40000, 2, 48000.0f, RampValue, looped);
    // A mono sample sounds on both channels of the player's stereo bus, streamed as from memory.
    const Path mono = WriteWav("mono.wav", 40000, 1, 48000.0f, RampValue);

    for (const Path& path : {plain, loop, mono})
    {
        // Rates of 1, 2 and about 0.667 at 48 kHz. Even the slowest covers some 40045 source
        // frames in 60000 output frames, so voices on the 40000-frame files without a loop run
        // past the end in every case.
        for (const int key : {60, 72, 53})
        {
            for (const std::int32_t mode : {0, 1, 2})
            {
                // The streaming default is on for both players, so SetAllowStreaming(false) is the
                // only setting that differs, and it must win over the default.
                SamplePlayer memoryPlayer;
                memoryPlayer.SetAllowStreaming(false);
                memoryPlayer.SetStreamingDefault(true);
                memoryPlayer.SetInterpolationMode(mode);
                ASSERT_TRUE(memoryPlayer.LoadSample(path));
                ASSERT_FALSE(memoryPlayer.IsStreaming());

                SamplePlayer streamedPlayer;
                streamedPlayer.SetStreamingDefault(true);
                streamedPlayer.SetInterpolationMode(mode);
                ASSERT_TRUE(streamedPlayer.LoadSample(path));
                ASSERT_TRUE(streamedPlayer.IsStreaming());

                VoiceHarness fromMemory(memoryPlayer, 48000.0f, 512);
                VoiceHarness fromDisk(streamedPlayer, 48000.0f, 512);
                // The comparison is exact, so the streamed voice has to wait for its data; a block
                // rendered before the data arrived could not match the one from memory.
                fromDisk.context.SetWaitForData(true);
                fromMemory.Start(key);
                fromDisk.Start(key);
                ASSERT_TRUE(PlayerState(fromDisk).IsStreamingState());
                ASSERT_FALSE(PlayerState(fromMemory).IsStreamingState());

                // Blocks of 333 frames do not divide 60000, so the last block has only 60 frames
                // and loop ends fall at varying places within blocks. Channel 1 is the one that
                // shows whether the mono file reaches the second output.
                const auto a = RenderChannel(fromMemory, 60000, 333, 1);
                const auto b = RenderChannel(fromDisk, 60000, 333, 1);
                ASSERT_EQ(a.size(), b.size());
                for (std::size_t k = 0; k < a.size(); ++k)
                    ASSERT_EQ(a[k], b[k]) << "key " << key << " mode " << mode << " frame " << k;
                // Equal samples do not prove an equal end, since a finished voice and a silent one
                // both give zeros; the flag is therefore compared too.
                EXPECT_EQ(PlayerState(fromMemory).finished, PlayerState(fromDisk).finished) << key;
            }
        }
    }
    StreamingEngine::RemoveClient();
}

TEST_F(SamplePlayerTest, OptionsAStreamCannotFollowKeepTheSampleInMemory)
{
    StreamingEngine::AddClient();
    // Builds options for a loop from 1000 to 3000. A cross-fade length of 0 leaves the cross-fade
    // off, so each case below differs from the streaming forward loop in a single property.
    auto loopOptions = [](std::int32_t type, std::uint32_t crossFade, std::int32_t playRelease)
    {
        PlaybackOptions options;
        options.loopEnabled = true;
        options.playRelease = playRelease;
        options.loop = SampleLoop(type, 1000, 3000);
        if (crossFade > 0)
        {
            options.loop.SetCrossFade(true);
            options.loop.SetCrossFadeLength(crossFade, true);
        }
        return options;
    };
    struct Case
    {
        const char* name;
        PlaybackOptions options;
        bool streams;
    };
    const Case cases[] = {
        {"forward loop", loopOptions(0, 0, 1), true},
        {"cross-fade", loopOptions(0, 100, 1), false},
        {"alternating loop", loopOptions(1, 0, 1), false},
        {"PlayRelease 0", loopOptions(0, 0, 0), false},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        // As explicit options (element XML), and where the format can hold them, from the file.
        const std::string name = "file" + std::to_string(index++) + ".wav";
        const Path path = WriteWav(name.c_str(), 10000, 1, 44100.0f, RampValue, c.options);
        SamplePlayer player;
        player.SetStreamingDefault(true);
        // The options are applied before loading so that they take part in the choice between
        // streaming and memory.
        player.ApplyPlaybackOptions(c.options);
        player.LoadSample(path);
        EXPECT_EQ(player.IsStreaming(), c.streams) << c.name;
        // PlayRelease 0 and cross-fades do not survive in the WAV, so only the forward and the
        // alternating loop are repeated with a player that takes its options from the file.
        if (c.options.playRelease == 1 && ! c.options.loop.HasCrossFade())
        {
            SamplePlayer fromFile;
            fromFile.SetStreamingDefault(true);
            fromFile.LoadSample(path);
            EXPECT_EQ(fromFile.IsStreaming(), c.streams) << c.name << " from the file";
        }
    }

    // The options here are the defaults, with which a plainly named file streams; the question
    // mark in the name is what keeps this one in memory.
    const Path path = WriteWav("question?.wav", 10000, 1, 44100.0f, RampValue);
    SamplePlayer player;
    player.SetStreamingDefault(true);
    player.LoadSample(path);
    EXPECT_FALSE(player.IsStreaming());

    const Path plain = WriteWav("plain.wav", 10000, 1, 44100.0f, RampValue);
    SamplePlayer offset;
    offset.SetStreamingDefault(true);
    // A sample start other than 0 also rules out streaming. It has to be set before LoadSample,
    // which makes the decision.
    offset.SetFloatParameter(SamplePlayer::ParameterIds::Get().sampleStart, 0.25f);
    offset.LoadSample(plain);
    EXPECT_FALSE(offset.IsStreaming());
    StreamingEngine::RemoveClient();
}

TEST_F(SamplePlayerTest, ReverseAndAllowStreamingFromAnotherThreadWaitForTheMessageThread)
{
    StreamingEngine::AddClient();
    const Path path = WriteWav("plain.wav", 10000, 1, 44100.0f, RampValue);
    SamplePlayer player;
    player.SetStreamingDefault(true);
    ASSERT_TRUE(player.LoadSample(path));
    ASSERT_TRUE(player.IsStreaming());

    // As a script on the audio thread would write them: nothing reloads or allocates there.
    std::size_t allocations = 0;
    // The counter lives inside the thread's function, so it measures the two setters and not the
    // cost of creating the thread.
    std::thread audio(
        [&]
        {
            const test::ScopedAllocationCounter counter;
            player.SetReverse(true);
            player.SetAllowStreaming(false);
            allocations = counter.GetCount();
        });
    // The join must come before the checks: it ends the thread's writes to the player and makes
    // the plain variable allocations safe to read here.
    audio.join();
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(player.IsSampleReloadPending());
    // Until the pending reload runs, the sample still streams and the plan still plays forwards,
    // so voices keep a sample and a plan that fit each other.
    EXPECT_TRUE(player.IsStreaming());
    EXPECT_EQ(player.GetVoicePlan().GetPlayDirection(), 0);

    // One call on this thread carries out both requests: the sample moves into memory and the plan
    // turns to direction 1.
    player.PerformPendingReload();
    EXPECT_FALSE(player.IsStreaming());
    EXPECT_TRUE(player.GetReverse());
    EXPECT_EQ(player.GetVoicePlan().GetPlayDirection(), 1);

    // On the message thread the change applies at once.
    player.SetReverse(false);
    player.SetAllowStreaming(true);
    EXPECT_EQ(player.GetVoicePlan().GetPlayDirection(), 0);
    EXPECT_FALSE(player.IsStreaming()); // forced into memory until the next LoadSample
    ASSERT_TRUE(player.LoadSample(path));
    EXPECT_TRUE(player.IsStreaming());
    StreamingEngine::RemoveClient();
}

TEST_F(SamplePlayerTest, AReloadInTheModeThatAppliesTakesTheSampleAgain)
{
    // The only user of the file: its registry entry goes with the old use, so the file is read anew.
    const Path path = WriteWav("reloaded.wav", 1000, 1, 44100.0f, RampValue);
    SamplePlayer player;
    ASSERT_TRUE(player.LoadSample(path));
    ASSERT_FALSE(player.IsStreaming());
    ASSERT_EQ(player.GetSampleRef()->GetProperties().GetFrameCount(), 1000u);

    (void) WriteWav("reloaded.wav", 2000, 1, 44100.0f, RampValue);
    // The player was in memory mode and stays there, so a reload that stopped at "mode unchanged"
    // would still show 1000 frames. The count of 2000 proves that the file was opened again.
    player.ReloadSample();
    EXPECT_FALSE(player.IsStreaming());
    ASSERT_NE(player.GetSampleRef(), nullptr);
    EXPECT_EQ(player.GetSampleRef()->GetProperties().GetFrameCount(), 2000u);
    EXPECT_TRUE(player.CanPlay());
}

TEST_F(SamplePlayerTest, AnUnreadableFileLeavesThePlayersOwnOptionsToDecideOnStreaming)
{
    StreamingEngine::AddClient();
    const Path missing = PathOf("missing.wav");
    for (const std::int32_t direction : {0, 1})
    {
        SamplePlayer player;
        ASSERT_TRUE(player.UsesSampleOptions());
        PlaybackOptions options;
        options.playDirection = direction;
        player.SetPlaybackOptions(options);
        // With no file to read options from, the player's own decide, although UsesSampleOptions
        // is true: direction 0 can stream, direction 1 cannot.
        EXPECT_EQ(player.CanStreamSample(missing), direction == 0) << "direction " << direction;
    }
    StreamingEngine::RemoveClient();
}

TEST_F(SamplePlayerTest, ABuiltInSampleWithoutAPathSurvivesAReload)
{
    // The metronome installs references built from data in memory: there is no file to reopen,
    // also when streaming is allowed.
    StreamingEngine::AddClient();
    SampleProperties properties;
    properties.SetChannelCount(1);
    properties.SetFrameCount(1000);
    properties.SetBitsPerSample(16);
    properties.SetSampleRate(44100.0f);
    // InstallSample is given a plain pointer, so the reference is declared outside the inner block
    // and outlives the player.
    SampleRef builtIn(MemorySample::Create(properties));
    {
        SamplePlayer player;
        player.SetStreamingDefault(true);
        player.InstallSample(&builtIn);
        player.ReloadSample();
        // Switching streaming off and on again are two more occasions on which a player could try
        // to reopen a file; the installed reference must still be the same object afterwards.
        player.SetAllowStreaming(false);
        player.SetAllowStreaming(true);
        EXPECT_EQ(player.GetSampleRef(), &builtIn);
        EXPECT_FALSE(player.IsStreaming());
        EXPECT_TRUE(player.CanPlay());
    }
    StreamingEngine::RemoveClient();
}

TEST_F(SamplePlayerTest, ASampleSetFromMemoryIsSharedUntilReleased)
{
    SampleProperties properties;
    properties.SetChannelCount(1);
    properties.SetFrameCount(1000);
    properties.SetBitsPerSample(16);
    properties.SetSampleRate(44100.0f);
    auto generated = std::make_shared<SampleRef>(MemorySample::Create(properties));
    // A weak pointer observes the sample's lifetime without extending it.
    const std::weak_ptr<SampleRef> watch = generated;
    SamplePlayer player;
    // The shared pointer is moved in, which leaves the test without a share of its own. With a
    // copy kept here, the sample could not expire on release.
    player.SetSample(std::move(generated));
    EXPECT_FALSE(watch.expired()) << "the player keeps the sound alive";
    EXPECT_TRUE(player.CanPlay());
    EXPECT_FALSE(player.IsStreaming());
    EXPECT_TRUE(player.GetSamplePathString().IsEmpty());
    player.ReleaseSample(false);
    EXPECT_TRUE(watch.expired()) << "and lets it go with the sample";
    EXPECT_FALSE(player.CanPlay());
}

TEST_F(SamplePlayerTest, ReverseVoicesPlayFromStopDownToStart)
{
    PlaybackOptions options;
    options.start = 100;
    options.stop = 1100;
    const Path path = WriteWav("ramp.wav", 5000, 1, 44100.0f, RampValue);
    SamplePlayer player;
    ASSERT_TRUE(player.LoadSample(path));
    player.ApplyPlaybackOptions(options);
    player.SetReverse(true);
    VoiceHarness harness(player, 44100.0f, 64, ChannelSetType::Mono);
    harness.Start(60);
    const auto out = RenderChannel(harness, 1100, 64);
    // In reverse the stop frame itself is the first to sound. Output k reads frame 1100 - k, so
    // output 999 is frame 101, and output 1000, where start would be due, is already silent.
    EXPECT_EQ(out[0], RampValue(1100, 0));
    EXPECT_EQ(out[999], RampValue(101, 0));
    EXPECT_EQ(out[1000], 0.0f);
    EXPECT_TRUE(PlayerState(harness).finished);
}

//==================================================================================================
// Loops, release and the render grid

TEST_F(SamplePlayerTest, LoopedSineStaysContinuousOverTheRenderGrid)
{
    constexpr double twoPi = 6.283185307179586;
    PlaybackOptions options;
    options.loopEnabled = true;
    // At 441 Hz a period is 100 frames, so the 4400-frame loop holds whole periods and both its
    // ends have the same phase. A wrap that is off by some frames shows up as a step in the
    // output.
    options.loop = SampleLoop(SampleLoop::forwardType, 4400, 8800); // 44 periods of 441 Hz
    const Path path = WriteWav(
        "sine.wav", 20000, 1, 44100.0f,
        [&](std::uint32_t k, std::uint32_t) { return static_cast<float>(0.5 * std::sin(twoPi * 441.0 * k / 44100.0)); },
        options);

    for (const test::RenderSetup& setup : test::GetRenderSetups())
    {
        SamplePlayer player;
        ASSERT_TRUE(player.LoadSample(path));
        VoiceHarness harness(player, setup.sampleRate, setup.GetMaxBlockSize(), ChannelSetType::Mono);
        harness.Start(60);
        std::vector<float> out;
        for (std::size_t block = 0; out.size() < 30000; ++block)
        {
            // The block size comes from the setup for each block in turn, so loop wraps can fall
            // at different places within a block. At 44.1 kHz and rate 1, the 30000 frames contain
            // five wraps.
            const std::uint32_t n = setup.GetBlockSize(block);
            harness.Render(n);
            out.insert(out.end(), harness.Channel(0).begin(), harness.Channel(0).begin() + n);
        }
        // The steepest step of the sine at the voice's rate, with room for 16-bit rounding.
        const double rate = 44100.0 / setup.sampleRate;
        // At rate 1 the steepest step is 0.5 x 2 pi x 0.01, about 0.0314, which makes the bound
        // about 0.034. It shrinks with the rate, because a higher output rate takes smaller steps
        // along the sine.
        const double bound = 0.5 * twoPi * 441.0 / 44100.0 * rate * 1.05 + 1e-3;
        for (std::size_t k = 1; k < out.size(); ++k)
            ASSERT_LT(std::abs(out[k] - out[k - 1]), bound) << setup << " frame " << k;
        EXPECT_FALSE(PlayerState(harness).finished) << setup;
    }
}

TEST_F(SamplePlayerTest, NoteOffBeforeTheFirstBlockStillReleasesTheVoice)
{
    PlaybackOptions options;
    options.loopEnabled = true;
    options.playRelease = 0;
    options.loop = SampleLoop(SampleLoop::forwardType, 100, 200);
    const Path path = WriteWav("plain.wav", 1000, 1, 44100.0f, RampValue);
    SamplePlayer player;
    ASSERT_TRUE(player.LoadSample(path));
    player.ApplyPlaybackOptions(options); // files cannot hold PlayRelease 0
    ASSERT_TRUE(player.GetVoicePlan().HasLoop());
    VoiceHarness harness(player, 44100.0f, 512, ChannelSetType::Mono);
    harness.Start(60);
    // The release comes before anything has been rendered, so the voice must remember it and apply
    // it when the first block starts.
    harness.Release();
    const auto out = RenderChannel(harness, 1536, 512);
    EXPECT_TRUE(PlayerState(harness).finished);
    // Were the voice still looping between 100 and 200, output 500 would come from inside that
    // range. Reading frame 500 shows that the loop was left, and the 1000-frame file then ends
    // within the 1536 rendered frames.
    EXPECT_EQ(out[500], RampValue(500, 0)); // straight through the loop
}

TEST_F(SamplePlayerTest, OneShotLoopsDoNotFollowNoteOff)
{
    PlaybackOptions options;
    options.loopEnabled = true;
    options.loop = SampleLoop(SampleLoop::forwardType, 100, 200);
    const Path path = WriteWav("plain.wav", 1000, 1, 44100.0f, RampValue);
    SamplePlayer player;
    EXPECT_TRUE(player.FollowsNoteOff());
    ASSERT_TRUE(player.LoadSample(path));
    player.ApplyPlaybackOptions(options);
    EXPECT_TRUE(player.FollowsNoteOff());
    // Only the loop type changes between the two calls, so the new answer is due to the one-shot
    // type alone. The options must be applied again, as the player does not see changes to this
    // local object.
    options.loop.SetType(SampleLoop::oneShotType);
    player.ApplyPlaybackOptions(options);
    EXPECT_FALSE(player.FollowsNoteOff());
}

TEST_F(SamplePlayerTest, RenderingAllocatesNothing)
{
    StreamingEngine::AddClient();
    PlaybackOptions crossFaded;
    crossFaded.loopEnabled = true;
    crossFaded.loop = SampleLoop(SampleLoop::alternatingType, 3000, 9000);
    crossFaded.loop.SetCrossFade(true);
    crossFaded.loop.SetCrossFadeLength(1000, true);
    const Path memoryPath = WriteWav("xfade.wav", 20000, 2, 44100.0f, RampValue, crossFaded);
    const Path streamPath = WriteWav("plain.wav", 200000, 2, 44100.0f, RampValue);

    // The alternating loop keeps the first file in memory, while the plain one streams, so the
    // same loop covers both kinds of voice.
    for (const Path& path : {memoryPath, streamPath})
    {
        SamplePlayer player;
        player.SetStreamingDefault(true);
        player.SetInterpolationMode(SamplePlayer::best);
        ASSERT_TRUE(player.LoadSample(path));
        VoiceHarness harness(player, 48000.0f, 256);
        harness.context.SetWaitForData(true);
        harness.Start(61);
        harness.Render(256); // the first block places a streamed voice's cursor in its arena

        test::ScopedAllocationCounter counter;
        // The rate is 44100 / 48000 x 2^(1/12), about 0.973, so 301 blocks of 256 use about 75000
        // source frames. That is well inside the 200000-frame file, and the other voice loops, so
        // neither can finish and leave the counter watching silence.
        for (int block = 0; block < 300; ++block)
            harness.Render(256);
        EXPECT_EQ(counter.GetCount(), 0u) << (player.IsStreaming() ? "streamed" : "memory");
        EXPECT_FALSE(PlayerState(harness).finished);
    }
    StreamingEngine::RemoveClient();
}

//==================================================================================================
// Element

TEST_F(SamplePlayerTest, TheFactoryCreatesItByTypeName)
{
    ElementFactory factory;
    // The type has to be registered with this factory before Create can find it by name.
    ASSERT_TRUE(element_types::SamplePlayer.Register(factory));
    const std::shared_ptr<Element> element = factory.Create("SamplePlayer");
    ASSERT_NE(dynamic_cast<SamplePlayer*>(element.get()), nullptr);
    EXPECT_TRUE(dynamic_cast<SamplePlayer&>(*element).UsesSampleOptions());
}

TEST_F(SamplePlayerTest, ElementXmlKeepsOptionsAndParameters)
{
    const Path path = WriteWav("ten.wav", 10000, 1, 44100.0f, RampValue);
    PlaybackOptions options;
    options.start = 10;
    // A negative stop counts from the end of the sample: 10000 - 100 gives the 9900 expected from
    // the plan below.
    options.stop = -100;
    options.loopEnabled = true;
    // PlayRelease 0 and the cross-fade cannot be stored in the WAV, so finding them in the loaded
    // player shows that they came through the XML.
    options.playRelease = 0;
    options.loop = SampleLoop(SampleLoop::alternatingType, 2000, 6000);
    options.loop.SetCrossFade(true);
    options.loop.SetCrossFadeLength(300, true);

    SamplePlayer saved;
    ASSERT_TRUE(saved.LoadSample(path));
    saved.ApplyPlaybackOptions(options);
    saved.SetInterpolationMode(SamplePlayer::loFi);
    // Reverse is set after the options, whose direction it overrides; the plan must come back with
    // direction 1.
    saved.SetReverse(true);
    tinyxml2::XMLDocument document;
    ElementSaveContext saveContext;
    saved.SaveToXml(document, saveContext);
    const tinyxml2::XMLElement* element = document.FirstChildElement();
    ASSERT_NE(element, nullptr);
    ASSERT_NE(element->FirstChildElement("PlaybackOptions"), nullptr);

    SamplePlayer loaded;
    ElementLoadContext loadContext;
    loaded.LoadFromXml(*element, loadContext, 1);
    // The plan is worked out for a particular sample, so the checks below make sense only once the
    // file has been loaded again.
    ASSERT_TRUE(loaded.CanPlay());
    EXPECT_EQ(loaded.GetInterpolationMode(), SamplePlayer::loFi);
    EXPECT_TRUE(loaded.GetReverse());
    const SamplePlayerVoicePlan& plan = loaded.GetVoicePlan();
    EXPECT_EQ(plan.GetStart(), 10u);
    EXPECT_EQ(plan.GetStop(), 9900u);
    EXPECT_EQ(plan.GetPlayDirection(), 1);
    EXPECT_EQ(plan.GetPlayRelease(), 0);
    EXPECT_EQ(plan.GetLoopType(), SampleLoop::alternatingType);
    EXPECT_EQ(plan.GetLoopStart(), 2000u);
    EXPECT_EQ(plan.GetLoopEnd(), 6000u);
    EXPECT_EQ(plan.GetCrossFadeLength(), 300u);
}

TEST_F(SamplePlayerTest, GenericIdsMapToTheFirstThreeParameters)
{
    SamplePlayer player;
    const std::uint32_t generic = ElementParameterIds::Get().GenericBase();
    const SamplePlayer::ParameterIds& ids = SamplePlayer::ParameterIds::Get();
    EXPECT_EQ(player.MapParameterId(generic), ids.sampleStart);
    EXPECT_EQ(player.MapParameterId(generic + 1), ids.interpolationMode);
    EXPECT_EQ(player.MapParameterId(generic + 2), ids.allowStreaming);
    // An id past the three mapped ones comes back unchanged.
    EXPECT_EQ(player.MapParameterId(generic + 3), generic + 3);
    // These three checks fix the defaults of a new player: interpolation mode 1, streaming
    // allowed, reverse off.
    EXPECT_EQ(player.GetIntParameter(ids.interpolationMode), 1);
    EXPECT_TRUE(player.GetBoolParameter(ids.allowStreaming));
    EXPECT_FALSE(player.GetBoolParameter(ids.reverse));
}

TEST_F(SamplePlayerTest, ExplicitOptionsAreClampedToEachNewSample)
{
    const Path path = WriteWav("ten.wav", 10000, 1, 44100.0f, RampValue);
    struct Case
    {
        std::int32_t stop;
        std::uint32_t expected;
    };
    // The file has 10000 frames: -100 is taken from the end, 0 stands for the whole sample, and
    // 20000 is cut back to the length.
    for (const Case& c : {Case{-100, 9900}, Case{0, 10000}, Case{20000, 10000}})
    {
        tinyxml2::XMLDocument document;
        tinyxml2::XMLElement* element = document.NewElement("SamplePlayer");
        tinyxml2::XMLElement* options = element->InsertNewChildElement("PlaybackOptions");
        options->SetAttribute("Start", 0);
        options->SetAttribute("Stop", c.stop);
        options->SetAttribute("PlayDirection", 0);
        document.InsertEndChild(element);

        SamplePlayer player;
        ElementLoadContext context;
        // The options are read before a sample exists, so they cannot be clamped yet; that has to
        // happen in LoadSample, which knows the frame count.
        player.LoadPlaybackOptions(*element);
        ASSERT_FALSE(player.UsesSampleOptions());
        ASSERT_TRUE(player.LoadSample(path));
        // The resolved value replaces the stored one, so the player's options and its plan agree:
        // -100 reads back as 9900.
        EXPECT_EQ(player.GetPlaybackOptions().stop, static_cast<std::int32_t>(c.expected)) << c.stop;
        EXPECT_EQ(player.GetVoicePlan().GetStop(), c.expected) << c.stop;
    }
}

TEST_F(SamplePlayerTest, SavesPlaybackOptionsOnlyWhenTheyAreItsOwnOrForced)
{
    const Path path = WriteWav("ten.wav", 10000, 1, 44100.0f, RampValue);
    SamplePlayer player;
    ASSERT_TRUE(player.LoadSample(path));

    // Saves into a fresh document each time and reports whether a PlaybackOptions child was
    // written, so one save cannot affect the next.
    auto save = [&](bool force)
    {
        tinyxml2::XMLDocument document;
        ElementSaveContext context;
        context.forcePlaybackOptions = force;
        player.SaveToXml(document, context);
        const tinyxml2::XMLElement* element = document.FirstChildElement();
        return element != nullptr && element->FirstChildElement("PlaybackOptions") != nullptr;
    };
    // The options still come from the file at this point, so they are left out unless the context
    // forces them.
    EXPECT_FALSE(save(false));
    EXPECT_TRUE(save(true));

    PlaybackOptions options;
    options.stop = 5000;
    // Applying options makes them the player's own, and from then on an ordinary save has to
    // include them.
    player.ApplyPlaybackOptions(options);
    EXPECT_TRUE(save(false));
}

} // namespace
} // namespace qel
