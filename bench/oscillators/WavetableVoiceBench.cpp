// Wavetable voices against sampled voices in the same run: 16 voices of the Wavetable oscillator
// (the built-in sine table, keys 48 to 63) and 16 SamplePlayer voices (the tone WAV, four-point
// interpolation, as the piano's zones play) render block by block in turn through the oscillator
// base at 48 kHz in blocks of 256 frames, each timed on the thread's CPU clock.
// "ns_per_voice_sample" is the wavetable voice's CPU time per output frame; "x_sampled_voice" its
// ratio to the sampled voice's.
//
// BM_WavetableVoice/copies:N/fm:F/bend:B: N unison copies (detuned; 8 copies in stereo with Hard
// spread), the sine phase modulator on for F = 1 (harmonic ratio 12, depth 0.3), the default
// phase distortion ("Bend+") at amount 0.3 for B = 1 and at its default 0 (no bend) for B = 0.

#include "BenchVoices.h"

#include "engine/oscillators/synth/WaveTableOscillator.h"

#include <benchmark/benchmark.h>

namespace wavetable_bench
{
using namespace oscillator_bench;

void BM_WavetableVoice(benchmark::State& state)
{
    const auto copies = static_cast<int>(state.range(0));
    const bool fm = state.range(1) != 0;
    const float bend = state.range(2) != 0 ? 0.3f : 0.0f;
    const auto& ids = qel::WaveTableOscillator::ParameterIds::Get();
    qel::WaveTableOscillator osc("sine");
    osc.SetIntParameter(ids.numOscs, copies);
    osc.SetFloatParameter(ids.spread, 0.3f);
    osc.SetFloatParameter(ids.phaseDistortionAmount, bend);
    osc.SetBoolParameter(ids.enableFm, fm);
    osc.SetFloatParameter(ids.fmRatio, 12.0f);
    osc.SetFloatParameter(ids.fmDepth, 0.3f);
    const bool stereo = copies > 1;
    osc.SetBoolParameter(ids.stereo, stereo);

    CompareWithSampledVoices(state, osc, stereo ? qel::ChannelSetType::Stereo : qel::ChannelSetType::Mono);
}
BENCHMARK(BM_WavetableVoice)
    ->ArgNames({ "copies", "fm", "bend" })
    ->Args({ 1, 0, 0 })
    ->Args({ 1, 0, 1 })
    ->Args({ 1, 1, 1 })
    ->Args({ 8, 1, 1 })
    ->Unit(benchmark::kMicrosecond);

} // namespace wavetable_bench
