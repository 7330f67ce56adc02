#pragma once

#include <cstdint>
#include <vector>

namespace qel
{

/** A float FIR filter kernel over a circular history.

    The history ring is written backwards, so that coefficient c[k] always meets the sample k
    steps old: c[0] weights the newest sample.

    A plain heap record handled through static functions. Create and Destroy are set-up code and
    may allocate; SetHistory and Process are audio-thread code and never allocate. A kernel is not
    locked: its owner must not process and reconfigure it at the same time.
*/
struct FIRFilterKernel
{
    /** c[0] .. c[n - 1]. */
    std::vector<float> coefficients;
    /** Spare ring slots beyond the n taps, so that four samples can be written ahead. */
    static constexpr std::uint32_t ringSlack = 3;
    /** 2m floats: a ring of m = n + ringSlack samples kept twice over (index k and k + m hold the
        same sample). */
    std::vector<float> history;
    /** Where the next input sample goes; moves one place back per sample. */
    std::uint32_t writeIndex = 0;

    /** Set-up code, may allocate. Copies the n coefficients and zeroes the history, or copies
        initialHistory into it. Does nothing when out or coeffs is null or n is 0; otherwise *out
        receives the new kernel (any kernel it held is not destroyed). */
    static void Create(FIRFilterKernel** out, const float* coeffs, std::uint32_t n,
                       const float* initialHistory = nullptr);

    /** Audio thread. Sets the history: src[k] (n floats) becomes the sample k steps older than
        the next input, which takes the place of src[0]; a null src does nothing. The write index
        is kept. */
    static void SetHistory(FIRFilterKernel* kernel, const float* src) noexcept;

    /** Audio thread. Filters numSamples floats; in and out may be the same buffer. */
    static void Process(std::uint32_t numSamples, const float* in, float* out, FIRFilterKernel* kernel) noexcept;

    /** Set-up code. Frees the kernel; null is allowed. */
    static void Destroy(FIRFilterKernel* kernel) noexcept;

    /** For std::unique_ptr<FIRFilterKernel, FIRFilterKernel::Deleter>. */
    struct Deleter
    {
        void operator()(FIRFilterKernel* kernel) const noexcept { Destroy(kernel); }
    };
};

} // namespace qel
