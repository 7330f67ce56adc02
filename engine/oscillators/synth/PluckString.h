#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/AllpassStage.h"
#include "dsp/FirstOrderSection.h"
#include "dsp/LinearRamp.h"
#include "dsp/OnePole.h"
#include "engine/oscillators/synth/PluckStringGroups.h"
#include "engine/oscillators/synth/VoiceRandom.h"

namespace qel
{

/** A first-order allpass, (a + z^-1) / (1 + a z^-1): y = a x + s; s = x - a y. Its fields open,
    so that the string loop can run two strings' allpasses side by side. */
struct PluckAllpass
{
    void Reset() noexcept { s = 0.0f; }
    void SetCoefficient(float coefficient) noexcept { a = coefficient; }
    [[nodiscard]] float Tick(float x) noexcept
    {
        const float y = a * x + s;
        s = x - a * y;
        return y;
    }

    float a = 0.0f;
    float s = 0.0f;
};

/** One string of the pluck model: a delay line one period long, read at the period (with a
    harmonic tap), filtered by the loop filter, tuned to the exact fractional period by a
    first-order allpass, dispersed by a second and DC-blocked before it is written back. */
struct PluckWaveguide
{
    float* line = nullptr;
    FirstOrderCoeffs loopCoeffs;
    float loopState = 0.0f;
    float dcCoefficient = 0.0f;
    float dcState = 0.0f;
    PluckAllpass tuning;
    PluckAllpass dispersion;
    LinearRamp integerDelay;
    LinearRamp fraction;
    float twoTap = 0.0f;
    float threeTap1 = 0.0f;
    float threeTap2 = 0.0f;
};

/** The loop gain, loop filter and excitation values of the last chunk with the settings they
    came from: worked out again only when one of those settings changes. */
struct PluckChunkValues
{
    bool lossValid = false;
    float tau = 0.0f;
    float decaySeconds = 0.0f;
    float brightness = 0.0f;
    float hfBridgeLoss = 0.0f;
    float decayFreqHigh = 0.0f;
    float sampleRate = 0.0f;
    int decayType = 0;
    float g = 0.0f;
    float h = 0.0f;
    float ks = 0.0f;
    FirstOrderCoeffs loop;

    bool excitationValid = false;
    float period = 0.0f;
    float excitationBrightness = 0.0f;
    float excitationRate = 0.0f;
    float excitationLength = 0.0f;

    bool shapeValid = false;
    float shape = 0.0f;
    float shapePower = 1.0f;

    bool thetaValid = false;
    float theta = 0.0f;
    float cosTheta = 1.0f;
    float sinTheta = 0.0f;
};

/** The plucked-string model of one voice: one or two coupled waveguides excited by a raised-cosine
    pulse with a noise burst, plus any excitation the caller puts into the channels (a sample).
    Before it enters the strings the excitation passes a low-pass, a high-pass at a quarter of the
    fundamental, an optional pick-position comb and a velocity high shelf.

    Loop filters (DecayType): 0 "LP1" one-pole, 1 "MA" two-tap average, 2 "MA2" symmetric three
    taps, 3 "Shelf" first-order shelf. The delays of 1 and 2 (half a sample, one sample) and the
    phase delays of the dispersion allpass and the DC blocker at the fundamental are taken out of
    the loop length, so the string stays in tune. Couplings of two strings: 4 "Serial", 5
    "Bridge", 6 "Beating", 7 "Inharmonic"; any other mode feeds them no excitation.

    Decay stretching bypasses the loop filter on a random share (StretchProb) of the samples; the
    loop gain still applies, so a stretched string decays and its voice ends. Each string draws its
    choices from its own four generators, one per frame of a group of four.

    While the loop delays rest at least four frames long, the strings run four frames at a time
    (PluckStringGroups.h): the same filters with the weights of four steps worked out ahead, equal
    to the frame loop within float rounding. Glides, the highest notes and a chunk's last frames
    short of a group go through the frame loop.

    Memory: the delay lines and the pick combs live in memory the owner attaches (MemoryFloats
    floats for the rate); the model itself is plain data. Random values come from the model's own
    generator, seeded by the owner. Audio thread, no allocation. */
struct PluckStringModel
{
    /** One period of MIDI note 0, in seconds. */
    static constexpr float longestPeriodSeconds = 0.12231221f;
    static constexpr std::uint32_t pickLineLength = 4096;
    static constexpr std::uint32_t maxChunk = 256;
    static constexpr int glideSamples = 320;

