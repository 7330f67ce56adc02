#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qel
{

/** The engine's own radix-2 FFT, used where the platform transform is not.

    Complex mode transforms n interleaved complex values in place (decimation in time after a
    bit-reversal reorder). Real mode transforms n real samples through a half-size complex child
    and a split pass; its layout is that of FFTState_Float: n + 2 floats, bins 0 .. n/2 as
    (real, imaginary) pairs, unscaled forward, inverse scaled by 1/n.

    Construction is set-up code and allocates every table and work buffer; the transforms are
    audio-thread code and allocate nothing. One transform runs at a time per object.
*/
class ScalarFFT
{
public:
    enum class Mode
    {
        Complex,
        Real
    };

    /** Set-up code, may allocate. n must be a power of two, at least 1 for complex mode and 2 for
        real mode; throws std::invalid_argument otherwise. */
    ScalarFFT(std::uint32_t n, Mode mode);
    ~ScalarFFT();

    ScalarFFT(const ScalarFFT&) = delete;
    ScalarFFT& operator=(const ScalarFFT&) = delete;

    [[nodiscard]] std::uint32_t GetSize() const noexcept { return size; }
    [[nodiscard]] Mode GetMode() const noexcept { return mode; }

    /** Complex mode, audio thread. Forward transform of n interleaved complex values (2n floats),
        unscaled, e^(-2 pi i jk / n). in and out may be the same buffer. */
    void ForwardComplex(const float* in, float* out) noexcept;

    /** Real mode, audio thread. n real samples in, n + 2 floats out. in and out may overlap. */
    void ForwardReal(const float* in, float* out) noexcept;

    /** Real mode, audio thread. n + 2 floats in, n real samples out, scaled by 1/n. The imaginary
        parts of bins 0 and n/2 are taken as 0. in and out may overlap. */
    void InverseReal(const float* in, float* out) noexcept;

private:
    void TransformWork() noexcept;

    std::uint32_t size = 0;
    std::uint32_t log2Size = 0; // m: 2^m >= size
    Mode mode;

    // Complex mode.
    std::vector<std::uint32_t> bitReversal; // size - 1 entries: the partner when larger, else j
    std::vector<float> twiddles;            // interleaved e^(-2 pi i k / 2^m), k < 2^m / 2
    std::vector<float> work;                // 2 x size floats

    // Real mode.
    std::unique_ptr<ScalarFFT> half;
    std::vector<float> splitTwiddles; // interleaved e^(-2 pi i k / n), k = 1 .. n/2 - 1
    std::vector<float> realWork;      // 2n + 2 floats each
    std::vector<float> spectrumWork;
};

} // namespace qel
