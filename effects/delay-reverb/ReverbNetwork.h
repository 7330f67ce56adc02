#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qel
{

/** One stereo pair of damped feedback combs: each side writes its input plus its one-pole
    low-passed output times the feedback. */
struct ReverbComb
{
    float feedback = 0.0f;
    float leftMemory = 0.0f, rightMemory = 0.0f;
    float damp1 = 0.0f, damp2 = 1.0f;
    float* leftBuffer = nullptr;
    float* rightBuffer = nullptr;
    std::int32_t leftLength = 0, rightLength = 0;
    std::int32_t leftPosition = 0, rightPosition = 0;

    void Clear() noexcept { leftMemory = rightMemory = 0.0f, leftPosition = rightPosition = 0; }
    void Init(float* left, float* right, std::int32_t leftFrames, std::int32_t rightFrames) noexcept;
    void ZeroBuffers() noexcept;
    void SetDamp(float x) noexcept { damp1 = x, damp2 = 1.0f - x; }
    void SetFeedback(float x) noexcept { feedback = x; }
};

/** One stereo pair of Schroeder all-pass stages. */
struct ReverbAllpass
{
    float feedback = 0.5f;
    float* leftBuffer = nullptr;
    float* rightBuffer = nullptr;
    std::int32_t leftLength = 0, rightLength = 0;
    std::int32_t leftPosition = 0, rightPosition = 0;

    void Clear() noexcept { leftPosition = rightPosition = 0; }
    void Init(float* left, float* right, std::int32_t leftFrames, std::int32_t rightFrames) noexcept;
    void ZeroBuffers() noexcept;
    void SetFeedback(float x) noexcept { feedback = x; }
};

/** The gate of the gate reverb: a peak above 0.1 opens it over N frames, it holds H frames after
    the attack of the last peak and closes linearly over 32 frames. */
struct ReverbGate
{
    float gain = 1.0f, target = 1.0f, step = 0.0f;
    std::int64_t attack = 0, release = 0, hold = 0;

    /** Tested on the delayed input before the network runs. */
    void Trigger(float peak, float sampleRate) noexcept;
    /** One frame, after the wet pair was multiplied by gain; holdFrames is H. */
    void Advance(float holdFrames) noexcept;
};

/** The stereo comb/all-pass network of the algorithmic reverbs (eight parallel combs, then four
    all-passes in series per side, the right side's lengths 23 frames at 44.1 kHz from the left's)
    and the two pre-delay lines of 2 s. All storage is sized by Prepare; Step and the pre-delay
    reads allocate nothing. One owner thread. */
class ReverbNetwork
{
public:
    /** Buffer lengths in seconds, left and right, single precision as tuned. */
    static const std::array<std::array<float, 2>, 8> kCombSeconds;
    static const std::array<std::array<float, 2>, 4> kAllpassSeconds;

    /** trunc(rate x seconds), the product in single precision. */
    [[nodiscard]] static std::int32_t LengthFor(float rate, float seconds) noexcept
    {
        return static_cast<std::int32_t>(rate * seconds);
    }

    /** Comb feedback 0.7 + 0.28 sqrt(0.1 x decay), the decay time held within 0 .. 10 s (NaN is
        0) so that the feedback stays within 0.7 .. 0.98. */
    [[nodiscard]] static float FeedbackFor(float decaySeconds) noexcept;

    /** Seconds until an echo has fallen 120 dB: the longest comb's round trips at the feedback
        of the decay time, plus the all-pass chain. */
    [[nodiscard]] static double DecaySeconds(float decaySeconds) noexcept;

    /** Whether a network keeps the two pre-delay lines (the types that read none may leave them
        out). */
    enum class PreDelayLines
    {
        two,
        none,
    };

    /** Sizes every buffer and, unless left out, both pre-delay lines (ceil(2 x rate) frames) for
        the rate, puts every position at 0 and clears all history. Message thread: allocates. */
    void Prepare(float sampleRate, PreDelayLines preDelayLines = PreDelayLines::two);

    /** The bytes Prepare takes for the rate. */
    [[nodiscard]] static std::size_t BytesFor(float sampleRate, PreDelayLines preDelayLines) noexcept;

    /** Zeroes the comb and all-pass buffers; memories and positions stay. */
    void Reset() noexcept;

    /** Zeroes everything: buffers, memories, both pre-delay lines. A channel whose state went
        non-finite starts again from rest. */
    void Clear() noexcept;

    /** Feedback of the decay time and damping 0.4 x high damp (held within 0 .. 1) on all combs. */
    void SetCoefficients(float decaySeconds, float highDamp) noexcept;

    /** One frame of the network on the mono input u: the wet pair. */
    [[nodiscard]] std::pair<float, float> Step(float u) noexcept;

    /** Passes both values through their pre-delay line, read delayFrames back with 4-point
        Hermite interpolation before each new value is written. delayFrames within 0 .. length;
        the values pass unchanged when the lines were left out. */
    void PreDelay(float& left, float& right, double delayFrames) noexcept;

    /** False when a comb memory went non-finite (a NaN reached the network). */
    [[nodiscard]] bool IsFinite() const noexcept;

    [[nodiscard]] bool IsPrepared() const noexcept { return ! buffers[0].empty(); }
    [[nodiscard]] const ReverbComb& GetComb(std::size_t k) const noexcept { return combs[k]; }
    [[nodiscard]] const ReverbAllpass& GetAllpass(std::size_t k) const noexcept { return allpasses[k]; }
    [[nodiscard]] std::size_t GetPreDelayLength() const noexcept { return lines[0].size(); }

private:
    [[nodiscard]] float ReadAndWrite(std::size_t line, float value, double delayFrames) noexcept;

    std::array<std::vector<float>, 24> buffers; // comb k: 2k, 2k + 1; all-pass k: 16 + 2k, 17 + 2k
    std::array<ReverbComb, 8> combs {};
    std::array<ReverbAllpass, 4> allpasses {};
    std::array<std::vector<float>, 2> lines;
    std::array<std::size_t, 2> linePositions {};
};

} // namespace qel
