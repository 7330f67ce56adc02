// Voice cursors over streamed samples: the interpolation kernels, loops and Stop, underruns on a
// starved disk, waiting for data when rendering offline, allocation-free reading, and the
// preloads the cursors start from.

#include "StreamingTestSupport.h"

#include "engine/sample/MemorySample.h"
#include "engine/sample/StreamedSampleCursor.h"
#include "engine/sample/StreamedSamplePreload.h"
#include "support/AllocationCounter.h"

#include <cmath>
#include <future>
#include <limits>
#include <optional>

namespace
{
using namespace streamingtest;
using qel::PlaybackOptions;
using qel::SampleLoop;
using qel::StreamedSample;
using qel::StreamedSampleCursor;
using qel::StreamedSamplePreload;
using qel::StreamingEngine;
using qel::StreamingSettings;

constexpr double infinity = std::numeric_limits<double>::infinity();

/** A preload and a cursor over it, as a player and one of its voices hold them. */
struct Voice
{
    Voice(const std::shared_ptr<StreamedSample>& sample, const PlaybackOptions& options, bool waitForData = false,
          bool wholeRange = false, bool readAhead = true)
        : preload(std::make_unique<StreamedSamplePreload>(sample)), memory(Prepared(sample, options, wholeRange))
    {
        cursor.emplace(memory.Ring(), memory.bytes, sample, options, preload.get(), readAhead, waitForData);
    }

    ~Voice() { cursor.reset(); }

    std::size_t Prepared(const std::shared_ptr<StreamedSample>& sample, const PlaybackOptions& options, bool whole)
    {
        preload->Prepare(options, whole);
        return StreamedSampleCursor::GetRingBytes(*sample, preload.get());
    }

    std::unique_ptr<StreamedSamplePreload> preload;
    CursorMemory memory;
    std::optional<StreamedSampleCursor> cursor;
};

PlaybackOptions Looping(std::uint32_t start, std::uint32_t end, std::int32_t type = SampleLoop::forwardType)
{
    PlaybackOptions options;
    options.loopEnabled = true;
    options.loop = SampleLoop(type, start, end);
    return options;
}

// Reads frames from the memory sample the same reader gives.
struct MemoryReference
{
    explicit MemoryReference(const TestSound& sound) : sample(sound.Reader()->ReadMemorySample()) {}

    void ReadOne(double& position, std::int32_t mode, double rate, float* const* outputs, std::uint32_t offset) const
    {
        const std::uint32_t channels = sample->GetBufferChannels();
        if (sample->HoldsInt16())
            StreamedSampleCursor::ReadInterleaved(static_cast<const std::int16_t*>(sample->GetFirstFrame()) - channels,
                                                  -1, channels, position, rate, infinity, mode, outputs, offset, 1);
        else
            StreamedSampleCursor::ReadInterleaved(static_cast<const float*>(sample->GetFirstFrame()) - channels, -1,
                                                  channels, position, rate, infinity, mode, outputs, offset, 1);
    }

