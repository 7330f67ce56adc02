#pragma once

#include <cstdint>

namespace qel
{

/** The spectrum an Additive voice plays: how many partials lie below Nyquist, each partial's
    frequency (and that frequency in each unison copy) and one amplitude per partial, the product
    of five gain curves over the partial index (slope, even/odd, comb, harmonic shift, spectral
    filter). The filter is a magnitude response evaluated at each partial, not a filter of audio.
    Each stage has a dirty flag, so a parameter change recomputes only what depends on it.

    Partial k counts from 0 and is harmonic k + 1; frequencies are in cycles per sample.
    Plain data inside the voice state; Update runs on the audio thread, no allocation. */
struct AdditiveSpectrum
{
    static constexpr int maxPartials = 256;
    static constexpr int maxCopies = 3;

    /** The dirty flags, in stage order of their storage (Update runs H before L). */
    enum Stage : int
    {
        partialList,      // F
        voiceFrequencies, // V
        slopeGains,       // S
        evenOddGains,     // E
        combGains,        // C
        filterGains,      // L
        shiftGains,       // H
        amplitudes,       // A
        numStages
    };

    void Mark(Stage stage) noexcept { dirty[stage] = true; }
    /** F, V, L and A: what a new fundamental, sample rate or partial spacing changes. */
    void MarkFrequencies() noexcept;
    void MarkAll() noexcept;

    /** Recomputes the dirty stages in the order F, V, S, E, C, H, L, A and clears their flags. */
    void Update() noexcept;

    [[nodiscard]] float PartialFrequency(int k) const noexcept;
    /** f as heard in unison copy j of the active copies. */
    [[nodiscard]] float VoiceFrequency(int j, float f) const noexcept;
    /** The magnitude of filter shape type (0 to 5; anything else gives 0) of order N at f, for
        cutoff fc (both in cycles per sample) and resonance q. */
    [[nodiscard]] static float FilterGain(int type, float f, float fc, float q, float order) noexcept;
    /** Dissonance as used: with quantising on, the nearer of the closest quarter and the closest
        sixth (ties to the sixth; each rounded half to even). */
    [[nodiscard]] float EffectiveDissonance() const noexcept;

    float fundamental = 0.0f;
    float sampleRate = 0.0f;
    float stretch = 0.0f;
    float slope = 0.0f;
    float evenOdd = 0.0f;
    float combFreq = 0.0f;
    float combDepth = 0.0f;
    bool safeBass = false;
    float harmShift = 0.0f;
    float cutoff = 20000.0f;
    float q = 1.0f;
    float dissonance = 1.0f;
    bool quantizeDissonance = false;
    float freqShift = 0.0f;
    float beating = 0.0f;
    float detune = 0.0f;
    std::int32_t filterType = 0;
    float filterOrder = 4.0f;
    std::int32_t maxHarmonics = 256;

    /** Unison copies of the playing voice, 0 to 3 (0: silent). */
    std::int32_t copies = 1;
    /** Leading partials below Nyquist, 0 to 256. */
    std::int32_t partialCount = 0;
    bool dirty[numStages] = {true, true, true, true, true, true, true, true};

    float base[maxPartials] = {};
    float voice[maxCopies][maxPartials] = {};
    float slopeGain[maxPartials] = {};
    float evenOddGain[maxPartials] = {};
    float combGain[maxPartials] = {};
    float filterGain[maxPartials] = {};
    float shiftGain[maxPartials] = {};
    float amplitude[maxPartials] = {};

private:
    void UpdatePartialList() noexcept;
    void UpdateShiftGains() noexcept;
};

} // namespace qel
