#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/BlockBiquad.h"
#include "engine/oscillators/synth/DpwWaveforms.h"
#include "engine/oscillators/synth/OscillatorState.h"
#include "engine/oscillators/synth/VoiceRandom.h"

namespace qel
{

class DrumOscillator;

/** Biquad of the drum's noise filter and pitch-modulation noise, direct form I. Mode 0 low-pass,
    1 band-pass (constant skirt gain, peak gain Q), 2 high-pass; another mode keeps the old
    coefficients. Designing again keeps the history.

    Tick runs the direct form on x1..y2; Process runs it eight samples at a time on its own
    history, the same output (within rounding) for any split into calls. A filter is used one
    way or the other, not both. */
struct DrumBiquad
{
    void Design(float frequency, float q) noexcept;
    /** Design, skipped while frequency and q are those of the last design. */
    void DesignIfChanged(float frequency, float q) noexcept;
    float Tick(float x) noexcept;
    void Process(float* buffer, std::uint32_t count) noexcept;

    int mode = 0;
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    BlockBiquadCoeffs block;
    BlockBiquadState blockHistory;
    float sampleRate = 0.0f;
    float designedFrequency = -1.0f;
    float designedQ = -1.0f;
};

/** Peaking EQ (Q 0.7). A boost lowers the whole output by half the boost in dB, so the band
    rises by half and the rest falls by half; a cut is not compensated. Runs eight samples at a
    time, as DrumBiquad::Process. */
struct DrumPeakingEq
{
    void Design(float frequency, float gainDb) noexcept;
    /** Design, skipped while frequency and gain are those of the last design. */
    void DesignIfChanged(float frequency, float gainDb) noexcept;
    void Process(float* buffer, std::uint32_t count) noexcept;

    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    BlockBiquadCoeffs block;
    BlockBiquadState history;
    float sampleRate = 0.0f;
    float outputGain = 1.0f;
    float designedFrequency = -1.0f;
    float designedGain = 0.0f;
};

/** Exponential attack and decay, each 60 dB, mapped onto 0..1; exactly 0 from attack + decay on.

    Stage changes fall on whole frames: the attack ends at the first frame at or after attack
    seconds (at once for an attack under one frame), the envelope ends at the first frame at or
    after attack + decay (with a thousandth of a frame of slack, so that 0.1 s at 48 kHz ends
    after exactly 4800 frames). Within a stage the values come eight at a time, as the stage's
    start value times the first eight powers of its multiplier, in groups counted from the
    stage's start: the output is the same however the calls split it. */
struct DrumExpEnvelope
{
    static constexpr std::uint32_t groupSize = 8;

    /** The map onto 0..1: value x 1.0010010 - offset. */
    static constexpr float offset = 0.0010010011f;

    void Start() noexcept;
    /** count values times scale, the envelope moving on by count frames. The scale goes into the
        powers and the offset: value x (power x scale) - offset x scale, one multiply-add. */
    void Render(float* out, std::uint32_t count, float scale = 1.0f) noexcept;
    [[nodiscard]] bool HasEnded() const noexcept { return frame >= EndFrame(); }
    /** True when the next count frames are whole groups of one stage, the first starting a group:
        their values are then value x powers, group by group, with no stage change to make. */
    [[nodiscard]] bool StaysInStage(std::uint32_t count) const noexcept
    {
        return stage <= 1 && frame == groupStart && count % groupSize == 0 &&
               frame + count <= (stage == 0 ? AttackEndFrame() : EndFrame());
    }
    [[nodiscard]] std::uint32_t AttackEndFrame() const noexcept
    {
        FrameStages();
        return attackEndFrame;
    }
    [[nodiscard]] std::uint32_t EndFrame() const noexcept
    {
        FrameStages();
        return endFrame;
    }

    int stage = 0; // 0 attack, 1 decay, 2 done
    float attack = 0.0f;
    float decay = 0.1f;
    /** The raw value before the frame groupStart. */
    float value = 0.0f;
    float multiplier = 0.0f;
    float sampleRate = 0.0f;
    /** Frames since Start. */
    std::uint32_t frame = 0;
    /** The first frame of the current group. */
    std::uint32_t groupStart = 0;
    /** multiplier^1 .. multiplier^8. */
    float powers[groupSize] {};
    /** The same times 1.0010010, the map onto 0..1's scale: a value is then one multiply-add. */
    float scaledPowers[groupSize] {};
    /** The stage frames worked out last, with the values they came from. */
    mutable float framedAttack = -1.0f;
    mutable float framedDecay = -1.0f;
    mutable float framedRate = -1.0f;
    mutable std::uint32_t attackEndFrame = 0;
    mutable std::uint32_t endFrame = 0;

private:
    void BeginStage(int newStage, std::uint32_t at, float startValue, float stageMultiplier) noexcept;
    /** The stage frames for the current attack, decay and rate; inline, as the render asks for
        them every call and they seldom change. */
    void FrameStages() const noexcept
    {
        if (attack != framedAttack || decay != framedDecay || sampleRate != framedRate)
            ReframeStages();
    }
    void ReframeStages() const noexcept;
};

/** Linear rise over the attack and fall over the decay; 0 from attack + decay on. */
struct DrumLinearEnvelope
{
    float Next() noexcept { return Next(1.0f / sampleRate); }
    float Next(float step) noexcept;
    [[nodiscard]] bool HasEnded() const noexcept { return time > attack + decay; }

