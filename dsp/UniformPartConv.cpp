#include "dsp/UniformPartConv.h"

#include "foundation/VectorOps.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace qel
{

namespace uniform_part_conv
{

// Spectra are kept grouped: every four bins as four real parts then four imaginary parts, so the
// multiply-accumulate runs on four-wide registers without shuffles.
void Group(float* s, std::uint32_t n) noexcept
{
    for (std::uint32_t g = 0; g < n; g += 8)
    {
        const float r0 = s[g], i0 = s[g + 1], r1 = s[g + 2], i1 = s[g + 3];
        const float r2 = s[g + 4], i2 = s[g + 5], r3 = s[g + 6], i3 = s[g + 7];
        s[g] = r0, s[g + 1] = r1, s[g + 2] = r2, s[g + 3] = r3;
        s[g + 4] = i0, s[g + 5] = i1, s[g + 6] = i2, s[g + 7] = i3;
    }
}

void Ungroup(float* s, std::uint32_t n) noexcept
{
    for (std::uint32_t g = 0; g < n; g += 8)
    {
        const float r0 = s[g], r1 = s[g + 1], r2 = s[g + 2], r3 = s[g + 3];
        const float i0 = s[g + 4], i1 = s[g + 5], i2 = s[g + 6], i3 = s[g + 7];
        s[g] = r0, s[g + 1] = i0, s[g + 2] = r1, s[g + 3] = i1;
        s[g + 4] = r2, s[g + 5] = i2, s[g + 6] = r3, s[g + 7] = i3;
    }
}

// Four-wide registers through the compiler's vector extension: the plain loop stays scalar at
// the optimisation level the project builds with.
using Float4 = float __attribute__((vector_size(16)));

inline Float4 Load4(const float* p) noexcept
{
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void Store4(float* p, Float4 v) noexcept
{
    std::memcpy(p, &v, sizeof v);
}

void MultiplyAdd(const float* x, const float* h, float* acc, std::uint32_t n) noexcept
{
    for (std::uint32_t g = 0; g < n; g += 8)
    {
        const Float4 xr = Load4(x + g), xi = Load4(x + g + 4);
        const Float4 hr = Load4(h + g), hi = Load4(h + g + 4);
        Store4(acc + g, Load4(acc + g) + (xr * hr - xi * hi));
        Store4(acc + g + 4, Load4(acc + g + 4) + (xr * hi + xi * hr));
    }
}

// Two products into one accumulator: half the accumulator traffic of two single calls.
void MultiplyAdd2(const float* x0, const float* h0, const float* x1, const float* h1, float* acc,
                  std::uint32_t n) noexcept
{
    for (std::uint32_t g = 0; g < n; g += 8)
    {
        const Float4 ar = Load4(x0 + g), ai = Load4(x0 + g + 4);
        const Float4 br = Load4(h0 + g), bi = Load4(h0 + g + 4);
        const Float4 cr = Load4(x1 + g), ci = Load4(x1 + g + 4);
        const Float4 dr = Load4(h1 + g), di = Load4(h1 + g + 4);
        Store4(acc + g, Load4(acc + g) + ((ar * br - ai * bi) + (cr * dr - ci * di)));
        Store4(acc + g + 4, Load4(acc + g + 4) + ((ar * bi + ai * br) + (cr * di + ci * dr)));
    }
}

} // namespace uniform_part_conv

UniformPartConv::UniformPartConv(std::uint32_t channels_, std::uint32_t offset, std::uint32_t length,
                                 const float* const* impulses, std::uint32_t blockSize_, bool matrix_)
    : channels(channels_), partitionCount(std::max(1u, (length + blockSize_ - 1) / std::max(blockSize_, 1u))),
      blockSize(std::max(blockSize_, 1u)), matrix(matrix_)
{
    const std::uint32_t n = 2 * blockSize;
    fft.SetMode(n);
    spectrumSize = std::max((n + 10) & ~7u, ((n + 2 + 7) & ~7u));
    work.assign(std::max<std::size_t>(spectrumSize, n), 0.0f);
    accumulator.assign(spectrumSize, 0.0f);
    overlap.assign(channels, std::vector<float>(blockSize, 0.0f));
    inputSpectra.assign(std::size_t(channels) * partitionCount * spectrumSize, 0.0f);
    newest = partitionCount - 1;

    const std::uint32_t impulseCount = matrix ? channels * channels : channels;
    impulseSpectra.assign(std::size_t(impulseCount) * partitionCount * spectrumSize, 0.0f);
    for (std::uint32_t s = 0; s < impulseCount; ++s)
        for (std::uint32_t l = 0; l < partitionCount; ++l)
        {
            const std::uint32_t start = l * blockSize;
            const std::uint32_t d = start < length ? std::min(blockSize, length - start) : 0;
            std::fill(work.begin(), work.end(), 0.0f);
            if (d > 0)
                std::copy_n(impulses[s] + offset + start, d, work.begin());
            float* spectrum = impulseSpectra.data() + (std::size_t(s) * partitionCount + l) * spectrumSize;
            fft.Forward(work.data(), spectrum);
            uniform_part_conv::Group(spectrum, spectrumSize);
        }
}

float* UniformPartConv::InputSpectrum(std::uint32_t channel, std::uint32_t slot) noexcept
{
    return inputSpectra.data() + (std::size_t(channel) * partitionCount + slot) * spectrumSize;
}

const float* UniformPartConv::ImpulseSpectrum(std::uint32_t impulse, std::uint32_t partition) const noexcept
{
    return impulseSpectra.data() + (std::size_t(impulse) * partitionCount + partition) * spectrumSize;
}

void UniformPartConv::Accumulate(std::uint32_t inputChannel, std::uint32_t impulse, std::uint32_t first,
                                  std::uint32_t last) noexcept
{
    const std::uint32_t p = partitionCount;
    // The newest input spectra meet partition `first`, the ones j blocks older partition
    // first + j.
    auto slot = [&](std::uint32_t k) { return (newest + p + first - k) % p; };
    std::uint32_t k = first;
    for (; k + 1 < last; k += 2)
        uniform_part_conv::MultiplyAdd2(InputSpectrum(inputChannel, slot(k)), ImpulseSpectrum(impulse, k),
                                        InputSpectrum(inputChannel, slot(k + 1)), ImpulseSpectrum(impulse, k + 1),
                                        accumulator.data(), spectrumSize);
    if (k < last)
        uniform_part_conv::MultiplyAdd(InputSpectrum(inputChannel, slot(k)), ImpulseSpectrum(impulse, k),
                                       accumulator.data(), spectrumSize);
}

void UniformPartConv::AccumulateOutput(std::uint32_t out, std::uint32_t first, std::uint32_t last) noexcept
{
    VecClear(spectrumSize, accumulator.data());
    if (matrix)
        for (std::uint32_t in = 0; in < channels; ++in)
            Accumulate(in, out + channels * in, first, last);
    else
        Accumulate(out, out, first, last);
    uniform_part_conv::Ungroup(accumulator.data(), spectrumSize);
    fft.Inverse(accumulator.data(), work.data());
}

void UniformPartConv::Push(const float* const* blocks) noexcept
{
    const std::uint32_t b = blockSize;
    newest = newest + 1 == partitionCount ? 0 : newest + 1;
    for (std::uint32_t ch = 0; ch < channels; ++ch)
    {
        VecCopy(b, blocks[ch], work.data());
        VecClear(std::uint32_t(work.size()) - b, work.data() + b);
        float* spectrum = InputSpectrum(ch, newest);
        fft.Forward(work.data(), spectrum);
        uniform_part_conv::Group(spectrum, spectrumSize);
    }
}

void UniformPartConv::Emit(float* const* outputs, std::uint32_t first) noexcept
{
    const std::uint32_t b = blockSize;
    for (std::uint32_t out = 0; out < channels; ++out)
    {
        if (first >= partitionCount)
        {
            VecCopy(b, overlap[out].data(), outputs[out]);
            VecClear(b, overlap[out].data());
            continue;
        }
        AccumulateOutput(out, first, partitionCount);
        VecAddCopy(b, work.data(), overlap[out].data(), outputs[out]);
        VecCopy(b, work.data() + b, overlap[out].data());
    }
}

void UniformPartConv::AddFirstPartitionOverlap() noexcept
{
    const std::uint32_t b = blockSize;
    for (std::uint32_t out = 0; out < channels; ++out)
    {
        AccumulateOutput(out, 0, 1);
        VecAdd(b, work.data() + b, overlap[out].data());
    }
}

void UniformPartConv::Process(float* const* blocks) noexcept
{
    // Every input is transformed before any block is overwritten: with matrix, each output reads
    // all inputs.
    Push(blocks);
    Emit(blocks, 0);
}

void UniformPartConv::Reset() noexcept
{
    newest = partitionCount - 1;
    for (auto& o : overlap)
        std::fill(o.begin(), o.end(), 0.0f);
    std::fill(inputSpectra.begin(), inputSpectra.end(), 0.0f);
}

} // namespace qel
