#pragma once

#include <cstdint>
#include <vector>

namespace qel
{

/** Level detector and gain computer of the compressor-expander and of each band of the
    three-band compressor: a hard-knee downward compressor above one threshold and a downward
    expander (gate) below another, both driven by one RMS-like detector over all channels, with
    about 1 ms of look-ahead, manual and automatic make-up gain and a mix of the computed gain with
    unity.

    Prepare is prepare code (allocates the look-ahead rings; they never shrink); the setters,
    Reset and Process belong to one owner thread, which serialises them (no locks). */
class DynamicsCore
{
public:
    /** The widest bus layout ("10.2"); channels past it pass through untouched. */
    static constexpr std::uint32_t kMaxChannels = 12;

    DynamicsCore() = default;

    /** Stores the rate and channel count (at most kMaxChannels), sizes a look-ahead ring of
        round(R / 1000) samples for each of kMaxChannels channels, computes every coefficient and
        resets the state. A ring position kept from an earlier preparation is wrapped into the new
        length. Prepare code. */
    void Prepare(std::uint32_t blockSize, std::uint32_t channels, float sampleRate);

    /** A new channel count (at most kMaxChannels) for a prepared core, without allocating: the
        rings are cleared when it changes. 0 channels leave every block untouched. */
    void SetChannelCount(std::uint32_t channels) noexcept;
    [[nodiscard]] std::uint32_t GetChannelCount() const noexcept { return channelCount; }
    [[nodiscard]] bool IsPrepared() const noexcept { return prepared; }

    /** Detector power 0, gains 1, rings zeroed (the ring position stays); at rest until the next
        Process. */
    void Reset() noexcept;

    void SetCompThreshold(float dB) noexcept;
    void SetCompRatio(float ratio) noexcept;
    void SetCompAttack(float ms) noexcept;
    void SetCompRelease(float ms) noexcept;
    void SetGateThreshold(float dB) noexcept;
    void SetGateRatio(float ratio) noexcept { gateRatio = ratio; }
    void SetGateAttack(float ms) noexcept;
    void SetGateRelease(float ms) noexcept;
    void SetMakeUpGain(float dB) noexcept;
    void SetAutoMakeUp(bool on) noexcept { autoMakeUp = on; }
    /** The detector reads the input times this gain (1 by default): the three-band compressor's
        input gain, which it applies to the signal only where it leaves the look-ahead. */
    void SetDetectorGain(float gain) noexcept { detectorPower = gain * gain; }
    /** 0 leaves unity gain, 1 applies the full computed gain. */
    void SetMix(float amount) noexcept { mix = amount; }

    /** In place over the prepared channels. Before Prepare, or without channels, the buffers pass
        unchanged. */
    void Process(std::uint32_t frames, float* const* buffers) noexcept;

    /** Look-ahead in samples: ring length - 1 (43 at 44.1 kHz, 47 at 48 kHz). */
    [[nodiscard]] std::uint32_t GetLatency() const noexcept { return ringLength == 0 ? 0 : ringLength - 1; }
    [[nodiscard]] std::uint32_t GetRingPosition() const noexcept { return ringPosition; }
    /** The gain applied to the last frame, before the mix. */
    [[nodiscard]] float GetLastGain() const noexcept { return lastGain; }
    [[nodiscard]] float GetAutoMakeUpDivisor() const noexcept { return autoMakeUpDivisor; }

private:
    void UpdateAutoMakeUp() noexcept;
    /** The compressor's gains rescaled by a change of the automatic make-up since the last call. */
    void CarryGainsToTheAutoMakeUp() noexcept;
    void UpdateCompTimes() noexcept;
    void UpdateGateTimes() noexcept;
    [[nodiscard]] float TimeCoefficient(float ms) const noexcept;

    float mix = 1.0f;
    float compThresholdDb = 0.0f;
    float compRatio = 10.0f;
    float compAttackMs = 10.0f;
    float compReleaseMs = 100.0f;
    float compThreshold = 1.0f;
    float inverseRatio = 0.1f;
    float attack = 0.0f;
    float release = 0.0f;
    float compSmoothing = 0.0f;
    float detector = 0.0f;
    float gateThresholdDb = -130.0f;
    float gateRatio = 1.0f;
    float gateAttackMs = 10.0f;
    float gateReleaseMs = 100.0f;
    float gateThreshold = 3.1622776e-7f;
    float gateAttack = 0.0f;
    float gateRelease = 0.0f;
    float gateSmoothing = 0.0f;
    float power = 0.0f;
    float compGain = 1.0f;
    float smoothedCompGain = 1.0f;
    float gateGain = 1.0f;
    float smoothedGateGain = 1.0f;
    float makeUpDb = 0.0f;
    float makeUp = 1.0f;
    float autoMakeUpDivisor = 1.0f;
    bool autoMakeUp = false;
    // The automatic make-up divisor the compressor's gains were last computed under (1 while it
    // is off), and whether nothing has been processed since the last reset.
    float appliedAutoDivisor = 1.0f;
    bool atRest = true;
    float inverseChannels = 1.0f;
    float detectorPower = 1.0f;
    float lastGain = 1.0f;
    std::vector<std::vector<float>> rings;
    std::uint32_t ringPosition = 0;
    std::uint32_t ringLength = 0;
    bool prepared = false;
    float rate = 0.0f;
    std::uint32_t channelCount = 0;
};

} // namespace qel
