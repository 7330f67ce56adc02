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

    The phase is a fraction of a turn, 2^32 to the turn, so it wraps by itself and sample n's
    phase is exactly the start's plus n increments, however the samples are reached. Render works
    eight samples at a time, each group's phases from the group's start alone; NextSample gives
    the same values one by one, so the output does not depend on how the calls split it. */
class DpwPulse
{
public:
    static constexpr std::uint32_t groupSize = 8;

    DpwPulse(float frequency, float phase, float sampleRate, float width) noexcept;

    void SetSampleRate(float rate) noexcept;
    void SetFrequency(float hz) noexcept;
    /** Histories from the phase: the next output lies on the waveform. */
    void Prime() noexcept;
    void ClearHistory() noexcept { firstHistory1 = firstHistory2 = secondHistory1 = secondHistory2 = 0.0f; }
    [[nodiscard]] float NextSample() noexcept;
    /** count values, the same as as many NextSample calls. */
    void Render(float* out, std::uint32_t count) noexcept;

    /** A phase in turns as the pulse holds it: its fraction, 2^32 to the turn. */
    [[nodiscard]] static std::uint32_t ToTurns(double phase) noexcept;
    /** The saw's parabola at a phase: (2 x phase - 1)^2. */
    [[nodiscard]] static float Parabola(std::uint32_t phase) noexcept
    {
        const float s = static_cast<float>(static_cast<std::int32_t>(phase ^ 0x80000000u)) * 0x1.0p-31f;
        return s * s;
    }

    [[nodiscard]] float GetScale() const noexcept { return scale; }

    float width;
    float sampleRate;
    float frequency = 0.0f;
    /** The first saw's phase; the second's is phase + widthTurns. */
    std::uint32_t phase;
    std::uint32_t widthTurns;
    std::uint32_t increment = 0;
    float scale = 0.0f;
    /** Each saw's parabolas of the last two samples. */
    float firstHistory1 = 0.0f;
    float firstHistory2 = 0.0f;
    float secondHistory1 = 0.0f;
    float secondHistory2 = 0.0f;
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
    // The group form in DpwWaveforms.cpp does the same operations per lane.
    phase += increment;
    const float x1 = Parabola(phase);
    const float x2 = Parabola(phase + widthTurns);
    const float out = (x1 - firstHistory2) * 0.5f * scale + (secondHistory2 - x2) * 0.5f * scale;
    firstHistory2 = firstHistory1;
    firstHistory1 = x1;
    secondHistory2 = secondHistory1;
    secondHistory1 = x2;
    return out;
}

inline void DpwPulse::SetFrequency(float hz) noexcept
{
    const float kept = hz > DpwSaw::minFrequency ? hz : DpwSaw::minFrequency;
    if (kept == frequency)
        return; // the increment and scale already hold
    frequency = kept;
    // Turns a sample, wrapped: a frequency at or above the rate aliases as its sampled form does.
    const double turns = static_cast<double>(kept) / static_cast<double>(sampleRate) * 0x1.0p32;
    increment = turns < 0x1.0p62 ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::fmod(turns, 0x1.0p32) + 0.5)) : 0u;
    scale = sampleRate / (4.0f * kept);
}

} // namespace qel
