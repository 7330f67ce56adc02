// The real sampled piano through the plugin interface (needs the soundbank the build packs from
// the fetched samples; without it every case reports an error and stops).
//
// "BM_PianoBankLoad": the plugin started over fresh roots and the whole program loaded in
// streamed mode, files in the page cache (one load before the timed ones). "load_s" is the wall
// time from the load request to the program being ready, "load_cpu_s" the CPU time of the whole
// process over it (the loading and streaming threads; on a busy machine the wall time grows with
// the neighbours' load, the CPU time much less), "streaming_cpu_s" the streaming thread's share of
// it (to the clock tick), "rss_mb" the rise of the process's resident
// memory over the load once the streaming thread has read every preload, with the plugin still
// alive; "rss_rested_mb" the same rise half a second later: each reader rests as soon as its
// preload is read, and the heap they decoded in is trimmed once reading stops (a few tens of
// milliseconds after the load), so this is what a loaded program holds before its first note;
// "streaming_mb" the streaming engine's block memory then and "preload_mb" the blocks the preloads
// hold. The rested rise split by kind of memory: "anon_mb" anonymous memory (the heap and the
// block memory's own mappings), "file_mb" mapped file pages (libraries; the soundbank is read, not
// mapped), "heap_mb" the rise of the bytes the heap has handed out (glibc's count over all its
// arenas, pages touched or not: reserved room not yet written counts here but not in anon_mb).
//
// "BM_Piano256Voices": 256 held piano voices (three strikes of each key A0..C8, polyphony raised
// to 256, reverb off), blocks of 256 frames at 48 kHz. "core_percent" is the render thread's CPU
// time per block over the block's duration. The bench pauses between blocks so the streaming
// thread keeps up, as a real-time device would give it time.
//
// "BM_Piano256StreamedVoicesRealTime": the same 256 voices (streamed, reverb off) in blocks of 64
// frames at 48 kHz, paced at real time (each block starts when the device would ask for it) for 5 s
// after a second of play, without waiting for data. "core_percent" is the process's CPU time (the
// render and streaming threads and anything else) over the audio time, "render_percent" and
// "streaming_percent" the two threads' shares, "late_blocks" the blocks whose render took longer
// than their duration, "underruns" the reads of voices whose block had not arrived. "burst" is the
// number of blocks rendered back to back between sleeps: 1 is a device asking for every block on
// its own; 8 keeps the same pace over each 8 blocks, and shows what waking for every block costs
// the same work (on a virtual machine the caches are cold after each sleep).

#include "NamedThreadSeconds.h"
#include "bench/ProcessMemory.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "engine/sample/StreamingEngine.h"
#include "tests/app/RealPianoSupport.h"

