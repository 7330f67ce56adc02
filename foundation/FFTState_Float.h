#pragma once

#include <cstdint>
#include <memory>

namespace qel
{

class ScalarFFT;

/** A real FFT of n = 2^log2n points in single precision.

    Layout: Forward takes n real floats and writes n + 2 floats, the bins k = 0 .. n/2 as
    (real, imaginary) pairs of X[k] = sum of x[j] e^(-2 pi i jk / n), without scaling; the
    imaginary parts of bins 0 and n/2 are 0. Inverse takes the same layout, ignores those two
    imaginary parts and writes x[j] = (1/n) sum of X[k] e^(2 pi i jk / n), so Forward followed by
    Inverse gives back the input.

    Sizes 8 to 2^20 use FFTW (plans measured up to 8,192 points, estimated above, where measuring
    would take seconds); every other size uses ScalarFFT. The size never changes: make a new state
    for a new size.

    Create and Destroy are set-up code (they allocate and take the process-wide FFTW planner
    lock). Forward and Inverse are audio-thread code: they allocate nothing and lock nothing; in
    and out may be any float buffers, aligned or not, and may overlap. One transform runs at a
    time per state.
*/
class FFTState_Float
{
public:
    /** Set-up code, may allocate. Does nothing for a null out, log2n 0, or log2n of 32 and more;
        otherwise *out receives the new state (any state it held is not destroyed). */
    static void Create(FFTState_Float** out, std::uint32_t log2n);

    /** Audio thread. n real floats in, n + 2 floats out. */
    static void Forward(const float* in, float* out, FFTState_Float* state) noexcept;

    /** Audio thread. n + 2 floats in, n real floats out. */
    static void Inverse(const float* in, float* out, FFTState_Float* state) noexcept;

    /** Audio thread. As Inverse without the 1/n: x[j] = sum of X[k] e^(2 pi i jk / n), for a
        caller that folds the scale into its spectra. The spectrum is scratch: it may be
        overwritten, which spares the copy Inverse makes when in and out are separate buffers
        with the alignment of fftwf_malloc (16 bytes). */
    static void InverseUnscaledDestroying(float* in, float* out, FFTState_Float* state) noexcept;

    /** Set-up code. Frees the buffers and plans or the fallback transform; null is allowed. */
    static void Destroy(FFTState_Float* state) noexcept;

    [[nodiscard]] std::uint32_t GetLog2Size() const noexcept { return log2Size; }
    [[nodiscard]] std::uint32_t GetSize() const noexcept { return size; }
    /** True when the transform runs through FFTW rather than ScalarFFT. */
    [[nodiscard]] bool UsesPlatformTransform() const noexcept { return platform != nullptr; }

    /** Smallest and largest log2 sizes run through FFTW. */
    static constexpr std::uint32_t minPlatformLog2 = 3;
    static constexpr std::uint32_t maxPlatformLog2 = 20;
    /** Largest log2 size whose FFTW plans are measured rather than estimated. */
    static constexpr std::uint32_t maxMeasuredLog2 = 13;

    /** For std::unique_ptr<FFTState_Float, FFTState_Float::Deleter>. */
    struct Deleter
    {
        void operator()(FFTState_Float* state) const noexcept { Destroy(state); }
    };

private:
    struct Platform;

    FFTState_Float();
    ~FFTState_Float();

    std::uint32_t log2Size = 0;
    std::uint32_t size = 0;
    std::unique_ptr<Platform> platform;
    std::unique_ptr<ScalarFFT> fallback;
};

} // namespace qel
