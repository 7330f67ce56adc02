/*
 * Convolves blocks of audio with a long impulse response by multiplying spectra and overlapping
 * the results. The constructor cuts the response into block-long partitions and stores their
 * spectra; Push puts the newest input spectra into a ring, and Emit sums the partition products,
 * transforms back once per output and keeps the tail for the next block. Process is Push followed
 * by Emit, while callers that obtain partition 0's output elsewhere use the steps separately. All
 * methods share one set of scratch buffers, so calls on an object must not overlap.
 */
#include "dsp/UniformPartConv.h"

#include "foundation/TargetClones.h"
#include "foundation/VectorOps.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace qel
{

namespace uniform_part_conv
{

// Spectra are kept grouped: every eight bins as eight real parts then eight imaginary parts, so
// the multiply-add runs on eight-wide registers without shuffles (two four-wide halves where the
// processor has no eight-wide ones).
constexpr std::uint32_t kGroup = 16; // floats

// Eight-wide registers through the compiler's vector extension: the plain loop stays scalar at
// the optimisation level the project builds with. With fused multiply-adds where the processor
// has them: each product joins its sum in one rounding.
using Float8 = float __attribute__((vector_size(32)));

// By reference: an eight-wide value passed by value would change the calling convention between
// the clones.
inline void Load8(Float8& v, const float* p) noexcept
{
    // A copy rather than a cast, so p needs no 32-byte alignment.
    std::memcpy(&v, p, sizeof v);
}

inline void Store8(float* p, const Float8& v) noexcept
{
    std::memcpy(p, &v, sizeof v);
}

// Turns re0 im0 re1 im1 ... into re0..re7 im0..im7, in place. n must be a multiple of 16, because
// whole groups are read and written.
QEL_CLONES_AVX2 void Group(float* s, std::uint32_t n) noexcept
{
    for (std::uint32_t g = 0; g < n; g += kGroup)
    {
        Float8 low, high;
        Load8(low, s + g), Load8(high, s + g + 8);
        const Float8 re = __builtin_shufflevector(low, high, 0, 2, 4, 6, 8, 10, 12, 14);
        const Float8 im = __builtin_shufflevector(low, high, 1, 3, 5, 7, 9, 11, 13, 15);
        Store8(s + g, re), Store8(s + g + 8, im);
    }
}

// Inverse of Group. Indices from 8 up pick from the second operand, so 0, 8, 1, 9 yields re0 im0
// re1 im1.
QEL_CLONES_AVX2 void Ungroup(float* s, std::uint32_t n) noexcept
{
    for (std::uint32_t g = 0; g < n; g += kGroup)
    {
        Float8 re, im;
        Load8(re, s + g), Load8(im, s + g + 8);
        const Float8 low = __builtin_shufflevector(re, im, 0, 8, 1, 9, 2, 10, 3, 11);
        const Float8 high = __builtin_shufflevector(re, im, 4, 12, 5, 13, 6, 14, 7, 15);
        Store8(s + g, low), Store8(s + g + 8, high);
    }
}

#if defined(__GNUC__) && ! defined(__clang__)
    // Clang defines __GNUC__ as well, hence the second test. The attribute lets GCC fuse a product
    // and a sum that stand in separate operations.
    #define QEL_CONTRACTED __attribute__((optimize("fp-contract=fast")))
#else
    #define QEL_CONTRACTED
#endif

// Adds the complex product x h to acc, without conjugation: (1 + 2i)(3 + 4i) adds 3 - 8 = -5 to
// the real part and 4 + 6 = 10 to the imaginary part.
QEL_CLONES_AVX2_FMA QEL_CONTRACTED void MultiplyAdd(const float* x, const float* h, float* acc,
                                                    std::uint32_t n) noexcept
{
    for (std::uint32_t g = 0; g < n; g += kGroup)
    {
        Float8 xr, xi, hr, hi, re, im;
        Load8(xr, x + g), Load8(xi, x + g + 8);
        Load8(hr, h + g), Load8(hi, h + g + 8);
        Load8(re, acc + g), Load8(im, acc + g + 8);
        re = re + xr * hr;
        re = re - xi * hi;
        im = im + xr * hi;
        im = im + xi * hr;
        Store8(acc + g, re);
        Store8(acc + g + 8, im);
    }
}

// Two products into one accumulator: half the accumulator traffic of two single calls.
QEL_CLONES_AVX2_FMA QEL_CONTRACTED void MultiplyAdd2(const float* x0, const float* h0, const float* x1,
                                                     const float* h1, float* acc, std::uint32_t n) noexcept
{
    for (std::uint32_t g = 0; g < n; g += kGroup)
    {
        Float8 ar, ai, br, bi, cr, ci, dr, di, re, im;
        Load8(ar, x0 + g), Load8(ai, x0 + g + 8);
        Load8(br, h0 + g), Load8(bi, h0 + g + 8);
        Load8(cr, x1 + g), Load8(ci, x1 + g + 8);
        Load8(dr, h1 + g), Load8(di, h1 + g + 8);
        Load8(re, acc + g), Load8(im, acc + g + 8);
        // The terms join in the same order as in two MultiplyAdd calls, first pair before second;
        // another order would round differently.
        re = re + ar * br;
        re = re - ai * bi;
        re = re + cr * dr;
        re = re - ci * di;
        im = im + ar * bi;
        im = im + ai * br;
        im = im + cr * di;
        im = im + ci * dr;
        Store8(acc + g, re);
        Store8(acc + g + 8, im);
    }
}

} // namespace uniform_part_conv

// Each of the impulses must be readable from offset to offset + length - 1. A length of 1000 with
// blocks of 256 gives 4 partitions, and a length of 0 still gives one, which is silent.
UniformPartConv::UniformPartConv(std::uint32_t channels_, std::uint32_t offset, std::uint32_t length,
                                 const float* const* impulses, std::uint32_t blockSize_, bool matrix_)
    : channels(channels_), partitionCount(std::max(1u, (length + blockSize_ - 1) / std::max(blockSize_, 1u))),
      blockSize(std::max(blockSize_, 1u)), matrix(matrix_)
{
    // Convolving B samples with B samples gives 2B - 1, so a transform of 2B holds the product
    // without wrapping round.
    const std::uint32_t n = 2 * blockSize;
    fft.SetMode(n);
    // Rounds n + 2 floats up to whole groups: for B = 64, 130 becomes 144.
    spectrumSize = (n + 2 + uniform_part_conv::kGroup - 1) & ~(uniform_part_conv::kGroup - 1);
    work.assign(std::max<std::size_t>(spectrumSize, n), 0.0f);
    input.assign(n, 0.0f);
    accumulator.assign(spectrumSize, 0.0f);
    overlap.assign(channels, std::vector<float>(blockSize, 0.0f));
    inputSpectra.assign(std::size_t(channels) * partitionCount * spectrumSize, 0.0f);
    // The first Push steps on from here and so fills slot 0.
    newest = partitionCount - 1;

    const std::uint32_t impulseCount = matrix ? channels * channels : channels;
    impulseSpectra.assign(std::size_t(impulseCount) * partitionCount * spectrumSize, 0.0f);
    for (std::uint32_t s = 0; s < impulseCount; ++s)
        for (std::uint32_t l = 0; l < partitionCount; ++l)
        {
            const std::uint32_t start = l * blockSize;
            // The last partition may be short: for length 1000 and blocks of 256 it starts at 768
            // and takes 232 samples, the rest staying zero.
            const std::uint32_t d = start < length ? std::min(blockSize, length - start) : 0;
            std::fill(work.begin(), work.end(), 0.0f);
            if (d > 0)
                std::copy_n(impulses[s] + offset + start, d, work.begin());
            float* spectrum = impulseSpectra.data() + (std::size_t(s) * partitionCount + l) * spectrumSize;
            fft.Forward(work.data(), spectrum);
            // The inverse transform's 1/n is taken here, once, rather than on every output.
            VecScale(spectrumSize, spectrum, 1.0f / float(n));
            // Both factors of MultiplyAdd must have the same layout, so this matches the grouping
            // in Push.
            uniform_part_conv::Group(spectrum, spectrumSize);
        }
}

// A slot is a position in the ring, not an age; Accumulate translates between the two.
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
    // With 4 partitions, newest = 1 and first = 1, partitions 1, 2 and 3 read slots 1, 0 and 3.
    // Adding p keeps the unsigned difference from going below zero.
    std::uint32_t k = first;
    for (; k + 1 < last; k += 2)
        uniform_part_conv::MultiplyAdd2(InputSpectrum(inputChannel, slot(k)), ImpulseSpectrum(impulse, k),
                                        InputSpectrum(inputChannel, slot(k + 1)), ImpulseSpectrum(impulse, k + 1),
                                        accumulator.data(), spectrumSize);
    // An odd number of partitions leaves one over from the pairs.
    if (k < last)
        uniform_part_conv::MultiplyAdd(InputSpectrum(inputChannel, slot(k)), ImpulseSpectrum(impulse, k),
                                       accumulator.data(), spectrumSize);
}

