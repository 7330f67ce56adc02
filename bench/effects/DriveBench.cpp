// Cost of the drive effects per channel-sample at 48 kHz in 256-frame blocks, stereo, at their
// heaviest settings, and as a share of one core per stereo instance against the budgets: 1 % for
// a plain drive, 5 % for an oversampled one.

#include "effects/drive/Drive.h"
#include "effects/drive/GarageFuzz.h"
#include "effects/drive/WaveShaper.h"
#include "engine/element/RenderContext.h"
#include "plugin/bus/Bus.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

constexpr float rate = 48000.0f;
constexpr std::uint32_t frames = 256;

/** Renders an effect on a stereo bus of noise, block after block, and reports the figures. */
void RenderEffect(benchmark::State& run, const std::shared_ptr<qel::BasicProcessingElement>& effect, int oversampling)
{
    std::array<std::vector<float>, 2> buffers;
    std::array<float*, 2> table{};
    std::mt19937 generator(5);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> input(frames);
    for (float& x : input)
        x = noise(generator);
    for (std::size_t c = 0; c < 2; ++c)
    {
        buffers[c] = input;
        table[c] = buffers[c].data();
    }
    qel::Bus bus(static_cast<qel::ChannelSetType>(2), 0, table.data());
    qel::RenderContext context;
    context.SetSampleRate(rate);
    effect->Prepare(frames, rate);
    effect->InitOutputBus(0, &bus);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : run)
    {
        for (std::size_t c = 0; c < 2; ++c)
            std::copy(input.begin(), input.end(), buffers[c].begin());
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
    // A stereo instance's share of one core: seconds of work per second of audio.
    const double share = blocks > 0.0 ? 100.0 * elapsed / (blocks * frames / rate) : 0.0;
    run.counters["core_percent"] = share;
    const double budget = oversampling > 0 ? 5.0 : 1.0;
    run.SetLabel(share <= budget ? "within its " + std::to_string(int(budget)) + " % budget"
                                 : "MISSES its " + std::to_string(int(budget)) + " % budget");
}

void DriveAnalog(benchmark::State& run)
{
    const int oversampling = static_cast<int>(run.range(0));
    auto drive = std::make_shared<qel::Drive>(qel::String());
    drive->SetIntParameter(qel::Drive::ModeId(), 0); // Analog: the heaviest curve
    drive->SetFloatParameter(qel::Drive::AmountId(), 0.8f);
    drive->SetIntParameter(qel::Drive::OversamplingId(), oversampling);
    RenderEffect(run, drive, oversampling);
}
BENCHMARK(DriveAnalog)->DenseRange(0, 4);

void AnalogCrunch(benchmark::State& run)
{
    const int oversampling = static_cast<int>(run.range(0));
    auto fuzz = std::make_shared<qel::GarageFuzz>(qel::String());
    const auto& ids = fuzz->GetIds();
    fuzz->SetFloatParameter(ids.overdrive, 10.0f);
    fuzz->SetFloatParameter(ids.trash, 1.0f);
    fuzz->SetFloatParameter(ids.mix, 50.0f);
    fuzz->SetIntParameter(ids.oversampling, oversampling);
    RenderEffect(run, fuzz, oversampling);
}
BENCHMARK(AnalogCrunch)->DenseRange(0, 4);

void WaveShaperExp(benchmark::State& run)
{
    const int oversampling = static_cast<int>(run.range(0));
    auto shaper = std::make_shared<qel::WaveShaper>(qel::String());
    const auto& ids = shaper->GetIds();
    shaper->SetIntParameter(ids.mode, 10); // "Exp" with a knee: the costliest curve
    shaper->SetFloatParameter(ids.amount, 0.6f);
    shaper->SetFloatParameter(ids.knee, 3.0f);
    shaper->SetFloatParameter(ids.mix, 0.7f);
    shaper->SetIntParameter(ids.oversampling, oversampling);
    RenderEffect(run, shaper, oversampling);
}
BENCHMARK(WaveShaperExp)->DenseRange(0, 4);

} // namespace
