#pragma once

#include "foundation/FIRFilterKernel.h"

#include <cstdint>
#include <memory>

namespace qel
{

/** Runs an FIR kernel over float blocks.

    The kernel filters in place, so no work memory is needed and processing never allocates,
    whatever the block size. A filter without coefficients is disabled: the in-place form leaves
    its buffer alone and the out-of-place form copies input to output.

    Construction and SetCoefficients are set-up code and allocate; Reset and the process calls
    are audio-thread code. Not locked: one thread at a time. */
class FIRFilter
{
public:
    /** A kernel with a zero history when coefficients are given and n > 0; disabled otherwise. */
    explicit FIRFilter(const float* coefficients = nullptr, int n = 0);

    /** Replaces the kernel (zero history); missing coefficients or n <= 0 keep the old one. */
    void SetCoefficients(const float* coefficients, int n);

    /** Zeroes the history. */
    void Reset() noexcept;

    /** output may equal input. */
    void ProcessInto(std::uint32_t count, const float* input, float* output) noexcept;

    /** In place. */
    void Process(std::uint32_t count, float* buffer) noexcept;

    [[nodiscard]] bool IsEnabled() const noexcept { return kernel != nullptr; }
    [[nodiscard]] int GetCoefficientCount() const noexcept { return coefficientCount; }

private:
    std::unique_ptr<FIRFilterKernel, FIRFilterKernel::Deleter> kernel;
    int coefficientCount = 0;
};

} // namespace qel
