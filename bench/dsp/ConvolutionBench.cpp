#include "dsp/ConvolutionEngine.h"
#include "dsp/FFT.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <numeric>
#include <pthread.h>
#include <random>
#include <thread>
#include <vector>

namespace
{

constexpr double kRate = 48000.0;

// A decaying noise tail of `seconds` at 48 kHz, one per channel.
std::vector<std::vector<float>> Impulse(std::uint32_t channels, double seconds)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<std::vector<float>> h(channels, std::vector<float>(std::size_t(seconds * kRate)));
    for (auto& channel : h)
        for (std::size_t i = 0; i < channel.size(); ++i)
            channel[i] = noise(rng) * float(std::exp(-3.0 * double(i) / double(channel.size())));
    return h;
}

// A 3 s stereo impulse, blocks of range(0) frames; with range(1) the longest segment runs on a
// worker. The counter "core_share" is the processing thread's time over the audio's duration.
void BM_ConvolutionEngine(benchmark::State& state)
{
    const auto block = std::uint32_t(state.range(0));
    const bool threads = state.range(1) != 0;
    const auto h = Impulse(2, 3.0);
    const float* pointers[] = { h[0].data(), h[1].data() };
    auto engine = qel::ConvolutionEngine::Create(2, std::uint32_t(h[0].size()), pointers, 6, 15, 11, 0, threads, false);
    std::vector<float> left(block, 0.1f), right(block, -0.1f);
    float* outs[] = { left.data(), right.data() };
    const float* ins[] = { left.data(), right.data() };
    for (auto _ : state)
    {
        engine->Process(outs, ins, block);
        benchmark::DoNotOptimize(left.data());
    }
    state.counters["core_share"] = benchmark::Counter(double(state.iterations()) * block / kRate,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ConvolutionEngine)->Args({ 64, 1 })->Args({ 256, 1 })->Args({ 64, 0 })->Args({ 256, 0 })->UseRealTime();

// One stereo worker segment as the worker plan makes them: blocks of range(0), six partitions,
// its data in the caches (the transform pair and the spectral multiply-add alone).
void BM_UniformPartConv(benchmark::State& state)
{
    const auto block = std::uint32_t(state.range(0));
    const auto h = Impulse(2, 8.0 * block / kRate);
    const float* pointers[] = { h[0].data(), h[1].data() };
    qel::UniformPartConv conv(2, 2 * block, 6 * block, pointers, block, false);
    std::vector<float> left(block, 0.1f), right(block, -0.1f);
    float* blocks[] = { left.data(), right.data() };
    for (auto _ : state)
    {
        conv.Process(blocks);
        benchmark::DoNotOptimize(left.data());
    }
}
BENCHMARK(BM_UniformPartConv)->Arg(256)->Arg(1024)->Arg(4096);

} // namespace