    std::unique_ptr<qel::MemorySample> sample;
};

//==================================================================================================
// Kernels.

TEST(StreamingKernels, ReadFramesByTheirRules)
{
    // Rows hold frames -1 .. 10 of a mono sound: frame f is f * f / 4.
    std::vector<float> rows;
    for (int f = -1; f <= 10; ++f)
        rows.push_back(static_cast<float>(f * f) / 4.0f);
    auto x = [&](int f) { return rows[static_cast<std::size_t>(f + 1)]; };

    const struct
    {
        double position;
        std::int32_t mode;
        float expected;
    } cases[] = {
        { 2.5, 0, x(3) },                                  // nearest: halves round up
        { 2.49, 0, x(2) },                                 // nearest
        { 4.25, 1, 0.75f * x(4) + 0.25f * x(5) },          // linear
        { 6.0, 2, x(6) },                                  // four-point at a whole frame
        { 6.0, 1, x(6) },                                  // linear at a whole frame
        { 0.5, 2, (-x(-1) + 9.0f * x(0) + 9.0f * x(1) - x(2)) / 16.0f }, // four-point midpoint
    };
    for (const auto& c : cases)
    {
        float out = 0.0f;
        float* outputs[] = { &out };
        double position = c.position;
        const std::uint32_t written =
            StreamedSampleCursor::ReadInterleaved(rows.data(), -1, 1, position, 0.75, infinity, c.mode, outputs, 0, 1);
        EXPECT_EQ(written, 1u);
        EXPECT_FLOAT_EQ(out, c.expected) << "position " << c.position << " mode " << c.mode;
        EXPECT_EQ(position, c.position + 0.75);
    }

    // Modes out of range are clamped: 7 reads four-point, -1 nearest.
    float four = 0.0f, clamped = 0.0f;
    float* fourOut[] = { &four };
    float* clampedOut[] = { &clamped };
    double a = 3.3, b = 3.3;
    StreamedSampleCursor::ReadInterleaved(rows.data(), -1, 1, a, 0.5, infinity, 2, fourOut, 0, 1);
    StreamedSampleCursor::ReadInterleaved(rows.data(), -1, 1, b, 0.5, infinity, 7, clampedOut, 0, 1);
    EXPECT_EQ(four, clamped);
    b = 3.3;
    StreamedSampleCursor::ReadInterleaved(rows.data(), -1, 1, b, 0.5, infinity, -1, clampedOut, 0, 1);
    EXPECT_EQ(clamped, x(3));
}

TEST(StreamingKernels, WholePositionsAtTheStoredSpeedCopyAndStopAtTheLimit)
{
    // Stereo 16-bit rows for frames 9 .. 20; the extremes scale to -1 and 32767 / 32768.
    std::vector<std::int16_t> rows;
    for (int f = 9; f <= 20; ++f)
    {
        rows.push_back(static_cast<std::int16_t>(f == 12 ? -32768 : f * 100));
        rows.push_back(static_cast<std::int16_t>(f == 12 ? 32767 : -f * 100));
    }
    for (std::int32_t mode : { 0, 1, 2 })
    {
        std::vector<float> left(8, 0.0f), right(8, 0.0f);
        float* outputs[] = { left.data(), right.data() };
        double position = 10.0;
        const std::uint32_t written =
            StreamedSampleCursor::ReadInterleaved(rows.data(), 9, 2, position, 1.0, 16.0, mode, outputs, 1, 7);
        EXPECT_EQ(written, 6u); // frames 10 .. 15, the limit is 16
        EXPECT_EQ(position, 16.0);
        EXPECT_EQ(left[0], 0.0f);
        EXPECT_EQ(left[1], 1000.0f / 32768.0f);
        EXPECT_EQ(left[3], -1.0f);
        EXPECT_EQ(right[3], 32767.0f / 32768.0f);
        EXPECT_EQ(right[6], -1500.0f / 32768.0f);
        EXPECT_EQ(left[7], 0.0f);
    }

    // A fractional read stops before the first position that reaches the limit too.
    std::vector<float> left(8), right(8);
    float* outputs[] = { left.data(), right.data() };
    double position = 10.5;
    EXPECT_EQ(StreamedSampleCursor::ReadInterleaved(rows.data(), 9, 2, position, 1.5, 16.0, 1, outputs, 0, 8), 4u);
    EXPECT_EQ(position, 16.5);
}

//==================================================================================================
// Play.

TEST(StreamingCursor, AForwardLoopWrapsAcrossBlocks)
{
    const auto engine = RunningEngine();
    const TestSound sound(2, 3000, true, 11);
    const auto sample = sound.Streamed(engine, 256);
    Voice voice(sample, Looping(1000, 2000), true);

    Outputs out(2, 20);
    double position = 1990.5;
    EXPECT_EQ(voice.cursor->Read(out.pointers.data(), position, 20, true, 1, 1.0), 20u);
    EXPECT_EQ(position, 1010.5);
    for (std::uint32_t c = 0; c < 2; ++c)
    {
        EXPECT_FLOAT_EQ(out.channels[c][9], 0.5f * (sound.At(1999, c) + sound.At(2000, c)));
        EXPECT_FLOAT_EQ(out.channels[c][10], 0.5f * (sound.At(1000, c) + sound.At(1001, c)));
    }
    EXPECT_FALSE(voice.cursor->IsFinished());
}

TEST(StreamingCursor, WithoutALoopPlayEndsOneFrameBeforeStop)
{
    const auto engine = RunningEngine();
    const TestSound sound(1, 1000, false, 12);
    const auto sample = sound.Streamed(engine, 64);

    const struct
    {
        std::int32_t stop;
        std::uint32_t start;
        double rate;
        std::uint32_t frames;
    } cases[] = {
        { 0, 0, 1.0, 999 },    // Stop 0 is the end of the sample
        { -10, 0, 1.0, 989 },  // counts back from the end
        { 500, 100, 1.0, 399 },
        { 5000, 0, 1.0, 999 }, // beyond the end
        { 500, 0, 2.0, 250 },  // positions 0, 2, .. 498 lie before 499
        { 500, 498, 2.0, 0 },  // less than one step left at the start
    };
    for (const auto& c : cases)
    {
        PlaybackOptions options;
        options.start = c.start;
        options.stop = c.stop;
        Voice voice(sample, options, true);
        Outputs out(1, 2000);
        double position = c.start;
        EXPECT_EQ(voice.cursor->Read(out.pointers.data(), position, 2000, true, 0, c.rate), c.frames)
            << "stop " << c.stop << " start " << c.start;
        EXPECT_TRUE(voice.cursor->IsFinished());
        EXPECT_FALSE(voice.cursor->WasLate());
        if (c.frames > 0)
        {
            const auto last = c.start + static_cast<std::uint32_t>((c.frames - 1) * c.rate);
            EXPECT_EQ(out.channels[0][c.frames - 1], sound.At(last, 0));
        }
    }
}

TEST(StreamingCursor, OneShotAndAlternatingLoopsPlayThroughToStop)
{
    const auto engine = RunningEngine();
    const TestSound sound(1, 1000, true, 13);
    const auto sample = sound.Streamed(engine, 100);
    for (std::int32_t type : { SampleLoop::oneShotType, SampleLoop::alternatingType })
    {
        Voice voice(sample, Looping(200, 400, type), true);
        Outputs out(1, 1500);
        double position = 0.0;
        EXPECT_EQ(voice.cursor->Read(out.pointers.data(), position, 1500, true, 2, 1.0), 999u) << type;
    }
    // A loop reaching past the last frame is not followed either.
    Voice voice(sample, Looping(200, 1001), true);
    Outputs out(1, 1500);
    double position = 0.0;
    EXPECT_EQ(voice.cursor->Read(out.pointers.data(), position, 1500, true, 2, 1.0), 999u);
}

TEST(StreamingCursor, ARateChangeKeepsTheLoopPointAtTheSameFrame)
{
    const auto engine = RunningEngine();
    const TestSound sound(1, 1000, false, 14);
    const auto sample = sound.Streamed(engine, 64);
    Voice voice(sample, Looping(100, 200), true);

    Outputs out(1, 11);
    double position = 150.0;
    ASSERT_EQ(voice.cursor->Read(out.pointers.data(), position, 10, true, 0, 1.0), 10u);
    // 40 frames remain to the loop end: 10 steps of 4; the 11th reads the loop start.
    ASSERT_EQ(voice.cursor->Read(out.pointers.data(), position, 11, true, 0, 4.0), 11u);
    EXPECT_EQ(out.channels[0][9], sound.At(196, 0));
    EXPECT_EQ(out.channels[0][10], sound.At(100, 0));
    EXPECT_EQ(position, 104.0);
}

TEST(StreamingCursor, BackwardOrBrokenRatesReadNothing)
{
    const auto engine = RunningEngine();
    const TestSound sound(1, 1000, true, 15);
    Voice voice(sound.Streamed(engine, 64), PlaybackOptions {}, true);
    Outputs out(1, 16);
    for (double rate : { 0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), infinity })
    {
        double position = 10.0;
        EXPECT_EQ(voice.cursor->Read(out.pointers.data(), position, 16, true, 1, rate), 0u) << rate;
        EXPECT_EQ(position, 10.0);
    }
    double position = -1.0;
    EXPECT_EQ(voice.cursor->Read(out.pointers.data(), position, 16, true, 1, 1.0), 0u);
    EXPECT_FALSE(voice.cursor->IsFinished());
}

