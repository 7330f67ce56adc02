// Cost of the dynamics effects per channel-sample at 48 kHz in 256-frame blocks, stereo, on loud
// noise that keeps every gain computer working, and as a share of one core per stereo instance
// against the 1 % budget of an ordinary effect; and the look-ahead window alone per frame, lowered
// entry by entry as it first was and as the sliding minimum, at 200 frames and at 4,800.

#include "effects/dynamics/BrickwallLimiter.h"
#include "effects/dynamics/CompExp.h"
#include "effects/dynamics/Maximizer.h"
#include "effects/dynamics/MultiBandComp.h"
#include "effects/dynamics/QELMastering.h"
#include "effects/dynamics/SlidingMinimum.h"
#include "engine/element/RenderContext.h"
#include "plugin/bus/Bus.h"
#include "StereoEffectBench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

constexpr float dynamicsRate = 48000.0f;
constexpr std::uint32_t dynamicsFrames = 256;

/** Renders an effect on a stereo bus of noise peaking at 2, block after block, and reports. */
void RenderDynamics(benchmark::State& run, const std::shared_ptr<qel::BasicProcessingElement>& effect)
{
    std::array<std::vector<float>, 2> buffers;
    std::array<float*, 2> table{};
    std::mt19937 generator(5);
    std::uniform_real_distribution<float> noise(-2.0f, 2.0f);
    std::vector<float> input(dynamicsFrames * 16);
    for (float& x : input)
        x = noise(generator);
    for (std::size_t c = 0; c < 2; ++c)
    {
        buffers[c].assign(dynamicsFrames, 0.0f);
        table[c] = buffers[c].data();
    }
    qel::Bus bus(static_cast<qel::ChannelSetType>(2), 0, table.data());
    effect->InitOutputBus(0, &bus);
    qel::RenderContext context;
    context.SetSampleRate(dynamicsRate);
    effect->Prepare(dynamicsFrames, dynamicsRate);
    std::size_t offset = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : run)
    {
        // Blocks of different loudness so attack and release both run.
        const float scale = (offset / dynamicsFrames) % 4 == 0 ? 0.05f : 1.0f;
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < dynamicsFrames; ++i)
                buffers[c][i] = input[offset + i] * scale;
        offset = (offset + dynamicsFrames) % input.size();
        bus.SetBuffers(table.data());
        bus.SetNumFrames(dynamicsFrames);
        bus.SetSilent(false);
        effect->Render(context, dynamicsFrames);
        context.BeginBlock(dynamicsFrames);
        benchmark::DoNotOptimize(buffers[0].data());
        benchmark::ClobberMemory();
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    effect->InitOutputBus(0, nullptr);

    effects_bench::ReportStereoCost(run, elapsed, dynamicsFrames, dynamicsRate, 1.0);
}

void CompressorExpander(benchmark::State& run)
{
    // Both power laws at work: compressing the loud blocks, expanding the quiet ones.
    auto effect = std::make_shared<qel::CompExp>(qel::String());
    const auto& ids = qel::CompExp::Ids();
    effect->SetFloatParameter(ids.compThreshold, -20.0f);
    effect->SetFloatParameter(ids.compRatio, 4.0f);
    effect->SetFloatParameter(ids.gateThreshold, -10.0f);
    effect->SetFloatParameter(ids.gateRatio, 2.0f);
    effect->SetBoolParameter(ids.autoMakeUp, true);
    RenderDynamics(run, effect);
}
BENCHMARK(CompressorExpander);

void BrickwallLimiterStereo(benchmark::State& run)
{
    // Driven 12 dB into a -1 dB ceiling: the window of required gains is lowered every frame.
    auto effect = std::make_shared<qel::BrickwallLimiter>(qel::String());
    effect->SetFloatParameter(qel::BrickwallLimiter::Ids().threshold, -12.0f);
    effect->SetFloatParameter(qel::BrickwallLimiter::Ids().margin, -1.0f);
    RenderDynamics(run, effect);
}
BENCHMARK(BrickwallLimiterStereo);

