#pragma once

#include <cstdint>

#include "engine/oscillators/synth/DrumVoice.h"
#include "engine/oscillators/synth/Oscillator.h"
#include "engine/oscillators/synth/VoiceRandom.h"
#include "engine/parameters/CurveMapper.h"
#include "engine/parameters/ParameterMapper.h"

namespace qel
{

/** PitchModRate's control mapping, which follows the element's PitchModType: for the ramp
    ("Exponential") the control runs over the ramp's length (1 s at the centre) and the rate is its
    inverse; for "Sine" over 0..2000 Hz (100 Hz at the centre); for "Noise" over 0..20000 Hz
    (1000 Hz at the centre). Another type leaves values untouched. Any thread; reads the element's
    PitchModType without a lock. */
class PitchModRateUIMapper final : public ParameterMapper
{
public:
    PitchModRateUIMapper() noexcept;

    void Map(const Element* element, float& value) const noexcept override;
    void Unmap(const Element* element, float& value) const noexcept override;
    [[nodiscard]] bool ReadsElement() const noexcept override { return true; }

    static constexpr float minPeriod = 0.00005f;
    static constexpr float maxPeriod = 10.0f;

private:
    CurveMapper periodCurve;
    CurveMapper sineCurve;
    CurveMapper noiseCurve;
};

/** The "Drum" oscillator: a swept tone and filtered noise, each with its own envelope, an EQ, a
    distortion and a volume (DrumOscillatorState holds the synthesis). A hit plays to its end:
    note-off does not shorten it, and the voice finishes when the envelopes Mix selects are over
    (Mix 0 the tone's, Mix 1 the noise's, otherwise both).

    Parameters (per voice, saved as attributes): Mix, EqFreq, EqGain, Volume, Distortion,
    Waveform, OscFreq, PitchModType, PitchModAmount, PitchModRate, OscAttack, OscDecay,
    NoiseFilterMode, NoiseFilterFreq, NoiseFilterQ, NoiseEnvType, NoiseAttack, NoiseDecay,
    OscVelSens, NoiseVelSens, ModVelSens. "Param0" to "Param20" address them in the generic order
    (Waveform, Volume, Mix, ...).

    Thread safety: as Oscillator. Setters only store into the states; the noise of every voice
    comes from its own generator, seeded from the element's seed source at the voice start. */
class DrumOscillator final : public Oscillator
{
public:
    struct ParameterIds
    {
        std::uint32_t mix = 0;
        std::uint32_t eqFreq = 0;
        std::uint32_t eqGain = 0;
        std::uint32_t volume = 0;
        std::uint32_t distortion = 0;
        std::uint32_t waveform = 0;
        std::uint32_t oscFreq = 0;
        std::uint32_t pitchModType = 0;
        std::uint32_t pitchModAmount = 0;
        std::uint32_t pitchModRate = 0;
        std::uint32_t oscAttack = 0;
        std::uint32_t oscDecay = 0;
        std::uint32_t noiseFilterMode = 0;
        std::uint32_t noiseFilterFreq = 0;
        std::uint32_t noiseFilterQ = 0;
        std::uint32_t noiseEnvType = 0;
        std::uint32_t noiseAttack = 0;
        std::uint32_t noiseDecay = 0;
        std::uint32_t oscVelSens = 0;
        std::uint32_t noiseVelSens = 0;
        std::uint32_t modVelSens = 0;

        static const ParameterIds& Get();
    };

    /** Message thread, may allocate. */
    explicit DrumOscillator(const String& instanceName = String());

    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;

    /** The hit's sound dies away by itself, and a note-off does not reach it. */
    [[nodiscard]] bool IsSelfDecaying() const noexcept override { return true; }
    [[nodiscard]] bool FollowsNoteOff() const noexcept override { return false; }

    /** A steady block is rendered in one call, in calls of the hit of up to 256 frames (the values
        of the base's calls of one sub-block, without the work per sub-block of either). */
    [[nodiscard]] bool RendersWholeBlocks() const noexcept override { return true; }

    void UpdatePitch(OscillatorState& state, RenderContext& context, float notePitch) noexcept override;
    std::uint32_t RenderVoice(RenderContext& context, OscillatorState& state, std::uint32_t numFrames,
                              float* const* channels) noexcept override;

    /** Restarts the voices' noise from seed (tests, replays). */
    void SetRandomSeed(std::uint64_t seed) noexcept { voiceSeeds.SetSeed(seed); }
    [[nodiscard]] VoiceSeedSource& GetVoiceSeeds() noexcept { return voiceSeeds; }

private:
    VoiceSeedSource voiceSeeds;
};

/** Value texts of the drum's parameters (the element may be null where none is read). Any
    thread, allocate. */
namespace drum_text
{
/** "OSC: %1 dB / NOISE: %2 dB", both gains of the crossfade in dB with two decimals. */
[[nodiscard]] String MixToText(float mix);
/** "%1 Hz" (one decimal) below 1 kHz, else "%1 kHz" (two decimals), then the nearest note and its
    cents, " (B4 +21 cents)", while the note lies in 0..127. */
[[nodiscard]] String FrequencyToText(float hz);
/** A plain number in hertz, else a note name ("C3" = 60). False, value untouched, otherwise. */
[[nodiscard]] bool FrequencyFromText(const String& text, float& hz);
/** The rate as the ramp's length for PitchModType 0 ("2.00 s", "500.00 ms", "0 Hz" for a rate of
    0), else in Hz or kHz. */
[[nodiscard]] String PitchModRateToText(int pitchModType, float rate);
} // namespace drum_text

} // namespace qel
