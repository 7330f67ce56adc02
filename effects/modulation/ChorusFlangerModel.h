#pragma once

#include "effects/modulation/ChorusFlangerKernel.h"
#include "effects/modulation/ElementDispatcher.h"

#include <array>

namespace qel::ChorusFlangerModel
{

class Resampler;

/** The analog chorus and flanger as a light processor: 21 float and 2 bool indexed parameters
    turned into writes on its kernel, which reads through the process's shared resampler.

    Built with a channel count and rate that never change (a new rate means a new model):
    construction allocates (set-up code). Setters, Reset and processing allocate nothing and
    come from one thread at a time. */
class ChorusFlangerModel : public ElementDispatcher<ChorusFlangerModel>
{
public:
    enum Float
    {
        dryGain,
        wetGain1,
        wetGain2,
        delayTime1,
        delayTime2,
        delayModDepth1,
        delayModDepth2,
        delayModRate1,
        delayModRate2,
        feedbackGain,
        gainModDepth1,
        gainModDepth2,
        gainModRate1,
        gainModRate2,
        distortion1,
        distortion2,
        lowpassCutoff,
        highpassCutoff,
        transienceSpeed,
        dryEnhancement,
        wetEnhancement,
        floatCount
    };
    enum Bool
    {
        pitchShift,
        preMono,
        boolCount
    };

    /** The largest block the kernel and the interleaved scratch are sized for; longer calls run
        in pieces. */
    static constexpr int maxBlock = 4096;

    ChorusFlangerModel(std::uint32_t channels, float sampleRate);

    /** Clears the delay line, buffers, envelopes, filters and voice states; parameters stay. */
    void Reset() noexcept override;
    void ProcessInterleaved(std::uint32_t frames, float* interleaved) noexcept override;
    void Process(std::uint32_t frames, float* const* channels) noexcept override;

    /** The swing amplitude A = (2^(depth / 12) - 1) / (12 rate) in seconds, and the nominal delay
        max(time / 1000, A) it gives. */
    [[nodiscard]] static float ModulationAmplitude(float depth, float rate) noexcept;
    [[nodiscard]] static float NominalDelay(float timeMs, float depth, float rate) noexcept;

    [[nodiscard]] const ChorusFlangerDsp::ChorusFlanger& GetKernel() const noexcept { return kernel; }
    [[nodiscard]] ChorusFlangerDsp::ChorusFlanger& GetKernel() noexcept { return kernel; }
    [[nodiscard]] float GetModulationAmplitude() const noexcept { return amplitude; }

private:
    void SetDryGain(int, float value) noexcept;
    void SetWetGain(int, float value) noexcept;
    void SetFeedback(int, float value) noexcept;
    void SetGainModDepth(int, float value) noexcept;
    void SetGainModRate(int, float value) noexcept;
    void SetDistortion(int, float value) noexcept;
    void SetLowpass(int, float value) noexcept;
    void SetHighpass(int, float value) noexcept;
    void SetTransience(int, float value) noexcept;
    void SetDryEnhancement(int, float value) noexcept;
    void SetWetEnhancement(int, float value) noexcept;
    void UpdateDelay(int index, float value) noexcept;
    void SetPitchShift(int, bool value) noexcept;
    void SetPreMono(int, bool value) noexcept;
    [[nodiscard]] ChorusFlangerDsp::VoiceParams& Voice() noexcept;

    ChorusFlangerDsp::ChorusFlanger kernel;
    std::array<float, floatCount> values{};
    std::array<bool, boolCount> switches{};
    float amplitude = 0.0f;
};

} // namespace qel::ChorusFlangerModel
