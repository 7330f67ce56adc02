#include "foundation/FIRFilterKernel.h"

#include "foundation/DotProduct.h"

#include <algorithm>
#include <cassert>

namespace qel
{

void FIRFilterKernel::Create(FIRFilterKernel** out, const float* coeffs, std::uint32_t n,
                             const float* initialHistory)
{
    if (out == nullptr || coeffs == nullptr || n == 0)
        return;

    auto* kernel = new FIRFilterKernel;
    kernel->coefficients.assign(coeffs, coeffs + n);
    if (initialHistory != nullptr)
        kernel->history.assign(initialHistory, initialHistory + n);
    else
        kernel->history.assign(n, 0.0f);
    *out = kernel;
}

void FIRFilterKernel::SetHistory(FIRFilterKernel* kernel, const float* src) noexcept
{
    if (kernel == nullptr || src == nullptr)
        return;
    std::copy_n(src, kernel->history.size(), kernel->history.begin());
}

void FIRFilterKernel::Process(std::uint32_t numSamples, const float* in, float* out, FIRFilterKernel* kernel) noexcept
{
    assert(kernel != nullptr);
    const auto n = static_cast<std::uint32_t>(kernel->coefficients.size());
    const float* c = kernel->coefficients.data();
    float* h = kernel->history.data();
    std::uint32_t w = kernel->writeIndex;

    for (std::uint32_t i = 0; i < numSamples; ++i)
    {
        h[w] = in[i];
        // h[w .. n - 1] holds the newest samples in age order, h[0 .. w - 1] the oldest.
        float y = DotProduct(c, h + w, n - w);
        if (w > 0)
            y += DotProduct(c + (n - w), h, w);
        out[i] = y;
        w = (w == 0 ? n : w) - 1;
    }
    kernel->writeIndex = w;
}

void FIRFilterKernel::Destroy(FIRFilterKernel* kernel) noexcept
{
    delete kernel;
}

} // namespace qel
