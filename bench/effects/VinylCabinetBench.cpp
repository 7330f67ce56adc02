// Cost of the vinyl effect and the guitar cabinet per channel-sample at 48 kHz, stereo, and as a
// share of one core per stereo instance: the vinyl at its heaviest (every noise, ten scratches,
// the most worn row, an old year) against the 1 % budget, the cabinet's zero-latency convolution
// at 64- and 256-frame blocks against the 5 % budget of the convolvers.

#include "effects/drive/BoxModeler.h"
#include "effects/drive/Vinyl.h"
#include "engine/element/RenderContext.h"
#include "plugin/bus/Bus.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace vinyl_cabinet_bench
{

constexpr float rate = 48000.0f;

void Render(benchmark::State& run, const std::shared_ptr<qel::BasicProcessingElement>& effect, std::uint32_t frames,
            double budget)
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
    effect->Prepare(static_cast<std::uint16_t>(frames), rate);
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
    const double share = blocks > 0.0 ? 100.0 * elapsed / (blocks * frames / rate) : 0.0;
    run.counters["core_percent"] = share;
    run.SetLabel(share <= budget ? "within its " + std::to_string(int(budget)) + " % budget"
                                 : "MISSES its " + std::to_string(int(budget)) + " % budget");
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