//==================================================================================================
// Starved disks and offline rendering.

TEST(StreamingCursor, AStarvedDiskCountsUnderrunsAndNeverHoldsTheReader)
{
    const auto engine = RunningEngine(StreamingSettings(0, 100.0f)); // preset 0: 2 blocks of 8192 at 48 kHz, preloaded and ahead
    const TestSound sound(2, 100000, true, 16);
    const auto sample = sound.Streamed(engine, 8192);
    Voice voice(sample, PlaybackOptions {}, true, false, false);
    ASSERT_EQ(voice.preload->GetBlockCount(), 2u);

    // The preload arrived; from now on the disk delivers nothing.
    sound.shared->gate->Shut();
    const std::uint64_t underrunsBefore = engine->GetUnderrunCount();
    const std::uint64_t waitsBefore = engine->GetWaitCount();
    Outputs out(2, 512);
    double position = 0.0;
    std::uint32_t total = 0;
    std::uint32_t shortReads = 0;
    std::uint32_t lateReads = 0;
    for (int block = 0; block < 64; ++block)
    {
        const std::uint32_t got = voice.cursor->Read(out.pointers.data(), position, 512, false, 1, 1.0);
        total += got;
        shortReads += got < 512 ? 1 : 0;
        lateReads += voice.cursor->WasLate() ? 1 : 0;
    }
    EXPECT_EQ(lateReads, shortReads); // every short read says it was only late
    EXPECT_EQ(total, 2u * 8192u); // everything the preload holds, not a frame more
    EXPECT_EQ(position, 2.0 * 8192.0);
    EXPECT_EQ(shortReads, 64u - 32u);
    EXPECT_EQ(engine->GetUnderrunCount() - underrunsBefore, shortReads);
    EXPECT_EQ(engine->GetWaitCount(), waitsBefore); // a real-time read never waits
    EXPECT_FALSE(voice.cursor->IsFinished());

    // Once the disk delivers, play resumes where it stopped, with the right frames.
    sound.shared->gate->Open();
    engine->WaitUntilIdle();
    EXPECT_EQ(voice.cursor->Read(out.pointers.data(), position, 512, false, 1, 1.0), 512u);
    EXPECT_FALSE(voice.cursor->WasLate());
    for (std::uint32_t k = 0; k < 512; ++k)
        for (std::uint32_t c = 0; c < 2; ++c)
            ASSERT_EQ(out.channels[c][k], sound.At(2 * 8192 + k, c));
}

