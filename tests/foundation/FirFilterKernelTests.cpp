/*
 * Checks the FIR kernel against outputs worked out by hand and against a direct sum in double
 * precision. Kernels are created through an out parameter and then held by a unique_ptr with the
 * kernel's own deleter. Process takes a count, an input, an output and the kernel, and the last
 * samples of one call feed the first outputs of the next, so a reused kernel goes on from its
 * previous state.
 */
#include "foundation/FIRFilterKernel.h"
#include "support/AllocationCounter.h"

#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace
{
using KernelPtr = std::unique_ptr<qel::FIRFilterKernel, qel::FIRFilterKernel::Deleter>;

KernelPtr MakeKernel(const std::vector<float>& coeffs, const float* initialHistory = nullptr)
{
    // Must start as null: Create leaves the handle untouched when an argument is missing, and the
    // returned pointer is then empty.
    qel::FIRFilterKernel* raw = nullptr;
    qel::FIRFilterKernel::Create(&raw, coeffs.data(), static_cast<std::uint32_t>(coeffs.size()), initialHistory);
    return KernelPtr(raw);
}

// The by-value parameter is the working buffer for input and output, so the caller's samples stay
// as they were.
std::vector<float> Filter(qel::FIRFilterKernel* kernel, std::vector<float> x)
{
    qel::FIRFilterKernel::Process(static_cast<std::uint32_t>(x.size()), x.data(), x.data(), kernel);
    return x;
}

using qel::test::Noise;

TEST(FirFilterKernel, UnitTapsPassOrDelay)
{
    const std::vector<float> x { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f };
    auto pass = MakeKernel({ 1.0f, 0.0f, 0.0f });
    EXPECT_EQ(Filter(pass.get(), x), x);

    auto delay = MakeKernel({ 0.0f, 0.0f, 1.0f });
    EXPECT_EQ(Filter(delay.get(), x), (std::vector<float> { 0.0f, 0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f }));
}

TEST(FirFilterKernel, EqualsDirectConvolutionAcrossBlocks)
{
    for (std::size_t taps : { 1u, 2u, 5u, 37u, 128u })
    {
        SCOPED_TRACE(taps);
        const auto c = Noise(taps, 1);
        const auto x = Noise(1000, 2);
        auto kernel = MakeKernel(c);

        // Odd and uneven block sizes, run in place.
        std::vector<float> y = x;
        // One round takes 235 samples, so four rounds give 940; then 1, 7 and a block of 64 cut to
        // the 52 samples left make 1000. The empty block must not disturb the history.
        const std::size_t blocks[] = { 1, 7, 64, 3, 129, 0, 31 };
        std::size_t pos = 0;
        {
            const qel::test::ScopedAllocationCounter heapCalls;
            for (std::size_t b = 0; pos < y.size(); ++b)
            {
                const std::size_t count = std::min(blocks[b % std::size(blocks)], y.size() - pos);
                qel::FIRFilterKernel::Process(static_cast<std::uint32_t>(count), y.data() + pos, y.data() + pos, kernel.get());
                pos += count;
            }
            EXPECT_EQ(heapCalls.GetCount(), 0u);
        }

        for (std::size_t n = 0; n < x.size(); ++n)
        {
            double expected = 0.0;
            for (std::size_t k = 0; k < taps && k <= n; ++k)
                expected += static_cast<double>(c[k]) * x[n - k];
            ASSERT_NEAR(y[n], expected, 1e-5) << "sample " << n;
        }
    }
}

TEST(FirFilterKernel, HistoryHoldsPastSamplesByAge)
{
    // Before the first sample, history[k] is the sample k steps older than it.
    const float history[] = { 99.0f, 0.5f, -2.0f };
    // y[0] = 1 * 0.5 + 10 * -2 and y[1] = 10 * 0.5. The 99 has age 0, the place of the first
    // sample itself, and must not reach the output.
    auto kernel = MakeKernel({ 0.0f, 1.0f, 10.0f }, history);
    EXPECT_EQ(Filter(kernel.get(), { 0.0f, 0.0f, 0.0f }), (std::vector<float> { 0.5f - 20.0f, 5.0f, 0.0f }));

    // A zeroed history resets the filter, wherever the ring stands.
    auto noisy = MakeKernel({ 0.25f, 0.5f, 1.0f, 2.0f });
    Filter(noisy.get(), Noise(5, 3));
    const float zeros[4] = {};
    qel::FIRFilterKernel::SetHistory(noisy.get(), zeros);
    EXPECT_EQ(Filter(noisy.get(), { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f }), (std::vector<float> { 0.25f, 0.5f, 1.0f, 2.0f, 0.0f }));

    qel::FIRFilterKernel::SetHistory(noisy.get(), nullptr); // does nothing
    qel::FIRFilterKernel::SetHistory(nullptr, zeros);
}

TEST(FirFilterKernel, CreationWithMissingArgumentsLeavesTheHandleAlone)
{
    const float coeffs[] = { 1.0f };
    // An address that is only compared, never dereferenced; it shows that a refused Create writes
    // nothing, not even null.
    auto* const sentinel = reinterpret_cast<qel::FIRFilterKernel*>(std::uintptr_t { 0x10 });
    qel::FIRFilterKernel* handle = sentinel;
    qel::FIRFilterKernel::Create(&handle, nullptr, 1);
    qel::FIRFilterKernel::Create(&handle, coeffs, 0);
    EXPECT_EQ(handle, sentinel);
    qel::FIRFilterKernel::Create(nullptr, coeffs, 1);
    qel::FIRFilterKernel::Destroy(nullptr);
}
} // namespace
