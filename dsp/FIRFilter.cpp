/*
 * Owns one FIR kernel, which holds the filter's history, and runs float blocks through it; a null
 * kernel is the disabled state that the process calls test for.
 */
#include "dsp/FIRFilter.h"

#include "foundation/VectorOps.h"


namespace qel
{

FIRFilter::FIRFilter(const float* coefficients, int n)
{
    SetCoefficients(coefficients, n);
}

void FIRFilter::SetCoefficients(const float* coefficients, int n)
{
    // Returning before the kernel is touched leaves the old filter and its history in use.
    if (coefficients == nullptr || n <= 0)
        return;
    FIRFilterKernel* created = nullptr;
    FIRFilterKernel::Create(&created, coefficients, std::uint32_t(n));
    // Frees the former kernel together with its history.
    kernel.reset(created);
    coefficientCount = n;
}

void FIRFilter::Reset() noexcept
{
    if (kernel != nullptr)
        VecClear(std::uint32_t(kernel->history.size()), kernel->history.data());
}

void FIRFilter::ProcessInto(std::uint32_t count, const float* input, float* output) noexcept
{
    if (kernel == nullptr)
    {
        // A disabled filter passes its input on; leaving the output alone would pass on stale data.
        if (input != output)
            VecMove(count, input, output);
        return;
    }
    FIRFilterKernel::Process(count, input, output, kernel.get());
}

void FIRFilter::Process(std::uint32_t count, float* buffer) noexcept
{
    // When disabled there is nothing to copy, as the buffer already holds the result.
    if (kernel != nullptr)
        FIRFilterKernel::Process(count, buffer, buffer, kernel.get());
}

} // namespace qel
