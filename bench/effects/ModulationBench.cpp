// Cost of the analog chorus and flanger per channel-sample at 48 kHz, stereo, in 64- and
// 256-frame host blocks at their heaviest settings (full width, intensity and speed), and as a
// share of one core per stereo instance against the 1 % budget of an ordinary effect.

#include "effects/modulation/ChorusFlanger.h"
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

void AnalogChorusFlanger(benchmark::State& run)
{
    const auto type = static_cast<qel::ChorusFlanger::Type>(run.range(0));
    const auto frames = static_cast<std::uint32_t>(run.range(1));
    auto effect = std::make_shared<qel::ChorusFlanger>(type);
    const auto& ids = qel::ChorusFlanger::GetIds();
    effect->SetFloatParameter(ids.speed, 10.0f);
    effect->SetFloatParameter(ids.width, 6.0f);
    effect->SetFloatParameter(ids.intensity, 6.0f);
    effect->SetFloatParameter(ids.transientEnhancement, 10.0f);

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
    run.SetLabel(std::string(type == qel::ChorusFlanger::Type::chorus ? "chorus, " : "flanger, ") +
                 (share <= 1.0 ? "within its 1 % budget" : "MISSES its 1 % budget"));
}

} // namespace

BENCHMARK(AnalogChorusFlanger)->ArgsProduct({{0, 1}, {64, 256}});
