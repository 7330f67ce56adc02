/*
 * Chooses a direct-form or a cascade kernel once, at construction, and feeds it float samples
 * widened to double. The coefficient vector is this object's own copy, refreshed first and then
 * handed to the kernel on each change. The running state lives in the kernel, so it carries over
 * from block to block.
 */
#include "dsp/IIRFilter.h"

#include "foundation/VectorOps.h"

#include <algorithm>
#include <cassert>

namespace qel
{

IIRFilter::IIRFilter(unsigned order_, const double* coefficients_, unsigned sections)
    : order(order_), sectionCount(sections), coefficients(std::size_t(sections) * (order_ + 1u) * 2u, 0.0)
{
    // Order 4 with one section gets a kernel, but order 4 with two sections does not; its
    // coefficients then stay all zero.
    const bool possible = order > 0 && (sectionCount == 1 || (sectionCount > 1 && order == 2));
    if (! possible)
        return;

    CopyOrIdentity(coefficients_);
    IirKernel* created = nullptr;
    if (sectionCount == 1)
        IirKernel::CreateDirectForm(&created, coefficients.data(), order);
    else
        IirKernel::CreateCascade(&created, coefficients.data(), sectionCount);
    kernel.reset(created);
}

// A given source must hold sections * (order + 1) * 2 values, for example 18 for three
// second-order sections.
void IIRFilter::CopyOrIdentity(const double* source) noexcept
{
    if (source != nullptr)
    {
        std::copy(source, source + coefficients.size(), coefficients.begin());
        return;
    }
    std::fill(coefficients.begin(), coefficients.end(), 0.0);
    // For order 2 the stride is 6, so section 1 has its b0 at index 6 and its a0 at index 9.
    const std::size_t perSection = (order + 1u) * 2u;
    for (std::size_t s = 0; s < sectionCount; ++s)
    {
        coefficients[s * perSection] = 1.0;                  // b0
        coefficients[s * perSection + order + 1u] = 1.0;     // a0
    }
}

void IIRFilter::SetCoefficients(const double* source, int flags) noexcept
{
    // Without a kernel the stored coefficients stay unchanged too.
    if (kernel == nullptr)
        return;
    CopyOrIdentity(source);
    IirKernel::SetCoefficients(kernel.get(), coefficients.data());
    if ((flags & kKeepState) == 0)
        IirKernel::SetState(kernel.get(), nullptr);
}

void IIRFilter::Reset() noexcept
{
    if (kernel != nullptr)
        IirKernel::SetState(kernel.get(), nullptr);
}

float IIRFilter::Tick(float x) noexcept
{
    return kernel == nullptr ? x : float(IirKernel::Tick(kernel.get(), double(x)));
}

void IIRFilter::ProcessInto(std::uint32_t count, const float* input, float* output) noexcept
{
    // A prepared size of 0 means that no limit has been set.
    assert(preparedBlockSize == 0 || count <= preparedBlockSize);
    if (kernel == nullptr)
    {
        // A pass-through filter still has to deliver its input to a separate output.
        if (input != output)
            VecMove(count, input, output);
        return;
    }

    constexpr std::uint32_t chunk = 128;
    double work[chunk];
    for (std::uint32_t done = 0; done < count;)
    {
        // A block of 300 samples runs as 128, 128 and 44. Each chunk is read into work before its
        // output is written, which is why output may equal input.
        const std::uint32_t n = std::min(chunk, count - done);
        for (std::uint32_t i = 0; i < n; ++i)
            work[i] = input[done + i];
        IirKernel::Process(n, work, work, kernel.get());
        for (std::uint32_t i = 0; i < n; ++i)
            output[done + i] = float(work[i]);
        done += n;
    }
}

} // namespace qel