TEST(StreamingCursor, WaitingForDataMakesASlowDiskRenderExactly)
{
    // 1 ms per block read, 256-frame blocks read 0.75x faster than real time would need, and
    // a loop that sends the voice round three times.
    const auto engine = RunningEngine(StreamingSettings(0, 100.0f));
    const TestSound sound(2, 30000, false, 17, 8000.0f);
    sound.shared->delay = std::chrono::microseconds(1000);
    const auto sample = sound.Streamed(engine, 256);
    const PlaybackOptions options = Looping(9000, 14000);
    Voice voice(sample, options, true);
    const MemoryReference memory(sound);
    EXPECT_TRUE(voice.preload->HasArrived());

    const std::uint64_t underrunsBefore = engine->GetUnderrunCount();
    const std::uint64_t waitsBefore = engine->GetWaitCount();
    Outputs out(2, 300);
    Outputs expected(2, 1);
    double position = 0.0;
    double reference = 0.0;
    const double rate = 1.75;
    for (int block = 0; block < 80; ++block)
    {
        ASSERT_EQ(voice.cursor->Read(out.pointers.data(), position, 300, true, 2, rate), 300u);
        for (std::uint32_t k = 0; k < 300; ++k)
        {
            if (reference >= 9000.0)
                while (reference >= 14000.0)
                    reference -= 5000.0;
            memory.ReadOne(reference, 2, rate, expected.pointers.data(), 0);
            for (std::uint32_t c = 0; c < 2; ++c)
                ASSERT_EQ(out.channels[c][k], expected.channels[c][0]) << "block " << block << " frame " << k;
        }
    }
    // The cursor wraps at the end of a read that reached the loop end; the reference on its next.
    while (reference >= 14000.0)
        reference -= 5000.0;
    EXPECT_EQ(position, reference);
    EXPECT_EQ(engine->GetUnderrunCount(), underrunsBefore);
    EXPECT_GT(engine->GetWaitCount(), waitsBefore); // the disk was slower than the reads: they waited
}

