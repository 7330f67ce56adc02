#pragma once

#include <cstdint>
#include <vector>

namespace qel
{

/** How an impulse response is shaped before a convolution engine is built from it. */
struct ImpulsePreparationSettings
{
    std::uint32_t targetRate = 44100;         // the engine's rate (Hz); the impulse is resampled to it
    std::vector<std::uint32_t> channelPairs;  // read as (first, second) pairs; the width applies to them
    bool optimiseLength = false;              // cut the silent tail found by FindImpulseCutLength
    float timeRatio = 1.0f;                   // fraction of the (resampled) length kept, faded out
    float lowDamping = 0.0f;                  // -1 .. 1: > 0 shortens, < 0 lengthens the low part
    float highDamping = 0.0f;                 // -1 .. 1: the same for the high part
    float preDelayMs = 0.0f;                  // silence put in front (milliseconds)
    float width = 0.0f;                       // > 0 widens, < 0 narrows each channel pair
    bool normalisePower = false;              // average energy per channel becomes 1
    bool windowAtFullLength = false;          // fade out even when the whole impulse is kept
    bool trueStereo = false;                  // C x C impulses: never widened
};

/** Turns C source channels of sourceLength frames at sourceRate into the prepared impulse:
    resample, cut to timeRatio of the length with a half-cosine fade, optionally find the useful
    length, widen, damp, normalise and prepend the pre-delay. destination is resized to C channels
    of equal length (the prepared impulse length). Sources shorter than the cut read zeros.
    Rebuild thread: allocates freely, throws std::bad_alloc when memory runs out. */
void PrepareImpulseResponse(std::uint32_t channels, std::uint32_t sourceRate, std::uint32_t sourceLength,
                            const float* const* source, std::vector<std::vector<float>>& destination,
                            const ImpulsePreparationSettings& settings);

/** The useful length of an impulse in frames, a multiple of 2,048: windows of 2,048 frames are
    kept up to one past the last whose peak reaches -70 dB, then while the following windows'
    levels stay above the mean of the rest. 0 for channels without frames. Any thread. */
[[nodiscard]] std::uint32_t FindImpulseCutLength(const std::vector<std::vector<float>>& channels);

/** Fills a curve of 2n values whose second half weighs frame i of an n-frame impulse by
    curve[n + i]: all 1 for amount 0; a falling Kaiser-shaped curve for amount > 0 (1 damps very
    strongly); a rising curve towards 1 / (1 - (-amount)^0.2) for amount < 0. Any thread. */
void MakeDampingCurve(std::vector<float>& curve, float amount);

} // namespace qel
