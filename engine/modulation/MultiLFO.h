#pragma once

#include <cstdint>
#include <random>

#include "engine/element/ControlSignalSource.h"
#include "engine/modulation/SourceSupport.h"

namespace qel
{

class MultiLFO;

/** What one evaluation of the Multi LFO's sum reads: the running phase, the noise pair, the
    fade-in and smoothing bookkeeping and copies of the shape parameters. Double precision. */
struct MultiLFOEvaluation
{
    double phase = 0.0;     ///< cycles, 0 <= phase < 1
    double increment = 0.0; ///< cycles per sample
    /** Until the first restart: the element's Mersenne Twister for this state, seeded with 5489,
        so a state that never restarts plays the same noise every time. A restart seeds anew from
        a random value, which makes the generator itself unobservable; from then on the state
        draws from its own 64-bit generator below and stays small enough for a voice's arena. */
    std::mt19937* defaultSequence = nullptr;
    std::uint64_t noise = 0;
    double noiseA = 0.0; ///< noise of the first half cycle
    double noiseB = 0.0; ///< noise of the second half cycle
    double riseLength = 0.0; ///< samples
    double elapsed = 0.0;    ///< samples since the last restart
    double smoothedValue = 0.0;
    double smoothingLength = 0.0; ///< samples
    double lastRawValue = 0.0;
    double triangleWeight = 0.0, sineWeight = 0.0, sawWeight = 0.0, squareWeight = 0.0, noiseWeight = 0.0;
    double depth = 1.0;
    double pulseWidth = 0.5;
    bool normalise = true;
    bool bipolar = true;
    bool invert = false;
    double normalisationGain = 1.0;

    /** The next uniform noise value in -1 .. 1: (x1 + x2 2^32) 2^-64 x 2 - 1 from two outputs of
        the default sequence, else one 64-bit output of the state's generator. */
    [[nodiscard]] double NextNoise() noexcept;

    /** The output for the current phase (records the raw sum for the smoothing). */
    [[nodiscard]] double Evaluate() noexcept;

    /** The gain that brings the sum's peak at the candidate phases down to 1 (never up). */
    void ComputeNormalisation() noexcept;
};

/** The render state of a Multi LFO. Thread safety: as ControlSignalSourceState. */
class MultiLFOState : public ControlSignalSourceState
{
public:
    /** Draws the first two noise values from the sequence (seeded with 5489). */
    MultiLFOState(MultiLFO& owner, std::mt19937& defaultSequence) noexcept;

    /** A copy (generator included) with a new id, no held notes and no restart request. Audio thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;

    /** Note-off: one held note less. */
    void Release(const RenderEvent& noteEvent) noexcept override;

    float freq = 0.5f, depth = 1.0f, riseTime = 0.0f, phaseParameter = 0.0f, smooth = 0.0f;
    float sineDepth = 0.0f, triangleDepth = 0.0f, sawDepth = 0.0f, squareDepth = 0.0f, noiseDepth = 0.0f;
    float pulseWidth = 0.5f;
    MultiLFOEvaluation evaluation;
    bool restart = false;
    float currentValue = 0.0f;
    float manualTrigger = 0.0f;
    std::int32_t heldNotes = 0;

protected:
    MultiLFOState(const MultiLFOState& other) noexcept = default;

private:
    friend class ElementState; // CloneStateInto copy-constructs
};

//==================================================================================================
/** A weighted sum of five shapes sharing one phase (sine, triangle, a two-ramp saw, a pulse and a
    two-step noise), each weighted -1 .. 1, optionally normalised to a peak of 1, smoothed, faded
    in, inverted, mapped to the chosen polarity and scaled by Depth. One value per 32 frames.
    Trigger modes as the LFO's, but "Song" only restarts when Freq, Phase or the mode is set.

    Registered as "MultiLFO" (display "Multi LFO").

    Thread safety: parameters on the thread that changes the tree; voice operations and
    ComputeSignal on the audio thread.
*/
class MultiLFO : public ControlSignalSource
{
public:
    struct ParameterIds
    {
        std::uint32_t sineDepth = 0, triangleDepth = 0, sawDepth = 0, squareDepth = 0, noiseDepth = 0, pulseWidth = 0,
                      riseTime = 0, freq = 0, depth = 0, phase = 0, manualTrigger = 0, retrigger = 0, bipolar = 0,
                      invert = 0, normalizeOutput = 0, smooth = 0;
    };
    static const ParameterIds& RegisterParameters();

    explicit MultiLFO(const String& instanceName);

    void SetFreq(MultiLFOState& s, float v) noexcept;
    [[nodiscard]] float GetFreq(const MultiLFOState& s) const noexcept { return s.freq; }
    void SetPhase(MultiLFOState& s, float v) noexcept;
    [[nodiscard]] float GetPhase(const MultiLFOState& s) const noexcept { return s.phaseParameter; }
    void SetManualTrigger(MultiLFOState& s, float v) noexcept;
    [[nodiscard]] float GetManualTrigger(const MultiLFOState& s) const noexcept { return s.manualTrigger; }

    void SetTriggerMode(int mode);
    [[nodiscard]] int GetTriggerMode() const noexcept { return triggerMode; }
    void SetBipolar(bool on) noexcept;
    [[nodiscard]] bool GetBipolar() const noexcept { return bipolar; }
    void SetInvert(bool on) noexcept { invert = on; }
    [[nodiscard]] bool GetInvert() const noexcept { return invert; }
    void SetNormalise(bool on) noexcept { normalise = on; }
    [[nodiscard]] bool GetNormalise() const noexcept { return normalise; }
    void SetSyncToHost(bool on);
    [[nodiscard]] bool GetSyncToHost() const noexcept { return syncToHost; }

    /** Makes the noise seeds of restarts repeatable (tests). Thread that changes the tree. */
    void SetRandomSeed(std::uint64_t seed) noexcept { seeds.Fix(seed); }

    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    [[nodiscard]] bool IsPerVoice(RenderContext&) override { return triggerMode == 1 || triggerMode == 2; }
    [[nodiscard]] bool IsPerVoiceForRelease(RenderContext&) override { return triggerMode == 1 || triggerMode == 2; }
    void TriggerVoice(RenderContext& context, const RenderEvent& noteEvent, std::uint32_t startOffset) override;
    void ComputeSignal(RenderContext& context, ControlSignalSourceState& state, std::uint32_t numFrames,
                       bool wholeBlock) noexcept override;

private:
    void UpdateEvaluation(MultiLFOState& state) const noexcept;
    void Restart(MultiLFOState& state) noexcept;
    [[nodiscard]] MultiLFOState& Shared() const noexcept { return static_cast<MultiLFOState&>(*GetSharedState()); }

    std::int32_t triggerMode = 1;
    bool syncToHost = false;
    bool bipolar = true;
    bool normalise = true;
    bool invert = false;
    float tempo = 120.0f;
    source_support::SeedSource seeds;
    // The noise of the template and the shared state until their first restart.
    std::mt19937 templateSequence{5489u};
    std::mt19937 sharedSequence{5489u};
};

} // namespace qel
