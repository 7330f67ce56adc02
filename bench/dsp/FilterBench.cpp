/*
 * Times the filters, the oversampler and the resampler on a fixed two-sine signal. Each benchmark
 * builds its processor and buffers before the timed loop, so design and allocation there stay out
 * of the measurement. Filter state carries over between iterations, and so does the block where
 * processing is in place. Item counts are input samples at the base rate, whatever the number of
 * sections or stages.
 */
#include "dsp/BasicDesigns.h"
#include "dsp/BiquadSection.h"
#include "dsp/IIRFilter.h"
#include "dsp/Oversampler.h"
#include "dsp/ResampleSignal.h"
#include "dsp/ZdfSvf.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{

constexpr std::uint32_t kBlock = 512;

// The two amplitudes add up to at most 0.6, and the same n gives the same samples on every run.
std::vector<float> Signal(std::size_t n)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = 0.5f * std::sin(0.01f * float(i)) + 0.1f * std::sin(0.37f * float(i));
    return x;
}

// A cascade of `sections` low-pass sections over one channel; items are samples.
template <typename Section>
void BM_BiquadCascade(benchmark::State& state)
{
    const auto sections = std::size_t(state.range(0));
    std::vector<Section> cascade(sections);
    // Staggered cutoffs give each section its own coefficients: eight sections run from 0.05 to
    // 0.12.
    for (std::size_t i = 0; i < sections; ++i)
        cascade[i].SetCoefficients(qel::MakeLowpassCoeffs(0.05 + 0.01 * double(i), 0.7));
    auto x = Signal(kBlock);
    for (auto _ : state)
    {
        // Each section runs over the whole block in place, so its output is the next section's
        // input.
        for (auto& s : cascade)
            s.Process(x.data(), kBlock);
        benchmark::DoNotOptimize(x.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kBlock);
}
BENCHMARK(BM_BiquadCascade<qel::BiquadSection>)->Arg(1)->Arg(4)->Arg(8);
BENCHMARK(BM_BiquadCascade<qel::BiquadSectionD>)->Arg(1)->Arg(4)->Arg(8);

void BM_IIRFilterCascade(benchmark::State& state)
{
    const auto sections = unsigned(state.range(0));
    std::vector<double> c;
    for (unsigned i = 0; i < sections; ++i)
    {
        qel::BiquadDesign d;
        qel::DesignLowpass(d, 48000.0, 2000.0 + 100.0 * i, 0.7);
        // The filter receives a bare pointer and a section count, so six values per section must
        // be laid out here: 24 for four sections.
        c.insert(c.end(), { d.b0, d.b1, d.b2, d.a0, d.a1, d.a2 });
    }
    qel::IIRFilter filter(2, c.data(), sections);
    auto x = Signal(kBlock);
    for (auto _ : state)
    {
        filter.Process(kBlock, x.data());
        benchmark::DoNotOptimize(x.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kBlock);
}
BENCHMARK(BM_IIRFilterCascade)->Arg(4)->Arg(8);

void BM_ZdfSvf(benchmark::State& state)
{
    qel::ZdfSvf svf;
    svf.Clear();
    svf.SetResonance(0.5f);
    svf.SetCutoff(1500.0f, 48000.0f);
    auto x = Signal(kBlock);
    const int drive = int(state.range(0));
    for (auto _ : state)
    {
        svf.Process(x.data(), kBlock, 0, drive);
        benchmark::DoNotOptimize(x.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kBlock);
}
BENCHMARK(BM_ZdfSvf)->Arg(0)->Arg(1);

// Up and down by 2^S around nothing, per base-rate sample.
void BM_OversamplerRoundTrip(benchmark::State& state)
{
    const int stages = int(state.range(0));
    qel::Oversampler up;
    qel::Oversampler down;
    up.Design(20000.0 / 48000.0, 78.0);
    down.Design(20000.0 / 48000.0, 78.0);
    auto x = Signal(kBlock);
    // Each stage doubles the length, so four stages need 512 << 4 = 8192 samples.
    std::vector<float> high(std::size_t(kBlock) << stages);
    for (auto _ : state)
    {
        up.Upsample(high.data(), x.data(), kBlock, stages);
        down.Downsample(x.data(), high.data(), kBlock, stages);
        benchmark::DoNotOptimize(x.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kBlock);
}
BENCHMARK(BM_OversamplerRoundTrip)->Arg(1)->Arg(2)->Arg(4);

// One second of audio converted between rates, per input sample.
void BM_ResampleSignal(benchmark::State& state)
{
    const auto from = std::uint32_t(state.range(0));
    const auto to = std::uint32_t(state.range(1));
    const auto x = Signal(from);
    std::vector<float> out;
    for (auto _ : state)
    {
        // The rate is passed again as the input length, because one second holds exactly that many
        // samples.
        qel::ResampleSignal(from, to, from, x.data(), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * from);
}
BENCHMARK(BM_ResampleSignal)->Args({ 44100, 48000 })->Args({ 48000, 32000 })->Unit(benchmark::kMillisecond);

} // namespace
