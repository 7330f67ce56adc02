#pragma once

namespace qel
{

/** A sample-counted linear ramp towards a target value.

    value(p) = start + (end - start) * p / length while p is below length; once the position has
    reached the length (and always when the length is 0) the value is exactly the end value, so a
    finished ramp lands on its target without rounding error.

    Plain value type, no allocation. Belongs to its owner's thread (normally the audio thread).
*/
class LinearRamp
{
public:
    /** At rest at the value. Any thread. */
    explicit LinearRamp(float value = 0.0f) noexcept { Init(value); }

    /** Jumps to the value: start = end = value, no ramp. Owner thread. */
    void Init(float value) noexcept;

    /** Ramps from the current value to the target over numSamples samples. Jumps instead when
        numSamples is not positive or the current value already equals the target. A ramp
        retargeted midway continues from where it is. Owner thread. */
    void SetTarget(int numSamples, float target) noexcept;

    /** The value at the current position. Owner thread. */
    [[nodiscard]] float GetValue() const noexcept { return ValueAt(position); }

    /** Moves up to numSamples towards the end (never past it) and returns the new value.
        Owner thread. */
    float Advance(int numSamples) noexcept;

    /** The value up to numSamples ahead (never past the end), without moving. Owner thread. */
    [[nodiscard]] float Peek(int numSamples) const noexcept;

    /** Writes the next numSamples values (the ramp, then the end value once it is reached) and
        advances by as much. Audio thread. */
    void Fill(float* buffer, int numSamples) noexcept;

    /** True while the position is below the length. */
    [[nodiscard]] bool IsRamping() const noexcept { return position < length; }

    [[nodiscard]] float GetStart() const noexcept { return start; }
    /** The target the ramp moves towards (or rests at). */
    [[nodiscard]] float GetEnd() const noexcept { return end; }
    [[nodiscard]] int GetLength() const noexcept { return length; }
    [[nodiscard]] int GetPosition() const noexcept { return position; }

private:
    [[nodiscard]] float ValueAt(int samplePosition) const noexcept;
    [[nodiscard]] int StepsLeft(int numSamples) const noexcept;

    float start = 0.0f;
    float end = 0.0f;
    int length = 0;   // samples; 0 = no ramp
    int position = 0; // samples done
};

} // namespace qel
