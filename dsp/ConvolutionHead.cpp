#include "dsp/ConvolutionHead.h"

#include "foundation/VectorOps.h"

#include <algorithm>
#include <cstring>

namespace qel
{

namespace
{

using Float4 = float __attribute__((vector_size(16)));

// Four-wide partial sums: the plain loop stays scalar at the optimisation level the project
// builds with.
float Dot(const float* a, const float* b, std::uint32_t n) noexcept
{
    Float4 sum {};
    std::uint32_t i = 0;
    for (; i + 4 <= n; i += 4)
    {
        Float4 x, y;
        std::memcpy(&x, a + i, sizeof x);
        std::memcpy(&y, b + i, sizeof y);
        sum += x * y;
    }
    float total = (sum[0] + sum[1]) + (sum[2] + sum[3]);
    for (; i < n; ++i)
        total += a[i] * b[i];
    return total;
}

} // namespace

ConvolutionHead::ConvolutionHead(std::uint32_t channels_, std::uint32_t length_, const float* const* impulses,
                                 std::uint32_t blockSize_, bool matrix_)
    : channels(channels_),
      length(std::max(1u, length_)),
      blockSize(blockSize_),
      matrix(matrix_),
      convolver(channels_, 0, length_, impulses, blockSize_, matrix_)
{
    const std::uint32_t impulseCount = matrix ? channels * channels : channels;
    for (std::uint32_t k = 0; k < impulseCount; ++k)
    {
        std::vector<float> taps(length, 0.0f);
        std::reverse_copy(impulses[k], impulses[k] + length_, taps.begin() + (length - length_));
        reversedTaps.push_back(std::move(taps));
    }
    blocks.assign(channels, std::vector<float>(blockSize, 0.0f));
    for (auto& b : blocks)
        blockPointers.push_back(b.data());
    history.assign(length - 1 + blockSize, 0.0f);
}

void ConvolutionHead::LoadBlocks(const float* const* rings, std::uint32_t start) noexcept
{
    for (std::uint32_t ch = 0; ch < channels; ++ch)
        VecCopy(blockSize, rings[ch] + start, blocks[ch].data());
}

void ConvolutionHead::Process(float* const* outputs, const float* const* rings, std::uint32_t ringLength,
                              std::uint32_t position, std::uint32_t count) noexcept
{
    const bool atBoundary = position % blockSize == 0;
    if (atBoundary && behind)
    {
        // The previous block went through directly: pass it through the transform too, for its
        // overlap into this block (its output was written already).
        LoadBlocks(rings, (position + ringLength - blockSize) % ringLength);
        convolver.Process(blockPointers.data());
        behind = false;
    }
    if (atBoundary && count == blockSize)
    {
        LoadBlocks(rings, position);
        convolver.Process(blockPointers.data());
        for (std::uint32_t k = 0; k < channels; ++k)
            VecCopy(blockSize, blocks[k].data(), outputs[k]);
        return;
    }
    Direct(outputs, rings, ringLength, position, count);
    behind = true;
}

void ConvolutionHead::Direct(float* const* outputs, const float* const* rings, std::uint32_t ringLength,
                             std::uint32_t position, std::uint32_t count) noexcept
{
    // history[i] is the input at position - (L - 1) + i: output frame j is the dot product of
    // the reversed taps with history[j .. j + L).
    const std::uint32_t span = length - 1 + count;
    const std::uint32_t start = (position + ringLength - (length - 1)) % ringLength;
    const std::uint32_t first = std::min(span, ringLength - start);
    for (std::uint32_t k = 0; k < channels; ++k)
        VecClear(count, outputs[k]);
    for (std::uint32_t m = 0; m < channels; ++m)
    {
        VecCopy(first, rings[m] + start, history.data());
        VecCopy(span - first, rings[m], history.data() + first);
        for (std::uint32_t k = 0; k < channels; ++k)
        {
            if (! matrix && k != m)
                continue;
            const float* taps = reversedTaps[matrix ? k + channels * m : k].data();
            float* out = outputs[k];
            for (std::uint32_t j = 0; j < count; ++j)
                out[j] += Dot(taps, history.data() + j, length);
        }
    }
}

void ConvolutionHead::Reset() noexcept
{
    convolver.Reset();
    behind = false;
}

} // namespace qel
