/*
 * Wraps a real FFT state that SetMode builds and the transform calls use; until SetMode has run,
 * those calls return without writing to the output.
 */
#include "dsp/FFT.h"

#include <algorithm>
#include <cmath>

namespace qel
{

void FFT::SetMode(std::uint32_t n)
{
    // A request of 1000 gives log2n = 10, so 1024 points, while size stays 1000.
    const auto log2n = std::uint32_t(std::max(1.0, std::ceil(std::log2(double(std::max(n, 2u))))));
    FFTState_Float* created = nullptr;
    FFTState_Float::Create(&created, log2n);
    // Copies of this object share the state until SetMode is called on one.
    state = std::shared_ptr<FFTState_Float>(created, FFTState_Float::Deleter {});
    size = n;
}

void FFT::Forward(const float* input, float* output) const noexcept
{
    if (state)
        FFTState_Float::Forward(input, output, state.get());
}

void FFT::Inverse(const float* input, float* output) const noexcept
{
    if (state)
        FFTState_Float::Inverse(input, output, state.get());
}

void FFT::InverseUnscaledDestroying(float* input, float* output) const noexcept
{
    if (state)
        FFTState_Float::InverseUnscaledDestroying(input, output, state.get());
}

} // namespace qel