TEST(StreamingCursor, WaitingGivesUpWhenTheEngineStops)
{
    // 6 preloaded blocks and 24 read-ahead blocks arrive; block 30 never does.
    const auto engine = RunningEngine();
    const TestSound sound(1, 50000, true, 18);
    const auto sample = sound.Streamed(engine, 1024);
    Voice voice(sample, PlaybackOptions {}, true);
    ASSERT_EQ(voice.preload->GetBlockCount(), 6u);
    engine->WaitUntilIdle();
    engine->Stop();
    Outputs out(1, 50000);
    double position = 0.0;
    EXPECT_EQ(voice.cursor->Read(out.pointers.data(), position, 50000, true, 0, 1.0), 30u * 1024u);
    EXPECT_FALSE(voice.cursor->WasLate()); // nothing more will come
}

TEST(StreamingCursor, WaitingGivesUpABlockADeadDiskNeverDelivers)
{
    // The preload arrived; from then on every read hangs at the gate. A render that waits gives
    // the block up once the engine's patience has passed (lowered here from its 10 s), instead of
    // holding the render for ever.
    const auto engine = RunningEngine(StreamingSettings(0, 100.0f));
    engine->SetWaitPatience(0.2);
    const TestSound sound(2, 100000, true, 19);
    const auto sample = sound.Streamed(engine, 8192);
    Voice voice(sample, PlaybackOptions {}, true, false, false);
    ASSERT_EQ(voice.preload->GetBlockCount(), 2u);
    sound.shared->gate->Shut();
    const std::uint64_t underrunsBefore = engine->GetUnderrunCount();
    const std::uint64_t waitsBefore = engine->GetWaitCount();
    Outputs out(2, 3 * 8192);
    double position = 0.0;
    auto read = std::async(std::launch::async, [&] {
        return voice.cursor->Read(out.pointers.data(), position, 3 * 8192, true, 1, 1.0);
    });
    const bool returned = read.wait_for(std::chrono::seconds(30)) == std::future_status::ready; // a watchdog
    sound.shared->gate->Open();
    ASSERT_TRUE(returned) << "the waiting read never gave up";
    EXPECT_EQ(read.get(), 2u * 8192u); // the preload's frames, then nothing
    EXPECT_FALSE(voice.cursor->WasLate());
    EXPECT_EQ(engine->GetUnderrunCount() - underrunsBefore, 1u);
    EXPECT_GT(engine->GetWaitCount(), waitsBefore);

    engine->SetWaitPatience(-1.0);
    EXPECT_EQ(engine->GetWaitPatience(), StreamingEngine::defaultWaitPatience);
}

TEST(StreamingCursor, ReadAheadFollowsThePathRoundTheLoop)
{
    // At 800 Hz the shortest preset gives two 100-frame blocks of preload and two of read-ahead.
    const auto engine = RunningEngine(StreamingSettings(0, 100.0f));
    const TestSound sound(1, 1000, true, 22, 800.0f);
    const auto sample = sound.Streamed(engine, 100);
    // No read-ahead from the start: blocks 2 and 3 asked for there would be let go at the jump to
    // 520, and block 3 would stay in the cache whenever the disk had served it first.
    Voice voice(sample, Looping(250, 600), true, false, false);
    ASSERT_EQ(voice.preload->GetBlockCount(), 2u);

    // From frame 520 the path runs to the loop end in block 5, then on from block 2.
    Outputs out(1, 200);
    double position = 520.0;
    ASSERT_EQ(voice.cursor->Read(out.pointers.data(), position, 1, true, 0, 1.0), 1u);
    engine->WaitUntilIdle();
    sound.shared->gate->Shut();
    // 79 frames to the loop end, then block 2 (frames 250 .. 299) was read ahead; block 3 was not.
    EXPECT_EQ(voice.cursor->Read(out.pointers.data(), position, 200, false, 0, 1.0), 79u + 50u);
    EXPECT_EQ(out.channels[0][79], sound.At(250, 0));
    EXPECT_EQ(position, 300.0);
    sound.shared->gate->Open();
}

