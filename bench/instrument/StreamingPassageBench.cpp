// A long pedalled passage played from disk: what streaming holds in memory and asks of the system.
//
// "BM_StreamedPassage": a program of 4 velocity layers x 30 roots (keys 21..108, three keys a
// root) of 20-second 24-bit stereo 48 kHz samples, generated into a temporary folder, loaded with
// streaming on under the process-wide engine and its settings (the default cache size unless the
// preferences say otherwise), then a three-minute passage of 1,600 notes under a sustain pedal
// lifted every two seconds, rendered in blocks of 256 frames with wait-for-data on, as an offline
// bounce does. "speed:8" holds the render to at most eight times real time, so that the disk (the
// page cache here) keeps up as it does in a real-time render; "speed:0" renders as fast as it goes
// (waits then tell where the streaming thread falls behind, not the budget).
//
// Counters: "budget_mb" the cache size; "streaming_mb" the engine's block memory at the end and
// "streaming_peak_mb" its largest figure after any block; "loaded_mb" the resident memory after
// the load, "resident_rise_mb" its rise from there to the end; "waits" the blocks the render
// waited for, "underruns" and "blocks_read", "cache_hits"; "faults_per_min" the process's minor
// page faults per minute of audio after the first 10 s, "warmup_faults" those of the first 10 s;
// "render_x" the audio time over the wall time of the render.

#include "InstrumentBenchPlugin.h"
#include "PianoBenchProgram.h"
#include "engine/sample/StreamingEngine.h"
#include "engine/synth/Layer.h"

#include "bench/ProcessMemory.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{

using instrument_bench::pianoRate;

constexpr std::uint32_t passageBlock = 256;
constexpr int passageRoots = 30;
constexpr int passageLayers = 4;
constexpr std::uint32_t passageSampleSeconds = 20;
constexpr std::uint64_t passageFrames = std::uint64_t { 180 } * pianoRate;
constexpr std::uint64_t warmUpFrames = std::uint64_t { 10 } * pianoRate;
constexpr int passageNotes = 1600;

struct Midi
{
    std::uint64_t frame;
    std::uint8_t status;
    std::uint8_t data1;
    std::uint8_t data2;
};

/** Roots every three keys from 21; layer l takes velocities [1 + 32 l, 32 (l + 1)], the last up to 127. */
std::string PassageStateXml(const std::vector<std::string>& paths)
{
    std::string keygroups;
    for (int root = 0; root < passageRoots; ++root)
        for (int layer = 0; layer < passageLayers; ++layer)
        {
            const int lowKey = 21 + root * 3;
            const int highKey = root == passageRoots - 1 ? 108 : lowKey + 2;
            keygroups += instrument_bench::PianoKeygroupXml(
                paths[static_cast<std::size_t>(root * passageLayers + layer)], lowKey, highKey, 1 + layer * 32,
                layer == passageLayers - 1 ? 127 : (layer + 1) * 32);
        }
    return "<QEL4><Engine Name=\"\"><Synth Name=\"qel\"><Children><Part Name=\"Part\" MidiChannel=\"0\" "
           "MidiInput=\"0\" Streaming=\"1\"><Program Name=\"Piano\" Polyphony=\"1024\" Streaming=\"1\">"
           "<Layer Name=\"Layer 1\">" +
           keygroups + "</Layer></Program></Part></Children></Synth></Engine></QEL4>";
}

/** 1,600 notes over three minutes: a walking bass, chords and a melody over the whole keyboard,
    of 0.1 to 1.5 s, velocities through every layer; the pedal down two seconds at a time. */
std::vector<Midi> Passage()
{
    std::mt19937 random(54);
    std::vector<Midi> midi;
    const std::uint64_t step = (passageFrames - 2 * pianoRate) / passageNotes;
    for (int n = 0; n < passageNotes; ++n)
    {
        const std::uint64_t at = static_cast<std::uint64_t>(n) * step + random() % (step / 2);
        const int voice = n % 4;
        const int low = voice == 0 ? 21 : voice == 3 ? 72 : 45;
        const int span = voice == 0 ? 30 : voice == 3 ? 37 : 30;
        const auto key = static_cast<std::uint8_t>(low + static_cast<int>(random() % static_cast<unsigned>(span)));
        const auto velocity = static_cast<std::uint8_t>(10 + random() % 117);
        const std::uint64_t length = pianoRate / 10 + random() % (pianoRate * 14 / 10);
        midi.push_back({ at, 0x90, key, velocity });
        midi.push_back({ at + length, 0x80, key, 0 });
    }
    for (std::uint64_t at = pianoRate / 4; at < passageFrames; at += 2 * pianoRate)
    {
        midi.push_back({ at, 0xB0, 64, 127 });
        midi.push_back({ at + 2 * pianoRate - pianoRate / 8, 0xB0, 64, 0 });
    }
    std::stable_sort(midi.begin(), midi.end(), [](const Midi& a, const Midi& b) { return a.frame < b.frame; });
    return midi;
}

