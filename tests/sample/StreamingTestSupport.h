#pragma once

#include "engine/sample/SampleReader.h"
#include "engine/sample/StreamedSample.h"
#include "engine/sample/StreamingEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace streamingtest
{

/** A door the streaming thread's reads wait at while it is shut: a disk that delivers nothing. */
class Gate
{
public:
    void Shut()
    {
        const std::scoped_lock guard(mutex);
        open = false;
    }
    void Open()
    {
        {
            const std::scoped_lock guard(mutex);
            open = true;
        }
        changed.notify_all();
    }
    void Pass()
    {
        std::unique_lock guard(mutex);
        changed.wait(guard, [this] { return open; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
};

/** Frames held in memory behind the reader interface, 16-bit or float as the properties' bits
    say; with no values given, float frames are made up from their index (for huge samples).
    Reads can be slowed (a fixed sleep each) or held at a gate, and are logged by first frame. */
class MemoryFrameReader : public qel::SampleReader
{
public:
    struct Shared
    {
        std::shared_ptr<Gate> gate = std::make_shared<Gate>();
        std::chrono::microseconds delay { 0 };
        std::atomic<int> entered { 0 }; // reads begun, counted before the gate
        std::atomic<int> reads { 0 };   // reads past the gate
        std::atomic<int> rests { 0 };   // Rest calls
        std::atomic<int> readsAtRest { 0 }; // reads past the gate when Rest was last called
        std::mutex logMutex;
        std::vector<std::uint32_t> log; // first frame of each read, in order
    };

    MemoryFrameReader(const qel::SampleProperties& sampleProperties, std::vector<std::int16_t> values16,
                      std::vector<float> valuesFloat, std::shared_ptr<Shared> sharedState)
        : int16(std::move(values16)), floats(std::move(valuesFloat)), shared(std::move(sharedState))
    {
        properties = sampleProperties;
    }

    std::uint32_t ReadFrames(std::uint32_t first, std::uint32_t count, float* destination) override
    {
        const std::uint32_t n = Begin(first, count);
        const std::uint32_t channels = properties.GetChannelCount();
        for (std::size_t i = 0; i < static_cast<std::size_t>(n) * channels; ++i)
        {
            const std::size_t at = static_cast<std::size_t>(first) * channels + i;
            if (! int16.empty())
                destination[i] = static_cast<float>(int16[at]) / 32768.0f;
            else
                destination[i] = floats.empty() ? static_cast<float>(at % 1000) : floats[at];
        }
        return n;
    }

    std::uint32_t ReadFrames(std::uint32_t first, std::uint32_t count, std::int16_t* destination) override
    {
        const std::uint32_t n = Begin(first, count);
        const std::uint32_t channels = properties.GetChannelCount();
        for (std::size_t i = 0; i < static_cast<std::size_t>(n) * channels; ++i)
            destination[i] = int16[static_cast<std::size_t>(first) * channels + i];
        return n;
    }

    void Rest() noexcept override
    {
        shared->readsAtRest.store(shared->reads.load());
        shared->rests.fetch_add(1);
    }

private:
    std::uint32_t Begin(std::uint32_t first, std::uint32_t count)
    {
        shared->entered.fetch_add(1);
        shared->gate->Pass();
        if (shared->delay.count() > 0)
            std::this_thread::sleep_for(shared->delay);
        shared->reads.fetch_add(1);
        {
            const std::scoped_lock guard(shared->logMutex);
            shared->log.push_back(first);
        }
        // A reader made with fewer values than its properties claim acts as a truncated file.
        const std::uint32_t channels = properties.GetChannelCount();
        const std::size_t values = int16.empty() ? floats.size() : int16.size();
        const std::uint32_t frames =
            values == 0 ? properties.GetFrameCount() : static_cast<std::uint32_t>(values / channels);
        return first >= frames ? 0 : std::min(count, frames - first);
    }

    std::vector<std::int16_t> int16;
    std::vector<float> floats;
    std::shared_ptr<Shared> shared;
};

/** A sample's format and random frames, and readers over them. */
struct TestSound
{
    qel::SampleProperties properties;
    std::vector<std::int16_t> int16;
    std::vector<float> floats;
    std::shared_ptr<MemoryFrameReader::Shared> shared = std::make_shared<MemoryFrameReader::Shared>();

    TestSound(std::uint32_t channels, std::uint32_t frames, bool sixteenBit, std::uint32_t seed, float rate = 48000.0f)
    {
        properties.SetName("test.wav");
        properties.SetChannelCount(channels);
        properties.SetFrameCount(frames);
        properties.SetSampleRate(rate);
        properties.SetBitsPerSample(sixteenBit ? 16 : 32);
        properties.SetFloatingPoint(! sixteenBit);
        std::mt19937 random(seed);
        const std::size_t values = static_cast<std::size_t>(channels) * frames;
        if (sixteenBit)
        {
            std::uniform_int_distribution<int> value(-32768, 32767);
            int16.resize(values);
            for (auto& v : int16)
                v = static_cast<std::int16_t>(value(random));
        }
        else
        {
            std::uniform_real_distribution<float> value(-1.0f, 1.0f);
            floats.resize(values);
            for (auto& v : floats)
                v = value(random);
        }
    }

    std::unique_ptr<MemoryFrameReader> Reader() const
    {
        return std::make_unique<MemoryFrameReader>(properties, int16, floats, shared);
    }

    std::shared_ptr<qel::StreamedSample> Streamed(const std::shared_ptr<qel::StreamingEngine>& engine,
                                                  std::uint64_t blockFrames = qel::StreamedSample::defaultBlockFrames) const
    {
        auto sample = std::make_shared<qel::StreamedSample>(Reader(), engine);
        sample->SetBlockFrames(blockFrames);
        return sample;
    }

    /** Value of frame f, channel c as the kernels see it. */
    float At(std::uint32_t frame, std::uint32_t channel) const
    {
        const std::size_t at = static_cast<std::size_t>(frame) * properties.GetChannelCount() + channel;
        return int16.empty() ? floats[at] : static_cast<float>(int16[at]) / 32768.0f;
    }
};

/** An engine that runs for the test's lifetime. */
inline std::shared_ptr<qel::StreamingEngine> RunningEngine(const qel::StreamingSettings& settings = {})
{
    auto engine = std::make_shared<qel::StreamingEngine>(settings);
    engine->Start();
    return engine;
}

/** Per-channel output buffers and their pointer array. */
struct Outputs
{
    std::vector<std::vector<float>> channels;
    std::vector<float*> pointers;

    Outputs(std::uint32_t channelCount, std::size_t frames)
        : channels(channelCount, std::vector<float>(frames, 0.0f)), pointers(channelCount)
    {
        for (std::uint32_t c = 0; c < channelCount; ++c)
            pointers[c] = channels[c].data();
    }
};

/** Caller-provided memory of a cursor and its ring, 16-byte aligned like a voice arena's. */
struct CursorMemory
{
    explicit CursorMemory(std::size_t ringBytes) : bytes(ringBytes), storage((ringBytes + 15) / 16 + 1) {}
    void* Ring() { return storage.data(); }
    std::size_t bytes;
    std::vector<std::max_align_t> storage;
};

} // namespace streamingtest