TEST(StreamingCursor, ReadAheadStaysTheRingsLengthAheadOnAStraightPath)
{
    // At 800 Hz preset 1 gives two 100-frame blocks of preload and four of read-ahead.
    // A voice enters block `enter` with the disk keeping up; then the disk stops and the voice
    // reads on as far as its ring goes: to the end of the preload or of the block it entered,
    // plus the read-ahead, or to the end of play.
    constexpr std::uint64_t blockFrames = 100;
    constexpr std::uint64_t readAhead = 4;
    constexpr std::uint32_t playEnd = 1999; // one frame before Stop
    for (const std::uint64_t enter : { 1u, 3u, 4u, 5u, 6u, 11u, 15u, 16u, 17u, 19u })
    {
        SCOPED_TRACE("entering block " + std::to_string(enter));
        const auto engine = RunningEngine(StreamingSettings(1, 100.0f));
        const TestSound sound(1, 2000, true, 24, 800.0f);
        const auto sample = sound.Streamed(engine, blockFrames);
        ASSERT_EQ(engine->GetSettings().GetReadAheadBlocks(800.0, blockFrames), readAhead);
        Voice voice(sample, PlaybackOptions {}, true);
        const std::uint64_t preloaded = voice.preload->GetBlockCount();

        Outputs out(1, 2000);
        double position = 0.0;
        for (std::uint64_t block = 0; block < enter; ++block)
            ASSERT_EQ(voice.cursor->Read(out.pointers.data(), position, blockFrames, true, 0, 1.0), blockFrames);
        ASSERT_EQ(voice.cursor->Read(out.pointers.data(), position, 1, true, 0, 1.0), 1u);
        engine->WaitUntilIdle();
        sound.shared->gate->Shut();

        const auto from = static_cast<std::uint32_t>(position);
        const std::uint64_t firstMissing = std::max(enter, preloaded) + readAhead;
        const auto expected = static_cast<std::uint32_t>(std::min<std::uint64_t>(firstMissing * blockFrames, playEnd) - from);
        EXPECT_EQ(voice.cursor->Read(out.pointers.data(), position, 2000, false, 0, 1.0), expected);
        for (std::uint32_t k = 0; k < expected; k += 37)
            ASSERT_EQ(out.channels[0][k], sound.At(from + k, 0)) << "frame " << from + k;
        sound.shared->gate->Open();
    }
}

//==================================================================================================
// The audio thread's side.

