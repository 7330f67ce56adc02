#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace qel::LooperScooper
{

/** One detected onset: frame position and strength in (0, 1], the strongest being 1. */
using Onset = std::pair<std::uint32_t, float>;

/** Finds the attacks of a whole sample, offline: a coarse spectral novelty curve finds the onsets
    and measures them, a fine one sharpens their position, and an energy curve moves each back to
    where the energy starts to rise and then to the steepest rise sample by sample. Peak picking
    runs four times with growing minimum distances (from baseTimeMs x 0.5 to x 1.25) and the results
    are merged.

    channels holds channelCount buffers of frameCount values; only the first two enter the curves,
    all of them the sample-level refinement. The onsets come in ascending order of their fine
    frame, which is ascending position but for offsets of a few frames.

    Allocates its curves per call; never the audio thread. */
void DetectOnsets(float sampleRate, std::uint32_t channelCount, std::uint32_t frameCount, const float* const* channels,
                  std::vector<Onset>& onsets, float baseTimeMs);

/** One novelty value per hop of windowSize-point spectra (windowSize a power of two): the
    rectified rise of the summed square-root magnitudes of the eight frames from each frame on over
    the eight before it, averaged over the bins. Four zeros when fewer than four hops fit. */
void ComputeSpectralNovelty(const float* const* channels, std::uint32_t channelCount, std::uint32_t frameCount,
                            std::uint32_t windowSize, std::uint32_t hop, std::vector<float>& novelty);

} // namespace qel::LooperScooper
