// What a Stretch voice costs per block, against a sampled voice in the same run.
//
// BM_StretchVoices/stretch_x100:S: 32 stereo voices of the Stretch oscillator at stretch S / 100
// over the looped ten-second tone (analysed at load), and 32 voices of the sample player with
// four-point interpolation over the same file, as the sampled piano plays its notes; both through
// the oscillator base in blocks of 256 frames at 48 kHz, rendered in turn. The counters are the
// render thread's CPU time per voice-frame of each and their ratio ("stretch_to_sampled"; the
// goal is at most 4).
//
// BM_StretchResampler/vector:V: the resampler of those voices alone (8,193 taps) reading a stereo
// ring a semitone up, 256 frames a call; V = 0 is its scalar twin.

#include "BenchVoices.h"

#include "dsp/stretch/StretchResampler.h"
#include "engine/oscillators/sample/OmegaOscillator.h"
#include "engine/oscillators/sample/SamplePlayer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
using namespace oscillator_bench;

constexpr int stretchBenchVoices = 32;

void BM_StretchVoices(benchmark::State& state)
{
    const float stretch = static_cast<float>(state.range(0)) / 100.0f;
    const ToneFile tone;
    qel::OmegaOscillator omega;
    qel::SamplePlayer player;
    player.SetInterpolationMode(qel::SamplePlayer::best);
    if (! omega.LoadSample(tone.GetPath()) || ! player.LoadSample(tone.GetPath()))
    {
        state.SkipWithError("the sample did not load");
        return;
    }
    omega.SetSyncToHost(false);

    BenchVoices stretched(omega, qel::ChannelSetType::Stereo, stretchBenchVoices);
    BenchVoices sampled(player, qel::ChannelSetType::Stereo, stretchBenchVoices);
    stretched.RenderBlock(); // the voices take their engine voices and start positions
    for (const auto& voice : stretched.GetVoices())
        if (auto* s = static_cast<qel::OmegaOscillatorState*>(voice->FindElementState(omega)))
            s->tempoMultiplicator = 1.0f / stretch;
    stretched.RenderBlock();
    sampled.RenderBlock();

    double stretchSeconds = 0.0, sampledSeconds = 0.0;
    for (auto _ : state)
    {
        stretchSeconds += stretched.RenderBlock();
        sampledSeconds += sampled.RenderBlock();
    }
    const double voiceFrames = static_cast<double>(state.iterations()) * stretchBenchVoices * blockFrames;
    state.counters["stretch_ns_per_voice_frame"] = stretchSeconds / voiceFrames * 1e9;
    state.counters["sampled_ns_per_voice_frame"] = sampledSeconds / voiceFrames * 1e9;
    state.counters["stretch_to_sampled"] = sampledSeconds > 0.0 ? stretchSeconds / sampledSeconds : 0.0;
}
BENCHMARK(BM_StretchVoices)
    ->ArgName("stretch_x100")
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Iterations(400)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

void BM_StretchResampler(benchmark::State& state)
{
    qel::vARuzur::Resampler resampler(1024);
    resampler.Design(4.0f);
    const int ringLength = 1037;
    std::vector<float> left(ringLength), right(ringLength), out0(blockFrames), out1(blockFrames);
    for (int i = 0; i < ringLength; ++i)
    {
        left[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(0.05 * i));
        right[static_cast<std::size_t>(i)] = static_cast<float>(std::cos(0.05 * i));
    }
    const float* inputs[] = { left.data(), right.data() };
    float* outputs[] = { out0.data(), out1.data() };
    const double step = std::exp2(1.0 / 12.0);
    double position = 0.0;
    for (auto _ : state)
    {
        const double end = state.range(0) != 0
            ? resampler.Process(inputs, 2, ringLength, outputs, 0, blockFrames, position, step)
            : resampler.ProcessScalar(inputs, 2, ringLength, outputs, 0, blockFrames, position, step);
        position = std::fmod(end, ringLength);
        benchmark::DoNotOptimize(out0.data());
        benchmark::DoNotOptimize(out1.data());
    }
    state.SetItemsProcessed(state.iterations() * blockFrames);
}
BENCHMARK(BM_StretchResampler)->ArgName("vector")->Arg(0)->Arg(1);

} // namespace
