// What a sampled piano voice costs against the bare sample reader, and what a streaming load of a
// large program holds in memory.
//
// "BM_PianoVoices/streamed:S": a program as a sampled piano is built (generated 24-bit stereo
// 48 kHz samples, 11 key zones x 4 velocity layers, a DAHDSR on each keygroup's Gain, the voice's
// velocity on each player's Gain, four-point interpolation), 256 held voices, blocks of 256
// frames, rendered through the plugin interface, five times over (median, mean and spread are
// reported). The counter "voice_frame_ratio" is the render thread's CPU time per voice-frame
// divided by the CPU time per frame of the bare four-point stereo float frame reader, measured in
// the same process before and after the render (the faster figure divides). Blocks follow one
// another without a pause, as in an offline render: a streamed voice whose block has not arrived
// waits for it, and "block_waits" counts those waits; only the render thread's CPU time is
// counted.
//
// "BM_PianoVoicesPaced/streamed:S": the same with a 500 us pause after each block, as a real-time
// render thread sleeps between its callbacks. Where an idle core is handed to other work (a
// virtual machine's neighbours), the render finds its caches colder after each pause.
//
// "BM_StreamingProgramLoad": a program of 240 files (3 s each) loaded with streaming on.
// "peak_rss_mb" is the rise of the process's peak resident memory over the load, "load_s" the
// load's wall time with the files in the page cache (one load before the timed ones).

#include "InstrumentBenchPlugin.h"
#include "PianoBenchProgram.h"
#include "engine/element/ElementModelTypes.h"
#include "engine/element/Engine.h"
#include "engine/element/RenderContext.h"
#include "engine/modulation/ModulationElementTypes.h"
#include "engine/modulation/ModulationSources.h"
#include "engine/oscillators/sample/FrameReader.h"
#include "engine/oscillators/sample/SampleOscillatorTypes.h"
#include "engine/oscillators/synth/SynthOscillatorTypes.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/sample/SampleProperties.h"
#include "engine/sample/SampleReaderHooks.h"
#include "engine/sample/SampleWriter.h"
#include "engine/sample/StreamingEngine.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Part.h"
#include "engine/synth/Program.h"
#include "engine/synth/Synth.h"
#include "engine/synth/SynthElementTypes.h"
#include "foundation/DefaultOutputStream.h"
#include "plugin/bus/BufferSet.h"
#include "plugin/framework/DefaultPluginBase.h"
#include "vfs/VFSHolder.h"

#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{

using instrument_bench::fourPoint;
using instrument_bench::PianoKeygroupXml;
using instrument_bench::PianoSamples;
using instrument_bench::pianoRate;

constexpr std::uint32_t pianoBlock = 256;
constexpr int pianoVoices = 256;
constexpr int pianoZones = 11; // keys 21..108, 8 keys a zone
constexpr int pianoLayers = 4;

double ThreadSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

/** Engine > Synth > Part > Program > one Layer holding every keygroup; one file per keygroup,
    taken in turn from paths. */
std::string PianoStateXml(const std::vector<std::string>& paths, int zones, bool streaming)
{
    std::string keygroups;
    std::size_t next = 0;
    for (int zone = 0; zone < zones; ++zone)
        for (int layer = 0; layer < pianoLayers; ++layer)
        {
            const int lowKey = 21 + zone * 88 / zones;
            const int highKey = 21 + (zone + 1) * 88 / zones - 1;
            keygroups += PianoKeygroupXml(paths[next++ % paths.size()], lowKey, highKey, 1 + layer * 32,
                                          layer == pianoLayers - 1 ? 127 : (layer + 1) * 32);
        }
    const std::string mode = streaming ? "1" : "0";
    return "<QEL4><Engine Name=\"\"><Synth Name=\"qel\"><Children><Part Name=\"Part\" MidiChannel=\"0\" "
           "MidiInput=\"0\" Streaming=\"" +
           mode + "\"><Program Name=\"Piano\" Polyphony=\"1024\" Streaming=\"" + mode + "\"><Layer Name=\"Layer 1\">" +
           keygroups + "</Layer></Program></Part></Children></Synth></Engine></QEL4>";
}

/** CPU seconds per output frame of the four-point reader on interleaved stereo float at a rate
    a semitone up, in 256-frame calls over a cache-resident buffer: the best of a few runs. */
double ReaderSecondsPerFrame()
{
    constexpr std::uint32_t sourceFrames = 1 << 15;
    constexpr double rate = 1.0594630943592953 * 1.0001;
    std::vector<float> source((sourceFrames + 4) * 2);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> values(-1.0f, 1.0f);
    for (float& v : source)
        v = values(rng);
    std::vector<float> left(pianoBlock), right(pianoBlock);
    float* outputs[] { left.data(), right.data() };

    double best = 1e9;
    for (int run = 0; run < 7; ++run)
    {
        constexpr int calls = 4000;
        double position = 1.25;
        const double start = ThreadSeconds();
        for (int i = 0; i < calls; ++i)
        {
            qel::ReadFramesFloat(source.data() + 2, position, pianoBlock, outputs, 2, fourPoint, rate);
            if (position > sourceFrames - 2.0 * pianoBlock * rate)
                position -= sourceFrames - 4.0 * pianoBlock * rate;
            benchmark::DoNotOptimize(left.data());
            benchmark::ClobberMemory();
        }
        best = std::min(best, (ThreadSeconds() - start) / (calls * static_cast<double>(pianoBlock)));
    }
    return best;
}

