// Cost of the lo-fi effects per channel-sample at 48 kHz in 256-frame blocks, stereo, at their
// heaviest settings, and as a share of one core per stereo instance against the 1 % budget of an
// ordinary effect.

#include "effects/drive/BitCrusher.h"
#include "effects/drive/FormantCrusher.h"
#include "effects/drive/Redux.h"
#include "effects/drive/Redux2.h"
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

constexpr float lofiRate = 48000.0f;
constexpr std::uint32_t lofiFrames = 256;

/** Renders an effect on a stereo bus of noise, block after block, and reports the figures. */
void RenderLoFi(benchmark::State& run, const std::shared_ptr<qel::BasicProcessingElement>& effect)
{
    std::array<std::vector<float>, 2> buffers;
    std::array<float*, 2> table{};
    std::mt19937 generator(5);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> input(lofiFrames);
    for (float& x : input)
        x = noise(generator);
    for (std::size_t c = 0; c < 2; ++c)
    {
        buffers[c] = input;
        table[c] = buffers[c].data();
    }
    qel::Bus bus(static_cast<qel::ChannelSetType>(2), 0, table.data());
    qel::RenderContext context;
    context.SetSampleRate(lofiRate);
    effect->Prepare(lofiFrames, lofiRate);
    effect->InitOutputBus(0, &bus);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : run)
    {
        for (std::size_t c = 0; c < 2; ++c)
            std::copy(input.begin(), input.end(), buffers[c].begin());
        bus.SetBuffers(table.data());
        bus.SetNumFrames(lofiFrames);
        bus.SetSilent(false);
        effect->Render(context, lofiFrames);
        context.BeginBlock(lofiFrames);
        benchmark::DoNotOptimize(buffers[0].data());
        benchmark::ClobberMemory();
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    effect->InitOutputBus(0, nullptr);

    const double blocks = static_cast<double>(run.iterations());
    run.SetItemsProcessed(static_cast<std::int64_t>(run.iterations()) * lofiFrames * 2);
    run.counters["ns_per_channel_sample"] = blocks > 0.0 ? elapsed * 1.0e9 / (blocks * lofiFrames * 2.0) : 0.0;
    const double share = blocks > 0.0 ? 100.0 * elapsed / (blocks * lofiFrames / lofiRate) : 0.0;
    run.counters["core_percent"] = share;
    run.SetLabel(share <= 1.0 ? "within its 1 % budget" : "MISSES its 1 % budget");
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
