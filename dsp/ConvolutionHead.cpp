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
    const std::uint32_t taps = std::min(length, blockSize);
    for (std::uint32_t k = 0; k < impulseCount; ++k)
        filters.push_back(std::make_unique<FIRFilter>(impulses[k], int(taps)));
    blockInputs.assign(channels, nullptr);
    rest.assign(channels, std::vector<float>(blockSize, 0.0f));
    for (auto& r : rest)
        restPointers.push_back(r.data());
    scratch.assign(blockSize, 0.0f);
}

void ConvolutionHead::Push(const float* const* rings, std::uint32_t start) noexcept
{
    // A block lies whole in the rings: their length is a multiple of B.
    for (std::uint32_t ch = 0; ch < channels; ++ch)
        blockInputs[ch] = rings[ch] + start;
    convolver.Push(blockInputs.data());
}

void ConvolutionHead::Process(float* const* outputs, const float* const* rings, std::uint32_t ringLength,
                              std::uint32_t position, std::uint32_t count) noexcept
{
    const std::uint32_t b = blockSize;
    const std::uint32_t within = position % b;
    if (within == 0)
    {
        if (! lastPushed)
        {
            // The block before, filtered, is complete: its spectra join the delay line now.
            Push(rings, (position + ringLength - b) % ringLength);
            lastPushed = true;
        }
        if (count == b)
        {
            // Partition 0's tail of a filtered block has not been carried over: only the
            // filters' history knew it.
            if (lastFiltered)
                convolver.AddFirstPartitionOverlap();
            Push(rings, position);
            convolver.Emit(outputs, 0);
            lastFiltered = false;
            return;
        }
        // The other partitions' share of this block needs only the blocks before it.
        convolver.Emit(restPointers.data(), 1);
        if (! lastFiltered)
        {
            // The overlap carries partition 0's tail of the transformed block before: the
            // filters start from silence.
            for (auto& f : filters)
                f->Reset();
        }
        lastFiltered = true;
        lastPushed = false;
    }

    for (std::uint32_t k = 0; k < channels; ++k)
    {
        if (! matrix)
            filters[k]->ProcessInto(count, rings[k] + position, outputs[k]);
        else
        {
            VecClear(count, outputs[k]);
            for (std::uint32_t m = 0; m < channels; ++m)
            {
                filters[k + channels * m]->ProcessInto(count, rings[m] + position, scratch.data());
                VecAdd(count, scratch.data(), outputs[k]);
            }
        }
        VecAdd(count, rest[k].data() + within, outputs[k]);
    }
}

void ConvolutionHead::Reset() noexcept
{
    convolver.Reset();
    for (auto& f : filters)
        f->Reset();
    for (auto& r : rest)
        std::fill(r.begin(), r.end(), 0.0f);
    // The position is kept: the block under way, filtered from here on (from silence), joins
    // the delay line when it is complete.
    lastPushed = false;
    lastFiltered = true;
}

} // namespace qel