// Leaves 2B samples in work: the first half belongs to the block being written, the second to the
// one after. The inputs are summed as spectra, so each output costs a single inverse transform.
void UniformPartConv::AccumulateOutput(std::uint32_t out, std::uint32_t first, std::uint32_t last) noexcept
{
    VecClear(spectrumSize, accumulator.data());
    // Impulse out + C in leads from input in to output out: with two channels, impulse 1 feeds
    // output 1 from input 0.
    if (matrix)
        for (std::uint32_t in = 0; in < channels; ++in)
            Accumulate(in, out + channels * in, first, last);
    else
        Accumulate(out, out, first, last);
    uniform_part_conv::Ungroup(accumulator.data(), spectrumSize);
    // The impulse spectra carry the 1/n; the accumulator is scratch from here on.
    fft.InverseUnscaledDestroying(accumulator.data(), work.data());
}

void UniformPartConv::Push(const float* const* blocks) noexcept
{
    const std::uint32_t b = blockSize;
    // Moves on by one slot, wrapping at the end, and so replaces the oldest spectra.
    newest = newest + 1 == partitionCount ? 0 : newest + 1;
    for (std::uint32_t ch = 0; ch < channels; ++ch)
    {
        // Fills the first half alone; the zeros in the second half are the room the product's tail
        // needs.
        VecCopy(b, blocks[ch], input.data());
        float* spectrum = InputSpectrum(ch, newest);
        fft.Forward(input.data(), spectrum);
        uniform_part_conv::Group(spectrum, spectrumSize);
    }
}

