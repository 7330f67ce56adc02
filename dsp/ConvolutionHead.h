#pragma once

#include "dsp/FIRFilter.h"
#include "dsp/UniformPartConv.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qel
{

/** The first L <= B samples of an impulse for C channels at no delay, by transform where the
    block allows it: a stretch that starts at a multiple of B and is B frames long costs one
    transform pair per channel (a B-sample partition without delay, since its whole input block is
    there), any other stretch goes through FIR filters. An FIR of B taps costs B multiply-adds per
    frame, far more than the transform from about 128 taps on.

    The input comes from the engine's rings, which hold every frame up to the stretch's end. A
    whole block after a filtered one first passes the previous block through the transform, for
    its overlap (that block's share of this one's output, all the history the transform keeps);
    the FIR filters, left behind by transformed blocks, first take the L - 1 frames before a
    stretch from the rings. A host whose blocks stay shorter than B pays for the filters alone.

    With `matrix`, C x C impulses: output k = sum over inputs m of input m convolved with impulse
    k + C m; otherwise output k = input k convolved with impulse k.

    Construction allocates (throws std::bad_alloc); Process and Reset are audio-thread code. */
class ConvolutionHead
{
public:
    /** impulses: C (or C x C) pointers to at least `length` samples; length <= blockSize, a power
        of two. */
    ConvolutionHead(std::uint32_t channels, std::uint32_t length, const float* const* impulses, std::uint32_t blockSize,
                    bool matrix);

    /** Writes frames [position, position + count) of every output, count <= B and within one
        block of B. rings: C rings of ringLength (a multiple of B) samples, holding the input up
        to position + count. */
    void Process(float* const* outputs, const float* const* rings, std::uint32_t ringLength, std::uint32_t position,
                 std::uint32_t count) noexcept;

    /** Clears the transform's overlap. */
    void Reset() noexcept;

    /** The smallest block for which the engine takes a transform head rather than an FIR. */
    static constexpr std::uint32_t minTransformBlock = 128;

private:
    void Filter(float* const* outputs, const float* const* rings, std::uint32_t ringLength, std::uint32_t position,
                std::uint32_t count) noexcept;
    void LoadBlocks(const float* const* rings, std::uint32_t start) noexcept;

    std::uint32_t channels = 0;
    std::uint32_t length = 0;
    std::uint32_t blockSize = 0;
    bool matrix = false;
    UniformPartConv convolver;
    std::vector<std::unique_ptr<FIRFilter>> filters; // per impulse
    std::vector<std::vector<float>> blocks;          // per channel, B samples
    std::vector<float*> blockPointers;
    std::vector<float> scratch;                      // B samples
    bool behind = false;        // the last block went through the filters
    bool filtersBehind = false; // the filters have not seen every frame before the stretch
};

} // namespace qel
