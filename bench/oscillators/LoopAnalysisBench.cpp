#include "engine/oscillators/sample/Loop.h"
#include "engine/oscillators/sample/OnsetDetection.h"
#include "engine/sample/MemorySample.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

// The loop analysis a sample load or an envelope's Transients import pays: onset detection over a
// stereo drum-like loop (decaying noise hits every eighth note at 120 beats per minute, 44.1 kHz),
// and the whole Loop (detection, slices, timing) over the same sound. The argument is the loop's
// length in seconds; items_per_second counts source frames.

namespace
{

constexpr double rate = 44100.0;

std::vector<float> Hits(std::uint32_t frames)
{
    std::vector<float> values(frames, 0.0f);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const auto step = static_cast<std::uint32_t>(rate * 0.25);
    for (std::uint32_t hit = 0; hit < frames; hit += step)
        for (std::uint32_t k = hit; k < frames && k < hit + step; ++k)
            values[k] += noise(rng) * static_cast<float>(std::exp(-static_cast<double>(k - hit) / (0.04 * rate)));
    return values;
}

void BM_DetectOnsets(benchmark::State& state)
{
    const auto frames = static_cast<std::uint32_t>(state.range(0) * rate);
    const auto left = Hits(frames);
    const auto right = Hits(frames);
    const float* channels[] = { left.data(), right.data() };
    std::vector<qel::LooperScooper::Onset> onsets;
    for (auto _ : state)
    {
        qel::LooperScooper::DetectOnsets(static_cast<float>(rate), 2, frames, channels, onsets, 75.0f);
        benchmark::DoNotOptimize(onsets.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * frames);
}
BENCHMARK(BM_DetectOnsets)->Arg(2)->Arg(8)->Arg(30)->Unit(benchmark::kMillisecond);

void BM_LoopAnalysis(benchmark::State& state)
{
    const auto frames = static_cast<std::uint32_t>(state.range(0) * rate);
    qel::SampleProperties properties;
    properties.SetChannelCount(2);
    properties.SetFrameCount(frames);
    properties.SetBitsPerSample(16);
    properties.SetFloatingPoint(false);
    properties.SetSampleRate(static_cast<float>(rate));
    const auto sample = qel::MemorySample::Create(properties);
    const auto values = Hits(frames);
    auto* data = static_cast<std::int16_t*>(sample->GetFirstFrame());
    for (std::uint32_t k = 0; k < frames; ++k)
        data[2 * k] = data[2 * k + 1] = static_cast<std::int16_t>(values[k] * 16000.0f);
    for (auto _ : state)
    {
        const qel::LooperScooper::Loop loop(*sample, true);
        benchmark::DoNotOptimize(loop.slices.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * frames);
}
BENCHMARK(BM_LoopAnalysis)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond);

} // namespace
