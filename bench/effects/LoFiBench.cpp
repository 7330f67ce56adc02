// Cost of the lo-fi effects per channel-sample at 48 kHz in 256-frame blocks, stereo, at their
// heaviest settings, and as a share of one core per stereo instance against the 1 % budget of an
// ordinary effect.

#include "effects/drive/BitCrusher.h"
#include "effects/drive/FormantCrusher.h"
#include "effects/drive/Redux.h"
#include "effects/drive/Redux2.h"
#include "StereoEffectBench.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{

constexpr float lofiRate = 48000.0f;
constexpr std::uint32_t lofiFrames = 256;

void RenderLoFi(benchmark::State& run, const std::shared_ptr<qel::BasicProcessingElement>& effect)
{
    effects_bench::RenderStereoNoise(run, effect, lofiFrames, lofiRate, 1.0);
}

void ReduxReduced(benchmark::State& run)
{
    // Instants at "Frequency" (44.1 kHz, the top: one nearly every frame, 32 table taps each),
    // anti-aliasing, mu-law, dither, jitter, the post filter and the mix.
    auto redux = std::make_shared<qel::Redux>(qel::String());
    const auto& ids = qel::Redux::GetIds();
    redux->SetFloatParameter(ids.frequency, static_cast<float>(run.range(0)));
    redux->SetFloatParameter(ids.jitter, 1.0f);
    redux->SetFloatParameter(ids.dither, 0.5f);
    redux->SetIntParameter(ids.quantizeLaw, 1);
    redux->SetIntParameter(ids.filterPosition, 2);
    redux->SetFloatParameter(ids.mix, 0.7f);
    RenderLoFi(run, redux);
}
BENCHMARK(ReduxReduced)->Arg(44100)->Arg(8000);

void Redux2Reduced(benchmark::State& run)
{
    // At the top "Frequency" nearly every frame is an instant: one read and two fractional
    // advances of the banks per channel.
    auto redux = std::make_shared<qel::Redux2>(qel::String());
    const auto& ids = qel::Redux2::GetIds();
    redux->SetFloatParameter(ids.frequency, static_cast<float>(run.range(0)));
    redux->SetFloatParameter(ids.jitter, 1.0f);
    redux->SetFloatParameter(ids.dither, 1.0f);
    redux->SetIntParameter(ids.quantizeLaw, 1);
    redux->SetIntParameter(ids.filterPosition, 2);
    redux->SetFloatParameter(ids.mix, 0.7f);
    RenderLoFi(run, redux);
}
BENCHMARK(Redux2Reduced)->Arg(44100)->Arg(8000);

} // namespace

namespace
{

void BitCrusherFiltered(benchmark::State& run)
{
    auto crusher = std::make_shared<qel::BitCrusher>(qel::String());
    const auto& ids = qel::BitCrusher::GetIds();
    crusher->SetFloatParameter(ids.effectiveRate, 11025.0f);
    crusher->SetFloatParameter(ids.bitSize, 6.5f);
    crusher->SetFloatParameter(ids.drive, 0.6f);
    crusher->SetFloatParameter(ids.cutoff, -0.4f);
    crusher->SetFloatParameter(ids.mix, 0.7f);
    RenderLoFi(run, crusher);
}
BENCHMARK(BitCrusherFiltered);

void FormantCrusherMorphing(benchmark::State& run)
{
    auto crusher = std::make_shared<qel::FormantCrusher>(qel::String());
    const auto& ids = qel::FormantCrusher::GetIds();
    crusher->SetIntParameter(ids.filterA, 7);
    crusher->SetIntParameter(ids.filterB, 10);
    crusher->SetFloatParameter(ids.morph, 0.4f);
    crusher->SetFloatParameter(ids.formant, 0.6f);
    crusher->SetFloatParameter(ids.bite, 0.5f);
    crusher->SetFloatParameter(ids.mix, 0.7f);
    RenderLoFi(run, crusher);
}
BENCHMARK(FormantCrusherMorphing);

} // namespace
