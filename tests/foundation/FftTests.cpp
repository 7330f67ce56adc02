#include "foundation/FFTState_Float.h"
#include "foundation/ScalarFFT.h"
#include "support/AllocationCounter.h"

#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
using StatePtr = std::unique_ptr<qel::FFTState_Float, qel::FFTState_Float::Deleter>;

StatePtr MakeState(std::uint32_t log2n)
{
    qel::FFTState_Float* raw = nullptr;
    qel::FFTState_Float::Create(&raw, log2n);
    return StatePtr(raw);
}

using qel::test::Noise;

// X[k] = sum of x[j] e^(-2 pi i jk / n), in double precision with exact angle reduction.
std::complex<double> DftBin(const std::vector<float>& x, std::size_t k)
{
    const std::size_t n = x.size();
    std::complex<double> sum;
    for (std::size_t j = 0; j < n; ++j)
    {
        const double angle = -2.0 * std::numbers::pi * static_cast<double>((j * k) % n) / static_cast<double>(n);
        sum += static_cast<double>(x[j]) * std::polar(1.0, angle);
    }
    return sum;
}

// The two implementations of the real transform: the state (FFTW or fallback by size) and the
// scalar transform on its own, so both are checked at every size.
struct RealTransform
{
    const char* name;
    std::function<void(const float*, float*)> forward;
    std::function<void(const float*, float*)> inverse;
};

class FftSizes : public ::testing::TestWithParam<std::uint32_t>
{
};

TEST_P(FftSizes, MatchesDirectTransformAndRoundTrips)
{
    const std::uint32_t log2n = GetParam();
    const std::size_t n = std::size_t { 1 } << log2n;

    auto state = MakeState(log2n);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->GetSize(), n);
    EXPECT_EQ(state->UsesPlatformTransform(), log2n >= 3 && log2n <= 20);
    qel::ScalarFFT scalar(static_cast<std::uint32_t>(n), qel::ScalarFFT::Mode::Real);

    const RealTransform transforms[] = {
        { "FFTState_Float", [&](const float* in, float* out) { qel::FFTState_Float::Forward(in, out, state.get()); },
          [&](const float* in, float* out) { qel::FFTState_Float::Inverse(in, out, state.get()); } },
        { "ScalarFFT", [&](const float* in, float* out) { scalar.ForwardReal(in, out); },
          [&](const float* in, float* out) { scalar.InverseReal(in, out); } },
    };

    const auto x = Noise(n, 1234 + log2n);
    double energy = 0.0;
    for (float v : x)
        energy += static_cast<double>(v) * v;

    // The direct transform is O(n^2): every bin up to 4,096 points, a spread of bins above.
    std::vector<std::size_t> bins;
    if (n <= 4096)
        for (std::size_t k = 0; k <= n / 2; ++k)
            bins.push_back(k);
    else
    {
        bins = { 0, 1, 2, 3, n / 4, n / 2 - 1, n / 2 };
        std::mt19937 rng(log2n);
        std::uniform_int_distribution<std::size_t> pick(0, n / 2);
        for (int i = 0; i < 24; ++i)
            bins.push_back(pick(rng));
    }
    std::vector<std::complex<double>> expected;
    for (std::size_t k : bins)
        expected.push_back(DftBin(x, k));

    // Single-precision error grows with log2 n relative to the bin magnitude, about sqrt(n) here.
    const double binTolerance = 5e-8 * static_cast<double>(log2n + 1) * std::sqrt(static_cast<double>(n));

    for (const auto& t : transforms)
    {
        SCOPED_TRACE(t.name);
        std::vector<float> spectrum(n + 2, -99.0f), back(n, -99.0f);
        {
            const qel::test::ScopedAllocationCounter heapCalls;
            t.forward(x.data(), spectrum.data());
            t.inverse(spectrum.data(), back.data());
            EXPECT_EQ(heapCalls.GetCount(), 0u);
        }

        EXPECT_EQ(spectrum[1], 0.0f);
        EXPECT_EQ(spectrum[n + 1], 0.0f);

        double worst = 0.0;
        for (std::size_t i = 0; i < bins.size(); ++i)
        {
            const std::complex<double> got(spectrum[2 * bins[i]], spectrum[2 * bins[i] + 1]);
            worst = std::max(worst, std::abs(got - expected[i]));
        }
        EXPECT_LT(worst, binTolerance);

        // Parseval over the Hermitian half spectrum.
        double spectralEnergy = 0.0;
        for (std::size_t k = 0; k <= n / 2; ++k)
        {
            const double power = static_cast<double>(spectrum[2 * k]) * spectrum[2 * k]
                                 + static_cast<double>(spectrum[2 * k + 1]) * spectrum[2 * k + 1];
            spectralEnergy += (k == 0 || k == n / 2) ? power : 2.0 * power;
        }
        EXPECT_NEAR(spectralEnergy / static_cast<double>(n), energy, energy * 1e-5);

        float roundTrip = 0.0f;
        for (std::size_t j = 0; j < n; ++j)
            roundTrip = std::max(roundTrip, std::abs(back[j] - x[j]));
        EXPECT_LT(roundTrip, 2e-7f * static_cast<float>(log2n + 1));
    }
}

