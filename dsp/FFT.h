#pragma once

#include "foundation/FFTState_Float.h"

#include <cstdint>
#include <memory>

namespace qel
{

/** A reusable real-FFT front end: N = 2^ceil(log2 n) points for a requested size n.

    Layout of FFTState_Float: the forward transform writes N + 2 floats, bins 0 .. N/2 as
    (real, imaginary) pairs, unnormalised; the inverse takes the same layout and scales by 1/N.
    SetMode is set-up code (allocates); Forward and Inverse are audio-thread code. One thread at
    a time. */
class FFT
{
public:
    /** (Re)creates the transform for 2^ceil(log2 n) points (n below 2 gives 2 points) and keeps
        n as the size asked for. Set-up code. */
    void SetMode(std::uint32_t n);

    /** N real samples in, N + 2 floats out. Nothing before SetMode. */
    void Forward(const float* input, float* output) const noexcept;
    /** N + 2 floats in, N real samples out. Nothing before SetMode. */
    void Inverse(const float* input, float* output) const noexcept;
    /** As Inverse without the 1/N scaling; the input is scratch and may be overwritten. */
    void InverseUnscaledDestroying(float* input, float* output) const noexcept;

    /** The size asked for. */
    [[nodiscard]] std::uint32_t GetSize() const noexcept { return size; }
    /** N, the transform's number of points (0 before SetMode). */
    [[nodiscard]] std::uint32_t GetTransformSize() const noexcept { return state ? state->GetSize() : 0; }

private:
    std::uint32_t size = 0;
    std::shared_ptr<FFTState_Float> state;
};

} // namespace qel
