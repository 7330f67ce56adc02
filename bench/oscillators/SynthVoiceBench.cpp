// Synthesis voices against sampled voices in the same run: 16 voices of the oscillator and 16
// SamplePlayer voices (the tone WAV, four-point interpolation, as the piano's zones play) render
// block by block in turn through the oscillator base at 48 kHz in blocks of 256 frames, each
// timed on the thread's CPU clock. "ns_per_voice_sample" is the synthesis voice's CPU time per
// output frame; "x_sampled_voice" its ratio to the sampled voice's.
//
// BM_AnalogVoice/N: the Analog oscillator, a saw with N unison copies and every other setting at
// its default (mono; N = 1 and 8 should cost linearly).
// BM_StackVoice/N: the Analog Stack with N generators (saws, detuned and panned apart; N = 1 and 8
// should cost linearly). BM_NoiseVoice/T: the Noise oscillator, mono, NoiseType T (0 Band ...
// 14 Velvet), Value 0.5. BM_OrganVoice/N: the Organ with its first N drawbars out, percussion off.

#include "BenchVoices.h"

#include "engine/oscillators/synth/MinBlepGenerator.h"
#include "engine/oscillators/synth/MinBlepGeneratorStack.h"
#include "engine/oscillators/synth/NoiseOscillator.h"
#include "engine/oscillators/synth/Organ.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <vector>

namespace
{
using namespace oscillator_bench;

void BM_AnalogVoice(benchmark::State& state)
{
    qel::MinBlepGenerator osc;
    const auto& ids = qel::MinBlepGenerator::ParameterIds::Get();
    osc.SetIntParameter(ids.numOscillators, static_cast<int>(state.range(0)));
    osc.SetIntParameter(ids.waveform, 1);
    CompareWithSampledVoices(state, osc, osc.GetOutputLayout());
}
BENCHMARK(BM_AnalogVoice)->ArgName("copies")->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_StackVoice(benchmark::State& state)
{
    const auto count = static_cast<int>(state.range(0));
    qel::MinBlepGeneratorStack osc;
    const auto& ids = qel::MinBlepGeneratorStack::ParameterIds::Get();
    for (int k = 0; k < count; ++k)
    {
        osc.SetBoolParameter(ids.bypass[k], false);
        osc.SetIntParameter(ids.waveform[k], 1);
        osc.SetIntParameter(ids.fineTune[k], 3 * k - 10);
        osc.SetFloatParameter(ids.pan[k], -0.8f + 0.2f * static_cast<float>(k));
    }
    CompareWithSampledVoices(state, osc, qel::ChannelSetType::Stereo);
}
BENCHMARK(BM_StackVoice)->ArgName("generators")->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_NoiseVoice(benchmark::State& state)
{
    qel::NoiseOscillator osc;
    const auto& ids = qel::NoiseOscillator::ParameterIds::Get();
    osc.SetIntParameter(ids.noiseType, static_cast<int>(state.range(0)));
    osc.SetFloatParameter(ids.value, 0.5f);
    CompareWithSampledVoices(state, osc, qel::ChannelSetType::Mono);
}
BENCHMARK(BM_NoiseVoice)->ArgName("type")->DenseRange(0, 14)->Unit(benchmark::kMicrosecond);

void BM_OrganVoice(benchmark::State& state)
{
    qel::Organ osc;
    const auto& ids = qel::Organ::ParameterIds::Get();
    for (int j = 0; j < qel::Organ::numDrawbars; ++j)
        osc.SetFloatParameter(ids.drawbarGain[j], j < state.range(0) ? 6.0f : 0.0f);
    CompareWithSampledVoices(state, osc, qel::ChannelSetType::Stereo);
}
BENCHMARK(BM_OrganVoice)->ArgName("drawbars")->Arg(1)->Arg(9)->Unit(benchmark::kMicrosecond);

} // namespace
