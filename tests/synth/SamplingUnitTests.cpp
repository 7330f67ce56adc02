// The sampling unit: audio through the rings into files on the writing thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/element/RenderContext.h"
#include "engine/synth/SamplingUnit.h"
#include "plugin/bus/Bus.h"
#include "sample/SampleTestSupport.h"
#include "support/AllocationCounter.h"

namespace qel
{
namespace
{

constexpr float rate = 8000.0f; // rings of one second: 8000 frames

/** An output stream into memory that can be held shut to stall the writer. */
class GatedStream : public OutputStream
{
public:
    explicit GatedStream(std::vector<std::uint8_t>& target) : bytes(target) {}

    void Close()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        open = false;
    }
    void Open()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        opened.notify_all();
    }

    void Flush() override {}
    bool SetPosition(std::int64_t p) override
    {
        position = static_cast<std::size_t>(p);
        return true;
    }
    std::int64_t GetPosition() override { return static_cast<std::int64_t>(position); }
    bool Write(const void* data, std::int32_t count) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        opened.wait(lock, [&] { return open; });
        const auto* b = static_cast<const std::uint8_t*>(data);
        if (bytes.size() < position + static_cast<std::size_t>(count))
            bytes.resize(position + static_cast<std::size_t>(count));
        std::copy(b, b + count, bytes.begin() + static_cast<std::ptrdiff_t>(position));
        position += static_cast<std::size_t>(count);
        return true;
    }

private:
    std::vector<std::uint8_t>& bytes;
    std::size_t position = 0;
    std::mutex mutex;
    std::condition_variable opened;
    bool open = true;
};

struct UnitFixture
{
    explicit UnitFixture(std::uint32_t maxBlock = 256) : bus(ChannelSetType::Stereo, maxBlock, nullptr)
    {
        unit.Prepare(static_cast<std::uint16_t>(maxBlock), rate);
        unit.InitOutputBus(0, &bus);
        unit.recordingStateChanged.Connect(this, [this](const String&, bool started) {
            (started ? starts : ends).fetch_add(1);
        });
    }

    ~UnitFixture() { unit.InitOutputBus(0, nullptr); }

    SamplingJob* Start(std::vector<std::uint8_t>& file, float threshold, std::int32_t fade, GatedStream** gate = nullptr)
    {
        auto stream = std::make_unique<GatedStream>(file);
        if (gate != nullptr)
            *gate = stream.get();
        auto job = SamplingJob::Create(String("take.wav"), std::move(stream), SampleWriter::wavFormat, 2, rate, threshold,
                                       fade);
        SamplingJob* started = unit.StartRecording(std::move(job));
        WaitFor([&] { return unit.GetJobCount() == 1; });
        return started;
    }