namespace
{

double ThreadSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double ProcessSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The plan that keeps every partition below twice the worker block on the calling thread, in
// blocks of up to 2^11: the engine's first threaded plan, kept here as a reference.
std::vector<qel::ConvolutionSegment> CallerHeavyPlan(std::uint32_t n)
{
    constexpr std::uint32_t top = 32768;
    auto plan = qel::ConvolutionEngine::PlanDoubling(std::min(n, 2 * top), 64, 2048, top, 0, false);
    if (n > 2 * top)
        plan.push_back({ qel::ConvolutionSegment::partitioned, 2 * top, n - 2 * top, top, true });
    return plan;
}

// The worker plan with one caller-thread partition of each size from 64 up to the cap, each
// beginning at its own size (the engine's second threaded plan, kept as a reference): the larger
// partitions' transforms land on every 2nd, 4th, ... block.
std::vector<qel::ConvolutionSegment> PerSizePlan(std::uint32_t n, std::uint32_t cap)
{
    auto plan = qel::ConvolutionEngine::PlanWorkers(n, 64, cap, 32768, 0);
    std::vector<qel::ConvolutionSegment> perSize;
    for (const auto& s : plan)
    {
        if (s.kind == qel::ConvolutionSegment::partitioned && ! s.threaded)
        {
            for (std::uint32_t b = s.blockSize; b <= cap && b < n; b *= 2)
                perSize.push_back({ qel::ConvolutionSegment::partitioned, b, std::min(b, n - b), b, false });
            continue;
        }
        perSize.push_back(s);
    }
    return perSize;
}

// Two independent stereo engines (as two reverbs), driven in real time as an audio callback is:
// blocks of range(0) frames, impulses of range(1) seconds. range(2), the plan:
//   0 the caller-heavy plan, 1 the per-size plan (references);
//   2 the engine's threaded plan with the calling thread's part below twice a cap of 512 frames
//     or the block size (the previous choice, kept as a reference);
//   3 the engine's threaded plan with a first block of 64 and the cap at the block size: the
//     calling thread computes the head and the partitions below twice the block, workers all the
//     rest;
//   4 as 3 with the first block at the block size too: the head and one partition;
//   5 the convolution effect's own choice (first block 256, cap 2^11);
//   6 the sampled reverb's defaults (first block 128, cap 2^11);
//   7 a choice from the block size: first block 64 for blocks up to 64 frames, else the block
//     size rounded up to a power of two, the cap max(2^9, block).
// The input noise is made before the run and copied into the blocks. Counters: the calling
// thread's CPU per block at the 99th percentile and on average ("caller_p99_us",
// "caller_mean_us"), the engines' CPU over the audio's duration, workers included and the
// calling thread's time outside the engines left out ("total_core_share"; the whole process's,
// pacing and copying included, is "process_core_share"), the worker results that were not ready when due ("late"), and whether the
// workers and the calling thread run at real-time priority ("realtime", "caller_realtime").
void BM_ConvolutionRealTime(benchmark::State& state)
{
    const auto block = std::uint32_t(state.range(0));
    const double seconds = double(state.range(1));
    const auto planKind = state.range(2);
    std::uint32_t blockLog2 = 0;
    while ((1u << blockLog2) < block)
        ++blockLog2;
    // Plans 1 and 2 keep partitions up to the block size, and at least up to 512 frames, on the
    // calling thread, so that a worker wakes at most once per 512 frames.
    const std::uint32_t callerLog2 = std::max(9u, blockLog2);
    std::vector<std::unique_ptr<qel::ConvolutionEngine>> engines;
    std::vector<std::vector<std::vector<float>>> impulses;
    for (int e = 0; e < 2; ++e)
    {
        impulses.push_back(Impulse(2, seconds));
        const float* pointers[] = { impulses.back()[0].data(), impulses.back()[1].data() };
        const auto n = std::uint32_t(impulses.back()[0].size());
        if (planKind == 2)
            engines.push_back(qel::ConvolutionEngine::Create(2, n, pointers, 6, 15, callerLog2, 0, true, false));
        else if (planKind == 3)
            engines.push_back(qel::ConvolutionEngine::Create(2, n, pointers, 6, 15, blockLog2, 0, true, false));
        else if (planKind == 4)
            engines.push_back(
                qel::ConvolutionEngine::Create(2, n, pointers, blockLog2, 15, blockLog2, 0, true, false));
        else if (planKind == 5)
            engines.push_back(qel::ConvolutionEngine::Create(2, n, pointers, 8, 15, 11, 0, true, false));
        else if (planKind == 6)
            engines.push_back(qel::ConvolutionEngine::Create(2, n, pointers, 7, 15, 11, 0, true, false));
        else if (planKind == 7)
            engines.push_back(qel::ConvolutionEngine::Create(2, n, pointers, std::max(6u, blockLog2), 15, callerLog2,
                                                             0, true, false));
        else
            engines.push_back(std::make_unique<qel::ConvolutionEngine>(
                planKind == 0 ? CallerHeavyPlan(n) : PerSizePlan(n, 1u << callerLog2), 2, n, pointers, false));
    }
    // Per engine, a stereo block processed in place, filled from noise made here: its making is
    // not the engines' cost.
    std::vector<std::vector<float>> buffers(4, std::vector<float>(block));
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> noiseSource(std::size_t(kRate) + block);
    for (float& x : noiseSource)
        x = noise(rng);

    // The calling thread runs as a host's audio thread does, at a real-time priority above the
    // workers', where the system grants it.
    sched_param callerPriority {};
    callerPriority.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
    const bool callerRealtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &callerPriority) == 0;