TEST_P(FftSizes, ImpulseAndConstantFollowTheSameConventions)
{
    const std::uint32_t log2n = GetParam();
    const std::size_t n = std::size_t { 1 } << log2n;
    auto state = MakeState(log2n);
    ASSERT_NE(state, nullptr);

    std::vector<float> x(n, 0.0f), spectrum(n + 2);
    x[0] = 1.0f;
    qel::FFTState_Float::Forward(x.data(), spectrum.data(), state.get());
    for (std::size_t k = 0; k <= n / 2; ++k)
    {
        ASSERT_NEAR(spectrum[2 * k], 1.0f, 1e-6f) << "bin " << k;
        ASSERT_NEAR(spectrum[2 * k + 1], 0.0f, 1e-6f) << "bin " << k;
    }

    std::fill(x.begin(), x.end(), 1.0f);
    qel::FFTState_Float::Forward(x.data(), spectrum.data(), state.get());
    EXPECT_NEAR(spectrum[0], static_cast<float>(n), 1e-6f * static_cast<float>(n));
    EXPECT_EQ(spectrum[1], 0.0f);
    for (std::size_t i = 2; i < n + 2; ++i)
        ASSERT_NEAR(spectrum[i], 0.0f, 1e-6f * static_cast<float>(n)) << "index " << i;
}

TEST_P(FftSizes, InverseIgnoresImaginaryPartsOfTheEdgeBins)
{
    const std::uint32_t log2n = GetParam();
    const std::size_t n = std::size_t { 1 } << log2n;
    auto state = MakeState(log2n);
    ASSERT_NE(state, nullptr);

    auto spectrum = Noise(n + 2, 77);
    spectrum[1] = 0.0f;
    spectrum[n + 1] = 0.0f;
    std::vector<float> clean(n), dirty(n);
    qel::FFTState_Float::Inverse(spectrum.data(), clean.data(), state.get());
    spectrum[1] = 5.0f;
    spectrum[n + 1] = -3.0f;
    qel::FFTState_Float::Inverse(spectrum.data(), dirty.data(), state.get());
    EXPECT_EQ(clean, dirty);
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, FftSizes, ::testing::Range<std::uint32_t>(1, 17),
                         [](const auto& size) { return "n" + std::to_string(1u << size.param); });

