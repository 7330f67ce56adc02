// The band-limited step generator per sample, and eight detuned unison copies as the Analog
// oscillator runs them, at 48 kHz in sub-blocks of 32 frames. The counter "ns_per_sample" is the
// CPU time per output sample (per copy-sample summed over the copies for the unison case).
//
// BM_BlepGenerator/W: one generator of waveform code W (1 Saw ... 6 Pulse) at 440 Hz.
// BM_BlepUnison/N: N copies of a saw at 440 Hz, Standard detune 0.1, summed at 1 / sqrt(N), with
// hard sync off (N = 1 and 8: copies should cost linearly).

#include "engine/oscillators/synth/AnalogUnison.h"
#include "engine/oscillators/synth/BlepGenerator.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

namespace
{

constexpr float benchRate = 48000.0f;
constexpr int benchBlock = 32;
constexpr int benchBlocks = 1500; // one second of audio per iteration

qel::BlepGenerator MakeBenchGenerator(std::int32_t waveform, float frequency, float fine)
{
    qel::BlepGenerator g;
    g.Init(false);
    g.SetSampleRate(benchRate);
    g.waveform = waveform;
    g.frequencyTarget = frequency;
    g.fine = fine;
    g.widthTarget = 0.3f;
    g.Reset(0x2468ACE0u, 0x13579BDFu);
    return g;
}

void BM_BlepGenerator(benchmark::State& state)
{
    qel::BlepGenerator g = MakeBenchGenerator(static_cast<std::int32_t>(state.range(0)), 440.0f, 0.0f);
    qel::BlepSyncList sync;
    std::array<float, benchBlock> out {};
    for (auto _ : state)
    {
        for (int b = 0; b < benchBlocks; ++b)
        {
            g.Render(out.data(), benchBlock, sync);
            benchmark::DoNotOptimize(out.data());
        }
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * benchBlocks * benchBlock * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BlepGenerator)->DenseRange(1, 6);

void BM_BlepUnison(benchmark::State& state)
{
    const int copies = static_cast<int>(state.range(0));
    float cents[qel::analog_unison::maxCopies] {};
    qel::analog_unison::ComputeDetune(copies, 0.1f, 0, cents);
    std::array<qel::BlepGenerator, qel::analog_unison::maxCopies> generators {};
    for (int n = 0; n < copies; ++n)
        generators[static_cast<std::size_t>(n)] = MakeBenchGenerator(1, 440.0f, cents[n]);
    const float gain = qel::analog_unison::CopyGain(copies);
    qel::BlepSyncList sync;
    std::array<float, benchBlock> out {};
    std::array<float, benchBlock> scratch {};
    for (auto _ : state)
    {
        for (int b = 0; b < benchBlocks; ++b)
        {
            generators[0].Render(out.data(), benchBlock, sync);
            for (int n = 1; n < copies; ++n)
            {
                generators[static_cast<std::size_t>(n)].Render(scratch.data(), benchBlock, sync);
                for (int i = 0; i < benchBlock; ++i)
                    out[static_cast<std::size_t>(i)] += scratch[static_cast<std::size_t>(i)];
            }
            for (float& v : out)
                v *= gain;
            benchmark::DoNotOptimize(out.data());
        }
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * benchBlocks * benchBlock * 1e-9,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BlepUnison)->Arg(1)->Arg(8);

} // namespace