    template <typename Condition>
    static void WaitFor(Condition&& condition)
    {
        for (int i = 0; i < 2000 && ! condition(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(condition());
    }

    Bus bus;
    SamplingUnit unit;
    std::atomic<int> starts {0};
    std::atomic<int> ends {0};
};

/** Two channels of a known signal: a ramp and a sine. */
void SamplingUnitSignal(std::uint64_t first, std::uint32_t frames, std::vector<float>& left, std::vector<float>& right)
{
    left.resize(frames);
    right.resize(frames);
    for (std::uint32_t i = 0; i < frames; ++i)
    {
        const double n = static_cast<double>(first + i);
        left[i] = static_cast<float>(std::fmod(n * 0.001, 1.0) - 0.5);
        right[i] = static_cast<float>(0.7 * std::sin(n * 0.05));
    }
}

TEST(SamplingUnit, RecordingMatchesTheSignalSampleForSample)
{
    for (const std::uint32_t blockSize : {1u, 33u, 256u})
    {
        UnitFixture f;
        std::vector<std::uint8_t> file;
        // Threshold -1: writing starts at the first frame; no fade.
        SamplingJob* job = f.Start(file, -1.0f, 0);
        ASSERT_NE(job, nullptr);

        // 2.5 s: the rings wrap twice.
        const std::uint32_t total = 20000;
        std::vector<float> expected;
        std::vector<float> left, right;
        for (std::uint32_t done = 0; done < total;)
        {
            const std::uint32_t n = std::min(blockSize, total - done);
            SamplingUnitSignal(done, n, left, right);
            const float* channels[2] = {left.data(), right.data()};
            // Pace the producer so the one-second rings never fill.
            UnitFixture::WaitFor([&] { return done - job->GetFramesWritten() < 4000; });
            f.unit.CaptureFrames(channels, n);
            for (std::uint32_t i = 0; i < n; ++i)
            {
                expected.push_back(left[i]);
                expected.push_back(right[i]);
            }
            done += n;
        }
        UnitFixture::WaitFor([&] { return job->GetFramesWritten() == total; });
        ASSERT_TRUE(f.unit.StopRecording(job));
        UnitFixture::WaitFor([&] { return f.ends.load() == 1; });
        EXPECT_EQ(f.starts.load(), 1);
        EXPECT_EQ(f.unit.GetOverrunCount(), 0u);

        const auto sample = sampletest::Open(file)->ReadMemorySample();
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(sample->GetChannelCount(), 2u);
        EXPECT_EQ(sample->GetFrameCount(), total);
        EXPECT_EQ(sampletest::Frames(*sample), expected) << "blocks of " << blockSize;
    }
}

TEST(SamplingUnit, ThresholdAndFadeShapeTheStart)
{
    UnitFixture f;
    std::vector<std::uint8_t> file;
    SamplingJob* job = f.Start(file, 0.5f, 4);
    std::vector<float> left(64, 0.1f), right(64, 0.1f);
    right[10] = 0.6f; // the second channel crosses first
    left[20] = 0.9f;
    const float* channels[2] = {left.data(), right.data()};
    f.unit.CaptureFrames(channels, 64);
    UnitFixture::WaitFor([&] { return job->GetFramesWritten() == 54; });
    f.unit.StopRecording(job);
    UnitFixture::WaitFor([&] { return f.ends.load() == 1; });

    const auto frames = sampletest::Frames(*sampletest::Open(file)->ReadMemorySample());
    ASSERT_EQ(frames.size(), 108u);
    EXPECT_EQ(frames[0], 0.0f); // the fade starts from silence
    EXPECT_FLOAT_EQ(frames[1], 0.6f * 0.0f);
    EXPECT_FLOAT_EQ(frames[2], 0.1f * 0.25f);
    EXPECT_FLOAT_EQ(frames[3], 0.1f * 0.25f);
    EXPECT_FLOAT_EQ(frames[8], 0.1f);
}

TEST(SamplingUnit, JobRemovedBeforeItsThresholdEndsWithAnEmptyFile)
{
    UnitFixture f;
    std::vector<std::uint8_t> file;
    SamplingJob* job = f.Start(file, 0.5f, 0);
    std::vector<float> quiet(32, 0.0f);
    const float* channels[2] = {quiet.data(), quiet.data()};
    f.unit.CaptureFrames(channels, 32);
    f.unit.StopRecording(job);
    UnitFixture::WaitFor([&] { return f.ends.load() == 1; });
    EXPECT_EQ(f.starts.load(), 0);
    EXPECT_EQ(sampletest::Open(file)->GetProperties().GetFrameCount(), 0u);
}

TEST(SamplingUnit, FullRingDropsCountsAndNeverBlocks)
{
    UnitFixture f;
    std::vector<std::uint8_t> file;
    GatedStream* gate = nullptr;
    SamplingJob* job = f.Start(file, -1.0f, 0, &gate);
    gate->Close(); // the writer stalls on its next write

    // Three seconds of blocks against one-second rings, on a thread of its own, with a deadline:
    // a capture that waited for the stalled writer would never finish.
    std::vector<float> block(256, 0.25f);
    auto audio = std::async(std::launch::async, [&] {
        std::size_t allocations = 0;
        const float* channels[2] = {block.data(), block.data()};
        for (int i = 0; i < 3 * 8000 / 256; ++i)
        {
            test::ScopedAllocationCounter counter;
            f.unit.CaptureFrames(channels, 256);
            allocations += counter.GetCount();
        }
        return allocations;
    });
    const bool finished = audio.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    gate->Open();
    ASSERT_TRUE(finished) << "the audio thread waited for the writer";
    EXPECT_EQ(audio.get(), 0u);

    EXPECT_GT(f.unit.GetOverrunCount(), 0u);
    UnitFixture::WaitFor([&] { return job->IsDamaged(); });
    f.unit.StopRecording(job);
    UnitFixture::WaitFor([&] { return f.ends.load() == 1; });
}

TEST(SamplingUnit, NoJobsNoCapture)
{
    UnitFixture f;
    std::vector<float> block(64, 0.5f);
    float* channels[2] = {block.data(), block.data()};
    f.bus.SetBuffers(channels);
    f.bus.SetNumFrames(64);
    f.bus.SetSilent(false);
    RenderContext context;
    context.SetSampleRate(rate);
    for (int i = 0; i < 1000; ++i)
        f.unit.Render(context, 64);
    EXPECT_EQ(f.unit.GetOverrunCount(), 0u); // nothing was written to the rings
    EXPECT_EQ(block, std::vector<float>(64, 0.5f)); // the audio passes unchanged
}

} // namespace
} // namespace qel