/** The piano voices with memory or streamed samples; paced: a 500 us pause after each block. */
void RenderPianoVoices(benchmark::State& state, bool streaming, bool paced)
{
    // 5 s files: the held voices decay through the envelope but never reach the end of their sample.
    static PianoSamples samples("qel-piano-bench", pianoZones * pianoLayers, 5 * pianoRate);
    // The reader is timed before and after the render and its faster figure kept: a machine
    // whose speed drifts (a busy neighbour) then never makes the ratio look better than it is.
    double readerSeconds = ReaderSecondsPerFrame();

    if (streaming)
        qel::StreamingEngine::AddClient();
    {
        instrument_bench::InstrumentPlugin plugin;
        plugin.Prepare(pianoRate, pianoBlock);
        plugin.GetRenderContext().SetWaitForData(streaming);
        if (! plugin.Load(PianoStateXml(samples.paths, pianoZones, streaming)))
        {
            state.SkipWithError("the program did not load");
            return;
        }

        // The 88 keys in turn, velocities through all four layers, 64 notes a block.
        for (int v = 0; v < pianoVoices; ++v)
        {
            plugin.onMidiDispatch(0, 0, 0x90, static_cast<std::uint8_t>(21 + v % 88),
                                  static_cast<std::uint8_t>(8 + (v * 29) % 119), (v % 64) * 4);
            if (v % 64 == 63)
                plugin.RenderBlock();
        }
        const qel::Layer* layer = plugin.GetFirstLayer();
        if (layer->GetActiveVoiceCount() != static_cast<std::uint32_t>(pianoVoices))
        {
            state.SkipWithError("the notes did not start every voice");
            return;
        }

        const std::shared_ptr<qel::StreamingEngine> streamer = qel::StreamingEngine::GetInstance();
        const std::uint64_t waitsBefore = streamer != nullptr ? streamer->GetWaitCount() : 0;
        double renderSeconds = 0.0;
        for (auto _ : state)
        {
            const double start = ThreadSeconds();
            plugin.RenderBlock();
            const double spent = ThreadSeconds() - start;
            state.SetIterationTime(spent);
            renderSeconds += spent;
            benchmark::DoNotOptimize(plugin.GetOutput());
            if (paced)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }

        if (layer->GetActiveVoiceCount() != static_cast<std::uint32_t>(pianoVoices))
            state.SkipWithError("voices ended while rendering");

        if (streamer != nullptr)
            state.counters["block_waits"] = static_cast<double>(streamer->GetWaitCount() - waitsBefore);
        readerSeconds = std::min(readerSeconds, ReaderSecondsPerFrame());
        const double voiceFrames = static_cast<double>(state.iterations()) * pianoVoices * pianoBlock;
        state.counters["reader_ns_per_frame"] = readerSeconds * 1e9;
        state.counters["voice_ns_per_frame"] = renderSeconds / voiceFrames * 1e9;
        state.counters["voice_frame_ratio"] = renderSeconds / voiceFrames / readerSeconds;
    }
    if (streaming)
        qel::StreamingEngine::RemoveClient();
}

// Both piano cases: memory and streamed voices, 600 timed blocks each, five times over; the
// median of the five (and their spread) is what a host whose speed wanders gives reliably.
void PianoVoiceRuns(benchmark::internal::Benchmark* runs)
{
    runs->ArgName("streamed")->Arg(0)->Arg(1)->UseManualTime()->Iterations(600)->Unit(benchmark::kMicrosecond);
    runs->Repetitions(5)->ReportAggregatesOnly(true);
}

void BM_PianoVoices(benchmark::State& state)
{
    RenderPianoVoices(state, state.range(0) != 0, false);
}
BENCHMARK(BM_PianoVoices)->Apply(PianoVoiceRuns);

void BM_PianoVoicesPaced(benchmark::State& state)
{
    RenderPianoVoices(state, state.range(0) != 0, true);
}
BENCHMARK(BM_PianoVoicesPaced)->Apply(PianoVoiceRuns);

/** A memory figure of /proc/self/status in bytes: "VmHWM" (peak resident set since the last
    reset) or "VmRSS" (resident set now). */
double StatusBytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stod(line.substr(field.size() + 1)) * 1024.0;
    return 0.0;
}

void ResetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_StreamingProgramLoad(benchmark::State& state)
{
    constexpr int files = 240;
    static PianoSamples samples("qel-piano-load-bench", files, 3 * pianoRate);
    // 60 zones x 4 layers: one keygroup per file.
    const std::string xml = PianoStateXml(samples.paths, files / pianoLayers, true);

    qel::StreamingEngine::AddClient();
    double peakRise = 0.0;
    double loadSeconds = 0.0;
    int timedLoads = 0;
    bool warm = false;
    for (auto _ : state)
    {
        auto plugin = std::make_unique<instrument_bench::InstrumentPlugin>();
        plugin->Prepare(pianoRate, pianoBlock);

        ResetPeakResident();
        const double baseline = StatusBytes("VmRSS");
        const auto start = std::chrono::steady_clock::now();
        const auto result = plugin->LoadState(std::span<const char>(xml.data(), xml.size()), qel::String());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double rise = StatusBytes("VmHWM") - baseline;
        if (result != qel::DefaultPluginBase::StateLoadResult::Loaded)
        {
            state.SkipWithError("the program did not load");
            break;
        }
        if (warm)
        {
            peakRise = std::max(peakRise, rise);
            loadSeconds += seconds;
            ++timedLoads;
        }
        warm = true; // the first load fills the page cache
        state.PauseTiming();
        plugin.reset();
        state.ResumeTiming();
    }
    qel::StreamingEngine::RemoveClient();

    state.counters["peak_rss_mb"] = peakRise / (1024.0 * 1024.0);
    state.counters["load_s"] = timedLoads > 0 ? loadSeconds / timedLoads : 0.0;
}
BENCHMARK(BM_StreamingProgramLoad)->Iterations(4)->Unit(benchmark::kMillisecond);

} // namespace
