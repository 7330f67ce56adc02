// Preparing an impulse for the convolution engines: range(0) channels of four frames at range(1)
// Hz into 48 kHz, as a loaded file brings them (a 2 KB WAV of 246 channels at 47,921 Hz). Each
// run starts with no converter kernel kept from an earlier one, as the first load at a rate does.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "dsp/ResampleSignal.h"
#include "effects/delay-reverb/ImpulsePreparation.h"

namespace
{

void BM_PrepareImpulseOfManyChannels(benchmark::State& state)
{
    const auto channels = static_cast<std::size_t>(state.range(0));
    const auto rate = static_cast<std::uint32_t>(state.range(1));
    std::vector<std::vector<float>> source(channels, std::vector<float>(4, 0.0f));
    std::vector<const float*> pointers;
    for (std::size_t c = 0; c < channels; ++c)
    {
        source[c][c % 4] = 0.5f;
        pointers.push_back(source[c].data());
    }
    qel::ImpulsePreparationSettings settings;
    settings.targetRate = 48000;
    settings.channelPairs = { 0, 1 };
    std::vector<std::vector<float>> prepared;
    std::vector<float> other;
    const float one = 1.0f;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Two other pairs converted: neither kernel the preparation needs is kept.
        qel::ResampleSignal(44100, 48000, 1, &one, other);
        qel::ResampleSignal(48000, 32000, 1, &one, other);
        state.ResumeTiming();
        qel::PrepareImpulseResponse(static_cast<std::uint32_t>(channels), rate, 4, pointers.data(), prepared, settings);
        benchmark::DoNotOptimize(prepared.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PrepareImpulseOfManyChannels)
    ->Args({ 16, 47921 })
    ->Args({ 246, 47921 })
    ->Args({ 246, 44100 })
    ->Unit(benchmark::kMillisecond);

} // namespace
