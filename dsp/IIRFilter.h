#pragma once

#include "foundation/IirKernel.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qel
{

/** Runs a double-precision IIR kernel over float blocks: one direct-form section of any order,
    or a cascade of second-order sections.

    A kernel exists when order > 0 and there is exactly one section or every section is
    second-order; otherwise the filter passes signals through (the out-of-place form copies its
    input). Coefficients are per section b0 .. bN, a0 .. aN; a running filter expects a0 = 1 in
    every section (the kernel divides by a0 only when it is made).

    Blocks are widened to double in fixed chunks on the stack, so processing needs no work
    memory and never allocates, whatever the block size. Construction is set-up code and
    allocates; the rest is audio-thread code. Not locked: one thread at a time. */
class IIRFilter
{
public:
    /** Flag of SetCoefficients: keep the running state (a redesign without a click). */
    static constexpr int kKeepState = 1;

    /** Copies the coefficients, or writes identity sections when none are given. Set-up code. */
    IIRFilter(unsigned order, const double* coefficients, unsigned sections);

    /** Copies the coefficients (identity when none) into the kernel; clears the state unless
        flags has kKeepState. Nothing without a kernel. */
    void SetCoefficients(const double* coefficients, int flags) noexcept;

    /** Clears the state. */
    void Reset() noexcept;

    /** The largest block the owner will pass; checked in debug builds. No memory is sized. */
    void PrepareChannels(std::uint32_t maxBlockSize) noexcept { preparedBlockSize = maxBlockSize; }

    /** One sample; x unchanged without a kernel. */
    [[nodiscard]] float Tick(float x) noexcept;

    /** output may equal input. */
    void ProcessInto(std::uint32_t count, const float* input, float* output) noexcept;

    /** In place. */
    void Process(std::uint32_t count, float* buffer) noexcept { ProcessInto(count, buffer, buffer); }

    [[nodiscard]] bool HasKernel() const noexcept { return kernel != nullptr; }
    [[nodiscard]] unsigned GetOrder() const noexcept { return order; }
    [[nodiscard]] unsigned GetSectionCount() const noexcept { return sectionCount; }
    [[nodiscard]] const std::vector<double>& GetCoefficients() const noexcept { return coefficients; }

private:
    void CopyOrIdentity(const double* source) noexcept;

    std::unique_ptr<IirKernel, IirKernel::Deleter> kernel;
    unsigned order = 0;
    unsigned sectionCount = 0;
    std::vector<double> coefficients;
    std::uint32_t preparedBlockSize = 0;
};

/** Free forms of IIRFilter::Tick and IIRFilter::ProcessInto. Audio thread. */
[[nodiscard]] inline float IIRFilterTick(IIRFilter& filter, float x) noexcept
{
    return filter.Tick(x);
}

inline void IIRFilterProcess(IIRFilter& filter, std::uint32_t count, const float* input, float* output) noexcept
{
    filter.ProcessInto(count, input, output);
}

} // namespace qel
