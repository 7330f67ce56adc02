#include "dsp/ConvolutionEngine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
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

} // namespace
