#pragma once

#include <cmath>
#include <cstdint>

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
    -2 x width and 2 - 2 x width (+-1 at width 0.5).

    Render works eight samples at a time: the phases of a group are its start phase plus one to
    eight increments, so no sample waits on the one before. A call that ends inside a group gives
    out the group's first samples and keeps the group's start (groupOffset samples given out);
    the next call works the same group again and goes on, so the output does not depend on how
    the calls split it. NextSample first brings the saws to the sample given out last. */
class DpwPulse
{
public:
    static constexpr std::uint32_t groupSize = 8;

    DpwPulse(float frequency, float phase, float sampleRate, float width) noexcept;

    void SetSampleRate(float rate) noexcept;
    void SetFrequency(float hz) noexcept;
    void Prime() noexcept;
    void ClearHistory() noexcept;
    [[nodiscard]] float NextSample() noexcept;
    /** count values, as many NextSample calls would give within rounding. */
    void Render(float* out, std::uint32_t count) noexcept;

    float width;
    DpwSaw first;
    DpwSaw second;
    std::uint32_t groupOffset = 0;

private:
    /** The saws' phases and histories moved on by groupOffset samples; groupOffset 0. */
    void Settle() noexcept;
};

namespace dpw_detail
{

/** (phase + increment) mod 1 for an increment below 1: fmod's result, without its cost. */
inline float Advance(float phase, float increment) noexcept
{
    const float p = phase + increment;
    if (p < 1.0f)
        return p;
    return p < 2.0f ? p - 1.0f : std::fmod(p, 1.0f);
}

inline float SawParabola(float phase) noexcept
{
    const float s = 2.0f * phase - 1.0f;
    return s * s;
}

inline float ArchParabola(float phase, float sign) noexcept
{
    const float s = 2.0f * phase - 1.0f;
    return sign - sign * s * s;
}

} // namespace dpw_detail

inline void DpwSaw::Update() noexcept
{
    increment = frequency / sampleRate;
    scale = sampleRate / (4.0f * frequency);
}

inline void DpwSaw::SetFrequency(float hz) noexcept
{
    frequency = hz > minFrequency ? hz : minFrequency;
    Update();
}

inline float DpwSaw::Step(float& before) noexcept
{
    phase = dpw_detail::Advance(phase, increment);
    const float x = dpw_detail::SawParabola(phase);
    before = history2;
    history2 = history1;
    history1 = x;
    return x;
}

inline float DpwSaw::NextSample() noexcept
{
    float before = 0.0f;
    const float x = Step(before);
    return (x - before) * 0.5f * scale;
}

inline void DpwTri::Update() noexcept
{
    increment = 2.0f * frequency / sampleRate;
    scale = sampleRate / (8.0f * frequency);
}

inline void DpwTri::SetFrequency(float hz) noexcept
{
    frequency = hz > DpwSaw::minFrequency ? hz : DpwSaw::minFrequency;
    Update();
}

inline float DpwTri::NextSample() noexcept
{
    if (phase + increment > 1.0f)
        sign = -sign;
    phase = dpw_detail::Advance(phase, increment);
    const float y = dpw_detail::ArchParabola(phase, sign);
    const float out = (y - history2) * 0.5f * scale;
    history2 = history1;
    history1 = y;
    return out;
}

inline float DpwPulse::NextSample() noexcept
{
    if (groupOffset != 0)
        Settle();
    float h1 = 0.0f;
    float h2 = 0.0f;
    const float x1 = first.Step(h1);
    const float x2 = second.Step(h2);
    return (x1 - h1) * 0.5f * first.GetScale() + (h2 - x2) * 0.5f * second.GetScale();
}

inline void DpwPulse::SetFrequency(float hz) noexcept
{
    const float kept = hz > DpwSaw::minFrequency ? hz : DpwSaw::minFrequency;
    if (kept == first.frequency && kept == second.frequency)
        return; // the increments and scales already hold
    if (groupOffset != 0)
        Settle();
    first.SetFrequency(hz);
    second.SetFrequency(hz);
}

} // namespace qel
