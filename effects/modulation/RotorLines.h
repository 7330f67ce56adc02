#pragma once

#include "dsp/LFOHelper.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qel
{

class BlockArena;

/** The Doppler lines of the rotary speakers: count lines of floor(0.5 fs) floats written together
    (one write index). The shared and template states keep them on the heap; a voice's copy takes
    them from its arena, so copies never share audio. Allocate is prepare code; the rest is
    audio-thread code. */
class RotorLines
{
public:
    /** Lines of floor(0.5 fs) samples (at least 4), cleared. From the arena when given (nullptr
        when it has no room: IsReady is then false), else from the heap. */
    void Allocate(std::uint32_t lineCount, float sampleRate, BlockArena* arena);
    /** Every line to 0, the write index to 0. */
    void Clear() noexcept;
    [[nodiscard]] bool IsReady() const noexcept { return data != nullptr; }
    [[nodiscard]] std::uint32_t GetLength() const noexcept { return length; }

    /** Line k at a delay of t samples, linearly interpolated; t is held to 1..length - 2, so a
        delay under one sample never reaches the sample written half a second ago. */
    [[nodiscard]] float Read(std::uint32_t k, double t) const noexcept
    {
        const float* buffer = data + static_cast<std::size_t>(k) * length;
        double position = static_cast<double>(write) - std::clamp(t, 1.0, static_cast<double>(length - 2));
        if (position < 0.0)
            position += length;
        const auto i = static_cast<std::uint32_t>(position);
        const auto fraction = static_cast<float>(position - i); // exact far into a long line
        const std::uint32_t next = i + 1 == length ? 0 : i + 1;
        return buffer[i] + fraction * (buffer[next] - buffer[i]);
    }
    void Write(std::uint32_t k, float x) noexcept { data[static_cast<std::size_t>(k) * length + write] = x; }
    void Advance() noexcept
    {
        if (++write == length)
            write = 0;
    }

private:
    float* data = nullptr;
    std::uint32_t length = 0;
    std::uint32_t count = 0;
    std::uint32_t write = 0;
    std::vector<float> heap;
};

/** A rotor point on the unit circle from a table LFO: sine and cosine (a quarter turn on, same
    fraction); the phase then advances one sample. */
struct RotorPoint
{
    float s, c;
};

[[nodiscard]] inline RotorPoint NextRotorPoint(LFOHelper& lfo) noexcept
{
    const std::uint32_t p = lfo.GetPhase() + lfo.GetPhaseOffset();
    const RotorPoint point{LFOHelper::ReadTable(lfo.GetTable(), p), LFOHelper::ReadTable(lfo.GetTable(), p + (1u << 30))};
    lfo.Advance(1);
    return point;
}

} // namespace qel
