#pragma once

#include "dsp/Oversampler.h"
#include "dsp/StateEnergy.h"
#include "effects/filters/FilterEffect.h"

#include <array>
#include <cstdint>

namespace qel
{

/** Values, the ladder's coefficients and per channel the ladder record and the two half-band
    stages (inline, so a voice's clone takes nothing but its own arena bytes). */
class XpanderFilterState : public FilterEffectState
{
public:
    explicit XpanderFilterState(ProcessingElement& owner) noexcept : FilterEffectState(owner) {}

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;

    /** Half-band stages designed for the rate, records cleared, coefficients updated at once. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Records and half-band stages cleared; parameters and coefficients stay. */
    void Reset() noexcept override;

    /** Four stage memories and the delayed last output of algorithm "I", then four values: the
        stage outputs of "I" and the stage states of "II"; last, the loop input and the four stage
        outputs of the last sample, from which a switch of algorithm derives the other one's
        states. */
    struct Channel
    {
        std::array<float, 4> memory {};
        float lastOutput = 0.0f;
        std::array<float, 4> stages {};
        std::array<float, 5> outputs {};

        void ClearState() noexcept { *this = {}; }
        /** Every memory times a factor (the signal carries on at another level). */
        void Scale(float factor) noexcept
        {
            for (float& v : memory)
                v *= factor;
            for (float& v : stages)
                v *= factor;
            for (float& v : outputs)
                v *= factor;
            lastOutput *= factor;
        }
    };

    RelaxedValue<int> mode { 3 };
    RelaxedValue<float> drive { 1.0f }; // linear gain
    RelaxedValue<float> fat { 1.0f };
    RelaxedValue<int> algorithm { 0 };

    // Written by UpdateCoefficients on the audio thread.
    float loopGain = 0.0f;
    float effectiveRate = 44100.0f;
    float g = 0.0f;
    std::array<float, 5> weights { 0.0f, 0.0f, 0.0f, 0.0f, 1.0f };
    bool oversamplingActive = false;
    int designedOversampling = -1; // the element's setting at the last update
    int designedAlgorithm = -1;    // the algorithm of the last update: the one g is for
    int designedMode = -1;         // the mode of the last update's weights
    float designedCutoff = 0.0f;   // the key-tracked cut-off of the last update, 0 before the first
    bool lowPass4 = true;          // the weights are those of "LP4"
    StateEnergy<5> energy;         // of "I"'s memories and last output under g and the loop gain
    std::uint32_t updates = 0;     // coefficient updates so far
    float loopLevel = 0.0f;        // drive times the shaper's gain at the last block; 0 none yet
    bool wasOversampling = true;   // the last block ran the ladder at twice the rate

    std::array<Channel, maxChannels> channels {};
    std::array<Oversampler, maxChannels> upsamplers {};
    std::array<Oversampler, maxChannels> downsamplers {};

protected:
    friend class ElementState;
    XpanderFilterState(const XpanderFilterState&) = default;
};

/** "Xpander Filter": four one-pole low-pass stages in one resonance loop; the output is a weighted
    sum of the loop input and the four stage outputs, from a table of 37 modes (low-, high- and
    band-pass, notch, all-pass, peak and mixed responses of one to four poles). Two
    discretisations ("Algorithm" "I": stages with a zero at -0.3 and the feedback one sample late;
    "II": zero-delay feedback of trapezoidal stages), three loop shapers ("DistortionType"), an
    input "Drive" that the output gain undoes and a passband compensation ("Fat", shown as
    "Boost"). The ladder runs at twice the rate with "Oversampling" "2x", and always with "I" up to
    48 kHz. A new mode, or a cut-off moved an octave or more, starts the ladder at rest. Mode and
    shaper indexes are held inside their tables where used. Audio thread: no
    allocation; the oversampled ladder works in chunks on a stack buffer. */
class XpanderFilter : public FilterEffect
{
public:
    explicit XpanderFilter(const String& instanceName = String());

    struct ParameterIds
    {
        std::uint32_t mode, drive, distortionType, fat, algorithm, oversampling;
    };
    [[nodiscard]] static const ParameterIds& Ids();

    struct ModeEntry
    {
        const char* name;
        std::array<float, 5> weights;
    };
    static constexpr int modeCount = 37;
    [[nodiscard]] static const std::array<ModeEntry, modeCount>& Modes();

    void SetMode(XpanderFilterState& state, int value) noexcept;
    [[nodiscard]] int GetMode(const XpanderFilterState& state) const noexcept { return state.mode.Load(); }
    /** Stored as the linear gain 10^(dB / 20). */
    void SetDrive(XpanderFilterState& state, float decibels) noexcept;
    [[nodiscard]] float GetDrive(const XpanderFilterState& state) const noexcept;
    void SetFat(XpanderFilterState& state, float value) noexcept { state.fat.Store(value); }
    [[nodiscard]] float GetFat(const XpanderFilterState& state) const noexcept { return state.fat.Load(); }
    void SetAlgorithm(XpanderFilterState& state, int value) noexcept;
    [[nodiscard]] int GetAlgorithm(const XpanderFilterState& state) const noexcept { return state.algorithm.Load(); }

    /** Element-level: shared by every voice. */
    void SetDistortionType(int value) noexcept { distortionType.Store(value); }
    [[nodiscard]] int GetDistortionType() const noexcept { return distortionType.Load(); }
    void SetOversampling(int value) noexcept { oversampling.Store(value); }
    [[nodiscard]] int GetOversampling() const noexcept { return oversampling.Load(); }

    /** The base lookup; "Q" and "Freq" are found even where the base finds nothing. */
    [[nodiscard]] std::uint32_t GetParameterIdByName(const char* name) const override;

    /** The base, then "DistorsionType" of older documents as "DistortionType". */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

    /** One second. */
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    /** Oversampling, g, the loop gain and the mode's weights from the state's values. Audio
        thread. */
    void UpdateCoefficients(XpanderFilterState& state) const noexcept;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void ProcessIdle(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept override;

private:
    RelaxedValue<int> distortionType { 0 };
    RelaxedValue<int> oversampling { 1 };
};

} // namespace qel
