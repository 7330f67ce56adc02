// The Noise oscillator in stereo against sampled voices in the same run (see SynthVoiceBench.cpp
// for the mono voices and the counters): 16 voices with Stereo on, two independent generators
// each, Value 0.5. BM_NoiseStereoVoice/T: NoiseType T (9 Lorenz, 10 Rossler, 11 Crackle, 6
// White for a type whose channels run one after the other).

#include "BenchVoices.h"

#include "engine/oscillators/synth/NoiseOscillator.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace oscillator_bench;

void BM_NoiseStereoVoice(benchmark::State& state)
{
    qel::NoiseOscillator osc;
    const auto& ids = qel::NoiseOscillator::ParameterIds::Get();
    osc.SetStereo(true);
    osc.SetIntParameter(ids.noiseType, static_cast<int>(state.range(0)));
    osc.SetFloatParameter(ids.value, 0.5f);
    CompareWithSampledVoices(state, osc, qel::ChannelSetType::Stereo);
}
BENCHMARK(BM_NoiseStereoVoice)->ArgName("type")->Arg(6)->Arg(9)->Arg(10)->Arg(11)->Unit(benchmark::kMicrosecond);

} // namespace