TEST(StreamingCursor, StartingReadingAndEndingAVoiceAllocateNothing)
{
    const auto engine = RunningEngine();
    const TestSound sound(2, 200000, true, 19);
    const auto sample = sound.Streamed(engine, 2048);
    const PlaybackOptions options = Looping(50000, 150000);
    StreamedSamplePreload preload(sample);
    preload.Prepare(options);
    CursorMemory memory(StreamedSampleCursor::GetRingBytes(*sample, &preload));
    Outputs out(2, 256);
    alignas(StreamedSampleCursor) std::byte place[sizeof(StreamedSampleCursor)];

    std::size_t allocations = 0;
    std::uint32_t total = 0;
    {
        const qel::test::ScopedAllocationCounter counter;
        auto* cursor = new (place) StreamedSampleCursor(memory.Ring(), memory.bytes, sample, options, &preload, true, true);
        double position = 0.0;
        for (int block = 0; block < 1500; ++block)
            total += cursor->Read(out.pointers.data(), position, 256, true, block % 3, 1.0 + (block % 5) * 0.25);
        cursor->~StreamedSampleCursor();
        allocations = counter.GetCount();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(total, 1500u * 256u);
}

//==================================================================================================
// Preloads and the ring.

TEST(StreamingPreload, HoldsThePresetsBlocksOrTheWholeRange)
{
    const auto engine = RunningEngine(StreamingSettings(1, 100.0f)); // 0.125 s
    const TestSound sound(2, 100000, true, 20, 44100.0f);
    const auto sample = sound.Streamed(engine, 2048);

    StreamedSamplePreload preload(sample);
    PlaybackOptions options;
    options.start = 5000;
    preload.Prepare(options);
    EXPECT_EQ(preload.GetFirstBlock(), 2u);
    EXPECT_EQ(preload.GetBlockCount(), 3u); // ceil(5,512.5 / 2,048)
    EXPECT_DOUBLE_EQ(preload.GetMemoryUsageMB(), 3.0 * (2048 + 3) * 2 * 2 / (1024.0 * 1024.0));
    EXPECT_EQ(engine->GetBlocksInUse(), 3u);

    // Whole range, limited by Stop.
    options.stop = 30000;
    preload.Prepare(options, true);
    EXPECT_EQ(preload.GetBlockCount(), 13u); // blocks 2 .. 14
    EXPECT_EQ(preload.GetBlock(12)->GetFrameCount(), 2048u);
    engine->WaitUntilIdle();
    EXPECT_TRUE(preload.HasArrived());
    EXPECT_EQ(engine->GetBlocksInUse(), 13u);

    // A range shorter than the preset's count gives what it covers; an empty range nothing.
    preload.Prepare(StreamedSamplePreload::Range { 99000, 100000, false });
    EXPECT_EQ(preload.GetBlockCount(), 1u);
    EXPECT_EQ(preload.GetBlock(0)->GetFrameCount(), 100000u - 48u * 2048u);
    preload.Prepare(StreamedSamplePreload::Range { 500, 500, false });
    EXPECT_EQ(preload.GetBlockCount(), 0u);
    preload.Clear();
    engine->WaitUntilIdle();
    EXPECT_EQ(engine->GetBlocksInUse(), 0u);
}

TEST(StreamingPreload, VoicesShareItsBlocksAndKeepTheirRingsBounded)
{
    const auto engine = RunningEngine(StreamingSettings(0, 100.0f)); // 0.25 s ahead, 0.0625 s preloaded
    const TestSound sound(1, 96000, true, 21);
    const auto sample = sound.Streamed(engine, 1024);
    StreamedSamplePreload preload(sample);
    preload.Prepare(PlaybackOptions {});
    const std::size_t preloaded = preload.GetBlockCount(); // 3 blocks at 48 kHz
    ASSERT_EQ(preloaded, 3u);
    engine->WaitUntilIdle();
    const int readsAfterPreload = sound.shared->reads.load();

    CursorMemory firstMemory(StreamedSampleCursor::GetRingBytes(*sample, &preload));
    CursorMemory secondMemory(StreamedSampleCursor::GetRingBytes(*sample, &preload));
    std::optional<StreamedSampleCursor> first, second;
    first.emplace(firstMemory.Ring(), firstMemory.bytes, sample, PlaybackOptions {}, &preload, false, true);
    second.emplace(secondMemory.Ring(), secondMemory.bytes, sample, PlaybackOptions {}, &preload, false, true);
    EXPECT_EQ(engine->GetBlocksInUse(), preloaded);

    // Reading the preloaded part reads nothing from disk; the rings stay within their size all
    // the way to the end.
    Outputs out(1, 1000);
    double a = 0.0, b = 0.0;
    for (int block = 0; block < 96; ++block)
    {
        ASSERT_EQ(first->Read(out.pointers.data(), a, 1000, true, 1, 1.0), block < 95 ? 1000u : 999u);
        if (block < 10)
        {
            ASSERT_EQ(second->Read(out.pointers.data(), b, 1000, true, 1, 1.0), 1000u);
        }
        if (block == 2)
        {
            // Both still in the preload, at the same place: their rings of 12 blocks ahead share
            // each block, read once.
            EXPECT_EQ(sound.shared->reads.load() - readsAfterPreload, 12);
        }
        engine->WaitUntilIdle();
        EXPECT_LE(engine->GetBlocksInUse(), preloaded + 2 * 12);
    }
    EXPECT_TRUE(first->IsFinished());

    first.reset();
    second.reset();
    engine->WaitUntilIdle();
    EXPECT_EQ(engine->GetBlocksInUse(), preloaded);
    preload.Clear();
    engine->WaitUntilIdle();
    EXPECT_EQ(engine->GetBlocksInUse(), 0u);
}

} // namespace