void BrickwallLimiterHardStereo(benchmark::State& run)
{
    // Driven 20 dB, the longest release: its whole 200-frame look-ahead holding reductions.
    auto effect = std::make_shared<qel::BrickwallLimiter>(qel::String());
    effect->SetFloatParameter(qel::BrickwallLimiter::Ids().threshold, -20.0f);
    effect->SetFloatParameter(qel::BrickwallLimiter::Ids().margin, -1.0f);
    effect->SetFloatParameter(qel::BrickwallLimiter::Ids().release, 500.0f);
    RenderDynamics(run, effect);
}
BENCHMARK(BrickwallLimiterHardStereo);

/** Required gains as the limiter makes them from loud noise: one per frame. */
std::vector<float> RequiredGains()
{
    std::mt19937 generator(9);
    std::uniform_real_distribution<float> gains(0.05f, 1.0f);
    std::vector<float> required(1 << 16);
    for (float& g : required)
        g = gains(generator);
    return required;
}

/** The look-ahead window alone, as the limiter first had it: every entry lowered each frame. */
template <std::uint32_t Length>
void LookAheadWindowLowered(benchmark::State& run)
{
    const auto required = RequiredGains();
    std::vector<float> window(Length, 1.0f);
    std::size_t i = 0, oldest = 0;
    for (auto _ : run)
    {
        const float value = required[i++ & (required.size() - 1)];
        for (float& w : window)
            w = std::min(w, value);
        benchmark::DoNotOptimize(window[oldest]);
        window[oldest] = 1.0f;
        oldest = oldest + 1 == Length ? 0 : oldest + 1;
    }
    run.SetItemsProcessed(run.iterations());
}

/** The same window as the sliding minimum the limiter runs now. */
template <std::uint32_t Length>
void LookAheadWindowSliding(benchmark::State& run)
{
    const auto required = RequiredGains();
    qel::SlidingMinimum<Length> window;
    std::size_t i = 0;
    for (auto _ : run)
        benchmark::DoNotOptimize(window.Push(required[i++ & (required.size() - 1)]));
    run.SetItemsProcessed(run.iterations());
}

// Per frame, at the limiter's 200 frames and at a 100 ms look-ahead at 48 kHz.
BENCHMARK_TEMPLATE(LookAheadWindowLowered, 200);
BENCHMARK_TEMPLATE(LookAheadWindowSliding, 200);
BENCHMARK_TEMPLATE(LookAheadWindowLowered, 4800);
BENCHMARK_TEMPLATE(LookAheadWindowSliding, 4800);

void MaximizerStereo(benchmark::State& run)
{
    // The longest look-ahead with a knee: every stage of the gain path at work.
    auto effect = std::make_shared<qel::Maximizer>(qel::String());
    effect->SetFloatParameter(qel::Maximizer::Ids().lookahead, 20.0f);
    effect->SetFloatParameter(qel::Maximizer::Ids().knee, 6.0f);
    RenderDynamics(run, effect);
}
BENCHMARK(MaximizerStereo);

void ThreeBandCompressorStereo(benchmark::State& run)
{
    // Every band compressing: three cores and six crossover sections per channel.
    auto effect = std::make_shared<qel::MultiBandComp>(qel::String());
    const auto& ids = qel::MultiBandComp::Ids();
    for (std::size_t b = 0; b < 3; ++b)
    {
        effect->SetFloatParameter(ids.threshold[b], -20.0f);
        effect->SetFloatParameter(ids.ratio[b], 4.0f);
        effect->SetBoolParameter(ids.autoMakeup[b], true);
    }
    RenderDynamics(run, effect);
}
BENCHMARK(ThreeBandCompressorStereo);

void MasteringChainStereo(benchmark::State& run)
{
    // The whole chain at work: the tube exciters driven, the compressor and limiter reducing.
    auto effect = std::make_shared<qel::QELMastering>(qel::String());
    const auto& ids = qel::QELMastering::Ids();
    effect->SetFloatParameter(ids.tubeAmount, 7.0f);
    effect->SetFloatParameter(ids.compThres, -12.0f);
    effect->SetFloatParameter(ids.limiterThres, -6.0f);
    RenderDynamics(run, effect);
}
BENCHMARK(MasteringChainStereo);

} // namespace
