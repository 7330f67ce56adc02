/*
 * Moves a value by a recurrence: a straight ramp adds a fixed increment per sample, a curve
 * multiplies by a ratio and adds a term. Start turns the owner's settings into these coefficients,
 * and the other calls need them. Render writes values and moves on, Advance only moves, and
 * RenderBySteps runs the whole steps in local variables before handing the remainder to Render.
 * Position is held in currentValue and remaining together, and Finish snaps the value onto the
 * end.
 */
#include "foundation/ValueRamp.h"

#include "foundation/VectorOps.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace qel
{
namespace
{
// A curve of 0 would divide by zero in Start, and a curve of 1 would give a ratio of 0.
constexpr double minCurve = 0.0001;
constexpr double maxCurve = 0.9999;
constexpr double curveEndTolerance = 0.000001;

// The 64-bit difference keeps the sign when n is larger than what is left: 10 - 32 gives -22.
inline std::int32_t Reduce(std::int32_t remaining, std::uint32_t n) noexcept
{
    return static_cast<std::int32_t>(static_cast<std::int64_t>(remaining) - static_cast<std::int64_t>(n));
}
} // namespace

// When start and end differ, length must be above 0, since both kinds of ramp divide by it.
void ValueRamp::Start() noexcept
{
    // Equal ends leave no distance to divide by in the curve's formula, so the ramp is done at
    // once.
    done = (startValue == endValue);
    if (done)
    {
        increment = 0.0;
        ratio = 1.0;
        return;
    }

    if (curve < minCurve)
        curve = minCurve;
    if (curve > maxCurve)
        curve = maxCurve;

    if (IsStraight())
    {
        increment = (endValue - startValue) / static_cast<double>(length);
        return;
    }

    const double distance = endValue - startValue;
    // This reduces to (1 - curve) / curve, the growth over half the length. For curve 0.25 it is
    // 3, so the whole length grows by 9 and the midpoint lies at (3 - 1) / (9 - 1) = 0.25 of the
    // distance.
    const double q = (distance - curve * distance) / (curve * distance);
    const double len = static_cast<double>(length);
    ratio = std::pow(q, 2.0 / len);
    ratioPerStep = std::pow(ratio, static_cast<double>(step));
    const double ratioOverLength = std::pow(ratio, len);
    // Solves for the additive term that makes length applications of the recurrence land on
    // endValue.
    increment = (ratio - 1.0) * (endValue - ratioOverLength * startValue) / (ratioOverLength - 1.0);
    // The sum of the additive terms of one step, as a geometric series. It divides by 1 - ratio,
    // which a straight ramp would make 0; that case has returned above.
    addendPerStep = increment * (1.0 - ratioPerStep) / (1.0 - ratio);
}

// Leaves remaining alone: the count goes on independently of the value.
void ValueRamp::Finish() noexcept
{
    currentValue = endValue;
    increment = 0.0;
    ratio = 1.0;
    done = true;
}

// Whole steps use the stored coefficients; the rest needs its own power of ratio. With step 32, 70
// samples are two whole steps and a rest of 6.
void ValueRamp::AdvanceCurve(std::uint32_t wholeSteps, std::uint32_t rest) noexcept
{
    for (std::uint32_t i = 0; i < wholeSteps; ++i)
        currentValue = ratioPerStep * currentValue + addendPerStep;
    if (rest > 0)
    {
        const double ratioRest = std::pow(ratio, static_cast<double>(rest));
        currentValue = ratioRest * currentValue + increment * (1.0 - ratioRest) / (1.0 - ratio);
    }
}

bool ValueRamp::Render(float* out, std::uint32_t n) noexcept
{
    assert(step > 0);
    // Rounds up without forming n + step - 1, which could wrap. With step 32, 70 samples give 3
    // values.
    const std::uint32_t count = n / step + (n % step != 0 ? 1u : 0u);
    const auto end = static_cast<float>(endValue);

    if (done)
    {
        currentValue = endValue;
        VecFill(count, out, end);
    }
    else if (IsStraight())
    {
        const auto start = static_cast<float>(currentValue);
        const auto perValue = static_cast<float>(increment * static_cast<double>(step));
        // Compared in 64 bits because remaining may be negative. When it equals n the ramp is not
        // finished here; the next non-empty call finds 0 left and finishes it.
        if (static_cast<std::int64_t>(remaining) < static_cast<std::int64_t>(n))
        {
            const std::uint32_t left = remaining > 0 ? static_cast<std::uint32_t>(remaining) : 0u;
            // A step that begins before the end still gets a ramp value. With 40 samples left,
            // step 32 and n 96, two values come from the ramp and the third is the end value.
            const std::uint32_t rampCount = left / step + (left % step != 0 ? 1u : 0u);
            VecRamp(out, rampCount, start, perValue);
            VecFill(count - rampCount, out + rampCount, end);
            Finish();
        }
        else
        {
            VecRamp(out, count, start, perValue);
            // The position advances in double, so the float rounding of the written values does
            // not build up from block to block.
            currentValue += increment * static_cast<double>(n);
        }
    }
    else if (static_cast<std::int64_t>(remaining) < static_cast<std::int64_t>(n))
    {
        const std::uint32_t left = remaining > 0 ? static_cast<std::uint32_t>(remaining) : 0u;
        const std::uint32_t wholeSteps = left / step;
        std::uint32_t written = 0;
        for (; written < wholeSteps; ++written)
        {
            out[written] = static_cast<float>(currentValue);
            currentValue = ratioPerStep * currentValue + addendPerStep;
        }
        // The last, partial step is written at its starting value; its remainder needs no advance
        // because Finish replaces currentValue.
        if (left % step > 0)
            out[written++] = static_cast<float>(currentValue);
        Finish();
        VecFill(count - written, out + written, end);
    }
    else
    {
        const std::uint32_t wholeSteps = n / step;
        const std::uint32_t rest = n % step;
        std::uint32_t written = 0;
        for (; written < wholeSteps; ++written)
        {
            out[written] = static_cast<float>(currentValue);
            currentValue = ratioPerStep * currentValue + addendPerStep;
        }
        if (rest > 0)
        {
            out[written] = static_cast<float>(currentValue);
            AdvanceCurve(0, rest);
        }
        // A curve can be done while samples are still left. Later calls then fill with the end
        // value, and the count still reaches 0 at its own time.
        if (std::abs(endValue - currentValue) < curveEndTolerance)
            Finish();
    }

    remaining = Reduce(remaining, n);
    return remaining == 0;
}

void ValueRamp::RenderBySteps(float* out, std::uint32_t n) noexcept
{
    assert(step > 0);
    std::uint32_t position = 0;

    // A running ramp with whole steps left: Render of one step at a time, without the calls, the
    // ramp's value and count kept in registers.
    if (! done)
    {
        double value = currentValue;
        std::int32_t left = remaining;
        const auto wholeStepLeft = [&] {
            // The subtraction cannot wrap, as position never exceeds n inside this loop.
            return n - position >= step && static_cast<std::int64_t>(left) >= static_cast<std::int64_t>(step);
        };
        bool finished = false;
        if (IsStraight())
        {
            // VecRamp's first value: start + 0 * (increment * step).
            const float zeroStep = 0.0f * static_cast<float>(increment * static_cast<double>(step));
            // Kept in double, as Render advances currentValue, while the added zero above follows
            // the float arithmetic of the written value.
            const double advance = increment * static_cast<double>(step);
            // As many steps as both the request and the ramp have whole ones left.
            const std::uint32_t steps = left >= static_cast<std::int64_t>(step)
                                            ? std::min(n / step, static_cast<std::uint32_t>(left) / step)
                                            : 0u;
            for (std::uint32_t k = 0; k < steps; ++k)
            {
                *out++ = static_cast<float>(value) + zeroStep;
                value += advance;
            }
            position = steps * step;
            left = Reduce(left, position);
        }
        else
        {
            // Closeness to the end is tested after each step, as separate Render calls would do,
            // so the values after it are exactly the end value.
            while (! finished && wholeStepLeft())
            {
                *out++ = static_cast<float>(value);
                value = ratioPerStep * value + addendPerStep;
                finished = std::abs(endValue - value) < curveEndTolerance;
                left = Reduce(left, step);
                position += step;
            }
        }
        currentValue = value;
        remaining = left;
        // Must follow the write-back, which would otherwise overwrite the end value Finish sets.
        if (finished)
            Finish();
    }

    // Takes what the fast path leaves: a partial step, the step in which the ramp ends, and
    // everything after it is done.
    for (; position < n; position += step)
        Render(out++, std::min(step, n - position));
}

void ValueRamp::Advance(std::uint32_t n) noexcept
{
    assert(step > 0);
    if (done)
    {
        currentValue = endValue;
        return;
    }

    if (IsStraight())
    {
        if (static_cast<std::uint32_t>(remaining) >= n)
            currentValue += increment * static_cast<double>(n);
        else
            Finish();
    }
    else if (n > 0)
    {
        AdvanceCurve(n / step, n % step);
        // Here a curve ends by closeness alone; the remaining count is not consulted.
        if (std::abs(endValue - currentValue) < curveEndTolerance)
            Finish();
    }

    remaining = Reduce(remaining, n);
}

} // namespace qel