TEST(FftState, AnyBufferPlacementGivesTheSameResult)
{
    // The platform path sends aligned, separate buffers straight to FFTW and copies the rest.
    constexpr std::uint32_t log2n = 10;
    constexpr std::size_t n = 1024;
    auto state = MakeState(log2n);
    ASSERT_TRUE(state->UsesPlatformTransform());

    const auto x = Noise(n, 5);
    std::vector<float> reference(n + 2), referenceBack(n);
    qel::FFTState_Float::Forward(x.data(), reference.data(), state.get());
    qel::FFTState_Float::Inverse(reference.data(), referenceBack.data(), state.get());

    std::vector<float> storage(2 * n + 16);
    float* unaligned = storage.data() + 1;
    std::copy(x.begin(), x.end(), unaligned);
    float* unalignedOut = unaligned + n + 3;
    qel::FFTState_Float::Forward(unaligned, unalignedOut, state.get());
    EXPECT_TRUE(std::equal(reference.begin(), reference.end(), unalignedOut));

    std::vector<float> inPlace(n + 2);
    std::copy(x.begin(), x.end(), inPlace.begin());
    qel::FFTState_Float::Forward(inPlace.data(), inPlace.data(), state.get());
    EXPECT_EQ(inPlace, reference);

    qel::FFTState_Float::Inverse(inPlace.data(), inPlace.data(), state.get());
    EXPECT_TRUE(std::equal(referenceBack.begin(), referenceBack.end(), inPlace.begin()));
    qel::FFTState_Float::Inverse(reference.data(), unaligned, state.get());
    EXPECT_TRUE(std::equal(referenceBack.begin(), referenceBack.end(), unaligned));
}

TEST(FftState, StatesMayBeCreatedOnSeveralThreadsAtOnce)
{
    // Plans are made under one process-wide lock; transforms run without one.
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < 3; ++round)
                for (std::uint32_t log2n = 1; log2n <= 14; ++log2n)
                {
                    const std::uint32_t size = (log2n + static_cast<std::uint32_t>(t)) % 14 + 1;
                    auto state = MakeState(size);
                    const std::size_t n = std::size_t { 1 } << size;
                    std::vector<float> x(n, 0.0f), spectrum(n + 2);
                    x[1] = 1.0f;
                    qel::FFTState_Float::Forward(x.data(), spectrum.data(), state.get());
                    qel::FFTState_Float::Inverse(spectrum.data(), x.data(), state.get());
                    if (std::abs(x[1] - 1.0f) > 1e-5f || std::abs(x[0]) > 1e-5f)
                        ++failures[static_cast<std::size_t>(t)];
                }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(FftState, CreateLeavesTheHandleAloneForInvalidArguments)
{
    qel::FFTState_Float::Create(nullptr, 10); // must not crash

    auto* const sentinel = reinterpret_cast<qel::FFTState_Float*>(std::uintptr_t { 0x10 });
    for (std::uint32_t log2n : { 0u, 32u, 40u })
    {
        qel::FFTState_Float* handle = sentinel;
        qel::FFTState_Float::Create(&handle, log2n);
        EXPECT_EQ(handle, sentinel) << "log2n " << log2n;
    }
    qel::FFTState_Float::Destroy(nullptr);
}

TEST(ScalarFft, ComplexModeMatchesDirectTransform)
{
    for (std::uint32_t n : { 1u, 2u, 4u, 8u, 64u, 512u })
    {
        SCOPED_TRACE(n);
        qel::ScalarFFT fft(n, qel::ScalarFFT::Mode::Complex);
        const auto z = Noise(2 * n, n);
        std::vector<float> out(2 * n);
        fft.ForwardComplex(z.data(), out.data());
        for (std::uint32_t k = 0; k < n; ++k)
        {
            std::complex<double> expected;
            for (std::uint32_t j = 0; j < n; ++j)
                expected += std::complex<double>(z[2 * j], z[2 * j + 1])
                            * std::polar(1.0, -2.0 * std::numbers::pi * ((j * k) % n) / n);
            EXPECT_NEAR(out[2 * k], expected.real(), 1e-5) << "bin " << k;
            EXPECT_NEAR(out[2 * k + 1], expected.imag(), 1e-5) << "bin " << k;
        }
    }
}

TEST(ScalarFft, RejectsSizesThatAreNotPowersOfTwo)
{
    EXPECT_THROW(qel::ScalarFFT(12, qel::ScalarFFT::Mode::Complex), std::invalid_argument);
    EXPECT_THROW(qel::ScalarFFT(0, qel::ScalarFFT::Mode::Complex), std::invalid_argument);
    EXPECT_THROW(qel::ScalarFFT(1, qel::ScalarFFT::Mode::Real), std::invalid_argument);
}
} // namespace
