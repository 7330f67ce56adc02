// Cost of the modulation effects per channel-sample at 48 kHz, stereo, at their heaviest
// settings, and as a share of one core per stereo instance against the 1 % budget of an
// ordinary effect: the analog chorus and flanger in 64- and 256-frame host blocks, the others in
// 256-frame blocks.

#include "effects/modulation/AutoWah.h"
#include "effects/modulation/Autopan.h"
#include "effects/modulation/Chorus.h"
#include "effects/modulation/ChorusFlanger.h"
#include "effects/modulation/CrossPhaser.h"
#include "effects/modulation/Ensemble.h"
#include "effects/modulation/Flanger.h"
#include "effects/modulation/WhiteChorus.h"
#include "StereoEffectBench.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace
{

constexpr float rate = 48000.0f;

void RenderOnBus(benchmark::State& run, const std::shared_ptr<qel::BasicProcessingElement>& effect,
                 std::uint32_t frames, const std::string& name)
{
    effects_bench::RenderStereoNoise(run, effect, frames, rate, 1.0, name);
}

void AnalogChorusFlanger(benchmark::State& run)
{
    const auto type = static_cast<qel::ChorusFlanger::Type>(run.range(0));
    auto effect = std::make_shared<qel::ChorusFlanger>(type);
    const auto& ids = qel::ChorusFlanger::GetIds();
    effect->SetFloatParameter(ids.speed, 10.0f);
    effect->SetFloatParameter(ids.width, 6.0f);
    effect->SetFloatParameter(ids.intensity, 6.0f);
    effect->SetFloatParameter(ids.transientEnhancement, 10.0f);
    RenderOnBus(run, effect, static_cast<std::uint32_t>(run.range(1)),
                type == qel::ChorusFlanger::Type::chorus ? "chorus" : "flanger");
}

void ModulationEffect(benchmark::State& run)
{
    std::shared_ptr<qel::BasicProcessingElement> effect;
    std::string name;
    switch (run.range(0))
    {
    case 0:
    {
        auto e = std::make_shared<qel::Chorus>();
        e->SetFloatParameter(qel::Chorus::GetIds().depth, 1.0f);
        effect = e;
        name = "Chorus";
        break;
    }
    case 1:
    {
        auto e = std::make_shared<qel::Flanger>();
        e->SetFloatParameter(qel::Flanger::GetIds().feedback, 0.9f);
        e->SetFloatParameter(qel::Flanger::GetIds().depth, 1.0f);
        effect = e;
        name = "Flanger";
        break;
    }
    case 2:
        effect = std::make_shared<qel::Ensemble>();
        effect->SetIntParameter(qel::Ensemble::GetIds().mode, 2);
        name = "Ensemble";
        break;
    case 3:
        effect = std::make_shared<qel::Autopan>();
        effect->SetIntParameter(qel::Autopan::GetIds().mode, 3);
        name = "Autopan";
        break;
    case 4:
        effect = std::make_shared<qel::AutoWah>();
        effect->SetFloatParameter(qel::AutoWah::GetIds().drive, 1.0f);
        name = "AutoWah";
        break;
    case 6:
    {
        // Its heaviest setting: eight voices, the widest sweep, feedback.
        auto e = std::make_shared<qel::WhiteChorus>();
        e->SetIntParameter(qel::WhiteChorus::GetIds().numVoices, 8);
        e->SetFloatParameter(qel::WhiteChorus::GetIds().depth, 40.0f);
        e->SetFloatParameter(qel::WhiteChorus::GetIds().edge, 0.5f);
        e->SetFloatParameter(qel::WhiteChorus::GetIds().mix, 0.5f);
        effect = e;
        name = "WhiteChorus";
        break;
    }
    default:
        effect = std::make_shared<qel::CrossPhaser>();
        name = "CrossPhaser";
        break;
    }
    RenderOnBus(run, effect, 256, name);
}

} // namespace

BENCHMARK(AnalogChorusFlanger)->ArgsProduct({{0, 1}, {64, 256}});
BENCHMARK(ModulationEffect)->DenseRange(0, 6);
