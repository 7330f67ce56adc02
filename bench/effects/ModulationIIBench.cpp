// Cost of the tremolo, ring modulator, widener, phaser, phasor (order 12), robotizer, frequency shifter,
// both rotaries (order 3) and the two-way rotary speaker
// per channel-sample at 48 kHz, stereo, 256-frame blocks, at their heaviest settings, and as a
// share of one core per stereo instance against the 1 % budget of an ordinary effect.

#include "StereoEffectBench.h"

#include "effects/modulation/FreqShifter.h"
#include "effects/modulation/Phaser.h"
#include "effects/modulation/Phasor.h"
#include "effects/modulation/RingModulator.h"
#include "effects/modulation/Robotizer.h"
#include "effects/modulation/Rotary.h"
#include "effects/modulation/Rotary2.h"
#include "effects/modulation/Tremolo.h"
#include "effects/modulation/TwoWayRotarySpeaker.h"
#include "effects/modulation/Widener.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr float rate = 48000.0f;
constexpr std::uint32_t frames = 256;

struct Case
{
    const char* name;
    std::function<std::shared_ptr<qel::BasicProcessingElement>()> make;
};

const std::vector<Case>& Cases()
{
    static const std::vector<Case> cases = {
        {"Tremolo",
         []
         {
             auto e = std::make_shared<qel::Tremolo>();
             e->SetFloatParameter(qel::Tremolo::GetIds().freq, 20.0f);
             return e;
         }},
        {"RingModulator", [] { return std::make_shared<qel::RingModulator>(); }},
        {"Widener",
         []
         {
             auto e = std::make_shared<qel::Widener>();
             e->SetFloatParameter(qel::Widener::GetIds().delay, 15.0f);
             e->SetFloatParameter(qel::Widener::GetIds().width, 1.0f);
             e->SetFloatParameter(qel::Widener::GetIds().shelfGain, 6.0f);
             return e;
         }},
        {"Phaser",
         []
         {
             auto e = std::make_shared<qel::Phaser>();
             e->SetFloatParameter(qel::Phaser::GetIds().speed, 10.0f);
             e->SetFloatParameter(qel::Phaser::GetIds().feedback, 0.9f);
             return e;
         }},
        {"Phasor, order 12",
         []
         {
             auto e = std::make_shared<qel::Phasor>();
             e->SetIntParameter(qel::Phasor::GetIds().order, 12);
             e->SetFloatParameter(qel::Phasor::GetIds().speed, 10.0f);
             return e;
         }},
        {"Robotizer",
         []
         {
             auto e = std::make_shared<qel::Robotizer>();
             e->SetFloatParameter(qel::Robotizer::GetIds().cutoff, -0.5f);
             return e;
         }},
        {"FreqShifter, pre high-pass and crossover",
         []
         {
             auto e = std::make_shared<qel::FreqShifter>();
             const auto& ids = qel::FreqShifter::GetIds();
             e->SetFloatParameter(ids.coarse, 250.0f);
             e->SetFloatParameter(ids.mix, 0.7f);
             e->SetBoolParameter(ids.preHighPassEnabled, true);
             e->SetBoolParameter(ids.crossoverEnabled, true);
             e->SetFloatParameter(ids.crossoverFreq, 300.0f);
             return e;
         }},
        {"Rotary, tremolo, order 3, box reverb",
         []
         {
             auto e = std::make_shared<qel::Rotary>();
             e->SetIntParameter(qel::Rotary::GetIds().order, 3);
             e->SetFloatParameter(qel::Rotary::GetIds().drive, 0.5f);
             return e;
         }},
        {"Rotary2, tremolo, order 3, cabinet",
         []
         {
             auto e = std::make_shared<qel::Rotary2>();
             e->SetIntParameter(qel::Rotary2::GetIds().order, 3);
             e->SetFloatParameter(qel::Rotary2::GetIds().drive, 0.5f);
             return e;
         }},
        {"TwoWayRotarySpeaker", [] { return std::make_shared<qel::TwoWayRotarySpeaker>(); }},
    };
    return cases;
}

void ModulationEffectII(benchmark::State& run)
{
    const Case& c = Cases()[static_cast<std::size_t>(run.range(0))];
    effects_bench::RenderStereoNoise(run, c.make(), frames, rate, 1.0, c.name);
}

} // namespace

BENCHMARK(ModulationEffectII)->DenseRange(0, 9);