using qel::bench::ResidentBytes;

long MinorFaults()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

constexpr double megabyte = 1024.0 * 1024.0;

void BM_StreamedPassage(benchmark::State& state)
{
    const double speed = static_cast<double>(state.range(0));
    static instrument_bench::PianoSamples samples("qel-passage-bench", passageRoots * passageLayers,
                                                  passageSampleSeconds * pianoRate);
    const std::string xml = PassageStateXml(samples.paths);
    const std::vector<Midi> midi = Passage();

    qel::StreamingEngine::AddClient();
    const std::shared_ptr<qel::StreamingEngine> engine = qel::StreamingEngine::GetInstance();
    for (auto _ : state)
    {
        instrument_bench::InstrumentPlugin plugin;
        plugin.Prepare(pianoRate, passageBlock);
        plugin.GetRenderContext().SetWaitForData(true);
        if (! plugin.Load(xml))
        {
            state.SkipWithError("the program did not load");
            break;
        }
        engine->WaitUntilIdle();
        const double loaded = ResidentBytes();
        const std::uint64_t waitsBefore = engine->GetWaitCount();
        const std::uint64_t underrunsBefore = engine->GetUnderrunCount();
        const std::uint64_t readsBefore = engine->GetBlocksRead();
        const std::uint64_t hitsBefore = engine->GetCacheHits();
        const long faultsBefore = MinorFaults();
        long faultsAtWarmUp = 0;
        double peak = 0.0;
        std::uint32_t mostVoices = 0;

        const auto started = std::chrono::steady_clock::now();
        std::size_t next = 0;
        for (std::uint64_t at = 0; at < passageFrames; at += passageBlock)
        {
            for (; next < midi.size() && midi[next].frame < at + passageBlock; ++next)
                plugin.onMidiDispatch(0, 0, midi[next].status, midi[next].data1, midi[next].data2,
                                      static_cast<std::int64_t>(midi[next].frame - at));
            plugin.RenderBlock();
            benchmark::DoNotOptimize(plugin.GetOutput());
            peak = std::max(peak, static_cast<double>(engine->GetBlockMemoryBytes()));
            mostVoices = std::max(mostVoices, plugin.GetFirstLayer()->GetActiveVoiceCount());
            if (at < warmUpFrames && at + passageBlock >= warmUpFrames)
                faultsAtWarmUp = MinorFaults();
            if (speed <= 0.0)
                continue;
            const auto due = started + std::chrono::duration<double>(static_cast<double>(at + passageBlock) /
                                                                      (pianoRate * speed));
            std::this_thread::sleep_until(due);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const long faultsAtEnd = MinorFaults();

        state.counters["budget_mb"] = static_cast<double>(engine->GetSettings().GetCacheSizeBytes()) / megabyte;
        state.counters["streaming_mb"] = static_cast<double>(engine->GetBlockMemoryBytes()) / megabyte;
        state.counters["streaming_peak_mb"] = peak / megabyte;
        state.counters["loaded_mb"] = loaded / megabyte;
        state.counters["resident_rise_mb"] = (ResidentBytes() - loaded) / megabyte;
        state.counters["waits"] = static_cast<double>(engine->GetWaitCount() - waitsBefore);
        state.counters["underruns"] = static_cast<double>(engine->GetUnderrunCount() - underrunsBefore);
        state.counters["blocks_read"] = static_cast<double>(engine->GetBlocksRead() - readsBefore);
        state.counters["cache_hits"] = static_cast<double>(engine->GetCacheHits() - hitsBefore);
        state.counters["warmup_faults"] = static_cast<double>(faultsAtWarmUp - faultsBefore);
        state.counters["faults_per_min"] = static_cast<double>(faultsAtEnd - faultsAtWarmUp) /
                                           (static_cast<double>(passageFrames - warmUpFrames) / pianoRate / 60.0);
        state.counters["most_voices"] = mostVoices;
        state.counters["render_x"] = static_cast<double>(passageFrames) / pianoRate / seconds;
        state.SetIterationTime(seconds);
    }
    qel::StreamingEngine::RemoveClient();
}
BENCHMARK(BM_StreamedPassage)
    ->ArgName("speed")
    ->Arg(8)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
