// What a streamed voice costs when its samples are FLAC (as the piano's soundbank holds them)
// against the same samples as WAV, and against a memory voice.
//
// "BM_StreamedFlacAgainstWav": the same generated samples (16-bit stereo 48 kHz, 5 s, 11 key
// zones x 4 velocity layers, the instrument benchmarks' piano keygroups) written once as WAV and
// once as FLAC, each set loaded in a streamed program and played by 256 held voices, 600 blocks of
// 256 frames with a 2 ms pause after each (a real-time render thread's idle time, in which the
// streaming thread reads ahead), wait-for-data on. The two programs are rendered in turn three
// times over in one run and the median of each kept. The CPU time counted is the whole process's
// (the render thread and the streaming thread) over the timed blocks: "wav_ns" and "flac_ns" per
// voice-frame, "flac_ratio" the FLAC figure over the WAV one, "block_waits" the waits of both.
//
// "BM_StreamedAgainstMemory": the WAV program as above, rendered in turn with streaming on and
// off (the samples read whole into memory), three times over in one run, the same CPU time
// counted: "stream_ns" and "memory_ns" per voice-frame, "stream_ratio" the first over the second.
//
// Each figure "<name>_streaming" beside one of the above is the streaming thread's share of it
// (the scheduler's nanosecond count of that thread): what the reads, decoding and the engine's
// bookkeeping cost, without the render thread's larger and noisier part.

#include "NamedThreadSeconds.h"
#include "../instrument/InstrumentBenchPlugin.h"
#include "../instrument/PianoBenchProgram.h"
#include "app/AudioFileTranscoding.h"
#include "engine/sample/SampleProperties.h"
#include "engine/sample/SampleWriter.h"
#include "engine/sample/StreamingEngine.h"
#include "foundation/DefaultOutputStream.h"

#include <benchmark/benchmark.h>

