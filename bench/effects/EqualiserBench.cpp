// What the 8-band equaliser costs with every band on: a stereo bus at 48 kHz in 256-frame blocks,
// rendered the way the engine renders an insert. "ns_per_stereo_frame" is the figure to plan with
// (goal: 20 ns, eight double-precision sections a channel); "core_share_percent" is one stereo
// instance's share of one core in real time (budget: 1 %). A case over its goal says so in
// "over_goal" (1).

#include "effects/filters/ParametricEQ.h"
#include "engine/element/EventBuffer.h"
#include "engine/element/RenderContext.h"
#include "plugin/bus/Bus.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

namespace
{

constexpr float eqRate = 48000.0f;
constexpr std::uint32_t eqBlock = 256;

double ThreadSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

void BM_EightBandEqAllBands(benchmark::State& state)
{
    auto eq = std::make_shared<qel::ParametricEQ>();
    const auto& ids = qel::ParametricEQ::Ids();
    for (std::size_t b = 0; b < ids.size(); ++b)
    {
        eq->SetBoolParameter(ids[b].enable, true);
        eq->SetFloatParameter(ids[b].gain, b % 2 == 0 ? 4.0f : -3.0f);
    }
    std::vector<float> left(eqBlock), right(eqBlock);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    float* table[] { left.data(), right.data() };
    qel::Bus bus(qel::ChannelSetType::Stereo, 0, table);
    qel::RenderContext context;
    context.SetSampleRate(eqRate);
    qel::EventBuffer events;
    eq->Prepare(eqBlock, eqRate);
    eq->InitOutputBus(0, &bus);
    double spent = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (std::uint32_t i = 0; i < eqBlock; ++i)
        {
            left[i] = noise(rng);
            right[i] = noise(rng);
        }
        bus.SetBuffers(table);
        bus.SetNumFrames(eqBlock);
        bus.SetSilent(false);
        state.ResumeTiming();
        const double start = ThreadSeconds();
        eq->ProcessEvents(context, events, eqBlock);
        eq->Render(context, eqBlock);
        context.BeginBlock(eqBlock);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
        spent += ThreadSeconds() - start;
    }
    eq->InitOutputBus(0, nullptr);
    const double frames = static_cast<double>(state.iterations()) * eqBlock;
    const double nsPerFrame = spent / frames * 1e9;
    state.counters["ns_per_stereo_frame"] = nsPerFrame;
    state.counters["core_share_percent"] = spent / (frames / eqRate) * 100.0;
    state.counters["over_goal"] = nsPerFrame > 20.0 ? 1.0 : 0.0;
}
BENCHMARK(BM_EightBandEqAllBands)->Iterations(20000)->Unit(benchmark::kMicrosecond);

} // namespace
