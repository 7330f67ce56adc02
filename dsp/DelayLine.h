#pragma once

#include <cstdint>
#include <vector>

namespace qel
{

/** Whole-sample delay set in milliseconds (the cabinet modeler's microphone separation).
    The constructor allocates; everything else is audio-thread code on one owner thread. */
class DelayLine
{
public:
    /** Ring of ceil(maximum x 0.001 x rate) + 1 zeroed samples (the product in single
        precision); delay 0. */
    DelayLine(float sampleRate, float maximumDelayMs);

    /** Nothing when equal to the current delay; else clamped to 0..maximum, rounded to whole
        samples (half away from zero) and at most ring length - 1. */
    void SetDelay(float ms) noexcept;

    /** Zeroes the samples between the read and the write index (the ones still to be read). */
    void Clear() noexcept;

    /** In place: each sample goes in and the one written `delay` samples earlier comes out. */
    void Process(std::uint32_t n, float* buffer) noexcept;

    [[nodiscard]] std::uint32_t GetRingLength() const noexcept { return std::uint32_t(ring.size()); }
    [[nodiscard]] float GetDelayMs() const noexcept { return delayMs; }
    /** write - read modulo the ring: the delay in samples. */
    [[nodiscard]] std::uint32_t GetDelaySamples() const noexcept;

private:
    float sampleRate;
    float maximumMs;
    std::vector<float> ring;
    float delayMs = 0.0f;
    std::uint32_t writeIndex = 0;
    std::uint32_t readIndex = 0;
};

} // namespace qel
