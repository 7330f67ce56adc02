/*
 * Builds recursive filters and runs them one sample at a time. Both Create functions end in the
 * same layout, coefficients and state packed section after section, so Tick walks either kind with
 * one loop and feeds each section's output to the next. The state persists between calls, so a
 * signal may be split over Process calls at any point without changing the output.
 */
#include "foundation/IirKernel.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace qel
{
namespace
{
// One transposed direct-form II section of order n; c holds b0 .. bn, a0 .. an (a0 = 1).
inline double TickSection(const double* c, double* s, std::uint32_t n, double x) noexcept
{
    const double* b = c;
    const double* a = c + n + 1;
    // The output needs only s[0], so y is known before any delay element changes.
    const double y = std::fma(b[0], x, s[0]);
    // Runs upwards because s[k] needs the old s[k + 1], which the next step overwrites. For n = 2,
    // s[0] becomes b1 x - a1 y + s[1], then s[1] becomes b2 x - a2 y; for n = 1 the loop is
    // skipped.
    for (std::uint32_t k = 0; k + 1 < n; ++k)
        s[k] = std::fma(-a[k + 1], y, std::fma(b[k + 1], x, s[k + 1]));
    s[n - 1] = std::fma(-a[n], y, b[n] * x);
    return y;
}
} // namespace

void IirKernel::CreateDirectForm(IirKernel** out, const double* coeffs, std::uint32_t order,
                                 const double* initialState)
{
    if (out == nullptr || coeffs == nullptr || order == 0)
        return;

    auto* kernel = new IirKernel;
    kernel->order = order;
    kernel->sectionCount = 1;

    const std::size_t count = 2 * (static_cast<std::size_t>(order) + 1);
    // a0 sits after the order + 1 values of b: index 3 for order 2.
    const double scale = static_cast<double>(static_cast<float>(1.0 / coeffs[order + 1]));
    kernel->coefficients.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        kernel->coefficients[i] = coeffs[i] * scale;

    if (initialState != nullptr)
        kernel->state.assign(initialState, initialState + order);
    else
        kernel->state.assign(order, 0.0);

    *out = kernel;
}

void IirKernel::CreateCascade(IirKernel** out, const double* coeffs, std::uint32_t sections,
                              const double* initialState)
{
    if (out == nullptr || coeffs == nullptr || sections == 0)
        return;

    auto* kernel = new IirKernel;
    kernel->order = 2;
    kernel->sectionCount = sections;

    kernel->coefficients.resize(6 * static_cast<std::size_t>(sections));
    for (std::size_t s = 0; s < sections; ++s)
    {
        const double* src = coeffs + 6 * s;
        const double a0 = src[3];
        for (std::size_t i = 0; i < 6; ++i)
            kernel->coefficients[6 * s + i] = src[i] / a0;
    }

    const std::size_t stateCount = 2 * static_cast<std::size_t>(sections);
    if (initialState != nullptr)
        kernel->state.assign(initialState, initialState + stateCount);
    else
        kernel->state.assign(stateCount, 0.0);

    *out = kernel;
}

void IirKernel::SetCoefficients(IirKernel* kernel, const double* coeffs) noexcept
{
    if (kernel == nullptr || coeffs == nullptr)
        return;
    // The count was fixed at creation, so coeffs must hold at least that many doubles. The state
    // is kept, and filtering goes on from its history.
    std::copy_n(coeffs, kernel->coefficients.size(), kernel->coefficients.begin());
}

void IirKernel::SetState(IirKernel* kernel, const double* src) noexcept
{
    if (kernel == nullptr)
        return;
    if (src != nullptr)
        std::copy_n(src, kernel->state.size(), kernel->state.begin());
    else
        std::fill(kernel->state.begin(), kernel->state.end(), 0.0);
}

double IirKernel::Tick(IirKernel* kernel, double x) noexcept
{
    assert(kernel != nullptr);
    const std::uint32_t n = kernel->order;
    const double* c = kernel->coefficients.data();
    double* s = kernel->state.data();
    for (std::uint32_t section = 0; section < kernel->sectionCount; ++section)
    {
        x = TickSection(c, s, n, x);
        // For order 2 each section moves on by 6 coefficients and 2 delay elements.
        c += 2 * (n + 1);
        s += n;
    }
    return x;
}

void IirKernel::Process(std::uint32_t numSamples, const double* in, double* out, IirKernel* kernel) noexcept
{
    for (std::uint32_t i = 0; i < numSamples; ++i)
        out[i] = Tick(kernel, in[i]);
}

void IirKernel::Destroy(IirKernel* kernel) noexcept
{
    delete kernel;
}

} // namespace qel
