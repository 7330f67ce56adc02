// Cost of the tremolo, ring modulator, widener, phaser, phasor (order 12), robotizer and frequency shifter
// per channel-sample at 48 kHz, stereo, 256-frame blocks, at their heaviest settings, and as a
// share of one core per stereo instance against the 1 % budget of an ordinary effect.

#include "effects/modulation/FreqShifter.h"
#include "effects/modulation/Phaser.h"
#include "effects/modulation/Phasor.h"
#include "effects/modulation/RingModulator.h"
#include "effects/modulation/Robotizer.h"
#include "effects/modulation/Tremolo.h"
#include "effects/modulation/Widener.h"
#include "engine/element/RenderContext.h"
#include "plugin/bus/Bus.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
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
    };
    return cases;
}

void ModulationEffectII(benchmark::State& run)
{
    const Case& c = Cases()[static_cast<std::size_t>(run.range(0))];
    const auto effect = c.make();
    std::array<std::vector<float>, 2> buffers;
    std::array<float*, 2> table{};
    std::mt19937 generator(5);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> input(frames);
    for (float& x : input)
        x = noise(generator);
    for (std::size_t ch = 0; ch < 2; ++ch)
    {
        buffers[ch] = input;
        table[ch] = buffers[ch].data();
    }
    qel::Bus bus(static_cast<qel::ChannelSetType>(2), 0, table.data());
    qel::RenderContext context;
    context.SetSampleRate(rate);
    effect->Prepare(static_cast<std::uint16_t>(frames), rate);
    effect->InitOutputBus(0, &bus);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : run)
    {
        for (std::size_t ch = 0; ch < 2; ++ch)
            std::copy(input.begin(), input.end(), buffers[ch].begin());
        bus.SetBuffers(table.data());
        bus.SetNumFrames(frames);
        bus.SetSilent(false);
        effect->Render(context, frames);
        context.BeginBlock(frames);
        benchmark::DoNotOptimize(buffers[0].data());
        benchmark::ClobberMemory();
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    effect->InitOutputBus(0, nullptr);

    const double blocks = static_cast<double>(run.iterations());
    run.SetItemsProcessed(static_cast<std::int64_t>(run.iterations()) * frames * 2);
    run.counters["ns_per_channel_sample"] = blocks > 0.0 ? elapsed * 1.0e9 / (blocks * frames * 2.0) : 0.0;
    const double share = blocks > 0.0 ? 100.0 * elapsed / (blocks * frames / rate) : 0.0;
    run.counters["core_percent"] = share;
    run.SetLabel(std::string(c.name) + (share <= 1.0 ? ", within its 1 % budget" : ", MISSES its 1 % budget"));
}

} // namespace

BENCHMARK(ModulationEffectII)->DenseRange(0, 6);
