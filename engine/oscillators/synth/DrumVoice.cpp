#include "engine/oscillators/synth/DrumVoice.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/element/BlockArena.h"
#include "engine/element/RenderContext.h"
#include "engine/element/VoiceContext.h"
#include "engine/oscillators/synth/DrumOscillator.h"
#include "engine/oscillators/synth/VectorClamp.h"
#include "foundation/Decibels.h"
#include "foundation/TargetClones.h"
#include "foundation/VectorOps.h"

namespace qel
{

namespace
{

constexpr float twoPi = 6.2831855f;

using Float8 = float __attribute__((vector_size(32)));

/** out = tone x toneEnvelope + noise x noiseEnvelope, the envelopes holding the crossfade's and
    the velocity's scales. */
QEL_CLONES_AVX2_FMA void MixHit(float* __restrict out, const float* __restrict tone, const float* __restrict toneEnvelope,
                            const float* __restrict noise, const float* __restrict noiseEnvelope,
                            std::uint32_t count) noexcept
{
    for (std::uint32_t j = 0; j < count; ++j)
        out[j] = tone[j] * toneEnvelope[j] + noise[j] * noiseEnvelope[j];
}

/** The distortion's gains on the EQ's unscaled output e, with the EQ's output gain and the
    volume folded in: y = dry x + wet gain curve(drive x - offset) for x = e eqGain, where
    curve(w) = 0.75 w (w^2 + 27) / (9 w^2 + 27) + 0.25 at w held to [-3, 3] (a NaN to -3, as
    Distort's two selections), is
    y = dry' e + (w g/12 + g/4 + w 2g / (w^2 + 3)), w = drive' e - offset
    with g = wet gain, dry' = dry eqGain and drive' = drive eqGain multiplied out once a call:
    two operations fewer a sample. */
struct DistortionGains
{
    DistortionGains(float wet, float driveOfX, float gain, float eqGain) noexcept
        : drive(driveOfX * eqGain),
          dry((1.0f - wet) * gain * eqGain),
          wet12(wet * gain * 0.083333336f),
          wet4(wet * gain * 0.25f),
          wet2(2.0f * wet * gain)
    {
    }

