// Many voices stream one sample at once, with loops, rates, interpolation modes, block sizes and
// preload presets drawn from a seed, starting and ending at random, some waiting for data and
// some not. Every frame a cursor writes must equal the frame read from the memory sample of the
// same file at the same position; only frames that did not arrive in time may be missing.
//
// Replay a failure with QEL_STREAMING_SEED=<seed printed in the failure>.

#include "StreamingTestSupport.h"

#include "engine/sample/MemorySample.h"
#include "engine/sample/StreamedSampleCursor.h"
#include "engine/sample/StreamedSamplePreload.h"

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace
{
using namespace streamingtest;
using qel::PlaybackOptions;
using qel::SampleLoop;
using qel::StreamedSample;
using qel::StreamedSampleCursor;
using qel::StreamedSamplePreload;
using qel::StreamingSettings;

/** What a memory voice plays: forward from its start, round a forward loop once it has entered
    it, else up to one frame before Stop. Rates are multiples of 1/256 so that positions are exact
    and the cursor's event arithmetic lands on the same frames. */
class ModelVoice
{
public:
    ModelVoice(const qel::MemorySample& memorySample, const PlaybackOptions& options, std::uint64_t stopFrame,
               double startPosition, double playRate, std::int32_t interpolation)
        : memory(memorySample), position(startPosition), rate(playRate), mode(interpolation),
          stop(static_cast<double>(stopFrame))
    {
        const SampleLoop& loop = options.loop;
        loops = options.loopEnabled && loop.GetType() == SampleLoop::forwardType && loop.GetStart() < loop.GetEnd()
                && loop.GetEnd() <= memory.GetBufferFrames();
        loopStart = loop.GetStart();
        loopEnd = loop.GetEnd();
        // A voice with less than one step before Stop - 1 ends at once.
        ended = ! loops && stop - 1.0 - position < rate;
    }

    /** Writes the next frame into outputs at offset; false once play has ended. */
    bool Next(float* const* outputs, std::uint32_t offset)
    {
        if (ended)
            return false;
        if (loops)
        {
            inLoop = inLoop || position >= loopStart;
            if (inLoop)
                while (position >= loopEnd)
                    position -= loopEnd - loopStart;
        }
        else if (position >= stop - 1.0)
        {
            ended = true;
            return false;
        }
        const std::uint32_t channels = memory.GetBufferChannels();
        if (memory.HoldsInt16())
            StreamedSampleCursor::ReadInterleaved(static_cast<const std::int16_t*>(memory.GetFirstFrame()) - channels,
                                                  -1, channels, position, rate, infinity, mode, outputs, offset, 1);
        else
            StreamedSampleCursor::ReadInterleaved(static_cast<const float*>(memory.GetFirstFrame()) - channels, -1,
                                                  channels, position, rate, infinity, mode, outputs, offset, 1);
        return true;
    }

    /** A position as the next frame will read it: wrapped into the loop once the voice is in it.
        Cursors and memory voices wrap at events, so between reads a position may still lie one
        event short of that. */
    double Settled(double p) const
    {
        if (loops && (inLoop || p >= loopStart))
            while (p >= loopEnd)
                p -= loopEnd - loopStart;
        return p;
    }
    double Position() const { return Settled(position); }

private:
    static constexpr double infinity = std::numeric_limits<double>::infinity();

    const qel::MemorySample& memory;
    double position;
    const double rate;
    const std::int32_t mode;
    const double stop;
    bool loops = false;
    double loopStart = 0.0;
    double loopEnd = 0.0;
    bool inLoop = false;
    bool ended = false;
};

/** A streamed voice with its preload, and the model it is held against. */
struct RandomisedVoice
{
    RandomisedVoice(const std::shared_ptr<StreamedSample>& sample, const qel::MemorySample& memory,
          const PlaybackOptions& playbackOptions, double playRate, std::int32_t interpolation, bool waits,
          bool wholeRange)
        : options(playbackOptions), rate(playRate), mode(interpolation), waitForData(waits),
          preload(std::make_unique<StreamedSamplePreload>(sample)),
          ringBytes((preload->Prepare(options, wholeRange), StreamedSampleCursor::GetRingBytes(*sample, preload.get()))),
          memoryForRing(ringBytes), position(options.start),
          model(memory, options, sample->GetStopFrame(options), options.start, rate, mode)
    {
        cursor.emplace(memoryForRing.Ring(), ringBytes, sample, options, preload.get(), true, waitForData);
    }

    ~RandomisedVoice() { cursor.reset(); }

    PlaybackOptions options;
    double rate;
    std::int32_t mode;
    bool waitForData;
    std::unique_ptr<StreamedSamplePreload> preload;
    std::size_t ringBytes;
    CursorMemory memoryForRing;
    std::optional<StreamedSampleCursor> cursor;
    double position;
    ModelVoice model;
    bool ended = false;
};

struct Totals
{
    std::uint64_t frames = 0;
    std::uint64_t shortReads = 0;
    std::uint64_t voices = 0;
};

std::string Describe(const RandomisedVoice& voice)
{
    return "start " + std::to_string(voice.options.start) + " stop " + std::to_string(voice.options.stop) + " loop "
           + (voice.options.loopEnabled ? std::to_string(voice.options.loop.GetStart()) + ".."
                                              + std::to_string(voice.options.loop.GetEnd())
                                        : std::string("off"))
           + " rate " + std::to_string(voice.rate) + " mode " + std::to_string(voice.mode)
           + (voice.waitForData ? " waits" : "");
}

void RunSeed(std::uint32_t seed, Totals& totals)
{
    std::mt19937 random(seed);
    auto uniform = [&](std::int64_t low, std::int64_t high) {
        return std::uniform_int_distribution<std::int64_t>(low, high)(random);
    };

    const auto channels = static_cast<std::uint32_t>(uniform(1, 3));
    const auto frames = static_cast<std::uint32_t>(uniform(5000, 60000));
    const bool sixteenBit = uniform(0, 1) == 1;
    // 8 kHz keeps the preset's blocks, and so the record pool, small for small blocks.
    TestSound sound(channels, frames, sixteenBit, seed, 8000.0f);
    if (uniform(0, 1) == 0)
    {
        // The file's own loop ends at the last frame: the guard frames continue into it.
        PlaybackOptions fileOptions;
        fileOptions.loopEnabled = true;
        fileOptions.loop = SampleLoop(0, static_cast<std::uint32_t>(uniform(0, frames - 1)), frames);
        sound.properties.SetPlaybackOptions(fileOptions);
    }
    const std::uint64_t blockSizes[] = { 64, 100, 256, 1000, 2048 };
    const std::uint64_t blockFrames = blockSizes[uniform(0, 4)];
    const auto engine = RunningEngine(StreamingSettings(static_cast<std::int32_t>(uniform(0, 3)), 256.0f));
    const auto sample = sound.Streamed(engine, blockFrames);
    const std::unique_ptr<qel::MemorySample> memory = sound.Reader()->ReadMemorySample();
    ASSERT_NE(memory, nullptr);

    auto makeVoice = [&]() {
        // Many voices reach the last frame, where the guard frames are read.
        PlaybackOptions options;
        options.stop = uniform(0, 2) == 0 ? 0 : static_cast<std::int32_t>(uniform(-200, frames + 100));
        const double rate = static_cast<double>(uniform(16, 2048)) / 256.0;
        if (uniform(0, 3) != 0)
        {
            options.loopEnabled = true;
            const bool tiny = uniform(0, 3) == 0;
            const auto end = uniform(0, 2) == 0 ? frames : static_cast<std::uint32_t>(uniform(2, frames));
            const std::uint32_t length = tiny ? static_cast<std::uint32_t>(uniform(1, std::min<std::int64_t>(9, end)))
                                              : static_cast<std::uint32_t>(uniform(std::min<std::int64_t>(20, end), end));
            options.loop = SampleLoop(uniform(0, 5) == 0 ? SampleLoop::oneShotType : SampleLoop::forwardType,
                                      end - length, end);
            // A voice starting before the loop must not step over it whole.
            options.start = length > 10 ? static_cast<std::uint32_t>(uniform(0, end - 1))
                                        : static_cast<std::uint32_t>(uniform(end - length, end - 1));
        }
        else
        {
            options.start = static_cast<std::uint32_t>(uniform(0, frames - 1));
        }
        const auto mode = static_cast<std::int32_t>(uniform(0, 2));
        return std::make_unique<RandomisedVoice>(sample, *memory, options, rate, mode, uniform(0, 2) == 0, uniform(0, 7) == 0);
    };

    std::vector<std::unique_ptr<RandomisedVoice>> voices;
    for (int i = 0; i < 16; ++i)
        voices.push_back(makeVoice());
    totals.voices += voices.size();

    Outputs out(channels, 700);
    Outputs expected(channels, 1);
    for (int block = 0; block < 150; ++block)
    {
        const auto n = static_cast<std::uint32_t>(uniform(1, 700));
        for (std::size_t v = 0; v < voices.size(); ++v)
        {
            RandomisedVoice& voice = *voices[v];
            if (voice.ended)
                continue;
            const std::uint32_t written =
                voice.cursor->Read(out.pointers.data(), voice.position, n, voice.waitForData, voice.mode, voice.rate);
            for (std::uint32_t k = 0; k < written; ++k)
            {
                ASSERT_TRUE(voice.model.Next(expected.pointers.data(), 0))
                    << "the cursor played past the end; " << Describe(voice);
                for (std::uint32_t c = 0; c < channels; ++c)
                    ASSERT_EQ(out.channels[c][k], expected.channels[c][0])
                        << "block " << block << " voice " << v << " frame " << k << " channel " << c << "; "
                        << Describe(voice);
            }
            ASSERT_EQ(voice.model.Settled(voice.position), voice.model.Position()) << Describe(voice);
            totals.frames += written;
            if (written < n)
            {
                if (voice.cursor->IsFinished())
                {
                    ASSERT_FALSE(voice.model.Next(expected.pointers.data(), 0))
                        << "the cursor ended early; " << Describe(voice);
                    voice.ended = true;
                }
                else
                {
                    ASSERT_FALSE(voice.waitForData) << "a waiting voice came back short; " << Describe(voice);
                    ++totals.shortReads;
                }
            }
        }
        // Voices end and start at random, as notes do.
        if (uniform(0, 9) == 0)
        {
            voices[static_cast<std::size_t>(uniform(0, static_cast<std::int64_t>(voices.size()) - 1))] = makeVoice();
            ++totals.voices;
        }
        if (uniform(0, 3) == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(uniform(0, 400)));
    }
    voices.clear();
    engine->WaitUntilIdle();
    EXPECT_EQ(engine->GetBlocksInUse(), 0u);
}

TEST(StreamingRandomised, CursorsReadWhatTheMemorySampleHolds)
{
    std::vector<std::uint32_t> seeds;
    if (const char* given = std::getenv("QEL_STREAMING_SEED"))
        seeds.push_back(static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10)));
    else
        for (std::uint32_t seed = 1; seed <= 12; ++seed)
            seeds.push_back(seed * 7919u);

    Totals totals;
    for (std::uint32_t seed : seeds)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        RunSeed(seed, totals);
        if (HasFatalFailure())
            return;
    }
    // The run must have streamed a fair amount, late data included.
    EXPECT_GT(totals.frames, 1'000'000u);
    RecordProperty("frames", std::to_string(totals.frames));
    RecordProperty("shortReads", std::to_string(totals.shortReads));
    std::printf("streamed %llu frames in %llu voices, %llu short reads\n",
                static_cast<unsigned long long>(totals.frames), static_cast<unsigned long long>(totals.voices),
                static_cast<unsigned long long>(totals.shortReads));
}

} // namespace
