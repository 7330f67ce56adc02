#include "dsp/ConvolutionHead.h"

#include "foundation/VectorOps.h"

#include <algorithm>

namespace qel
{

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
        filters.push_back(std::make_unique<FIRFilter>(impulses[k], int(length_)));
    blocks.assign(channels, std::vector<float>(blockSize, 0.0f));
    for (auto& b : blocks)
        blockPointers.push_back(b.data());
    scratch.assign(blockSize, 0.0f);
}

void ConvolutionHead::LoadBlocks(const float* const* rings, std::uint32_t start) noexcept
{
    for (std::uint32_t ch = 0; ch < channels; ++ch)
        VecCopy(blockSize, rings[ch] + start, blocks[ch].data());
}

void ConvolutionHead::Process(float* const* outputs, const float* const* rings, std::uint32_t ringLength,
                              std::uint32_t position, std::uint32_t count) noexcept
{
    if (position % blockSize == 0 && count == blockSize)
    {
        if (behind)
        {
            // The previous block went through the filters: pass it through the transform too,
            // for its overlap into this block (its output was written already). The transform
            // holds no more history than that overlap, so earlier blocks do not matter.
            LoadBlocks(rings, (position + ringLength - blockSize) % ringLength);
            convolver.Process(blockPointers.data());
            behind = false;
        }
        LoadBlocks(rings, position);
        convolver.Process(blockPointers.data());
        for (std::uint32_t k = 0; k < channels; ++k)
            VecCopy(blockSize, blocks[k].data(), outputs[k]);
        filtersBehind = true;
        return;
    }
    Filter(outputs, rings, ringLength, position, count);
    behind = true;
}

void ConvolutionHead::Filter(float* const* outputs, const float* const* rings, std::uint32_t ringLength,
                             std::uint32_t position, std::uint32_t count) noexcept
{
    if (filtersBehind)
    {
        // The filters' history becomes the L - 1 frames before the stretch (the output is not
        // used); they may wrap around the rings' end.
        const std::uint32_t span = length - 1;
        const std::uint32_t start = (position + ringLength - span) % ringLength;
        const std::uint32_t first = std::min(span, ringLength - start);
        for (std::uint32_t m = 0; m < channels; ++m)
            for (std::uint32_t k = 0; k < channels; ++k)
            {
                if (! matrix && k != m)
                    continue;
                FIRFilter& filter = *filters[matrix ? k + channels * m : k];
                filter.ProcessInto(first, rings[m] + start, scratch.data());
                filter.ProcessInto(span - first, rings[m], scratch.data());
            }
        filtersBehind = false;
    }
    for (std::uint32_t k = 0; k < channels; ++k)
    {
        if (! matrix)
        {
            filters[k]->ProcessInto(count, rings[k] + position, outputs[k]);
            continue;
        }
        VecClear(count, outputs[k]);
        for (std::uint32_t m = 0; m < channels; ++m)
        {
            filters[k + channels * m]->ProcessInto(count, rings[m] + position, scratch.data());
            VecAdd(count, scratch.data(), outputs[k]);
        }
    }
}

void ConvolutionHead::Reset() noexcept
{
    convolver.Reset();
    for (auto& f : filters)
        f->Reset();
    behind = false;
    filtersBehind = false;
}

} // namespace qel