    constexpr double audioSeconds = 3.0;
    const auto blocks = std::size_t(audioSeconds * kRate / block);
    const auto warmUp = blocks / 8;
    std::vector<double> costs;
    costs.reserve(blocks);
    const auto period = std::chrono::duration<double>(double(block) / kRate);
    for (auto _ : state)
    {
        double processStart = 0.0;
        double callerStart = 0.0;
        std::uint64_t lateStart = 0;
        auto due = std::chrono::steady_clock::now();
        std::size_t noiseAt = 0;
        for (std::size_t b = 0; b < blocks; ++b)
        {
            if (b == warmUp)
            {
                processStart = ProcessSeconds();
                callerStart = ThreadSeconds();
                for (const auto& engine : engines)
                    lateStart += engine->GetLateCount();
            }
            for (std::size_t k = 0; k < buffers.size(); ++k)
            {
                const std::size_t from = (noiseAt + 7919 * k) % (noiseSource.size() - block);
                std::copy_n(noiseSource.begin() + std::ptrdiff_t(from), block, buffers[k].begin());
            }
            noiseAt += block;
            due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            std::this_thread::sleep_until(due);
            const double start = ThreadSeconds();
            for (std::size_t e = 0; e < engines.size(); ++e)
            {
                float* io[] = { buffers[2 * e].data(), buffers[2 * e + 1].data() };
                engines[e]->Process(io, io, block);
            }
            if (b >= warmUp)
                costs.push_back(ThreadSeconds() - start);
        }
        const double processCpu = ProcessSeconds() - processStart;
        // The calling thread's time outside the engines (filling the blocks, pacing, timing) is
        // the host's, not the engines'.
        const double callerCpu = ThreadSeconds() - callerStart;
        const double engineCallerCpu = std::accumulate(costs.begin(), costs.end(), 0.0);
        const double engineCpu = processCpu - (callerCpu - engineCallerCpu);
        std::uint64_t late = 0;
        for (const auto& engine : engines)
            late += engine->GetLateCount();
        std::sort(costs.begin(), costs.end());
        state.counters["caller_p99_us"] = 1e6 * costs[costs.size() * 99 / 100];
        state.counters["caller_mean_us"] = 1e6 * std::accumulate(costs.begin(), costs.end(), 0.0) / double(costs.size());
        const double audio = double(blocks - warmUp) * block / kRate;
        state.counters["total_core_share"] = engineCpu / audio;
        state.counters["process_core_share"] = processCpu / audio;
        state.counters["late"] = double(late - lateStart);
        state.counters["realtime"] = engines[0]->HasRealtimeWorkers() ? 1.0 : 0.0;
        state.counters["caller_realtime"] = callerRealtime ? 1.0 : 0.0;
    }
    sched_param normal {};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
}
// The floor of the calling thread's cost in BM_ConvolutionRealTime on this machine: only what two
// stereo engines' calling thread cannot give away at blocks of range(0) frames, the transform pair
// of one partition of the block per channel (plan 4's head, without its multiply-add and ring
// traffic), paced the same way (range(1) 1) or back to back (0): the same work on the same core,
// the difference is what sleeping between blocks costs here. Counters as there.
void BM_ConvolutionRealTimeFloor(benchmark::State& state)
{
    const auto block = std::uint32_t(state.range(0));
    const bool paced = state.range(1) != 0;
    qel::FFT transforms[2];
    for (auto& fft : transforms)
        fft.SetMode(2 * block);
    std::vector<float> samples(2 * block, 0.0f), spectrum(2 * block + 2, 0.0f);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    sched_param callerPriority {};
    callerPriority.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
    const bool callerRealtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &callerPriority) == 0;
    const auto blocks = std::size_t(3.0 * kRate / block);
    std::vector<double> costs;
    costs.reserve(blocks);
    const auto period = std::chrono::duration<double>(double(block) / kRate);
    for (auto _ : state)
    {
        auto due = std::chrono::steady_clock::now();
        for (std::size_t b = 0; b < blocks; ++b)
        {
            for (std::uint32_t i = 0; i < block; ++i)
                samples[i] = noise(rng);
            due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            if (paced)
                std::this_thread::sleep_until(due);
            const double start = ThreadSeconds();
            for (auto& fft : transforms)
                for (int channel = 0; channel < 2; ++channel)
                {
                    fft.Forward(samples.data(), spectrum.data());
                    fft.Inverse(spectrum.data(), samples.data());
                }
            benchmark::DoNotOptimize(samples.data());
            if (b >= blocks / 8)
                costs.push_back(ThreadSeconds() - start);
        }
        std::sort(costs.begin(), costs.end());
        state.counters["caller_p99_us"] = 1e6 * costs[costs.size() * 99 / 100];
        state.counters["caller_mean_us"] = 1e6 * std::accumulate(costs.begin(), costs.end(), 0.0) / double(costs.size());
        state.counters["caller_realtime"] = callerRealtime ? 1.0 : 0.0;
    }
    sched_param normal {};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
}
BENCHMARK(BM_ConvolutionRealTimeFloor)
    ->ArgNames({ "block", "paced" })
    ->ArgsProduct({ { 64, 256 }, { 1, 0 } })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ConvolutionRealTime)
    ->ArgNames({ "block", "seconds", "plan" })
    ->ArgsProduct({ { 64, 256 }, { 1, 3, 6 }, { 0, 1, 2, 3, 4, 5, 6, 7 } })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
