/*
 * Checks the recursive filter kernel in its two layouts, one direct-form section of a given order
 * and a cascade of second-order sections. Reference outputs come from a plain difference equation,
 * with section polynomials multiplied out for the cascade. Creation scales the coefficients so
 * that the stored a0 becomes 1, while replacing them later does not. Tick and Process both advance
 * the state kept in the kernel, so a response from rest needs a new kernel or a cleared state.
 */
#include "foundation/IirKernel.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{
using IirKernelPtr = std::unique_ptr<qel::IirKernel, qel::IirKernel::Deleter>;

// The list holds order + 1 numerator values and then as many denominator values, so the order is
// size / 2 - 1: four values give order 1, six give order 2.
IirKernelPtr MakeDirect(const std::vector<double>& coeffs, const double* initialState = nullptr)
{
    qel::IirKernel* raw = nullptr;
    qel::IirKernel::CreateDirectForm(&raw, coeffs.data(), static_cast<std::uint32_t>(coeffs.size() / 2 - 1), initialState);
    return IirKernelPtr(raw);
}

// Each section takes six values in the order b0 b1 b2 a0 a1 a2. The null last argument gives no
// initial state, so the cascade starts at rest.
IirKernelPtr MakeCascade(const std::vector<double>& coeffs)
{
    qel::IirKernel* raw = nullptr;
    qel::IirKernel::CreateCascade(&raw, coeffs.data(), static_cast<std::uint32_t>(coeffs.size() / 6), nullptr);
    return IirKernelPtr(raw);
}

// Runs from whatever state the kernel holds and leaves it changed, so the kernel must be at rest
// for a true impulse response. The length must be at least 1, since x[0] is written.
std::vector<double> ImpulseResponse(qel::IirKernel* kernel, std::size_t length)
{
    std::vector<double> x(length, 0.0), y(length);
    x[0] = 1.0;
    qel::IirKernel::Process(static_cast<std::uint32_t>(length), x.data(), y.data(), kernel);
    return y;
}

// The difference equation a0 y[n] = sum b[k] x[n - k] - sum_{k >= 1} a[k] y[n - k] for an impulse.
std::vector<double> DifferenceEquationImpulse(const std::vector<double>& b, const std::vector<double>& a, std::size_t length)
{
    std::vector<double> y(length, 0.0);
    for (std::size_t n = 0; n < length; ++n)
    {
        // With an impulse as input, the sum over b has one nonzero term, b[n], and none past the
        // numerator. For b = 1, 0 and a = 1, -0.5 the outputs are 1, 0.5, 0.25 and so on.
        double acc = n < b.size() ? b[n] : 0.0;
        for (std::size_t k = 1; k < a.size() && k <= n; ++k)
            acc -= a[k] * y[n - k];
        // This is a full double division. The kernel multiplies by a reciprocal rounded to float,
        // so the two agree closely only when 1 / a0 is exact in single precision.
        y[n] = acc / a[0];
    }
    return y;
}

// Convolves the coefficient lists, lowest power first. Neither list may be empty, or the size
// computed for the result is wrong. A three-term factor adds two terms, so three sections grow the
// list from 1 to 3, 5 and 7.
std::vector<double> PolynomialProduct(const std::vector<double>& p, const std::vector<double>& q)
{
    std::vector<double> r(p.size() + q.size() - 1, 0.0);
    for (std::size_t i = 0; i < p.size(); ++i)
        for (std::size_t j = 0; j < q.size(); ++j)
            r[i + j] += p[i] * q[j];
    return r;
}

TEST(IirKernel, DirectFormNormalisesByARoundedReciprocal)
{
    // b0 = 2, a0 = 2 passes the input unchanged.
    auto unity = MakeDirect({ 2.0, 0.0, 2.0, 0.0 });
    ASSERT_NE(unity, nullptr);
    EXPECT_EQ(unity->order, 1u);
    EXPECT_EQ(unity->sectionCount, 1u);
    EXPECT_EQ(unity->coefficients, (std::vector<double> { 1.0, 0.0, 1.0, 0.0 }));
    for (double x : { 0.25, -3.0, 7.5 })
        EXPECT_EQ(qel::IirKernel::Tick(unity.get(), x), x);

    // The reciprocal of 3 is rounded to single precision before it scales the coefficients.
    auto third = MakeDirect({ 3.0, 0.0, 3.0, 0.0 });
    // The float nearest to 1/3 is slightly above it, so 3 * rounded comes to about 1.00000003. The
    // exact comparison and the inequality below both rest on that excess.
    const double rounded = static_cast<double>(static_cast<float>(1.0 / 3.0));
    EXPECT_EQ(third->coefficients[0], 3.0 * rounded);
    EXPECT_NE(third->coefficients[0], 1.0);
}