namespace
{

constexpr std::uint32_t block = 256;

double ThreadSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

double ProcessSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

/** CPU seconds of the process's live threads named name (utime and stime of their stat). */
using piano_bench::NamedThreadSeconds;

using qel::bench::ResidentBytes;

/** Resident bytes of the process's anonymous and file-backed mappings ("Anonymous" and the rest
    of "Rss" in /proc/self/smaps_rollup); zeros where it cannot be read. */
std::pair<double, double> ResidentByKind()
{
    std::ifstream rollup("/proc/self/smaps_rollup");
    std::string line;
    double rss = 0.0, anonymous = 0.0;
    while (std::getline(rollup, line))
    {
        if (line.rfind("Rss:", 0) == 0)
            rss = std::stod(line.substr(4)) * 1024.0;
        else if (line.rfind("Anonymous:", 0) == 0)
            anonymous = std::stod(line.substr(10)) * 1024.0;
    }
    return { anonymous, rss - anonymous };
}

/** Bytes the heap has handed out and not taken back, over all arenas; 0 without glibc. */
double HeapBytesInUse()
{
#if defined(__GLIBC__)
    return static_cast<double>(mallinfo2().uordblks);
#else
    return 0.0;
#endif
}

void BM_PianoBankLoad(benchmark::State& state)
{
    if (! qel::test::RealPianoBank().existsAsFile())
    {
        state.SkipWithError(qel::test::missingBankMessage);
        return;
    }
    bool warm = false;
    double loadSeconds = 0.0, loadCpuSeconds = 0.0, streamingCpuSeconds = 0.0, rssRise = 0.0, restedRise = 0.0;
    double streamingBytes = 0.0, heldBytes = 0.0, anonymousRise = 0.0, fileRise = 0.0, heapRise = 0.0;
    int timed = 0;
    for (auto _ : state)
    {
        qel::test::RealPianoStartup piano;
#if defined(__GLIBC__)
        // The heap the previous iteration freed leaves the process first: otherwise the reading
        // below counts it, and the load reusing it looks cheaper than it is.
        (void) malloc_trim(0);
#endif
        const double before = ResidentBytes();
        const auto [anonymousBefore, fileBefore] = ResidentByKind();
        const double heapBefore = HeapBytesInUse();
        const double cpuBefore = ProcessSeconds();
        const double streamingBefore = NamedThreadSeconds("StreamingThread");
        const auto started = std::chrono::steady_clock::now();
        auto plugin = piano.Start(block);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const double cpuSeconds = ProcessSeconds() - cpuBefore;
        const double streamingSeconds = NamedThreadSeconds("StreamingThread") - streamingBefore;
        if (plugin == nullptr)
        {
            state.SkipWithError("the piano program did not load");
            return;
        }
        state.SetIterationTime(seconds);
        if (! warm)
        {
            warm = true;
            continue;
        }
        loadSeconds += seconds;
        loadCpuSeconds += cpuSeconds;
        streamingCpuSeconds += streamingSeconds;
        qel::test::WaitForStreaming(); // the preloads all read: what the bank holds while it plays
        rssRise += ResidentBytes() - before;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        restedRise += ResidentBytes() - before;
        const auto [anonymous, file] = ResidentByKind();
        anonymousRise += anonymous - anonymousBefore;
        fileRise += file - fileBefore;
        heapRise += HeapBytesInUse() - heapBefore;
        if (const auto streaming = qel::StreamingEngine::GetInstance())
        {
            streamingBytes += static_cast<double>(streaming->GetBlockMemoryBytes());
            heldBytes += static_cast<double>(streaming->GetHeldBytes());
        }
        ++timed;
    }
    if (timed > 0)
    {
        state.counters["load_s"] = loadSeconds / timed;
        state.counters["load_cpu_s"] = loadCpuSeconds / timed;
        state.counters["streaming_cpu_s"] = streamingCpuSeconds / timed;
        state.counters["rss_mb"] = rssRise / timed / (1024.0 * 1024.0);
        state.counters["rss_rested_mb"] = restedRise / timed / (1024.0 * 1024.0);
        state.counters["streaming_mb"] = streamingBytes / timed / (1024.0 * 1024.0);
        state.counters["preload_mb"] = heldBytes / timed / (1024.0 * 1024.0);
        state.counters["anon_mb"] = anonymousRise / timed / (1024.0 * 1024.0);
        state.counters["file_mb"] = fileRise / timed / (1024.0 * 1024.0);
        state.counters["heap_mb"] = heapRise / timed / (1024.0 * 1024.0);
    }
}
BENCHMARK(BM_PianoBankLoad)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

void BM_Piano256Voices(benchmark::State& state)
{
    if (! qel::test::RealPianoBank().existsAsFile())
    {
        state.SkipWithError(qel::test::missingBankMessage);
        return;
    }
    qel::test::RealPianoStartup piano;
    auto plugin = piano.Start(block);
    qel::Program* program = plugin != nullptr ? qel::test::FindProgram(*plugin) : nullptr;
    qel::Layer* layer = plugin != nullptr ? qel::test::FindLayer(*plugin, "Piano") : nullptr;
    if (program == nullptr || layer == nullptr)
    {
        state.SkipWithError("the piano program did not load");
        return;
    }
    qel::Element* module = plugin->FindScriptModule();
    module->SetFloatParameter(module->GetParameterIdByName("Reverb"), 0.0f);
    (void) qel::test::RenderLeft(*plugin, block, block);
    program->SetPolyphony(256);
    for (int strike = 0; strike < 3; ++strike)
    {
        for (int key = qel::PianoSoundbank::lowestKey; key <= qel::PianoSoundbank::highestKey; ++key)
            plugin->onMidiDispatch(0, 0, 0x90, static_cast<std::uint8_t>(key), 60 + 20 * strike, 0);
        (void) qel::test::RenderLeft(*plugin, block, block);
    }

    std::vector<float> left(block), right(block);
    float* channels[2] = { left.data(), right.data() };
    qel::BufferSet buffers;
    double cpu = 0.0;
    std::int64_t blocks = 0;
    for (auto _ : state)
    {
        buffers.skip = false;
        buffers.main.Set(2, block, channels);
        const double start = ThreadSeconds();
        plugin->onProcessInPlace(buffers);
        const double used = ThreadSeconds() - start;
        state.SetIterationTime(used);
        cpu += used;
        ++blocks;
        juce::Thread::sleep(2);
    }
    state.counters["voices"] = static_cast<double>(layer->GetActiveVoiceCount());
    state.counters["core_percent"] = blocks > 0 ? 100.0 * (cpu / static_cast<double>(blocks)) / (block / 48000.0) : 0.0;
}
BENCHMARK(BM_Piano256Voices)->UseManualTime()->Iterations(1500)->Unit(benchmark::kMicrosecond);

void BM_Piano256StreamedVoicesRealTime(benchmark::State& state)
{
    if (! qel::test::RealPianoBank().existsAsFile())
    {
        state.SkipWithError(qel::test::missingBankMessage);
        return;
    }
    constexpr std::uint32_t frames = 64;
    const auto burst = static_cast<std::int64_t>(state.range(0));
    qel::test::RealPianoStartup piano;
    auto plugin = piano.Start(frames);
    qel::Program* program = plugin != nullptr ? qel::test::FindProgram(*plugin) : nullptr;
    qel::Layer* layer = plugin != nullptr ? qel::test::FindLayer(*plugin, "Piano") : nullptr;
    const auto streaming = qel::StreamingEngine::GetInstance();
    if (program == nullptr || layer == nullptr || streaming == nullptr)
    {
        state.SkipWithError("the piano program did not load");
        return;
    }
    qel::Element* module = plugin->FindScriptModule();
    module->SetFloatParameter(module->GetParameterIdByName("Reverb"), 0.0f);
    (void) qel::test::RenderLeft(*plugin, frames, frames);
    program->SetPolyphony(256);
    for (int strike = 0; strike < 3; ++strike)
    {
        for (int key = qel::PianoSoundbank::lowestKey; key <= qel::PianoSoundbank::highestKey; ++key)
            plugin->onMidiDispatch(0, 0, 0x90, static_cast<std::uint8_t>(key), 60 + 20 * strike, 0);
        (void) qel::test::RenderLeft(*plugin, frames, frames);
    }
    // A second of play for the voices' read-ahead to settle, as on a real device.
    (void) qel::test::RenderLeft(*plugin, 48000, frames);

    std::vector<float> left(frames), right(frames);
    float* channels[2] = { left.data(), right.data() };
    qel::BufferSet buffers;
    const auto period = std::chrono::duration<double>(frames / 48000.0);
    const std::uint64_t underrunsBefore = streaming->GetUnderrunCount();
    const double processBefore = ProcessSeconds();
    const double streamingBefore = NamedThreadSeconds("StreamingThread");
    double render = 0.0;
    std::int64_t blocks = 0, late = 0;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        buffers.skip = false;
        buffers.main.Set(2, frames, channels);
        const auto wallStart = std::chrono::steady_clock::now();
        const double start = ThreadSeconds();
        plugin->onProcessInPlace(buffers);
        const double used = ThreadSeconds() - start;
        state.SetIterationTime(used);
        render += used;
        ++blocks;
        if (std::chrono::steady_clock::now() - wallStart > period)
            ++late;
        if (blocks % burst == 0)
            std::this_thread::sleep_until(started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                        period * static_cast<double>(blocks)));
    }
    const double audio = static_cast<double>(blocks) * frames / 48000.0;
    const double process = ProcessSeconds() - processBefore;
    state.counters["voices"] = static_cast<double>(layer->GetActiveVoiceCount());
    state.counters["core_percent"] = audio > 0.0 ? 100.0 * process / audio : 0.0;
    state.counters["render_percent"] = audio > 0.0 ? 100.0 * render / audio : 0.0;
    state.counters["streaming_percent"] = audio > 0.0 ? 100.0 * (NamedThreadSeconds("StreamingThread") - streamingBefore) / audio : 0.0;
    state.counters["late_blocks"] = static_cast<double>(late);
    state.counters["underruns"] = static_cast<double>(streaming->GetUnderrunCount() - underrunsBefore);
}
BENCHMARK(BM_Piano256StreamedVoicesRealTime)->ArgName("burst")->Arg(1)->Arg(8)->UseManualTime()->Iterations(3750)->Unit(benchmark::kMicrosecond);

} // namespace
