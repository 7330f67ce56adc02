#pragma once

#include <cstdint>

#include "dsp/PartialBank.h"
#include "engine/oscillators/synth/AdditiveSpectrum.h"
#include "engine/oscillators/synth/Oscillator.h"

namespace qel
{

class Additive;

/** One voice of the Additive oscillator: up to three unison copies of one partial series, each a
    bank of up to 256 recursive sinusoids, with the spectrum that feeds them. Plain data, cloned
    into the voice's arena; its setters run where the parameter layer applies values (deferred
    values on the audio thread), so the flags are plain bytes. */
class AdditiveState final : public OscillatorState
{
public:
    explicit AdditiveState(Additive& owner) noexcept;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
    /** Sample rate into the spectrum, frequency stages dirty, banks cleared. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Start flag, the copy count taken from NumVoices (0 or less: silent; at most 3), every stage
        dirty, the active banks cleared. Audio thread. */
    void BeginVoice(RenderContext& context) noexcept override;

    /** Loads the spectrum into the banks when something changed: at note start at once with the
        start phases, afterwards with amplitude ramps of RampTime (at least 32 samples). Audio
        thread. */
    void UpdatePartials() noexcept;
    /** RampTime in samples at the spectrum's rate: at least 32. */
    [[nodiscard]] int RampSamples() const noexcept;

    PartialBank banks[AdditiveSpectrum::maxCopies];
    AdditiveSpectrum spectrum;
    bool start = false;
    std::int32_t numVoices = 1;
    float rampTime = 5.0f;
    float startPhase = 0.0f;
    float phaseSpread = 1.0f;
    /** Samples until the banks next rebuild their recursions from the exact phases. */
    std::int32_t resyncCountdown = 0;
    bool changed = true;

private:
    AdditiveState(const AdditiveState&) = default;
    friend class ElementState;
};

/** The "Additive" oscillator: a sum of up to 256 sinusoidal partials per unison copy, shaped by
    17 spectral parameters. Mono output.

    Thread safety: as Oscillator; every parameter is per voice. */
class Additive final : public Oscillator
{
public:
    using State = AdditiveState;
    using Spectrum = AdditiveSpectrum;

    struct ParameterIds
    {
        std::uint32_t stretch = 0, slope = 0, evenOdd = 0, combFreq = 0, combDepth = 0, safeBass = 0, harmShift = 0,
                      cutoff = 0, q = 0, dissonance = 0, quantizeDissonance = 0, freqShift = 0, beating = 0,
                      detune = 0, filterType = 0, numVoices = 0, filterOrder = 0, maxHarmonics = 0, rampTime = 0,
                      startPhase = 0, phaseSpread = 0;

        static const ParameterIds& Get();
    };

    /** Message thread, may allocate. */
    Additive();

    /** "Param0" to "Param20" in the order Stretch, Slope, EvenOdd, CombFreq, CombDepth, SafeBass,
        HarmShift, FilterType, Cutoff, Q, FilterOrder, Dissonance, QuantizeDissonance, FreqShift,
        Beating, Detune, NumVoices, MaxHarmonics, RampTime, StartPhase, PhaseSpread. Any thread. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    [[nodiscard]] ChannelSetType GetOutputLayout() const noexcept override { return ChannelSetType::Mono; }

    void UpdatePitch(OscillatorState& state, RenderContext& context, float notePitch) noexcept override;
    /** Writes channel 0 only, in chunks that never cross a resynchronisation. Audio thread. */
    std::uint32_t RenderVoice(RenderContext& context, OscillatorState& state, std::uint32_t numFrames,
                              float* const* channels) noexcept override;
    /** RenderVoice with the scratch given: chunks of at most scratchFrames (at most 512). */
    static void RenderFrames(State& state, float* out, std::uint32_t numFrames, float* scratch,
                             std::uint32_t scratchFrames) noexcept;
};

} // namespace qel