    float attack = 0.0f;
    float decay = 0.1f;
    float sampleRate = 0.0f;
    float time = 0.0f;
};

/** The tone: 0 sine, 1 triangle, 2 saw, 3 pulse (width 0.5); any other index is silent. */
struct DrumToneGenerator
{
    void SetFrequency(float hz) noexcept;
    float NextSample() noexcept;
    /** count values of NextSample at the current frequency. */
    void Render(float* out, std::uint32_t count) noexcept;
    void Prime() noexcept;

    int waveform = 0;
    float sineFrequency = 0.0f;
    float sinePhase = 0.0f;
    float inverseSampleRate = 0.0f;
    DpwSaw saw{440.0f, 0.0f, 44100.0f};
    DpwTri triangle{440.0f, 0.0f, 44100.0f};
    DpwPulse pulse{440.0f, 0.0f, 44100.0f, 0.5f};
};

/** The pitch sweep: 0 a ramp falling from 1 to 0 over 1 / rate seconds (1 throughout for a rate
    of 0), 1 a sine at the rate, 2 noise low-passed at the rate; any other type gives 0. */
struct DrumPitchModulator
{
    float Next(VoiceRandom& random) noexcept;
    /** True while Next gives 0 for good: the ramp is over, or the type makes no modulation. */
    [[nodiscard]] bool IsAtRest() const noexcept
    {
        return (type == 0 && time >= riseTime + fallTime) || type < 0 || type > 2;
    }
    /** Steps over count samples at rest. The ramp's clock still runs: a later Prepare may
        lengthen the ramp. Inline: the render steps it sub-block by sub-block. */
    void Skip(std::uint32_t count) noexcept
    {
        if (type == 0)
            time += static_cast<float>(count) * inverseSampleRate;
    }

    int type = 0;
    DrumBiquad lowpass;
    float rate = 0.0f;
    float sinePhase = 0.0f;
    float inverseSampleRate = 0.0f;
    float riseTime = 0.0f;
    float fallTime = 0.1f;
    float sampleRate = 0.0f;
    float time = 0.0f;
};

/** One drum hit: a swept tone with its envelope, filtered noise with its own, a crossfade, a
    peaking EQ, a soft-clipping distortion and a volume. Mono; the element copies it to every
    channel.

    Parameter fields hold the values as the element's setters store them. Mix, EqFreq, EqGain,
    NoiseFilterFreq, NoiseFilterQ and Distortion act at the next sub-block; OscFreq and
    PitchModAmount at the next sample; the other values at the next ApplyParameters (Prepare or
    Start), the velocity sensitivities at the next Start.

    Plain data: cloned bytewise into the voice's arena. Audio thread for a voice's copy. */
class DrumOscillatorState final : public OscillatorState
{
public:
    explicit DrumOscillatorState(DrumOscillator& owner) noexcept;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
    /** Rates into every component, then ApplyParameters. Message thread. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Start with the trigger event's velocity, and a fresh noise seed from the element. */
    void BeginVoice(RenderContext& context) noexcept override;

    /** Parameter fields into the working components. */
    void ApplyParameters() noexcept;
    /** Restarts the hit at velocity 0..1. */
    void Start(float velocity) noexcept;
    /** The most frames Render takes in one call. */
    static constexpr std::uint32_t maxRun = 256;
    /** The element's sub-block: a call of n of them gives the values of n calls of one (with the
        parameters held). */
    static constexpr std::uint32_t subBlock = 32;
    /** count (<= maxRun) samples into output, replacing it; scratch from the context's block
        arena. False, writing nothing, before Prepare or without scratch. */
    bool Render(RenderContext& context, float* output, std::uint32_t count) noexcept;
    /** The same into channelCount (>= 1) channels, each given the same values. */
    bool Render(RenderContext& context, float* const* channels, std::uint32_t channelCount,
                std::uint32_t count) noexcept;

    [[nodiscard]] bool ToneHasEnded() const noexcept { return toneEnvelope.HasEnded(); }
    [[nodiscard]] bool NoiseHasEnded() const noexcept;

    /** Tone and noise gains of the crossfade at mix m. */
    static float ToneGain(float mix) noexcept;
    static float NoiseGain(float mix) noexcept;
    /** The distortion's curve of amount d on one sample. */
    static float Distort(float x, float wet, float drive) noexcept;