    /** Smallest power of two of at least one period of MIDI note 0. */
    [[nodiscard]] static std::uint32_t LineLength(float sampleRate) noexcept;
    /** Floats of attached memory the model needs at the rate: two lines and two pick combs. */
    [[nodiscard]] static std::size_t MemoryFloats(float sampleRate) noexcept;
    /** The longest period in samples: ceil(rate x longestPeriodSeconds) - 1. */
    [[nodiscard]] static float LongestPeriod(float sampleRate) noexcept;

    /** Lines and combs into memory (MemoryFloats(rate) floats, zeroed here); nullptr detaches. */
    void AttachMemory(float* memory, float rate) noexcept;
    [[nodiscard]] bool HasMemory() const noexcept { return strings[0].line != nullptr; }

    /** The period of a note at frequency hz, kept at most the longest period. */
    void SetFrequency(float hz) noexcept;
    /** Integer and fractional loop delays of both strings; immediate jumps, else glides. */
    void UpdateDelays(bool immediate) noexcept;
    /** Restarts the voice; levelDb is the velocity's level at Nyquist (0 for full velocity). */
    void Begin(float levelDb) noexcept;
    /** The decay time glides to Release over 0.1 s. */
    void Release() noexcept;
    /** The decay time in use glides to Decay (before release) or Release over 0.1 s. */
    void RetargetDecay() noexcept;

    /** Renders m (<= maxChunk) frames: adds the synthetic excitation to the first E channels
        (which may hold a sample), conditions them, runs the strings and writes their output over
        the first outputChannels channels (1 or 2). E 0: the channels bring no excitation and
        their contents are ignored (as E 1 over silence; once the excitation has died away, the
        strings then run on their own). */
    void RenderStrings(float* const* channels, std::uint32_t m, std::uint32_t excitationChannels,
                       std::uint32_t outputChannels) noexcept;
    /** True while neither the decay time nor a string's delay glides: RenderStrings then gives
        the same values for a run of frames however it is split into calls (up to the
        excitation's states below 1e-15, taken as 0 once a call of silence comes). */
    [[nodiscard]] bool IsSteady() const noexcept
    {
        return ! decayTime.IsRamping() && ! strings[0].integerDelay.IsRamping() && ! strings[0].fraction.IsRamping() &&
               ! strings[1].integerDelay.IsRamping() && ! strings[1].fraction.IsRamping();
    }
    /** One sample of the synthetic excitation. */
    float NextExcitation() noexcept;

    // Parameters.
    int numStrings = 1;
    float decay = 60.0f;
    float release = 1.0f;
    float brightness = 0.9f;
    float decayFreqHigh = 20000.0f;
    float hfBridgeLoss = 0.1f;
    float excitationBrightness = 0.0f;
    float excitationCutoff = 20000.0f;
    int decayType = 0;
    bool stretch = false;
    float stretchProb = 0.5f;
    float detune = 1.0f;
    float coupling = 0.1f;
    float shape = 0.0f;
    float dynamicRange = 20.0f;
    float inharmonicity = 0.0f;
    float harmonicRatio = 1.0f;
    float harmonicDamp = 1.0f;
    int stringCoarseTune = 0;
    float noiseVolume = 0.0f;
    float synthVolume = 1.0f;
    bool sustained = false;
    float pickPosition = 0.13f;
    float pickDepth = 0.5f;
    bool pickFilterEnabled = true;
    int couplingMode = 5;

    // Voice.
    float sampleRate = 48000.0f;
    float period = 1.0f;
    LinearRamp decayTime{0.0f};
    bool released = false;
    std::int32_t writeIndex = 0;
    std::uint32_t excitationCounter = 0;
    /** Length of the excitation pulse in samples, per chunk. */
    float excitationLength = 1.0f;
    std::int32_t pickDelay = 0;
    float bridge1 = 0.0f;
    float bridge2 = 0.0f;
    std::uint32_t lineMask = 0;
    PluckWaveguide strings[2];
    FirstOrderSection toneFilters[2];
    OnePoleSection excitationLowpass[2];
    OnePoleSection excitationHighpass[2];
    float* pickLines[2]{nullptr, nullptr};
    std::int32_t pickIndex[2]{0, 0};
    /** Zeros written to each pick line since its last other value (at most its length): once
        the whole line is 0, silence in gives silence out. */
    std::uint32_t pickZeroRun[2]{0, 0};
    /** Every frame through the frame loop, none in groups: the reference the group form is
        checked against (tests). */
    bool framesOnly = false;
    PluckChunkValues chunkValues;
    PluckGroupWeights groupWeights;
    VoiceRandom random;
    /** Both strings' stretch choices, drawn frame by frame (a group at a time in the groups);
        seeded from random by Begin. */
    PluckStretchLanes stretchLanes;
};

} // namespace qel
