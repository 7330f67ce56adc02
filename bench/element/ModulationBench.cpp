// Parameter modulation per block: eight routes onto one parameter, every voice computing its
// block of control values (shared sources computed once per block, per-voice sources per voice).

#include <benchmark/benchmark.h>

#include "tests/element/ModulationRoutingTestsSupport.h"

namespace
{

void BM_EightRoutesPerVoice(benchmark::State& state)
{
    const auto numVoices = static_cast<int>(state.range(0));
    const auto numFrames = static_cast<std::uint32_t>(state.range(1));
    qel::test::EightRouteScenario scenario(numVoices);
    scenario.RenderBlock(numFrames);

    for (auto _ : state)
    {
        scenario.RenderBlock(numFrames);
        benchmark::DoNotOptimize(scenario.VoiceState(0).level);
    }

    state.SetItemsProcessed(state.iterations() * numVoices);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * numFrames,
                                                    benchmark::Counter::kIsRate);
}

BENCHMARK(BM_EightRoutesPerVoice)->Args({ 64, 256 })->Args({ 64, 32 })->Args({ 1, 256 })->Unit(benchmark::kMicrosecond);

} // namespace