    float drive, dry, wet12, wet4, wet2;
};

/** Distorted and gained, the eight-lane form. */
[[gnu::always_inline]] inline void DistortGroup(const Float8& e, const DistortionGains& g, Float8& y) noexcept
{
    Float8 w = g.drive * e - 0.34657365f;
    ClampSymmetric(w, 3.0f);
    y = g.dry * e + ((w * g.wet12 + g.wet4) + (w * g.wet2) / (w * w + 3.0f));
}

/** The EQ's unscaled output distorted and gained on count samples in place, eight at a time;
    the last few by the same operations one at a time, so every sample gets the same value. */
QEL_CLONES_AVX2_FMA void DistortBlock(float* buffer, std::uint32_t count, const DistortionGains& g) noexcept
{
    std::uint32_t j = 0;
    for (; j + 8 <= count; j += 8)
    {
        Float8 e, y;
        std::memcpy(&e, buffer + j, sizeof e);
        DistortGroup(e, g, y);
        std::memcpy(buffer + j, &y, sizeof y);
    }
    for (; j < count; ++j)
    {
        const float e = buffer[j];
        float w = g.drive * e - 0.34657365f;
        w = w > 3.0f ? 3.0f : w;
        w = w >= -3.0f ? w : -3.0f;
        buffer[j] = g.dry * e + ((w * g.wet12 + g.wet4) + (w * g.wet2) / (w * w + 3.0f));
    }
}

/** What the end of the render works on: the tone, the noise's generators and the buffer its
    values go to, the envelopes and scales, the two filters, the distortion's gains or the plain
    gain, and the channels to write. */
struct HitEnd
{
    const float* tone;
    /** The envelopes' values times their scales, or with both envelope buffers null the
        envelopes themselves, moved on by the groups (each StaysInStage for them). */
    const float* toneEnvelope;
    float toneScale;
    VoiceNoiseLanes* lanes;
    float* noise;
    const float* noiseEnvelope;
    float noiseScale;
    DrumExpEnvelope* toneStage;
    DrumExpEnvelope* noiseStage;
    const BlockBiquadCoeffs* noiseFilter;
    BlockBiquadState* noiseHistory;
    const BlockBiquadCoeffs* eq;
    BlockBiquadState* eqHistory;
    /** Used with wet 0; otherwise the distortion's gains. */
    float eqOutputGain;
    float wet;
    DistortionGains distortion;
    float* const* channels;
    std::uint32_t channelCount;
};

/** Inlined always: compiled apart it would miss its caller's wider instruction set. */
static_assert(DrumExpEnvelope::groupSize == BlockBiquadCoeffs::groupSize, "one group size for the whole pass");

/** One group of an envelope in its stage: the operations of DrumExpEnvelope::Render's whole
    groups, its powers and offset times the scale. */
[[gnu::always_inline]] inline void EnvelopeGroup(float& value, const Float8& powers, float offset,
                                                 float groupMultiplier, Float8& out) noexcept
{
    out = value * powers - offset;
    value *= groupMultiplier;
}

template <bool distorted, bool stages>
[[gnu::always_inline]] inline void FinishGroupsWith(const HitEnd& end, std::uint32_t groups) noexcept
{
    // A copy the stores to the channels cannot touch: read through the reference, every scale,
    // pointer and count is loaded again after each group's stores.
    const HitEnd h = end;
    using block_biquad::Group;
    constexpr std::uint32_t width = BlockBiquadCoeffs::groupSize;
    Float8 tonePowers {}, noisePowers {};
    float toneValue = 0.0f, noiseValue = 0.0f, toneMultiplier = 0.0f, noiseMultiplier = 0.0f;
    float toneOffset = 0.0f, noiseOffset = 0.0f;
    if constexpr (stages)
    {
        // As DrumExpEnvelope::Render scales them.
        std::memcpy(&tonePowers, h.toneStage->scaledPowers, sizeof tonePowers);
        std::memcpy(&noisePowers, h.noiseStage->scaledPowers, sizeof noisePowers);
        tonePowers *= h.toneScale;
        noisePowers *= h.noiseScale;
        toneOffset = DrumExpEnvelope::offset * h.toneScale;
        noiseOffset = DrumExpEnvelope::offset * h.noiseScale;
        toneMultiplier = h.toneStage->powers[DrumExpEnvelope::groupSize - 1];
        noiseMultiplier = h.noiseStage->powers[DrumExpEnvelope::groupSize - 1];
        toneValue = h.toneStage->value;
        noiseValue = h.noiseStage->value;
    }
    float nx1 = h.noiseHistory->x1, nx2 = h.noiseHistory->x2, ny1 = h.noiseHistory->y1, ny2 = h.noiseHistory->y2;
    float ex1 = h.eqHistory->x1, ex2 = h.eqHistory->x2, ey1 = h.eqHistory->y1, ey2 = h.eqHistory->y2;
    float* const first = h.channels[0];
    // Stereo's second channel by its own pointer: no loop or pointer load per group.
    float* const second = h.channelCount > 1 ? h.channels[1] : nullptr;
    VoiceNoiseLanes::Lanes lanes;
    h.lanes->Load(lanes);
    // The noise and the crossfade of a group into the first channel, then the EQ and the rest of
    // the group two before it, which reads its inputs back from there: the two filters'
    // recursions overlap (two groups apart rather than one give the processor more to overlap,
    // measured), and the EQ's inputs come as loads rather than as shuffles of a register. The
    // noise's draws, a chain of steps, overlap with the rest in the same way.
    const auto mixGroup = [&](std::uint32_t i) __attribute__((always_inline))
    {
        VoiceNoiseLanes::Values drawn;
        VoiceNoiseLanes::Step(lanes, drawn);
        std::memcpy(h.noise + i, &drawn, sizeof drawn);
        // Read back through a pointer the compiler cannot trace to the store: each input is then
        // one load that spreads it, not two shuffles of the register.
        const float* in = h.noise + i;
        asm("" : "+r"(in));
        Float8 noise;
        Group(*h.noiseFilter, in, nx1, nx2, ny1, ny2, noise);
        nx2 = in[width - 2];
        nx1 = in[width - 1];
        ny2 = noise[width - 2];
        ny1 = noise[width - 1];
        Float8 tone, toneEnvelope, noiseEnvelope;
        std::memcpy(&tone, h.tone + i, sizeof tone);
        if constexpr (stages)
        {
            EnvelopeGroup(toneValue, tonePowers, toneOffset, toneMultiplier, toneEnvelope);
            EnvelopeGroup(noiseValue, noisePowers, noiseOffset, noiseMultiplier, noiseEnvelope);
        }
        else
        {
            std::memcpy(&toneEnvelope, h.toneEnvelope + i, sizeof toneEnvelope);
            std::memcpy(&noiseEnvelope, h.noiseEnvelope + i, sizeof noiseEnvelope);
        }
        const Float8 mixed = tone * toneEnvelope + noise * noiseEnvelope;
        std::memcpy(first + i, &mixed, sizeof mixed);
    };
    for (std::uint32_t g = 0; g < groups && g < 2; ++g)
        mixGroup(g * width);
    for (std::uint32_t g = 0; g < groups; ++g)
    {
        const std::uint32_t i = g * width;
        if (g + 2 < groups)
            mixGroup(i + 2 * width);
        const float* const in = first + i;
        Float8 eq;
        Group(*h.eq, in, ex1, ex2, ey1, ey2, eq);
        ex2 = in[width - 2];
        ex1 = in[width - 1];
        ey2 = eq[width - 2];
        ey1 = eq[width - 1];

        Float8 y;
        if constexpr (distorted)
            DistortGroup(eq, h.distortion, y);
        else
            y = eq * h.eqOutputGain;
        std::memcpy(first + i, &y, sizeof y);
        if (second != nullptr)
            std::memcpy(second + i, &y, sizeof y);
        for (std::uint32_t c = 2; c < h.channelCount; ++c)
            std::memcpy(h.channels[c] + i, &y, sizeof y);
    }
    h.lanes->Store(lanes);
    if constexpr (stages)
    {
        for (DrumExpEnvelope* stage : {h.toneStage, h.noiseStage})
        {
            stage->frame += groups * width;
            stage->groupStart += groups * width;
        }
        h.toneStage->value = toneValue;
        h.noiseStage->value = noiseValue;
    }
    h.noiseHistory->x1 = nx1;
    h.noiseHistory->x2 = nx2;
    h.noiseHistory->y1 = ny1;
    h.noiseHistory->y2 = ny2;
    h.eqHistory->x1 = ex1;
    h.eqHistory->x2 = ex2;
    h.eqHistory->y1 = ey1;
    h.eqHistory->y2 = ey2;
}

// The pass holds more than sixteen vector registers' worth (two filters, both envelopes, the
// noise's generators, the curve): on processors with AVX-512 it gets a build of its own with
// thirty-two, still on eight-lane vectors.

/** groups whole groups of the hit's end into every channel, with no group of either filter
    pending and the noise at a whole step: the operations of the separate passes (the noise's
    draws, the noise filter, MixHit, the EQ, DistortBlock or the plain gain, a copy per channel),
    so the values are theirs, in one pass where the two filters' recursions run side by side. */
QEL_CLONES_AVX512_AVX2_FMA void FinishGroups(const HitEnd& h, std::uint32_t groups) noexcept
{
    const bool stages = h.toneEnvelope == nullptr;
    if (h.wet != 0.0f)
        stages ? FinishGroupsWith<true, true>(h, groups) : FinishGroupsWith<true, false>(h, groups);
    else
        stages ? FinishGroupsWith<false, true>(h, groups) : FinishGroupsWith<false, false>(h, groups);
}

} // namespace

//==================================================================================================

void DrumBiquad::Design(float frequency, float q) noexcept
{
    if (mode < 0 || mode > 2)
        return;
    designedFrequency = frequency;
    designedQ = q;
    const float w = twoPi * frequency / sampleRate;
    const double sinW = std::sin(static_cast<double>(w));
    const double cosW = std::cos(static_cast<double>(w));
    const double alpha = sinW / (2.0 * static_cast<double>(q));
    const double a0 = 1.0 + alpha;
    switch (mode)
    {
        case 0:
            b0 = static_cast<float>((1.0 - cosW) / 2.0 / a0);
            b1 = static_cast<float>((1.0 - cosW) / a0);
            b2 = b0;
            break;
        case 1:
            b0 = static_cast<float>(sinW / 2.0 / a0);
            b1 = 0.0f;
            b2 = -b0;
            break;
        default:
            b0 = static_cast<float>((1.0 + cosW) / 2.0 / a0);
            b1 = static_cast<float>(-(1.0 + cosW) / a0);
            b2 = b0;
            break;
    }
    a1 = static_cast<float>(-2.0 * cosW / a0);
    a2 = static_cast<float>((1.0 - alpha) / a0);
    block.Design(b0, b1, b2, a1, a2);
}

void DrumBiquad::DesignIfChanged(float frequency, float q) noexcept
{
    if (frequency != designedFrequency || q != designedQ)
        Design(frequency, q);
}

void DrumBiquad::Process(float* buffer, std::uint32_t count) noexcept
{
    ProcessBlockBiquad(block, blockHistory, buffer, count);
}

void DrumPeakingEq::Design(float frequency, float gainDb) noexcept
{
    designedFrequency = frequency;
    designedGain = gainDb;
    outputGain = gainDb > 0.0f ? std::pow(10.0f, -gainDb / 40.0f) : 1.0f;
    const double a = std::pow(10.0, static_cast<double>(gainDb) / 40.0);
    const double w = 2.0 * 3.14159265358979323846 * static_cast<double>(frequency) / static_cast<double>(sampleRate);
    const double alpha = 0.7142857142857143 * std::sin(w);
    const double a0 = static_cast<float>(1.0 + alpha / a);
    b0 = static_cast<float>((1.0 + alpha * a) / a0);
    b1 = static_cast<float>(-2.0 * std::cos(w) / a0);
    a1 = b1;
    b2 = static_cast<float>((1.0 - alpha * a) / a0);
    a2 = static_cast<float>((1.0 - alpha / a) / a0);
    block.Design(b0, b1, b2, a1, a2);
}

void DrumPeakingEq::DesignIfChanged(float frequency, float gainDb) noexcept
{
    if (frequency != designedFrequency || gainDb != designedGain)
        Design(frequency, gainDb);
}

void DrumPeakingEq::Process(float* buffer, std::uint32_t count) noexcept
{
    ProcessBlockBiquad(block, history, buffer, count, outputGain);
}

namespace
{

/** The first frame at or after seconds, a thousandth of a frame of slack for the float's
    rounding. */
std::uint32_t FrameAt(float seconds, float sampleRate) noexcept
{
    const double frames = std::ceil(static_cast<double>(seconds) * static_cast<double>(sampleRate) - 1.0e-3);
    return frames <= 0.0 ? 0u : frames >= 4.0e9 ? 4000000000u : static_cast<std::uint32_t>(frames);
}

} // namespace

void DrumExpEnvelope::ReframeStages() const noexcept
{
    framedAttack = attack;
    framedDecay = decay;
    framedRate = sampleRate;
    // The same test as Start's: an attack under one frame starts in the decay.
    attackEndFrame = attack < 1.0f / sampleRate ? 0u : FrameAt(attack, sampleRate);
    endFrame = std::max(attackEndFrame, FrameAt(attack + decay, sampleRate));
}

void DrumExpEnvelope::BeginStage(int newStage, std::uint32_t at, float startValue, float stageMultiplier) noexcept
{
    stage = newStage;
    groupStart = at;
    value = startValue;
    multiplier = stageMultiplier;
    double power = 1.0;
    for (std::uint32_t k = 0; k < groupSize; ++k)
    {
        power *= static_cast<double>(stageMultiplier);
        powers[k] = static_cast<float>(power);
        scaledPowers[k] = powers[k] * 1.0010010f;
    }
}

void DrumExpEnvelope::Start() noexcept
{
    frame = 0;
    if (attack < 1.0f / sampleRate)
        BeginStage(1, 0, 1.0f, std::pow(10.0f, -3.0f / (decay * sampleRate)));
    else
        BeginStage(0, 0, 0.001f, std::pow(10.0f, 3.0f / (attack * sampleRate)));
}

// The same build as FinishGroups, which works the envelopes' whole groups the same way.
QEL_CLONES_AVX2_FMA void DrumExpEnvelope::Render(float* out, std::uint32_t count, float scale) noexcept
{
    const float scaledOffset = offset * scale;
    const std::uint32_t attackEnd = AttackEndFrame();
    const std::uint32_t end = EndFrame();
    const std::uint32_t callEnd = frame + count;
    std::uint32_t n = frame;
    while (n < callEnd)
    {
        if (stage == 0 && n >= attackEnd)
            BeginStage(1, n, 1.0f, std::pow(10.0f, -3.0f / (decay * sampleRate)));
        if (stage <= 1 && n >= end)
        {
            stage = 2;
            value = 0.0f;
            multiplier = 0.0f;
        }
        float* const o = out + (n - frame);
        if (stage == 2)
        {
            std::fill(o, out + count, 0.0f);
            break;
        }
        const std::uint32_t limit = std::min(stage == 0 ? attackEnd : end, callEnd);
        // Locals: the stores to out cannot then touch them.
        float p[groupSize];
        for (std::uint32_t k = 0; k < groupSize; ++k)
            p[k] = scaledPowers[k] * scale;
        const float groupMultiplier = powers[groupSize - 1];
        float v = value;
        float* w = o;
        if (n == groupStart)
        {
            // Whole groups up to the next stage change or the end of the call.
            while (groupStart + groupSize <= limit)
            {
                for (std::uint32_t k = 0; k < groupSize; ++k)
                    w[k] = v * p[k] - scaledOffset;
                v *= groupMultiplier;
                groupStart += groupSize;
                w += groupSize;
            }
            value = v;
            n = groupStart;
            if (n >= limit)
                continue;
        }
        // Part of a group.
        const std::uint32_t groupEnd = groupStart + groupSize;
        const std::uint32_t stop = std::min(limit, groupEnd);
        for (std::uint32_t k = n - groupStart; k < stop - groupStart; ++k)
            w[k - (n - groupStart)] = v * p[k] - scaledOffset;
        if (stop == groupEnd)
        {
            value = v * groupMultiplier;
            groupStart = groupEnd;
        }
        n = stop;
    }
    frame = callEnd;
}

void DrumToneGenerator::Render(float* out, std::uint32_t count) noexcept
{
    // Worked on copies: the stores to out cannot then touch the phases in between.
    switch (waveform)
    {
        case 0:
            for (std::uint32_t j = 0; j < count; ++j)
                out[j] = NextSample();
            break;
        case 1:
        {
            DpwTri t = triangle;
            for (std::uint32_t j = 0; j < count; ++j)
                out[j] = t.NextSample();
            triangle = t;
            break;
        }
        case 2:
        {
            DpwSaw t = saw;
            for (std::uint32_t j = 0; j < count; ++j)
                out[j] = t.NextSample();
            saw = t;
            break;
        }
        case 3:
            pulse.Render(out, count);
            break;
        default:
            std::fill(out, out + count, 0.0f);
            break;
    }
}

void DrumToneGenerator::Prime() noexcept
{
    switch (waveform)
    {
        case 1:
            triangle.Prime();
            break;
        case 2:
            saw.Prime();
            break;
        case 3:
            pulse.Prime();
            break;
        default:
            break;
    }
}

//==================================================================================================

DrumOscillatorState::DrumOscillatorState(DrumOscillator& owner) noexcept : OscillatorState(owner)
{
    noiseFilter.mode = 0;
}

void DrumOscillatorState::Prepare(std::uint16_t blockSize, float sampleRate)
{
    OscillatorState::Prepare(blockSize, sampleRate);
    tone.inverseSampleRate = 1.0f / sampleRate;
    tone.saw.SetSampleRate(sampleRate);
    tone.triangle.SetSampleRate(sampleRate);
    tone.pulse.SetSampleRate(sampleRate);
    pitchModulator.inverseSampleRate = 1.0f / sampleRate;
    pitchModulator.sampleRate = sampleRate;
    pitchModulator.lowpass.sampleRate = sampleRate;
    toneEnvelope.sampleRate = sampleRate;
    linearNoiseEnvelope.sampleRate = sampleRate;
    expNoiseEnvelope.sampleRate = sampleRate;
    noiseFilter.sampleRate = sampleRate;
    eq.sampleRate = sampleRate;
    ApplyParameters();
}

void DrumOscillatorState::ApplyParameters() noexcept
{
    tone.waveform = waveform;
    tone.SetFrequency(oscFreq);

    pitchModulator.type = pitchModType;
    pitchModulator.rate = pitchModRate;
    pitchModulator.fallTime = pitchModRate > 0.0f ? 1.0f / pitchModRate : FLT_MAX;
    pitchModulator.lowpass.mode = 0;
    if (pitchModulator.lowpass.sampleRate > 0.0f)
        pitchModulator.lowpass.Design(pitchModRate, 0.7f);

    toneEnvelope.attack = oscAttack;
    toneEnvelope.decay = oscDecay;
    linearNoiseEnvelope.attack = noiseAttack;
    linearNoiseEnvelope.decay = noiseDecay;
    expNoiseEnvelope.attack = noiseAttack;
    expNoiseEnvelope.decay = noiseDecay;
    noiseEnvelopeType = noiseEnvType;

    noiseFilter.mode = noiseFilterMode;
    if (noiseFilter.sampleRate > 0.0f)
    {
        noiseFilter.Design(noiseFilterFreq, noiseFilterQ);
        eq.Design(eqFreq, eqGain);
    }
    volumeGain = DecibelsToGain(volume);
}

void DrumOscillatorState::BeginVoice(RenderContext& context) noexcept
{
    OscillatorState::BeginVoice(context);
    auto& owner = static_cast<DrumOscillator&>(GetOscillator());
    const std::uint64_t seed = owner.GetVoiceSeeds().NextVoiceSeed();
    random.Seed(seed);
    noise.Seed(seed);
    float velocity = 1.0f;
    if (const VoiceContext* voice = context.GetVoiceContext())
        velocity = static_cast<float>(voice->GetTriggerEvent().data2) * 0.007874016f;
    Start(velocity);
}

void DrumOscillatorState::Start(float velocity) noexcept
{
    toneVelocityGain = 1.0f - oscVelSens + oscVelSens * velocity;
    noiseVelocityGain = 1.0f - noiseVelSens + noiseVelSens * velocity;
    modulationVelocityFactor = 1.0f - modVelSens + modVelSens * velocity;
    ApplyParameters();
    pitchModulator.time = 0.0f;
    pitchModulator.sinePhase = 0.0f;
    toneEnvelope.Start();
    linearNoiseEnvelope.time = 0.0f;
    expNoiseEnvelope.Start();
    tone.sinePhase = 0.125f;
    tone.saw.ClearHistory();
    tone.triangle.ClearHistory();
    tone.pulse.ClearHistory();
    primePending = true;
}

bool DrumOscillatorState::NoiseHasEnded() const noexcept
{
    switch (noiseEnvelopeType)
    {
        case 0:
            return expNoiseEnvelope.HasEnded();
        case 1:
            return linearNoiseEnvelope.HasEnded();
        default:
            return true;
    }
}

float DrumOscillatorState::ToneGain(float m) noexcept
{
    if (m < 0.5f)
        return 1.0f;
    const float b = 2.0f - 2.0f * m;
    return b * b * b * std::sqrt(b);
}

float DrumOscillatorState::NoiseGain(float m) noexcept
{
    if (m >= 0.5f)
        return 1.0f;
    const float a = 2.0f * m;
    return a * a * a * std::sqrt(a);
}

bool DrumOscillatorState::Render(RenderContext& context, float* output, std::uint32_t count) noexcept
{
    return Render(context, &output, 1, count);
}

bool DrumOscillatorState::Render(RenderContext& context, float* const* channels, std::uint32_t channelCount,
                                 std::uint32_t count) noexcept
{
    const float sampleRate = eq.sampleRate;
    if (sampleRate <= 0.0f)
        return false;
    BlockArena& arena = context.GetBlockArena();
    const ScopedArenaPosition restore(arena);
    float* const toneBuffer = arena.AllocateArray<float>(count);
    float* const envelope = arena.AllocateArray<float>(count);
    float* const noiseBuffer = arena.AllocateArray<float>(count);
    float* const noiseEnvelope = arena.AllocateArray<float>(count);
    if (toneBuffer == nullptr || envelope == nullptr || noiseBuffer == nullptr || noiseEnvelope == nullptr)
        return false;

    if (mix != mixedMix)
    {
        mixedMix = mix;
        toneMixGain = ToneGain(mix);
        noiseMixGain = NoiseGain(mix);
    }
    const float toneGain = toneMixGain;
    const float noiseGain = noiseMixGain;
    const float nyquist = sampleRate * 0.5f;
    if (voicePitch != ratioPitch)
    {
        ratioPitch = voicePitch;
        pitchRatio = std::exp2(voicePitch * 0.083333336f);
    }
    const float ratio = pitchRatio;
    eq.DesignIfChanged(std::min(nyquist - 1000.0f, ratio * eqFreq), eqGain);
    noiseFilter.DesignIfChanged(std::min(nyquist - 1000.0f, noiseFilterFreq * ratio), noiseFilterQ);

    const auto frequencyAt = [&](float p)
    { return std::min(nyquist, oscFreq * std::exp2((voicePitch + modulationVelocityFactor * p * pitchModAmount) * 0.083333336f)); };
    // The tone sub-block by sub-block, as calls of a sub-block work it out: a ramp comes to rest
    // at the same frame, and its clock then moves by the same steps.
    for (std::uint32_t piece = 0; piece < count; piece += subBlock)
    {
        const std::uint32_t frames = std::min(subBlock, count - piece);
        float* const out = toneBuffer + piece;
        if (pitchModulator.IsAtRest())
        {
            // The sweep is over, for good: one frequency for the rest of the call, the
            // waveform's own loop. frequencyAt(0): the pitch unmoved, its ratio as above.
            tone.SetFrequency(std::min(nyquist, oscFreq * ratio));
            if (primePending)
            {
                tone.Prime();
                primePending = false;
            }
            for (std::uint32_t step = piece; step < count; step += subBlock)
                pitchModulator.Skip(std::min(subBlock, count - step));
            tone.Render(out, count - piece);
            break;
        }
        // The frequency changes only while the modulation moves: recomputed only then.
        float lastP = std::numeric_limits<float>::quiet_NaN();
        for (std::uint32_t j = 0; j < frames; ++j)
        {
            const float p = pitchModulator.Next(random);
            if (p != lastP)
            {
                lastP = p;
                tone.SetFrequency(frequencyAt(p));
            }
            if (primePending)
            {
                tone.Prime();
                primePending = false;
            }
            out[j] = tone.NextSample();
        }
    }

    // The pass below draws the noise of its groups, and works out the envelopes group by group
    // while they stay within their stages.
    const bool onePass =
        noiseFilter.blockHistory.pendingCount == 0 && eq.history.pendingCount == 0 && noise.AtStep();
    const bool inStages = onePass && noiseEnvelopeType == 0 && toneEnvelope.StaysInStage(count) &&
                          expNoiseEnvelope.StaysInStage(count);
    if (! onePass)
        noise.FillBipolar(noiseBuffer, count);
    // The envelopes carry the crossfade's and the velocity's scales.
    const float toneScale = toneVelocityGain * toneGain;
    const float noiseScale = noiseVelocityGain * noiseGain;
    if (! inStages)
        toneEnvelope.Render(envelope, count, toneScale);
    switch (inStages ? -1 : noiseEnvelopeType)
    {
        case -1:
            break;
        case 0:
            expNoiseEnvelope.Render(noiseEnvelope, count, noiseScale);
            break;
        case 1:
        {
            const float step = 1.0f / sampleRate;
            for (std::uint32_t j = 0; j < count; ++j)
                noiseEnvelope[j] = linearNoiseEnvelope.Next(step) * noiseScale;
            break;
        }
        default:
            std::fill(noiseEnvelope, noiseEnvelope + count, 0.0f);
            break;
    }
    const float wet = std::min(5.0f * distortion, 1.0f);
    if (wet != 0.0f && distortion != drivenDistortion)
    {
        drivenDistortion = distortion;
        drive = std::pow(10.0f, 2.0f * distortion) * 1.3333334f;
    }
    const DistortionGains distortionGains(wet, drive, volumeGain, eq.outputGain);
    // The EQ's output gain and the volume without distortion.
    const float eqOutputGain = eq.outputGain * volumeGain;

    // Whole groups in one pass while neither filter has a group pending and the noise is at a
    // whole step (every call of whole groups); the rest pass by pass, which finishes and begins
    // groups across calls.
    std::uint32_t done = 0;
    if (onePass)
    {
        const std::uint32_t groups = count / BlockBiquadCoeffs::groupSize;
        const HitEnd end{toneBuffer, inStages ? nullptr : envelope, toneScale, &noise, noiseBuffer,
                         inStages ? nullptr : noiseEnvelope, noiseScale, &toneEnvelope, &expNoiseEnvelope,
                         &noiseFilter.block, &noiseFilter.blockHistory, &eq.block, &eq.history, eqOutputGain,
                         wet, distortionGains, channels, channelCount};
        FinishGroups(end, groups);
        done = groups * BlockBiquadCoeffs::groupSize;
    }
    if (done < count)
    {
        const std::uint32_t rest = count - done;
        float* const output = channels[0] + done;
        if (onePass)
            noise.FillBipolar(noiseBuffer + done, rest);
        noiseFilter.Process(noiseBuffer + done, rest);
        MixHit(output, toneBuffer + done, envelope + done, noiseBuffer + done, noiseEnvelope + done, rest);
        // Unscaled: the EQ's output gain comes with the distortion's or the volume.
        ProcessBlockBiquad(eq.block, eq.history, output, rest);
        if (wet != 0.0f)
            DistortBlock(output, rest, distortionGains);
        else
            VecScale(rest, output, eqOutputGain);
        for (std::uint32_t c = 1; c < channelCount; ++c)
            VecCopy(rest, output, channels[c] + done);
    }
    return true;
}

} // namespace qel
