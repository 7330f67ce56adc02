/*
 * Times the library's real FFT in both directions, and the scalar transform on its own, at
 * power-of-two sizes. The benchmark argument is the base-two logarithm of the length. State, input
 * and output buffers are set up before the timed loop, so an iteration holds one transform, and
 * items per second are samples per second.
 */
#include "foundation/FFTState_Float.h"
#include "foundation/ScalarFFT.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{
using StatePtr = std::unique_ptr<qel::FFTState_Float, qel::FFTState_Float::Deleter>;

StatePtr MakeState(std::uint32_t log2n)
{
    // Create hands the state back through the pointer, and StatePtr takes ownership so its Deleter
    // releases it.
    qel::FFTState_Float* raw = nullptr;
    qel::FFTState_Float::Create(&raw, log2n);
    return StatePtr(raw);
}

std::vector<float> TestSignal(std::size_t n)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = std::sin(0.01f * static_cast<float>(i)) + 0.25f * std::cos(0.37f * static_cast<float>(i));
    return x;
}

void BM_FftForward(benchmark::State& bench)
{
    const auto log2n = static_cast<std::uint32_t>(bench.range(0));
    const std::size_t n = std::size_t { 1 } << log2n;
    auto state = MakeState(log2n);
    const auto in = TestSignal(n);
    // A real transform of n samples has n/2 + 1 complex bins, hence n + 2 floats: 8 samples need
    // 10.
    std::vector<float> out(n + 2);
    for (auto _ : bench)
    {
        qel::FFTState_Float::Forward(in.data(), out.data(), state.get());
        benchmark::DoNotOptimize(out.data());
    }
    bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(n));
    // Shows which implementation served this size, since the sweep may cross from one to the
    // other.
    bench.SetLabel(state->UsesPlatformTransform() ? "fftw" : "scalar");
}

void BM_FftInverse(benchmark::State& bench)
{
    const auto log2n = static_cast<std::uint32_t>(bench.range(0));
    const std::size_t n = std::size_t { 1 } << log2n;
    auto state = MakeState(log2n);
    std::vector<float> spectrum(n + 2), out(n);
    // The spectrum comes from a real forward pass, outside the timing; the temporary signal lives
    // until this call returns.
    qel::FFTState_Float::Forward(TestSignal(n).data(), spectrum.data(), state.get());
    for (auto _ : bench)
    {
        qel::FFTState_Float::Inverse(spectrum.data(), out.data(), state.get());
        benchmark::DoNotOptimize(out.data());
    }
    bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(n));
    bench.SetLabel(state->UsesPlatformTransform() ? "fftw" : "scalar");
}

// The scalar transform at the sizes FFTW takes, to show what the platform path gains.
void BM_ScalarFftForward(benchmark::State& bench)
{
    const auto n = static_cast<std::uint32_t>(1u << bench.range(0));
    qel::ScalarFFT fft(n, qel::ScalarFFT::Mode::Real);
    const auto in = TestSignal(n);
    std::vector<float> out(n + 2);
    for (auto _ : bench)
    {
        fft.ForwardReal(in.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(n));
}
} // namespace

BENCHMARK(BM_FftForward)->DenseRange(1, 16);
BENCHMARK(BM_FftInverse)->DenseRange(1, 16);
// Lengths 8 to 8192.
BENCHMARK(BM_ScalarFftForward)->DenseRange(3, 13);