#include <array>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace
{

using instrument_bench::pianoRate;

constexpr std::uint32_t flacBenchBlock = 256;
constexpr int flacBenchVoices = 256;
constexpr int flacBenchZones = 11; // keys 21..108, 8 keys a zone
constexpr int flacBenchLayers = 4;
constexpr int flacBenchBlocks = 600;
constexpr int flacBenchTurns = 3;

double ProcessSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

/** The generated samples of every keygroup, written as 16-bit WAV and as FLAC; removed with the
    process. */
class WavAndFlacSamples
{
public:
    WavAndFlacSamples()
    {
        instrument_bench::RegisterInstrumentTypes();
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("qel-flac-bench", "");
        folder.createDirectory();
        constexpr std::uint32_t frames = 5 * pianoRate;
        for (int i = 0; i < flacBenchZones * flacBenchLayers; ++i)
        {
            qel::DecodedAudio audio;
            audio.sampleRate = pianoRate;
            audio.channels = 2;
            audio.interleaved.resize(std::size_t { frames } * 2);
            for (std::uint32_t k = 0; k < frames; ++k)
                for (std::uint32_t c = 0; c < 2; ++c)
                    audio.interleaved[k * 2 + c] = instrument_bench::PianoPartialPair(i, c, static_cast<double>(k) / pianoRate);
            const juce::File flac = folder.getChildFile("s" + juce::String(i) + ".flac");
            std::string error;
            ok = ok && qel::WriteFlacFile(flac.getFullPathName().toStdString(), audio, error);
            flacPaths.push_back(flac.getFullPathName().toStdString());
            wavPaths.push_back(WriteWav(i, audio));
        }
    }
    ~WavAndFlacSamples() { folder.deleteRecursively(); }

    WavAndFlacSamples(const WavAndFlacSamples&) = delete;
    WavAndFlacSamples& operator=(const WavAndFlacSamples&) = delete;

    bool ok = true;
    std::vector<std::string> wavPaths, flacPaths;

private:
    std::string WriteWav(int index, const qel::DecodedAudio& audio)
    {
        qel::SampleProperties properties;
        properties.SetChannelCount(2);
        properties.SetFrameCount(static_cast<std::uint32_t>(audio.GetFrameCount()));
        properties.SetBitsPerSample(16);
        properties.SetSampleRate(static_cast<float>(pianoRate));
        juce::MemoryOutputStream memory;
        {
            qel::DefaultOutputStream out(&memory, false);
            auto writer = qel::SampleWriter::Create(&out, qel::SampleWriter::wavFormat);
            writer->WriteHeader(properties);
            writer->WriteFrames(audio.interleaved.data(), audio.interleaved.size(), 0);
            writer->Finish();
        }
        const juce::File file = folder.getChildFile("s" + juce::String(index) + ".wav");
        ok = ok && file.replaceWithData(memory.getData(), memory.getDataSize());
        return file.getFullPathName().toStdString();
    }

    juce::File folder;
};

std::string VoiceCostStateXml(const std::vector<std::string>& paths, bool streaming)
{
    const std::string mode = streaming ? "1" : "0";
    std::string keygroups;
    std::size_t next = 0;
    for (int zone = 0; zone < flacBenchZones; ++zone)
        for (int layer = 0; layer < flacBenchLayers; ++layer)
            keygroups += instrument_bench::PianoKeygroupXml(paths[next++], 21 + zone * 88 / flacBenchZones,
                                                            21 + (zone + 1) * 88 / flacBenchZones - 1, 1 + layer * 32,
                                                            layer == flacBenchLayers - 1 ? 127 : (layer + 1) * 32);
    return "<QEL4><Engine Name=\"\"><Synth Name=\"qel\"><Children><Part Name=\"Part\" MidiChannel=\"0\" "
           "MidiInput=\"0\" Streaming=\"" + mode + "\"><Program Name=\"Piano\" Polyphony=\"1024\" Streaming=\"" + mode +
           "\"><Layer Name=\"Layer 1\">" +
           keygroups + "</Layer></Program></Part></Children></Synth></Engine></QEL4>";
}

struct StreamedRender
{
    double secondsPerVoiceFrame = 0.0;
    double streamingSecondsPerVoiceFrame = 0.0; // the streaming thread's share
    std::uint64_t waits = 0;
    bool ok = false;
};

/** The 256 held voices of the program of paths, rendered paced; both threads' CPU counted. */
StreamedRender RenderVoices(const std::vector<std::string>& paths, bool streaming = true)
{
    StreamedRender result;
    instrument_bench::InstrumentPlugin plugin;
    plugin.Prepare(pianoRate, flacBenchBlock);
    plugin.GetRenderContext().SetWaitForData(true);
    if (! plugin.Load(VoiceCostStateXml(paths, streaming)))
        return result;
    for (int v = 0; v < flacBenchVoices; ++v)
    {
        plugin.onMidiDispatch(0, 0, 0x90, static_cast<std::uint8_t>(21 + v % 88), static_cast<std::uint8_t>(8 + (v * 29) % 119),
                              (v % 64) * 4);
        if (v % 64 == 63)
            plugin.RenderBlock();
    }
    // The streaming thread catches up with the starts before the timed blocks.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const qel::Layer* layer = plugin.GetFirstLayer();
    const auto streamer = qel::StreamingEngine::GetInstance();
    const std::uint64_t waitsBefore = streamer->GetWaitCount();
    double spent = 0.0;
    const double streamingBefore = piano_bench::NamedThreadSeconds("StreamingThread");
    for (int block = 0; block < flacBenchBlocks; ++block)
    {
        const double start = ProcessSeconds();
        plugin.RenderBlock();
        benchmark::DoNotOptimize(plugin.GetOutput());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        spent += ProcessSeconds() - start;
    }
    const double streamingSpent = piano_bench::NamedThreadSeconds("StreamingThread") - streamingBefore;
    result.waits = streamer->GetWaitCount() - waitsBefore;
    result.ok = layer->GetActiveVoiceCount() == static_cast<std::uint32_t>(flacBenchVoices);
    const double voiceFrames = static_cast<double>(flacBenchBlocks) * flacBenchVoices * flacBenchBlock;
    result.secondsPerVoiceFrame = spent / voiceFrames;
    result.streamingSecondsPerVoiceFrame = streamingSpent / voiceFrames;
    return result;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/** Renders a and b in turn flacBenchTurns times (both once first, for the page cache) and
    reports the medians of their CPU time per voice-frame and the ratio b / a, under the names
    given in that order, with the block waits of all renders. */
template <typename RenderA, typename RenderB>
void AlternateRenders(benchmark::State& state, RenderA renderA, RenderB renderB, const std::array<const char*, 3>& names)
{
    qel::StreamingEngine::AddClient();
    std::vector<double> a, b, streamingA, streamingB;
    std::uint64_t waits = 0;
    for (auto _ : state)
    {
        (void) renderA();
        (void) renderB();
        for (int turn = 0; turn < flacBenchTurns; ++turn)
            for (auto* run : { &a, &b })
            {
                const StreamedRender render = run == &a ? renderA() : renderB();
                if (! render.ok)
                {
                    state.SkipWithError("the program did not load or its voices ended");
                    break;
                }
                run->push_back(render.secondsPerVoiceFrame);
                (run == &a ? streamingA : streamingB).push_back(render.streamingSecondsPerVoiceFrame);
                waits += render.waits;
            }
    }
    qel::StreamingEngine::RemoveClient();
    if (a.empty() || b.size() != a.size())
        return;
    state.counters[names[0]] = Median(a) * 1e9;
    state.counters[names[1]] = Median(b) * 1e9;
    state.counters[names[2]] = Median(b) / Median(a);
    state.counters[std::string(names[0]) + "_streaming"] = Median(streamingA) * 1e9;
    state.counters[std::string(names[1]) + "_streaming"] = Median(streamingB) * 1e9;
    state.counters["block_waits"] = static_cast<double>(waits);
}

void BM_StreamedFlacAgainstWav(benchmark::State& state)
{
    static WavAndFlacSamples samples;
    if (! samples.ok)
    {
        state.SkipWithError("the samples could not be written");
        return;
    }
    AlternateRenders(state, [&] { return RenderVoices(samples.wavPaths); },
                     [&] { return RenderVoices(samples.flacPaths); }, { "wav_ns", "flac_ns", "flac_ratio" });
}
BENCHMARK(BM_StreamedFlacAgainstWav)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

namespace
{

void BM_StreamedAgainstMemory(benchmark::State& state)
{
    static WavAndFlacSamples samples;
    if (! samples.ok)
    {
        state.SkipWithError("the samples could not be written");
        return;
    }
    AlternateRenders(state, [&] { return RenderVoices(samples.wavPaths, false); },
                     [&] { return RenderVoices(samples.wavPaths, true); }, { "memory_ns", "stream_ns", "stream_ratio" });
}
BENCHMARK(BM_StreamedAgainstMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
