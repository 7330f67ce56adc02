// The tail query the audio thread makes when an effect's input falls silent, for the filters whose
// tails come from their poles: the analog filter at 192 kHz (a resonant 20 Hz ring, close to the
// three-second cap), the tone stack at 384 kHz (bass up), the 24 dB low-pass, and the talk box as
// the reference. Counters: microseconds per query and its share of one 512-frame block at the
// rate; a query over 0.08 ms says so in its label.

#include "effects/filters/FilterParameters.h"
#include "effects/filters/MoogFilter.h"
#include "effects/filters/RetroFilter.h"
#include "effects/filters/TalkBox.h"
#include "effects/filters/ToneStackFilter.h"
#include "engine/element/EventBuffer.h"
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

constexpr double kQueryBudgetSeconds = 0.08e-3;

void RunTailQuery(benchmark::State& state, std::shared_ptr<qel::BasicProcessingElement> effect, float rate)
{
    // Prepared on a stereo bus and one block of noise rendered, as in a session.
    constexpr std::uint32_t block = 512;
    std::array<std::vector<float>, 2> buffers;
    std::mt19937 generator(5);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    for (auto& b : buffers)
    {
        b.resize(block);
        for (auto& x : b)
            x = uniform(generator);
    }
    std::array<float*, 2> table { buffers[0].data(), buffers[1].data() };
    qel::Bus bus(qel::ChannelSetType::Stereo, block, table.data());
    qel::RenderContext context;
    context.SetSampleRate(rate);
    qel::EventBuffer events;
    effect->Prepare(block, rate);
    effect->InitOutputBus(0, &bus);
    bus.SetNumFrames(block);
    bus.SetSilent(false);
    effect->ProcessEvents(context, events, block);
    effect->Render(context, block);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(effect->GetSignedTailSamples());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double perQuery = seconds / double(state.iterations());
    state.counters["us_per_query"] = perQuery * 1.0e6;
    state.counters["block_percent"] = perQuery / (512.0 / double(rate)) * 100.0;
    state.counters["tail_frames"] = double(effect->GetSignedTailSamples());
    state.SetLabel(perQuery > kQueryBudgetSeconds ? "OVER 0.08 ms" : "within 0.08 ms");
    effect->InitOutputBus(0, nullptr);
}

std::shared_ptr<qel::BasicProcessingElement> Ladder(std::shared_ptr<qel::BasicProcessingElement> filter, float freq,
                                                    float q)
{
    const auto& ids = qel::RegisterFilterParameters();
    filter->SetFloatParameter(ids.freq, freq);
    filter->SetFloatParameter(ids.q, q);
    return filter;
}

void BM_TailQueryRetro192k(benchmark::State& state)
{
    RunTailQuery(state, Ladder(std::make_shared<qel::RetroFilter>(), 20.0f, 0.9f), 192000.0f);
}

void BM_TailQueryToneStack384k(benchmark::State& state)
{
    const auto& ids = qel::ToneStackFilter::Ids();
    auto stack = std::make_shared<qel::ToneStackFilter>();
    stack->SetFloatParameter(ids.bass, 1.0f);
    stack->SetFloatParameter(ids.mid, 0.0f);
    RunTailQuery(state, stack, 384000.0f);
}

void BM_TailQueryMoogFilter(benchmark::State& state)
{
    RunTailQuery(state, Ladder(std::make_shared<qel::MoogFilter>(), 40.0f, 0.9f), 48000.0f);
}

void BM_TailQueryTalkBox384k(benchmark::State& state)
{
    RunTailQuery(state, Ladder(std::make_shared<qel::TalkBox>(), 100.0f, 1.0f), 384000.0f);
}

} // namespace

BENCHMARK(BM_TailQueryRetro192k);
BENCHMARK(BM_TailQueryToneStack384k);
BENCHMARK(BM_TailQueryMoogFilter);
BENCHMARK(BM_TailQueryTalkBox384k);
