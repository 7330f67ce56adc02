#pragma once

#include "dsp/SvfSection.h"

#include <array>
#include <cstdint>

namespace qel
{

/** The 801-point curve shared by the knob filters: index k = 400 + trunc(x x 400) for a knob x in
    -1..1 gives a cut-off as a fraction of 22050 Hz (square law below the centre, from 0.005;
    fourth-power law above it, up to 0.3). Built once, on first use, under the language's
    thread-safe static initialisation; read-only afterwards: any thread. */
[[nodiscard]] const std::array<float, 801>& FilterKnobCurve() noexcept;

/** The curve value at a knob position, with the negative side's 0 read as 1. Any thread. */
[[nodiscard]] float FilterKnobCurveAt(float position) noexcept;

/** One bipolar filter knob as a resonant filter: below 0 a low-pass (110.25 Hz at -1 rising to
    about 22 kHz near the centre), above 0 a high-pass (22.05 Hz just above the centre to 6615 Hz
    at +1), at 0 no filter. Cut-offs are designed below half the sample rate
    (ClampDesignFrequency). Keeps both sides' designs and, for up to 12 channels, their states;
    its owner runs the active side sample by sample (Tick). A side runs as a state-variable
    section of the cookbook design's response, whose states keep their meaning when the knob
    moves, and starts at rest when its cut-off moves an octave or more (a direct form's memories,
    met by a design far from theirs every few frames, ran away). One owner thread. */
class QelFilterHelper
{
public:
    static constexpr int kMaxChannels = 12;

    struct Side
    {
        int channels = 0;
        float sampleRate = 0.0f;
        /** The cookbook design's denominator (a0 = 1), for its poles; the section runs as taps. */
        float a1 = 0.0f, a2 = 0.0f;
        SvfTaps taps;
        std::array<SvfState, kMaxChannels> states {};
        float omega = 0.0f;  // radians per sample
        float cutoff = 0.0f; // Hz
        float resonance = 0.0f;

        void ClearState() noexcept { states = {}; }
        [[nodiscard]] float Tick(int channel, float x) noexcept
        {
            SvfState& s = states[static_cast<std::size_t>(channel)];
            return static_cast<float>(taps.Tick(s.s1, s.s2, x));
        }
    };

    /** Both sides for that many channels (clamped to 1..12), everything else 0. */
    explicit QelFilterHelper(int channels) noexcept;

    /** Moves the knob (-1..1); see the class comment. Entering a side, or moving its design an
        octave or more, starts it from rest.
        Not-a-number is the centre: no filter. */
    void SetPosition(float x) noexcept;
    /** Both sides take the rate; a side with a cut-off recomputes its coefficients. */
    void SetSampleRate(float rate) noexcept;
    /** Resonance of a side (0..1); applies at the next SetPosition or SetSampleRate. */
    void SetResonance(float lowpass, float highpass) noexcept;
    /** Zeroes both sides' state. */
    void Reset() noexcept;

    /** The active side's output for one sample of a channel (the input itself at the centre). */
    [[nodiscard]] float Tick(int channel, float x) noexcept
    {
        if (position > 0.0f)
            return highpass.Tick(channel, x);
        if (position < 0.0f)
            return lowpass.Tick(channel, x);
        return x;
    }

    [[nodiscard]] float GetPosition() const noexcept { return position; }
    [[nodiscard]] const Side& GetLowpass() const noexcept { return lowpass; }
    [[nodiscard]] const Side& GetHighpass() const noexcept { return highpass; }

private:
    static void DesignHighpass(Side& side) noexcept;
    static void DesignLowpass(Side& side) noexcept;

    Side lowpass;
    Side highpass;
    float position = 0.0f;
};

} // namespace qel
