#pragma once

#include <cstdint>
#include <vector>

namespace qel
{

/** A rational polyphase resampler: L output samples for every M input samples.

    The taps h[0 .. T - 1] form a low-pass filter at L times the input rate; the output is the
    input zero-stuffed by L, filtered with them and kept every M-th sample. The filter's gain at
    DC should be L to keep the level. Only the first floor(T / L) x L taps are used; with T < L the
    output is silence.

    A plain heap record handled through static functions. Create, Reserve and Destroy are set-up
    code and may allocate. Process is audio-thread code and allocates nothing, except that an
    in-place call larger than any before grows the scratch buffer: call Reserve with the largest
    block at set-up. A resampler is not locked: its owner must not process and reconfigure it at
    the same time.
*/
struct PolyphaseResampler
{
    /** L, the number of phases. */
    std::uint32_t upFactor = 0;
    /** M, the phase step. */
    std::uint32_t downFactor = 0;
    /** q = floor(T / L). */
    std::uint32_t tapsPerPhase = 0;
    /** L phases of q taps; phase i holds h[i + (q - 1)L], .., h[i + L], h[i] in this order. */
    std::vector<float> phaseTaps;
    /** The latest input samples, floor((L + T + 1) / L) of them, oldest first. */
    std::vector<float> history;
    /** The phase of the next output, 0 .. L - 1. */
    std::int32_t phase = 0;
    /** Index, relative to the start of the next input block, of the newest input sample the next
        output uses. */
    std::int32_t inputOffset = 0;
    /** Holds the output of in-place calls until the input has been read. */
    std::vector<float> scratch;

    /** Set-up code, may allocate. Does nothing when out or taps is null or L, M or T is 0;
        otherwise *out receives the new resampler (any resampler it held is not destroyed). */
    static void Create(PolyphaseResampler** out, std::uint32_t upFactor, std::uint32_t downFactor,
                       const float* taps, std::uint32_t numTaps);

    /** Set-up code, may allocate. Sizes the scratch buffer so in-place calls of up to maxGroups
        groups allocate nothing. */
    static void Reserve(PolyphaseResampler* resampler, std::uint32_t maxGroups);

    /** Audio thread. Reads groups x M floats from in and writes groups x L floats to out; in and
        out may be the same buffer (see Reserve). */
    static void Process(const float* in, float* out, std::uint32_t groups, PolyphaseResampler* resampler) noexcept;

    /** Set-up code. Frees the resampler; null is allowed. */
    static void Destroy(PolyphaseResampler* resampler) noexcept;

    /** For std::unique_ptr<PolyphaseResampler, PolyphaseResampler::Deleter>. */
    struct Deleter
    {
        void operator()(PolyphaseResampler* resampler) const noexcept { Destroy(resampler); }
    };
};

} // namespace qel
