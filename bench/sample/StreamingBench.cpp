// Streamed voices sustained per core, with 2,048-frame blocks.
//
// "StreamedVoices/N": N voices stream 16-bit stereo 48 kHz WAV files from disk through the whole
// path: each voice's cursor requests blocks, "StreamingThread" reads and decodes them through the
// sample readers, the cursor interpolates (linear, rates 0.9 .. 1.1) into 256-frame output blocks.
// Voices wait for data (offline rendering), so none ends early; the time spent waiting is counted.
// The benchmark measures the CPU time of the whole process, streaming thread included; the
// counter "voices_per_core" is voice-seconds rendered per CPU-second, the number of such voices one
// core sustains in real time. The files sit in the page cache after the first pass, so this is
// the CPU cost of streaming, not the speed of a disk.
//
// "ResidentVoices/N": the audio thread's share alone, every block already in memory (the whole
// sample preloaded): what the cursors cost without any disk work.

#include "engine/sample/SampleReader.h"
#include "engine/sample/SampleWriter.h"
#include "engine/sample/StreamedSample.h"
#include "engine/sample/StreamedSampleCursor.h"
#include "engine/sample/StreamedSamplePreload.h"
#include "engine/sample/StreamingEngine.h"
#include "foundation/DefaultInputStream.h"
#include "foundation/DefaultOutputStream.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace
{
constexpr std::uint32_t channels = 2;
constexpr float sampleRate = 48000.0f;
constexpr std::uint32_t frames = 48000 * 20; // twenty seconds each
constexpr int fileCount = 16;
constexpr std::uint32_t blockSize = 256; // output frames per render call

// Files written once per run, removed at exit.
class TestFiles
{
public:
    TestFiles()
    {
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("qel-streaming-bench", "");
        folder.createDirectory();
        for (int i = 0; i < fileCount; ++i)
        {
            files.push_back(folder.getChildFile("voice" + juce::String(i) + ".wav"));
            Write(files.back(), i);
        }
    }
    ~TestFiles() { folder.deleteRecursively(); }

    const juce::File& Get(int i) const { return files[static_cast<std::size_t>(i)]; }

private:
    static void Write(const juce::File& file, int seed)
    {
        qel::SampleProperties properties;
        properties.SetChannelCount(channels);
        properties.SetFrameCount(frames);
        properties.SetBitsPerSample(16);
        properties.SetFloatingPoint(false);
        properties.SetSampleRate(sampleRate);
        std::vector<float> values(static_cast<std::size_t>(frames) * channels);
        for (std::size_t k = 0; k < values.size(); ++k)
            values[k] = 0.5f * static_cast<float>(std::sin(0.001 * (seed + 1) * static_cast<double>(k)));

        juce::MemoryOutputStream memory;
        {
            qel::DefaultOutputStream out(&memory, false);
            auto writer = qel::SampleWriter::Create(&out, qel::SampleWriter::wavFormat);
            writer->WriteHeader(properties);
            writer->WriteFrames(values.data(), values.size(), 0);
            writer->Finish();
        }
        file.replaceWithData(memory.getData(), memory.getDataSize());
    }

    juce::File folder;
    std::vector<juce::File> files;
};

const TestFiles& Files()
{
    static const TestFiles files;
    return files;
}

std::shared_ptr<qel::StreamedSample> Open(const juce::File& file, const std::shared_ptr<qel::StreamingEngine>& engine)
{
    auto* stream = new qel::DefaultInputStream(new juce::FileInputStream(file), true);
    std::unique_ptr<qel::SampleReader> reader(
        qel::SampleReader::Create(file.getFullPathName().toRawUTF8(), stream, 0, true));
    return std::make_shared<qel::StreamedSample>(std::move(reader), engine);
}

struct Voice
{
    std::vector<std::max_align_t> ring;
    std::optional<qel::StreamedSampleCursor> cursor;
    double position = 0.0;
    double rate = 1.0;
};

// N voices over the files, each looping over the second half of its file so that it never ends.
class Scene
{
public:
    Scene(int voiceCount, bool resident)
    {
        engine = std::make_shared<qel::StreamingEngine>(qel::StreamingSettings(1, 4096.0f));
        engine->Start();
        options.loopEnabled = true;
        options.loop = qel::SampleLoop(qel::SampleLoop::forwardType, frames / 2, frames);
        for (int i = 0; i < fileCount; ++i)
        {
            samples.push_back(Open(Files().Get(i), engine));
            preloads.push_back(std::make_unique<qel::StreamedSamplePreload>(samples.back()));
            preloads.back()->Prepare(options, resident);
        }
        engine->WaitUntilIdle();
        for (int v = 0; v < voiceCount; ++v)
        {
            Voice& voice = *voices.emplace_back(std::make_unique<Voice>());
            const auto& sample = samples[static_cast<std::size_t>(v % fileCount)];
            const auto* preload = preloads[static_cast<std::size_t>(v % fileCount)].get();
            const std::size_t bytes = qel::StreamedSampleCursor::GetRingBytes(*sample, preload);
            voice.ring.resize(bytes / sizeof(std::max_align_t) + 1);
            voice.cursor.emplace(voice.ring.data(), bytes, sample, options, preload, true, true);
            voice.rate = 0.9 + 0.2 * static_cast<double>(v) / voiceCount;
            // Voices start spread over the first seconds, as notes of a performance do.
            voice.position = static_cast<double>((v * 7919) % (frames / 4));
        }
        outputs.assign(channels, std::vector<float>(blockSize));
        for (auto& channel : outputs)
            pointers.push_back(channel.data());
    }

    ~Scene()
    {
        voices.clear();
        preloads.clear();
        samples.clear();
    }

    void Render()
    {
        for (const auto& voice : voices)
            voice->cursor->Read(pointers.data(), voice->position, blockSize, true, 1, voice->rate);
        benchmark::DoNotOptimize(outputs[0][0]);
    }

    std::shared_ptr<qel::StreamingEngine> engine;

private:
    qel::PlaybackOptions options;
    std::vector<std::shared_ptr<qel::StreamedSample>> samples;
    std::vector<std::unique_ptr<qel::StreamedSamplePreload>> preloads;
    std::vector<std::unique_ptr<Voice>> voices;
    std::vector<std::vector<float>> outputs;
    std::vector<float*> pointers;
};

void Run(benchmark::State& state, bool resident)
{
    const auto voiceCount = static_cast<int>(state.range(0));
    Scene scene(voiceCount, resident);
    const std::uint64_t underrunsBefore = scene.engine->GetUnderrunCount();
    for (auto _ : state)
        scene.Render();
    const double voiceSecondsPerBlock = voiceCount * static_cast<double>(blockSize) / sampleRate;
    state.counters["voices_per_core"] =
        benchmark::Counter(voiceSecondsPerBlock, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["underruns"] = static_cast<double>(scene.engine->GetUnderrunCount() - underrunsBefore);
    state.counters["blocks_read"] = static_cast<double>(scene.engine->GetBlocksRead());
}

void StreamedVoices(benchmark::State& state)
{
    Run(state, false);
}

void ResidentVoices(benchmark::State& state)
{
    Run(state, true);
}

} // namespace

BENCHMARK(StreamedVoices)->Arg(16)->Arg(64)->Arg(256)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(ResidentVoices)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);
