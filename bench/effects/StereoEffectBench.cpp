#include "StereoEffectBench.h"

#include "engine/element/RenderContext.h"
#include "plugin/bus/Bus.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <random>
#include <vector>

namespace effects_bench
{

void ReportStereoCost(benchmark::State& run, double elapsed, std::uint32_t frames, float rate, double budget,
                      const std::string& name)
{
    const double blocks = static_cast<double>(run.iterations());
    run.SetItemsProcessed(static_cast<std::int64_t>(run.iterations()) * frames * 2);
    run.counters["ns_per_channel_sample"] = blocks > 0.0 ? elapsed * 1.0e9 / (blocks * frames * 2.0) : 0.0;
    // A stereo instance's share of one core: seconds of work per second of audio.
    const double share = blocks > 0.0 ? 100.0 * elapsed / (blocks * frames / rate) : 0.0;
    run.counters["core_percent"] = share;
    const std::string verdict = (share <= budget ? "within its " : "MISSES its ") + std::to_string(int(budget)) + " % budget";
    run.SetLabel(name.empty() ? verdict : name + ", " + verdict);
}

void RenderStereoNoise(benchmark::State& run, const std::shared_ptr<qel::BasicProcessingElement>& effect,
                       std::uint32_t frames, float rate, double budget, const std::string& name)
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
    ReportStereoCost(run, elapsed, frames, rate, budget, name);
}

} // namespace effects_bench