TEST(IirKernel, DirectFormImpulseResponseFollowsTheDifferenceEquation)
{
    const std::vector<std::pair<std::vector<double>, std::vector<double>>> filters = {
        { { 1.0, 0.0 }, { 1.0, -0.5 } },                      // one pole: 0.5^n
        { { 0.2, 0.4, 0.2 }, { 1.0, -0.6, 0.25 } },           // resonant biquad
        { { 0.1, -0.2, 0.3, 0.05, 0.01 }, { 1.0, -1.2, 0.9, -0.35, 0.06 } }, // order 4
        { { 0.5, 0.3, 0.1, 0.7 }, { 2.0, -0.4, 0.3, -0.1 } },  // a0 = 2, exact in single precision
    };
    for (const auto& [b, a] : filters)
    {
        std::vector<double> coeffs = b;
        coeffs.insert(coeffs.end(), a.begin(), a.end());
        auto kernel = MakeDirect(coeffs);
        ASSERT_NE(kernel, nullptr);
        const auto got = ImpulseResponse(kernel.get(), 200);
        const auto expected = DifferenceEquationImpulse(b, a, 200);
        for (std::size_t n = 0; n < got.size(); ++n)
            ASSERT_NEAR(got[n], expected[n], 1e-12) << "order " << b.size() - 1 << " sample " << n;
    }
}

TEST(IirKernel, CascadeEqualsTheProductOfItsSections)
{
    const std::vector<double> sections = {
        0.3, 0.6, 0.3, 1.0, -0.2, 0.1,   //
        1.0, -1.8, 0.9, 4.0, -1.2, 0.5,  // a0 = 4: normalised by its own a0
        0.5, 0.0, -0.5, 2.0, 0.4, 0.3,   //
    };
    auto cascade = MakeCascade(sections);
    ASSERT_NE(cascade, nullptr);
    EXPECT_EQ(cascade->order, 2u);
    EXPECT_EQ(cascade->sectionCount, 3u);
    // Two delay elements for each of the three sections.
    ASSERT_EQ(cascade->state.size(), 6u);

    // The second section is divided by 4, the first left alone.
    EXPECT_EQ(cascade->coefficients[0], 0.3);
    EXPECT_EQ(cascade->coefficients[3], 1.0);
    EXPECT_EQ(cascade->coefficients[6], 0.25);
    // Exact comparison holds because 4 is a power of two: multiplying by 0.25 and dividing by 4
    // give the same double.
    EXPECT_EQ(cascade->coefficients[7], -1.8 / 4.0);
    EXPECT_EQ(cascade->coefficients[9], 1.0);

    // Sections in series multiply their transfer functions, so numerators and denominators are
    // gathered separately, starting from the constant 1.
    std::vector<double> b { 1.0 }, a { 1.0 };
    for (std::size_t s = 0; s < 3; ++s)
    {
        const double* c = sections.data() + 6 * s;
        // Dividing by c[3] makes each denominator start with 1, so the leading term of the product
        // stays 1 as well.
        b = PolynomialProduct(b, { c[0] / c[3], c[1] / c[3], c[2] / c[3] });
        a = PolynomialProduct(a, { 1.0, c[4] / c[3], c[5] / c[3] });
    }
    const auto got = ImpulseResponse(cascade.get(), 300);
    const auto expected = DifferenceEquationImpulse(b, a, 300);
    for (std::size_t n = 0; n < got.size(); ++n)
        ASSERT_NEAR(got[n], expected[n], 1e-12) << "sample " << n;
}

