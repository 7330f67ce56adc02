#include "foundation/FIRFilterKernel.h"

#include "foundation/DotProduct.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace qel
{
namespace
{
using Float4 = float __attribute__((vector_size(16)));

inline Float4 Load4(const float* p) noexcept
{
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// out[j] = DotProduct(c, h + 3 - j, n) for j = 0 .. 3, each summed exactly as DotProduct sums.
void DotProducts4(const float* c, const float* h, std::uint32_t n, float* out) noexcept
{
    Float4 s0 {}, s1 {}, s2 {}, s3 {};
    std::uint32_t k = 0;
    for (; k + 4 <= n; k += 4)
    {
        const Float4 coefficients = Load4(c + k);
        s0 += coefficients * Load4(h + 3 + k);
        s1 += coefficients * Load4(h + 2 + k);
        s2 += coefficients * Load4(h + 1 + k);
        s3 += coefficients * Load4(h + k);
    }
    const Float4* sums[] = { &s0, &s1, &s2, &s3 };
    for (std::uint32_t j = 0; j < 4; ++j)
    {
        const Float4& sum = *sums[j];
        float lane0 = sum[0];
        for (std::uint32_t t = k; t < n; ++t)
            lane0 += c[t] * h[3 - j + t];
        out[j] = (lane0 + sum[1]) + (sum[2] + sum[3]);
    }
}
} // namespace

void FIRFilterKernel::Create(FIRFilterKernel** out, const float* coeffs, std::uint32_t n,
                             const float* initialHistory)
{
    if (out == nullptr || coeffs == nullptr || n == 0)
        return;

    auto* kernel = new FIRFilterKernel;
    kernel->coefficients.assign(coeffs, coeffs + n);
    kernel->history.assign(2 * (std::size_t { n } + ringSlack), 0.0f);
    SetHistory(kernel, initialHistory);
    *out = kernel;
}

void FIRFilterKernel::SetHistory(FIRFilterKernel* kernel, const float* src) noexcept
{
    if (kernel == nullptr || src == nullptr)
        return;
    // src[k] is the sample k steps older than the one the next sample will overwrite.
    const std::size_t n = kernel->coefficients.size();
    const std::size_t m = n + ringSlack;
    float* h = kernel->history.data();
    std::fill_n(h, 2 * m, 0.0f);
    for (std::size_t k = 0; k < n; ++k)
    {
        const std::size_t slot = (kernel->writeIndex + k) % m;
        h[slot] = h[slot + m] = src[k];
    }
}

void FIRFilterKernel::Process(std::uint32_t numSamples, const float* in, float* out, FIRFilterKernel* kernel) noexcept
{
    assert(kernel != nullptr);
    const auto n = static_cast<std::uint32_t>(kernel->coefficients.size());
    const std::uint32_t m = n + ringSlack;
    const float* c = kernel->coefficients.data();
    float* h = kernel->history.data();
    std::uint32_t w = kernel->writeIndex;

    // The ring of m = n + 3 slots is kept twice over, so h[w .. w + n - 1] holds the n newest
    // samples in age order without a wrap: one dot product per sample. Four samples at a time
    // share the coefficient loads and keep four sums in flight (the three spare slots keep the
    // oldest samples the first of them needs); each sum is still DotProduct's, bit for bit.
    std::uint32_t i = 0;
    while (i < numSamples)
    {
        if (numSamples - i >= 4 && w >= 3)
        {
            for (std::uint32_t j = 0; j < 4; ++j)
                h[w - j] = h[w - j + m] = in[i + j];
            DotProducts4(c, h + w - 3, n, out + i);
            i += 4;
            w = (w == 3 ? m : w - 3) - 1;
            continue;
        }
        h[w] = h[w + m] = in[i];
        out[i] = DotProduct(c, h + w, n);
        ++i;
        w = (w == 0 ? m : w) - 1;
    }
    kernel->writeIndex = w;
}

void FIRFilterKernel::Destroy(FIRFilterKernel* kernel) noexcept
{
    delete kernel;
}

} // namespace qel