void UniformPartConv::Emit(float* const* outputs, std::uint32_t first, bool adding) noexcept
{
    const std::uint32_t b = blockSize;
    for (std::uint32_t out = 0; out < channels; ++out)
    {
        float* o = overlap[out].data();
        // No partition takes part, so the tail is handed out as it is and then cleared, or the
        // next call would add it again.
        if (first >= partitionCount)
        {
            if (adding)
                VecAdd(b, o, outputs[out]);
            else
                VecCopy(b, o, outputs[out]);
            VecClear(b, o);
            continue;
        }
        AccumulateOutput(out, first, partitionCount);
        if (adding)
        {
            VecAdd(b, work.data(), outputs[out]);
            VecAdd(b, o, outputs[out]);
        }
        else
            VecAddCopy(b, work.data(), o, outputs[out]);
        // Replaces the old tail, which has just gone into the output. With B = 2, input 1, 1 and
        // impulse 1, 1 the product is 1, 2, 1, 0: this call gives 1, 2 and keeps 1, 0.
        VecCopy(b, work.data() + b, o);
    }
}

// Belongs after Push and before Emit with first = 1: Emit hands out the overlap and then replaces
// it, so a share added later would come out one block late.
void UniformPartConv::AddFirstPartitionOverlap() noexcept
{
    const std::uint32_t b = blockSize;
    for (std::uint32_t out = 0; out < channels; ++out)
    {
        AccumulateOutput(out, 0, 1);
        // The first half of work is dropped, being the output that the newest block already got
        // elsewhere.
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

// Both the tails and the spectra have to go: old spectra would keep sounding through the later
// partitions. The scratch buffers are refilled before they are read and need no clearing.
void UniformPartConv::Reset() noexcept
{
    newest = partitionCount - 1;
    for (auto& o : overlap)
        std::fill(o.begin(), o.end(), 0.0f);
    std::fill(inputSpectra.begin(), inputSpectra.end(), 0.0f);
}

} // namespace qel
