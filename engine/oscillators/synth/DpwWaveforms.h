#pragma once

namespace qel
{

/** Band-limited sawtooth, triangle and pulse by the differentiated parabolic waveform (second
    order): a phase is turned into a piecewise parabola and the scaled difference of the parabola
    over two samples is the output, which follows the naive waveform one sample late with far less
    energy above the Nyquist frequency.

    The histories hold the parabola of the previous two samples. Prime fills them from the current
    phase and frequency as if the waveform had been running, so the very next output already lies
    on the waveform instead of being a difference against zero (hundreds of times full scale at
    low pitches).

    Plain value types, embedded in voice states and copied with them. Audio thread; no
    allocation. Frequencies are kept above minFrequency, so the scale stays finite. */
class DpwSaw
{
public:
    static constexpr float minFrequency = 1.0e-3f;

    DpwSaw(float frequency, float phase, float sampleRate) noexcept;

    void SetSampleRate(float rate) noexcept;
    void SetFrequency(float hz) noexcept;
    /** Histories from the phase: the next output lies on the ramp. */
    void Prime() noexcept;
    void ClearHistory() noexcept { history1 = history2 = 0.0f; }
    /** The rising ramp from -1 to +1, one sample late. */
    [[nodiscard]] float NextSample() noexcept;

    /** Advances the phase and returns the new parabola value, with the one two samples back in
        before (for the pulse, which subtracts two saws). */
    float Step(float& before) noexcept;
    [[nodiscard]] float GetScale() const noexcept { return scale; }
    [[nodiscard]] float GetPhase() const noexcept { return phase; }

    float sampleRate;
    float frequency;
    float phase;
    float increment = 0.0f;
    float scale = 0.0f;
    float history1 = 0.0f;
    float history2 = 0.0f;

private:
    void Update() noexcept;
};

/** The triangle: a parabolic arch whose sign alternates every half-cycle; the phase runs through
    [0, 1) twice per cycle. Starts near +1 and falls during the first half-cycle. */
class DpwTri
{
public:
    DpwTri(float frequency, float phase, float sampleRate) noexcept;

    void SetSampleRate(float rate) noexcept;
    void SetFrequency(float hz) noexcept;
    void Prime() noexcept;
    void ClearHistory() noexcept { history1 = history2 = 0.0f; }
    [[nodiscard]] float NextSample() noexcept;

    float sampleRate;
    float frequency;
    float phase;
    float increment = 0.0f;
    float scale = 0.0f;
    float history1 = 0.0f;
    float history2 = 0.0f;
    float sign = 1.0f;

private:
    void Update() noexcept;
};

/** The pulse: two saws width apart in phase, the second subtracted from the first. Levels about
    -2 x width and 2 - 2 x width (+-1 at width 0.5). */
class DpwPulse
{
public:
    DpwPulse(float frequency, float phase, float sampleRate, float width) noexcept;

    void SetSampleRate(float rate) noexcept;
    void SetFrequency(float hz) noexcept;
    void Prime() noexcept;
    void ClearHistory() noexcept;
    [[nodiscard]] float NextSample() noexcept;

    float width;
    DpwSaw first;
    DpwSaw second;
};

} // namespace qel
