#pragma once

#include "dsp/DataTail.h"
#include "effects/support/RelaxedValue.h"

#include <cstdint>
#include <vector>

namespace qel::ChorusFlangerModel
{
class Resampler;
}

namespace qel::ChorusFlangerDsp
{

/** One voice's delay, wet gain, delay and gain modulation and saturation. */
struct VoiceParams
{
    float delay = 0.1f;          // seconds
    float wetGain = 0.15f;
    float depthRatio = 0.007f;   // swing as a fraction of the delay
    float modulationRate = 7.0f; // Hz
    float gainModDepth = 0.3f;
    float gainModRate = 10.0f;   // Hz
    float distortion = 1.0f;
};

struct VoiceState
{
    std::uint32_t counter = 0; // samples since the last clear: the sines' phase
    double phase = 0.0;        // the fixed-delay gain's accumulated phase
    float smoothedDelay = 0.0f; // seconds; 0 until a delay has been read
};

/** The analog chorus and flanger's signal path for one voice: an input stage (optional mono
    sum, transient ducking, band limiting) into a modulated fractional delay with feedback, then
    gain modulation, a one-sided soft saturator, transient enhancement of the dry and the wet
    signal and a dry/wet sum with the wet inverted on odd channels. Planar blocks in place.

    The owner writes the gains and the record fields (the targets while the smoothing flag is
    set; the block moves them into the current ones). Prepare allocates (set-up code); Clear,
    Process and the setters allocate nothing (the owner's one thread, the audio thread). */
class ChorusFlanger
{
public:
    ChorusFlanger() = default;
    virtual ~ChorusFlanger() = default;

    /** The shared fractional reader (not owned) and one record of defaults. Before Prepare. */
    void AttachResampler(const ChorusFlangerModel::Resampler* resampler);
    /** Sizes every buffer for blocks of maxBlock frames and clears. Allocates. */
    void Prepare(int channels, int maxBlock, float sampleRate);
    /** Zeroes the ring, buffers, envelopes, filter states and voice states; allocates nothing.
        Records, gains and flags stay. */
    void Clear() noexcept;
    /** One block; in and out may be the same arrays. Blocks above 32 frames run in pieces. */
    void Process(float* const* in, std::uint32_t frames, float* const* out) noexcept;

    void SetLowpassCutoff(float hz) noexcept;
    void SetHighpassCutoff(float hz) noexcept;
    void SetTransienceSpeed(float speed) noexcept;
    void SetDryEnhancement(float amount) noexcept { dryEnhancement = amount; }
    void SetWetEnhancement(float amount) noexcept { wetEnhancement = amount; }

    /** The shortest delay read, in samples: the interpolator's window then lies wholly in
        samples written before the one being produced. */
    static constexpr float minimumDelaySamples = 10.0f;
    /** The feedback gain used is held inside this magnitude. */
    static constexpr float maximumFeedback = kMaxLoopFeedback;

    std::uint8_t fixedDelay = 0; // 1: whole-sample delay with a cosine gain, not modulated
    std::uint8_t preMono = 1;    // 1: one wet path on the mean of all channels
    std::uint8_t smoothing = 1;  // 1: writers set the targets, the block applies them
    int maximumDelay = 32768;    // samples
    float dryGain = 1.0f;
    float feedbackGain = 0.5f;
    float dryGainTarget = 1.0f;
    float feedbackGainTarget = 0.5f;
    std::vector<VoiceParams> current;
    std::vector<VoiceParams> target;
    std::vector<VoiceState> voices;

    [[nodiscard]] int GetRingLength() const noexcept { return ring.GetLength(); }
    [[nodiscard]] float* GetRingChannel(int c) noexcept { return ring.GetChannel(c); }
    [[nodiscard]] int GetChannelCount() const noexcept { return channelCount; }

private:
    void ClearAudio() noexcept;
    void ProcessPiece(float* const* in, std::uint32_t n, float* const* out) noexcept;
    void Ramp(float seconds) noexcept;
    void Condition(int paths, std::uint32_t n) noexcept;
    void RunVoices(int paths, std::uint32_t n) noexcept;
    void Enhance(int paths, std::uint32_t n, float* const* out) noexcept;
    [[nodiscard]] int RingPosition(std::uint32_t j, std::uint32_t n) const noexcept;

    int channelCount = 0;
    int maxBlock = 0;
    float sampleRate = 44100.0f;
    float lowpassCutoff = 10000.0f;
    float highpassCutoff = 10000.0f;
    float transienceSpeed = 5.0f;
    float dryEnhancement = 1.0f;
    float wetEnhancement = 1.0f;
    DataTail ring;
    DataTail dryCopy;
    DataTail conditioned;
    DataTail wet;
    DataTail mix;
    const ChorusFlangerModel::Resampler* resampler = nullptr;
    std::vector<float> inputFast, dryFast, wetFast, inputSlow, drySlow, wetSlow;
    float envelopeTime = 0.005f;
    float a5 = 0.0f;
    float aLP = 0.0f;
    float aHP2 = 0.0f;
    std::vector<float> lowpassState, highpassState;
    std::vector<const float*> ringPointers;
    std::vector<float*> wetPointers;
};

} // namespace qel::ChorusFlangerDsp
