#include "dsp/DynamicsCore.h"
#include "dsp/NimbrelCore.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{

constexpr std::uint32_t kFrames = 512;
constexpr float kRate = 48000.0f;

/** A stereo block of music-like signal: a low tone, a bright tone and sparse clicks. */
std::vector<std::vector<float>> StereoBlock()
{
    std::vector<std::vector<float>> bus(2, std::vector<float>(kFrames));
    for (std::uint32_t i = 0; i < kFrames; ++i)
    {
        const float x = 0.4f * std::sin(0.02f * float(i)) + 0.1f * std::sin(0.61f * float(i)) + (i % 97 == 0 ? 0.5f : 0.0f);
        bus[0][i] = x;
        bus[1][i] = -x;
    }
    return bus;
}

// Reverb core over a stereo bus, per range: quality (4, 8 or 16 lines) and diffusion on/off.
// Items are frames; the real-time share at 48 kHz is 48000 / (frames per second).
void BM_NimbrelCore(benchmark::State& state)
{
    qel::NimbrelCore core;
    core.Set(qel::NimbrelParam::Quality, float(state.range(0)));
    core.Set(qel::NimbrelParam::DiffusionOnOff, float(state.range(1)));
    core.Set(qel::NimbrelParam::Rolloff, 8000.0f);
    core.Configure(kFrames, 2, kRate);
    const auto source = StereoBlock();
    auto bus = source;
    float* ptrs[] = { bus[0].data(), bus[1].data() };
    for (auto _ : state)
    {
        bus = source;
        core.Process(ptrs, kFrames);
        benchmark::DoNotOptimize(bus[0].data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_NimbrelCore)->Args({ 2, 0 })->Args({ 3, 0 })->Args({ 4, 0 })->Args({ 3, 1 });

// Dynamics core over a stereo bus with the compressor and the gate both active (the signal
// crosses both thresholds, so both power functions run). Items are frames.
void BM_DynamicsCore(benchmark::State& state)
{
    qel::DynamicsCore core;
    core.SetCompThreshold(-12.0f);
    core.SetCompRatio(4.0f);
    core.SetGateThreshold(-30.0f);
    core.SetGateRatio(float(state.range(0)));
    core.Prepare(kFrames, 2, kRate);
    const auto source = StereoBlock();
    auto bus = source;
    float* ptrs[] = { bus[0].data(), bus[1].data() };
    for (auto _ : state)
    {
        bus = source;
        core.Process(kFrames, ptrs);
        benchmark::DoNotOptimize(bus[0].data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_DynamicsCore)->Arg(1)->Arg(3);

} // namespace
