// Cost of the vinyl effect and the guitar cabinet per channel-sample at 48 kHz, stereo, and as a
// share of one core per stereo instance: the vinyl at its heaviest (every noise, ten scratches,
// the most worn row, an old year) against the 1 % budget, the cabinet's zero-latency convolution
// at 64- and 256-frame blocks against the 5 % budget of the convolvers.

#include "effects/drive/BoxModeler.h"
#include "effects/drive/Vinyl.h"
#include "StereoEffectBench.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace vinyl_cabinet_bench
{

constexpr float rate = 48000.0f;

void Render(benchmark::State& run, const std::shared_ptr<qel::BasicProcessingElement>& effect, std::uint32_t frames,
            double budget)
{
    effects_bench::RenderStereoNoise(run, effect, frames, rate, budget);
}

void VinylEverything(benchmark::State& run)
{
    auto vinyl = std::make_shared<qel::Vinyl>(qel::String());
    const auto& ids = qel::Vinyl::GetIds();
    for (const auto id : {ids.mechanicalNoiseGain, ids.electricalNoiseGain, ids.dustGain})
        vinyl->SetFloatParameter(id, -6.0f);
    vinyl->SetFloatParameter(ids.scratchGain, -6.0f);
    vinyl->SetFloatParameter(ids.dustAmount, 100.0f);
    vinyl->SetFloatParameter(ids.scratchAmount, 100.0f);
    vinyl->SetFloatParameter(ids.wear, 100.0f);
    vinyl->SetIntParameter(ids.year, 0);
    vinyl->SetBoolParameter(ids.mixToMono, true);
    Render(run, vinyl, 256, 1.0);
}
BENCHMARK(VinylEverything);

/** The longest response ("FX - Electric Shock" with the condenser, 2,125 taps at 48 kHz): the
    1,024-tap head and two partitions, with the stereo stages. */
void CabinetLongest(benchmark::State& run)
{
    auto box = std::make_shared<qel::BoxModeler>(qel::String());
    const auto& ids = qel::BoxModeler::GetIds();
    box->SetIntParameter(ids.model, 13);
    box->SetIntParameter(ids.micType, 1);
    box->SetFloatParameter(ids.mix, 0.8f);
    box->SetFloatParameter(ids.separation, 5.0f);
    box->SetFloatParameter(ids.spread, 0.6f);
    Render(run, box, static_cast<std::uint32_t>(run.range(0)), 5.0);
}
BENCHMARK(CabinetLongest)->Arg(64)->Arg(256);

} // namespace vinyl_cabinet_bench
