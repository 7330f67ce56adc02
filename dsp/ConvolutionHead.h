#pragma once

#include "dsp/FIRFilter.h"
#include "dsp/UniformPartConv.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qel
{

/** The first L samples of an impulse for C channels at no delay, as one uniform partitioned
    convolution of blocks of B wherever the block allows it: a stretch that starts at a multiple
    of B and is B frames long is transformed as it comes (its whole input is there), costing one
    transform pair per channel and one multiply-add per partition, partition 0 included, since
    that partition needs no delay once the block is complete.

    Any other stretch takes partition 0, the first B samples, through FIR filters, and the other
    partitions' share of its block is computed by transform at the block's start, where it only
    needs earlier blocks. The delay line takes every block's spectrum once either way (a filtered
    block's when it is complete). Where the two ways meet, the overlap carried into the next block
    says which part of partition 0's tail is still to come: after a transformed block the filters
    start from silence (the overlap holds the rest); before a transformed block that follows a
    filtered one, partition 0's tail of the filtered block goes through the transform once more.
    A host whose blocks stay shorter than B pays for the filters and one transform pair per
    block.

    The input comes from the engine's rings, which hold every frame up to the stretch's end and
    the whole block before it.

    With `matrix`, C x C impulses: output k = sum over inputs m of input m convolved with impulse
    k + C m; otherwise output k = input k convolved with impulse k.

    Construction allocates (throws std::bad_alloc); Process and Reset are audio-thread code. */
class ConvolutionHead
{
public:
    /** impulses: C (or C x C) pointers to at least `length` samples; blockSize a power of two. */
    ConvolutionHead(std::uint32_t channels, std::uint32_t length, const float* const* impulses, std::uint32_t blockSize,
                    bool matrix);

    /** Writes frames [position, position + count) of every output, count <= B and within one
        block of B. rings: C rings of ringLength (a multiple of B) samples, holding the input up
        to position + count, from the start of the block before on. */
    void Process(float* const* outputs, const float* const* rings, std::uint32_t ringLength, std::uint32_t position,
                 std::uint32_t count) noexcept;

    /** Clears the transform's history and the filters. */
    void Reset() noexcept;

    /** The smallest block for which the engine takes a transform head rather than an FIR; with
        worker segments, the smaller one (the head then takes the calling thread's partitions,
        sharing its transform pair with them, which is cheaper than the filters from there on). */
    static constexpr std::uint32_t minTransformBlock = 128;
    static constexpr std::uint32_t minTransformBlockWithWorkers = 64;

private:
    void Push(const float* const* rings, std::uint32_t start) noexcept;

    std::uint32_t channels = 0;
    std::uint32_t length = 0;
    std::uint32_t blockSize = 0;
    bool matrix = false;
    UniformPartConv convolver;
    std::vector<std::unique_ptr<FIRFilter>> filters; // per impulse, partition 0
    std::vector<const float*> blockInputs;           // per channel, into the rings
    std::vector<std::vector<float>> rest;            // per channel, the other partitions' share of a filtered block
    std::vector<float*> restPointers;
    std::vector<float> scratch;                      // B samples
    bool lastPushed = true;      // the last complete block's spectra are in the delay line
    bool lastFiltered = false;   // the last block went through the filters
};

} // namespace qel
