// The granular and multi-grain oscillators' voices against a sampled voice, in one run.
//
// BM_GranularVoice/density:D and BM_MultiGrainVoice/streams:N/density:D: 16 voices of the
// oscillator over the ten-second stereo tone (48 kHz, blocks of 256 frames, through the
// oscillator base), and 16 SamplePlayer voices with four-point interpolation over the same file,
// as the sampled piano plays its samples. Both sets render block by block in turn; each render's
// thread CPU time is summed apart. "voice_us" is one grain voice's time per block,
// "sampled_voice_us" one sampled voice's, and "ratio_to_sampled_voice" their quotient (goal for
// the granular voice: at most 3).

#include "BenchVoices.h"

#include "engine/oscillators/sample/GrainKernel.h"
#include "engine/oscillators/sample/GranularOscillator.h"
#include "engine/oscillators/sample/MultiGrainOscillator.h"
#include "engine/oscillators/sample/SamplePlayer.h"

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

namespace
{
using namespace oscillator_bench;

constexpr int grainBenchVoices = 16;

void RunAgainstSampledVoices(benchmark::State& state, qel::GrainOscillatorBase& grains, const ToneFile& tone)
{
    qel::SamplePlayer player;
    player.SetInterpolationMode(qel::SamplePlayer::best);
    if (! player.LoadSample(tone.GetPath()) || ! grains.LoadSample(tone.GetPath()))
    {
        state.SkipWithError("the sample did not load");
        return;
    }
    BenchVoices grainVoices(grains, qel::ChannelSetType::Stereo, grainBenchVoices);
    BenchVoices sampledVoices(player, qel::ChannelSetType::Stereo, grainBenchVoices);
    // Past the first grains' start-up.
    for (int block = 0; block < 40; ++block)
    {
        grainVoices.RenderBlock();
        sampledVoices.RenderBlock();
    }
    double grainSeconds = 0.0, sampledSeconds = 0.0;
    for (auto _ : state)
    {
        grainSeconds += grainVoices.RenderBlock();
        sampledSeconds += sampledVoices.RenderBlock();
    }
    const double perVoiceBlock = 1e6 / (static_cast<double>(state.iterations()) * grainBenchVoices);
    state.counters["voice_us"] = grainSeconds * perVoiceBlock;
    state.counters["sampled_voice_us"] = sampledSeconds * perVoiceBlock;
    state.counters["ratio_to_sampled_voice"] = sampledSeconds > 0.0 ? grainSeconds / sampledSeconds : 0.0;
}

void BM_GranularVoice(benchmark::State& state)
{
    const ToneFile tone;
    qel::GranularOscillator osc;
    osc.SetFloatParameter(qel::GranularOscillator::ParameterIds::Get().position, 0.3f);
    osc.SetFloatParameter(qel::GranularOscillator::ParameterIds::Get().density, static_cast<float>(state.range(0)));
    osc.SetIntParameter(qel::GranularOscillator::ParameterIds::Get().window, 1);
    RunAgainstSampledVoices(state, osc, tone);
}
BENCHMARK(BM_GranularVoice)->ArgNames({"density"})->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

void BM_MultiGrainVoice(benchmark::State& state)
{
    const ToneFile tone;
    qel::MultiGrainOscillator osc;
    const auto& ids = qel::MultiGrainOscillator::ParameterIds::Get();
    osc.SetFloatParameter(ids.position, 0.3f);
    osc.SetIntParameter(ids.numVoices, static_cast<int>(state.range(0)));
    osc.SetFloatParameter(ids.density, static_cast<float>(state.range(1)));
    osc.SetFloatParameter(ids.detune, 20.0f);
    osc.SetFloatParameter(ids.positionSpread, 50.0f);
    osc.SetFloatParameter(ids.timeSpread, 1.0f);
    osc.SetIntParameter(ids.window, 1);
    RunAgainstSampledVoices(state, osc, tone);
}
BENCHMARK(BM_MultiGrainVoice)->ArgNames({"streams", "density"})->Args({8, 1})->Args({8, 4})->Unit(benchmark::kMicrosecond);

} // namespace

namespace
{

// The resampling loop alone, stereo, 4096 frames at a ratio of 0.77: the scalar twin (0) and the
// vector path (1).
void BM_GrainKernelStereo(benchmark::State& state)
{
    std::vector<std::array<float, 4>> table(256, std::array<float, 4>{-0.06f, 0.6f, 0.5f, -0.04f});
    std::vector<qel::grain::PairedWeights> paired(256);
    qel::grain::PairWeights(table.data(), 256, paired.data());
    std::vector<float> buffer(2 * 4000, 0.3f);
    std::vector<float> row0(4096), row1(4096);
    const qel::grain::KernelPhase step = qel::grain::PhaseOf(0, static_cast<std::uint32_t>(0.77 * 4294967296.0));
    for (auto _ : state)
    {
        if (state.range(0) == 0)
            qel::grain::AddKernelFrames<true>(buffer.data() + 2, 2, 0, 0, step, table.data(), 24, 0.5f, row0.data(),
                                              row1.data(), 4096);
        else
            qel::grain::AddKernelFramesStereoVector(buffer.data() + 2, 0, step, paired.data(), 24, 0.5f, row0.data(),
                                                    row1.data(), 4096);
        benchmark::DoNotOptimize(row0.data());
        benchmark::DoNotOptimize(row1.data());
    }
    state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_GrainKernelStereo)->ArgNames({"vector"})->Arg(0)->Arg(1);

} // namespace
