#pragma once

#include "dsp/WaveTables.h"

#include <cstdint>

namespace qel
{

/** Table oscillator with a 32-bit phase accumulator.

    One full cycle of the 256-point table spans the whole 32-bit phase range: the top 8 bits of
    the phase select a table point, the low 24 bits interpolate linearly towards the next one
    (the table's guard point makes index 256 valid). The phase wraps naturally at 2^32.

    Owners drive it themselves: Advance by a block's sample count (or by 1 per sample) and read
    GetValue where they need it. Plain value type, no allocation anywhere. Setters and readers
    belong to the owner's thread (normally the audio thread, or the thread that prepares the
    owner's state before rendering starts).
*/
class LFOHelper
{
public:
    /** Shape index of a table supplied by the owner. */
    static constexpr int kCustomShape = 6;

    /** Sine table, 44100 Hz, 1 Hz, phase and phase offset 0. Any thread. */
    LFOHelper() noexcept;

    /** Stores the rate and recomputes the increment for the current frequency. Owner thread. */
    void SetSampleRate(float rate) noexcept;

    /** Stores the frequency in Hz and recomputes the increment for the current rate.
        Owner thread. */
    void SetFrequency(float hz) noexcept;

    /** Reads one of the shared tables. Owner thread. */
    void SetShape(WaveShape shape) noexcept;

    /** Reads a table of WaveTables::kTableSize floats owned by the caller, which must outlive
        this oscillator's use of it; shape index becomes kCustomShape. Owner thread. */
    void SetCustomTable(const float* table) noexcept;

    /** Owner thread. */
    void SetPhase(std::uint32_t newPhase) noexcept { phase = newPhase; }
    /** Added to the phase when reading, not when advancing. Owner thread. */
    void SetPhaseOffset(std::uint32_t offset) noexcept { phaseOffset = offset; }
    /** Overrides the increment computed from frequency and rate. Owner thread. */
    void SetPhaseIncrement(std::uint32_t increment) noexcept { phaseIncrement = increment; }

    /** phase += numSamples * increment, modulo 2^32. Audio thread. */
    void Advance(std::uint32_t numSamples) noexcept
    {
        phase += numSamples * phaseIncrement;
    }

    /** The interpolated table value at phase + phase offset. Audio thread. */
    [[nodiscard]] float GetValue() const noexcept { return ReadTable(table, phase + phaseOffset); }

    /** The value numSamples ahead of the current phase, without moving. Audio thread. */
    [[nodiscard]] float GetValueAhead(std::uint32_t numSamples) const noexcept
    {
        return ReadTable(table, phase + numSamples * phaseIncrement + phaseOffset);
    }

    /** Linear interpolation in a 257-point table at a 32-bit phase. Any thread. */
    [[nodiscard]] static float ReadTable(const float* table, std::uint32_t phase) noexcept
    {
        const std::uint32_t index = phase >> 24;
        const float fraction = static_cast<float>(phase & 0xFFFFFFu) * (1.0f / 16777216.0f);
        return table[index] + fraction * (table[index + 1] - table[index]);
    }

    /** Phase increment per sample for a frequency in Hz: trunc(hz * 2^32 / rate), wrapped modulo
        2^32 when the frequency is at or beyond the rate or negative (a negative frequency runs
        the phase backwards); 0 for a rate that is not positive or a value that is not finite.
        Any thread. */
    [[nodiscard]] static std::uint32_t ComputeIncrement(float hz, float rate) noexcept;

    [[nodiscard]] const float* GetTable() const noexcept { return table; }
    [[nodiscard]] int GetShapeIndex() const noexcept { return shapeIndex; }
    [[nodiscard]] float GetSampleRate() const noexcept { return sampleRate; }
    [[nodiscard]] float GetFrequency() const noexcept { return frequency; }
    [[nodiscard]] std::uint32_t GetPhase() const noexcept { return phase; }
    [[nodiscard]] std::uint32_t GetPhaseIncrement() const noexcept { return phaseIncrement; }
    [[nodiscard]] std::uint32_t GetPhaseOffset() const noexcept { return phaseOffset; }

private:
    const float* table;
    int shapeIndex = 0;
    float sampleRate = 44100.0f;
    float frequency = 1.0f;
    std::uint32_t phase = 0;
    std::uint32_t phaseIncrement = 97391; // 1 Hz at 44100 Hz
    std::uint32_t phaseOffset = 0;
};

} // namespace qel
