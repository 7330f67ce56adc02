// Cost of the gain matrix on a 12-channel ("10.2") bus at 48 kHz in 256-frame blocks, its 144
// per-frame parameter envelopes included: a dense random matrix of constant weights, and the same
// matrix with every weight gliding to a new value each block (the per-frame multiply-add path).
// Reported per channel-sample and as a share of one core per instance.

#include "effects/dynamics/GainMatrix.h"
#include "engine/element/RenderContext.h"
#include "plugin/bus/Bus.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

namespace
{

constexpr float rate = 48000.0f;
constexpr std::uint32_t frames = 256;
constexpr std::uint32_t channels = 12;

void GainMatrix12(benchmark::State& run)
{
    const bool moving = run.range(0) != 0;
    std::mt19937 generator(12);
    std::uniform_real_distribution<float> value(-0.9f, 0.9f);
    std::array<std::vector<float>, channels> buffers;
    std::array<float*, channels> table {};
    std::vector<float> input(frames);
    for (float& x : input)
        x = value(generator);
    for (std::uint32_t c = 0; c < channels; ++c)
    {
        buffers[c] = input;
        table[c] = buffers[c].data();
    }

    auto matrix = std::make_shared<qel::GainMatrix>();
    std::array<std::array<float, channels>, channels> weights {};
    for (auto& row : weights)
        for (float& w : row)
            w = value(generator);
    for (std::uint32_t i = 0; i < channels; ++i)
        for (std::uint32_t o = 0; o < channels; ++o)
            matrix->SetFloatParameter(qel::GainMatrix::CellId(i, o), weights[i][o]);

    qel::Bus bus(qel::ChannelSetType::Surround102, 0, table.data());
    qel::RenderContext context;
    context.SetSampleRate(rate);
    matrix->Prepare(frames, rate);
    matrix->InitOutputBus(0, &bus);
    auto renderBlock = [&] {
        for (std::uint32_t c = 0; c < channels; ++c)
            std::copy(input.begin(), input.end(), buffers[c].begin());
        bus.SetBuffers(table.data());
        bus.SetNumFrames(frames);
        matrix->Render(context, frames);
        context.BeginBlock(frames);
    };
    renderBlock(); // the first block glides to the weights
    renderBlock();

    float sign = 1.0f;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : run)
    {
        if (moving)
        {
            sign = -sign;
            for (std::uint32_t i = 0; i < channels; ++i)
                for (std::uint32_t o = 0; o < channels; ++o)
                    matrix->SetFloatParameter(qel::GainMatrix::CellId(i, o), sign * weights[i][o]);
        }
        renderBlock();
        benchmark::DoNotOptimize(buffers[0].data());
        benchmark::ClobberMemory();
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    matrix->InitOutputBus(0, nullptr);

    const double blocks = static_cast<double>(run.iterations());
    run.SetItemsProcessed(static_cast<std::int64_t>(run.iterations()) * frames * channels);
    run.counters["ns_per_channel_sample"] = blocks > 0.0 ? elapsed * 1.0e9 / (blocks * frames * channels) : 0.0;
    run.counters["core_percent"] = blocks > 0.0 ? 100.0 * elapsed / (blocks * frames / rate) : 0.0;
    run.SetLabel(moving ? "every weight gliding (setters included)" : "constant weights");
}

BENCHMARK(GainMatrix12)->Arg(0)->Arg(1);

} // namespace