TEST(IirKernel, StateCanBeGivenCopiedAndCleared)
{
    const std::vector<double> coeffs { 0.2, 0.4, 0.2, 1.0, -0.6, 0.25 };
    const double initial[] = { 0.5, -0.25 };
    auto kernel = MakeDirect(coeffs, initial);
    EXPECT_EQ(kernel->state, (std::vector<double> { 0.5, -0.25 }));
    // With silence in, the first output is the first delay element.
    EXPECT_EQ(qel::IirKernel::Tick(kernel.get(), 0.0), 0.5);

    auto fresh = MakeDirect(coeffs);
    const auto reference = ImpulseResponse(fresh.get(), 50);
    // A null state clears the delay elements, whereas null coefficients are ignored. The kernel
    // has already run by one sample, and anything left over would show against the fresh kernel's
    // response.
    qel::IirKernel::SetState(kernel.get(), nullptr);
    EXPECT_EQ(ImpulseResponse(kernel.get(), 50), reference);

    qel::IirKernel::SetState(kernel.get(), initial);
    EXPECT_EQ(kernel->state, (std::vector<double> { 0.5, -0.25 }));
}

TEST(IirKernel, SetCoefficientsCopiesWithoutNormalising)
{
    auto kernel = MakeDirect({ 1.0, 0.0, 1.0, 0.0 });
    const double replacement[] = { 4.0, 1.0, 2.0, -0.5 };
    // The replacement has the same layout as at creation, b0 b1 a0 a1, and must hold as many
    // values as the kernel already stores, since no count is passed.
    qel::IirKernel::SetCoefficients(kernel.get(), replacement);
    EXPECT_EQ(kernel->coefficients, (std::vector<double> { 4.0, 1.0, 2.0, -0.5 }));
    // Tick takes a0 as 1 whatever is stored: y[0] = b0.
    EXPECT_EQ(qel::IirKernel::Tick(kernel.get(), 1.0), 4.0);

    qel::IirKernel::SetCoefficients(kernel.get(), nullptr);
    qel::IirKernel::SetCoefficients(nullptr, replacement);
    EXPECT_EQ(kernel->coefficients[0], 4.0);
}

TEST(IirKernel, ProcessInPlaceMatchesSeparateBuffersWithoutAllocating)
{
    const std::vector<double> coeffs { 0.1, -0.2, 0.3, 1.0, -0.5, 0.2 };
    auto a = MakeCascade(coeffs);
    auto b = MakeCascade(coeffs);
    std::vector<double> x(97);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = std::sin(0.3 * static_cast<double>(i)) + (i % 7 == 0 ? 1.0 : 0.0);
    std::vector<double> y(x.size());
    const double state[] = { 0.0, 0.0 };
    // Counting starts after the kernels and vectors exist, so only processing and the setters are
    // measured.
    const qel::test::ScopedAllocationCounter heapCalls;
    qel::IirKernel::Process(static_cast<std::uint32_t>(x.size()), x.data(), y.data(), a.get());
    qel::IirKernel::Process(static_cast<std::uint32_t>(x.size()), x.data(), x.data(), b.get());
    qel::IirKernel::SetCoefficients(a.get(), coeffs.data());
    qel::IirKernel::SetState(a.get(), state);
    qel::IirKernel::SetState(b.get(), nullptr);
    EXPECT_EQ(heapCalls.GetCount(), 0u);
    // x was overwritten by the second Process call, so this compares the two outputs, bit for bit
    // rather than within a tolerance.
    EXPECT_EQ(x, y);
}

TEST(IirKernel, CreationWithMissingArgumentsLeavesTheHandleAlone)
{
    // Six values are enough for order 2 and for one whole section, so in each call below only the
    // argument under test is missing.
    const double coeffs[] = { 1.0, 0.0, 1.0, 0.0, 1.0, 0.0 };
    auto* const sentinel = reinterpret_cast<qel::IirKernel*>(std::uintptr_t { 0x10 });
    qel::IirKernel* handle = sentinel;
    qel::IirKernel::CreateDirectForm(&handle, nullptr, 2);
    qel::IirKernel::CreateDirectForm(&handle, coeffs, 0);
    qel::IirKernel::CreateCascade(&handle, nullptr, 1);
    qel::IirKernel::CreateCascade(&handle, coeffs, 0);
    EXPECT_EQ(handle, sentinel);
    qel::IirKernel::CreateDirectForm(nullptr, coeffs, 2);
    qel::IirKernel::CreateCascade(nullptr, coeffs, 1);
    qel::IirKernel::Destroy(nullptr);
}
} // namespace
