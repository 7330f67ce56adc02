#pragma once

#include <cstdint>
#include <vector>

namespace qel
{

/** A double-precision IIR filter kernel: one transposed direct-form II section of any order, or a
    cascade of second-order sections run one after the other.

    A plain heap record handled through static functions. The Create functions and Destroy are
    set-up code and may allocate; SetCoefficients, SetState, Tick and Process are audio-thread code
    and never allocate. A kernel is not locked: its owner must not process and reconfigure it at
    the same time.
*/
struct IirKernel
{
    /** N, the order of each section: 2 for a cascade. */
    std::uint32_t order = 0;
    /** S, the number of sections: 1 for the direct form. */
    std::uint32_t sectionCount = 0;
    /** 2(N + 1) doubles per section: b0 .. bN then a0 .. aN. Tick assumes a0 = 1. */
    std::vector<double> coefficients;
    /** N delay elements per section. */
    std::vector<double> state;

    /** Set-up code, may allocate. Makes one section of order N from the 2(N + 1) values
        b0 .. bN, a0 .. aN, all multiplied by 1/a0 rounded to single precision. The state is zero,
        or the N doubles of initialState. Does nothing when out or coeffs is null or N is 0;
        otherwise *out receives the new kernel (any kernel it held is not destroyed). */
    static void CreateDirectForm(IirKernel** out, const double* coeffs, std::uint32_t order,
                                 const double* initialState = nullptr);

    /** Set-up code, may allocate. Makes a cascade of S biquads from six values per section
        (b0 b1 b2 a0 a1 a2), each section divided by its own a0. The state is 2S zeros, or the
        2S doubles of initialState. Does nothing when out or coeffs is null or S is 0. */
    static void CreateCascade(IirKernel** out, const double* coeffs, std::uint32_t sections,
                              const double* initialState = nullptr);

    /** Audio thread. Copies a whole coefficient vector unchanged: the caller supplies a0 = 1.
        Null kernel or null source does nothing. */
    static void SetCoefficients(IirKernel* kernel, const double* coeffs) noexcept;

    /** Audio thread. Copies N x S doubles into the state, or clears it when src is null. */
    static void SetState(IirKernel* kernel, const double* src) noexcept;

    /** Audio thread. Filters one sample; a cascade returns its last section's output. */
    static double Tick(IirKernel* kernel, double x) noexcept;

    /** Audio thread. out[i] = Tick(in[i]); in and out may be the same buffer. */
    static void Process(std::uint32_t numSamples, const double* in, double* out, IirKernel* kernel) noexcept;

    /** Set-up code. Frees the kernel; null is allowed. */
    static void Destroy(IirKernel* kernel) noexcept;

    /** For std::unique_ptr<IirKernel, IirKernel::Deleter>. */
    struct Deleter
    {
        void operator()(IirKernel* kernel) const noexcept { Destroy(kernel); }
    };
};

} // namespace qel
