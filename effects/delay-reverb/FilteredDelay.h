#pragma once

#include "dsp/DelayLineStorage.h"

#include <cmath>
#include <cstdint>

namespace qel
{

/** A filtered delay line run sample by sample: a cubic read behind the write index, the echo
    scaled by the feedback gain and passed through the knob filter on its way back into the line.
    A new length restarts the line from silence without touching the buffer: every position not
    written since is read as 0, so a length change costs nothing on the audio thread however long
    the line. The constructor allocates (prepare code); the rest is audio-thread code on one owner
    thread. */
class FilteredDelay
{
public:
    /** A silent line of capacity samples (at least 4), its active length the whole capacity. */
    FilteredDelay(std::uint64_t capacity, float sampleRate);

    /** Takes the length (limited to 2 .. capacity) when it differs: the filter history is cleared,
        the write index goes to 0 and the line reads as silence. Nothing when equal. */
    void SetLength(std::uint64_t length) noexcept;

    /** The filter history is cleared, the write index goes to 0 and the line reads as silence. */
    void Reset() noexcept;

    /** Moves the feedback filter's knob (-1 .. 1) when it differs from the current position. */
    void SetCutoff(float position) noexcept;

    /** One sample in; returns the sample read delay samples behind the write index before the
        write (four-point Catmull-Rom between whole samples; a delay equal to the length reads the
        oldest sample). Writes the input plus the echo times the gain through the filter; a
        non-finite sum is written as 0. The delay must lie within 0 .. length. */
    float Tick(float input, float gain, double delay) noexcept
    {
        const std::uint64_t length = line.activeLength;
        const std::uint64_t w = line.writeIndex;
        double r = static_cast<double>(w) - delay;
        if (r < 0.0)
            r += static_cast<double>(length);
        auto i = static_cast<std::uint64_t>(r);
        if (i >= length) // r rounded up to the length itself
            i = 0;
        const float t = static_cast<float>(r) - static_cast<float>(i);
        const std::uint64_t ip = i < 1 ? i - 1 + length : i - 1;
        const std::uint64_t i1 = i + 1 >= length ? i + 1 - length : i + 1;
        const std::uint64_t i2 = i + 2 >= length ? i + 2 - length : i + 2;
        const float* const b = line.buffer.get();
        float p, q0, q1, q2;
        if (written >= length)
            p = b[ip], q0 = b[i], q1 = b[i1], q2 = b[i2];
        else
        {
            // Positions not written since the last restart hold old audio: they read as silence.
            p = ip < written ? b[ip] : 0.0f;
            q0 = i < written ? b[i] : 0.0f;
            q1 = i1 < written ? b[i1] : 0.0f;
            q2 = i2 < written ? b[i2] : 0.0f;
        }
        const float y = ((((q2 - p) * 0.5f + (q0 - q1) * 1.5f) * t + (p - 2.5f * q0 + 2.0f * q1 - 0.5f * q2)) * t
                         + (q1 - p) * 0.5f)
                * t
            + q0;
        const float h = line.filter.Tick(0, y * gain);
        const float in = h + input;
        line.buffer[w] = std::isfinite(in) ? in : 0.0f;
        if (w >= written)
            written = w + 1;
        line.writeIndex = w + 1 >= length ? 0 : w + 1;
        return y;
    }

    [[nodiscard]] std::uint64_t GetLength() const noexcept { return line.activeLength; }
    [[nodiscard]] std::uint64_t GetCapacity() const noexcept { return line.capacity; }
    [[nodiscard]] std::uint64_t GetWriteIndex() const noexcept { return line.writeIndex; }
    [[nodiscard]] const QelFilterHelper& GetFilter() const noexcept { return line.filter; }

private:
    FilteredDelayLine line;
    std::uint64_t written = 0; // positions 0 .. written - 1 hold audio of the current run
};

} // namespace qel