    DrumToneGenerator tone;
    float oscFreq = 1000.0f;
    int waveform = 0;
    DrumPitchModulator pitchModulator;
    float pitchModAmount = 0.0f;
    int pitchModType = 0;
    float pitchModRate = 5.0f;
    DrumExpEnvelope toneEnvelope;
    float oscAttack = 0.0f;
    float oscDecay = 0.1f;
    int noiseEnvelopeType = 0;
    DrumLinearEnvelope linearNoiseEnvelope;
    DrumExpEnvelope expNoiseEnvelope;
    DrumBiquad noiseFilter;
    VoiceNoiseLanes noise;
    int noiseEnvType = 0;
    float noiseFilterFreq = 20000.0f;
    float noiseFilterQ = 0.7f;
    int noiseFilterMode = 0;
    float noiseAttack = 0.0f;
    float noiseDecay = 0.1f;
    float oscVelSens = 0.0f;
    float noiseVelSens = 0.0f;
    float modVelSens = 0.0f;
    DrumPeakingEq eq;
    float mix = 0.5f;
    float eqFreq = 1000.0f;
    float eqGain = 0.0f;
    float distortion = 0.0f;
    float volume = 0.0f;
    /** The crossfade gains worked out for mixedMix, the pitch ratio for ratioPitch. */
    float mixedMix = -1.0f;
    float toneMixGain = 1.0f;
    float noiseMixGain = 1.0f;
    float ratioPitch = std::numeric_limits<float>::quiet_NaN();
    float pitchRatio = 1.0f;
    /** The distortion's drive, worked out for drivenDistortion. */
    float drivenDistortion = -1.0f;
    float drive = 1.0f;

    float toneVelocityGain = 1.0f;
    float noiseVelocityGain = 1.0f;
    float modulationVelocityFactor = 1.0f;
    float volumeGain = 1.0f;
    /** Semitones, written by the element's UpdatePitch. */
    float voicePitch = 0.0f;
    /** Set by Start: the first rendered sample primes the tone's histories at its frequency. */
    bool primePending = false;
    VoiceRandom random;

private:
    DrumOscillatorState(const DrumOscillatorState&) = default;
    friend class ElementState;
};

// The per-sample steps, inline: they run in the render's inner loops.

inline float DrumBiquad::Tick(float x) noexcept
{
    const float y = b0 * x + b1 * x1 + b2 * x2 - (a1 * y1 + a2 * y2);
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
}

inline float DrumLinearEnvelope::Next(float step) noexcept
{
    float v = 0.0f;
    if (time < attack)
        v = time / attack;
    else if (time < attack + decay)
        v = 1.0f - (time - attack) / decay;
    time += step;
    return v;
}

inline void DrumToneGenerator::SetFrequency(float hz) noexcept
{
    switch (waveform)
    {
        case 0:
            sineFrequency = hz;
            break;
        case 1:
            triangle.SetFrequency(hz);
            break;
        case 2:
            saw.SetFrequency(hz);
            break;
        case 3:
            pulse.SetFrequency(hz);
            break;
        default:
            break;
    }
}

inline float DrumToneGenerator::NextSample() noexcept
{
    switch (waveform)
    {
        case 0:
        {
            const float out = std::sin(6.2831855f * sinePhase);
            sinePhase = std::fmod(sinePhase + sineFrequency * inverseSampleRate, 1.0f);
            return out;
        }
        case 1:
            return triangle.NextSample();
        case 2:
            return saw.NextSample();
        case 3:
            return pulse.NextSample();
        default:
            return 0.0f;
    }
}

inline float DrumPitchModulator::Next(VoiceRandom& random) noexcept
{
    switch (type)
    {
        case 0:
        {
            float v = 0.0f;
            if (time < riseTime)
                v = time / riseTime;
            else if (time < riseTime + fallTime)
                v = 1.0f - (time - riseTime) / fallTime;
            time += inverseSampleRate;
            return v;
        }
        case 1:
        {
            const float v = std::sin(6.2831855f * sinePhase);
            const float next = inverseSampleRate * rate + sinePhase;
            sinePhase = next < 1.0f ? next : std::fmod(next, 1.0f);
            return v;
        }
        case 2:
            return lowpass.Tick(random.NextBipolar());
        default:
            return 0.0f;
    }
}

inline float DrumOscillatorState::Distort(float x, float wet, float drive) noexcept
{
    // Without branches, so that a loop of it runs several samples at once: w clamped to
    // [-3, 3] (NaN to -3) gives the curve's ends, -0.5 and 1.
    float w = drive * x - 0.34657365f;
    w = w > 3.0f ? 3.0f : w;
    w = w >= -3.0f ? w : -3.0f;
    // 0.75 w (w^2 + 27) / (9 w^2 + 27) + 0.25, rearranged to one division and fewer steps.
    const float a = w * 0.083333336f + 0.25f + (w + w) / (w * w + 3.0f);
    return x + wet * (a - x);
}

} // namespace qel
