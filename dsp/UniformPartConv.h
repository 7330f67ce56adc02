#pragma once

#include "dsp/FFT.h"

#include <cstdint>
#include <vector>

namespace qel
{

/** Uniformly partitioned overlap-add convolution of C channels, one block of B samples at a
    time, with one segment of an impulse response (samples offset .. offset + length - 1), using
    a frequency-domain delay line of P = ceil(length / B) input spectra.

    The output is the convolution with the segment as if it began at lag 0; placing it `offset`
    samples later is the caller's business. With `matrix`, C x C impulses are given and output k
    is the sum over inputs m of input m convolved with impulse k + C m (C plain impulses: output
    k = input k convolved with impulse k).

    Construction transforms the whole segment and allocates everything (throws std::bad_alloc);
    Process and Reset are audio-thread (or worker-thread) code and allocate nothing. One thread at
    a time. */
class UniformPartConv
{
public:
    /** impulses: C pointers (C x C with matrix); blockSize a power of two. */
    UniformPartConv(std::uint32_t channels, std::uint32_t offset, std::uint32_t length, const float* const* impulses,
                    std::uint32_t blockSize, bool matrix);

    /** blocks: C pointers to B samples each, replaced in place by B output samples. Push then
        Emit from partition 0. */
    void Process(float* const* blocks) noexcept;

    /** Transforms C input blocks of B samples into the delay line as its newest spectra. */
    void Push(const float* const* blocks) noexcept;
    /** Writes B output samples per channel: the inverse transform of the sum over partitions
        k >= first of partition k times the input spectrum k - first blocks older than the
        newest, plus the overlap kept from the last call; its second half becomes the overlap.
        With first 1 it is, at a block boundary, everything but partition 0's share of the block
        to come (that block's input is not there yet). With first at or beyond the partition
        count it writes the overlap alone. */
    void Emit(float* const* outputs, std::uint32_t first) noexcept { Emit(outputs, first, false); }
    /** As Emit, adding the samples to the outputs rather than writing them. */
    void EmitAdding(float* const* outputs, std::uint32_t first) noexcept { Emit(outputs, first, true); }
    /** Adds partition 0's share of the newest input block in the next block (the second half of
        its product's inverse) to the overlap: for a newest block whose own output came from
        elsewhere. */
    void AddFirstPartitionOverlap() noexcept;

    /** Forgets all input history; the impulse spectra stay. */
    void Reset() noexcept;

    [[nodiscard]] std::uint32_t GetBlockSize() const noexcept { return blockSize; }
    [[nodiscard]] std::uint32_t GetPartitionCount() const noexcept { return partitionCount; }
    [[nodiscard]] std::uint32_t GetChannelCount() const noexcept { return channels; }

private:
    [[nodiscard]] float* InputSpectrum(std::uint32_t channel, std::uint32_t slot) noexcept;
    [[nodiscard]] const float* ImpulseSpectrum(std::uint32_t impulse, std::uint32_t partition) const noexcept;
    void Accumulate(std::uint32_t inputChannel, std::uint32_t impulse, std::uint32_t first,
                    std::uint32_t last) noexcept;
    void AccumulateOutput(std::uint32_t out, std::uint32_t first, std::uint32_t last) noexcept;
    void Emit(float* const* outputs, std::uint32_t first, bool adding) noexcept;

    std::uint32_t channels = 0;
    std::uint32_t partitionCount = 0;
    std::uint32_t blockSize = 0;
    bool matrix = false;
    FFT fft;
    std::uint32_t spectrumSize = 0; // S floats per spectrum, a multiple of 16 from 2B + 2
    std::vector<float> input; // 2B samples, the second half always zero
    std::vector<float> work;
    std::vector<float> accumulator;
    std::vector<std::vector<float>> overlap;       // per channel, B values
    std::vector<float> inputSpectra;               // C x P spectra
    std::vector<float> impulseSpectra;             // (C or C x C) x P spectra
    std::uint32_t newest = 0; // the delay line's slot of the newest input spectra
};

} // namespace qel
