/*
 * Works out each value from the start, end and position instead of adding steps to a stored value,
 * so rounding error does not pile up across calls. SetTarget re-anchors the ramp, and Advance and
 * Fill move it.
 */
#include "dsp/LinearRamp.h"

#include "foundation/VectorOps.h"

#include <algorithm>
#include <cstdint>

namespace qel
{

void LinearRamp::Init(float value) noexcept
{
    start = value;
    end = value;
    length = 0;
    position = 0;
}

void LinearRamp::SetTarget(int numSamples, float target) noexcept
{
    // Read before the fields change: halfway from 0 to 1, the new ramp starts at 0.5.
    const float current = GetValue();

    if (numSamples > 0 && current != target)
    {
        start = current;
        length = numSamples;
    }
    else
    {
        start = target;
        length = 0;
    }

    end = target;
    position = 0;
}

float LinearRamp::Advance(int numSamples) noexcept
{
    position += StepsLeft(numSamples);
    return GetValue();
}

float LinearRamp::Peek(int numSamples) const noexcept
{
    return ValueAt(position + StepsLeft(numSamples));
}

void LinearRamp::Fill(float* buffer, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    int written = 0;

    if (position < length)
    {
        const float step = (end - start) / static_cast<float>(length);
        const int count = std::min(numSamples, length - position);
        VecRamp(buffer, static_cast<std::uint32_t>(count), ValueAt(position), step);
        position += count;
        written = count;
    }

    // With 20 steps left and 64 samples asked for, 20 are ramped and 44 filled.
    if (written < numSamples)
        VecFill(static_cast<std::uint32_t>(numSamples - written), buffer + written, end);
}

float LinearRamp::ValueAt(int samplePosition) const noexcept
{
    // Catches length 0 too, which keeps the division below from dividing by zero.
    if (samplePosition >= length)
        return end;

    return start + (end - start) * static_cast<float>(samplePosition) / static_cast<float>(length);
}

int LinearRamp::StepsLeft(int numSamples) const noexcept
{
    // Both terms are non-negative, so the difference cannot overflow.
    return std::max(0, std::min(numSamples, length - position));
}

} // namespace qel
