#pragma once

#include "effects/support/EffectTail.h"

#include <cstdint>

namespace qel
{

/** The ladder of the analog filter and the talk box: four equal first-order stages with one
    coefficient pair, resonance fed back from the last stage to the input with one sample of
    delay, and a cubic soft clip on the last stage. The cut-off mapping and the resonance
    compensation are polynomial fits. All stage arithmetic in double. Plain functions and
    values: any thread, no allocation. */
struct AnalogLadder
{
    struct Coefficients
    {
        double k = 0.0, p = 0.0, resonanceGain = 0.0;
    };

    /** b0, the previous input after the feedback, and b1 to b4, the stage outputs. */
    struct Stages
    {
        double b0 = 0.0, b1 = 0.0, b2 = 0.0, b3 = 0.0, b4 = 0.0;
    };

    /** What one step leaves for the outputs: the input after the feedback and the last two
        stages. */
    struct Step
    {
        double t, b3, b4;
    };

    /** Outputs: the last stage, the input after the feedback less it, three times the difference
        of the last two stages. */
    enum Mode : int
    {
        lowPass = 0,
        highPass = 1,
        bandPass = 2
    };

    /** The design for a cut-off in Hz at a rate: f = cut-off x 1.78 / rate in float, held at
        0..0.5 (NaN is 0); resonance held at 0..1. */
    [[nodiscard]] static Coefficients Design(float cutoff, float resonance, float rate) noexcept;

    /** The input limited to -1..1, the upper limit in float and the lower in double; NaN fails
        both comparisons and becomes 1. */
    [[nodiscard]] static double LimitInput(float x) noexcept
    {
        const float limited = x <= 1.0f ? x : 1.0f;
        return limited >= -1.0f ? double(limited) : -1.0;
    }

    /** One sample through the stages; Clip false leaves out the cubic (the linear ladder the
        tails are measured on). */
    template <bool Clip>
    [[nodiscard]] static Step Run(Stages& s, double x, const Coefficients& c) noexcept
    {
        const double t = x - c.resonanceGain * s.b4;
        const double b1 = (t + s.b0) * c.p - c.k * s.b1;
        const double b2 = (b1 + s.b1) * c.p - c.k * s.b2;
        const double b3 = (b2 + s.b2) * c.p - c.k * s.b3;
        double u = (b3 + s.b3) * c.p - c.k * s.b4;
        if constexpr (Clip)
            u = u + u * u * (-0.166667 * u);
        s = { t, b1, b2, b3, u };
        return { t, b3, u };
    }

    /** The output of a mode 0 to 2 (another mode is the band-pass). */
    [[nodiscard]] static double Output(int mode, const Step& step) noexcept
    {
        return mode == lowPass ? step.b4 : (mode == highPass ? step.t - step.b4 : 3.0 * (step.b3 - step.b4));
    }

    /** The slowest poles of the linear ladder: the largest radius among the roots of
        z (z + k)^4 + resonanceGain p^4 (z + 1)^4 (its response falls as that radius to the power of
        the frame count), and how many roots decay within half as fast again (2 for a resonant
        pair, 4 for the stages of an open ladder). Found by a fixed count of simultaneous
        iterations (FindSlowestRoots): bounded work, any thread. */
    [[nodiscard]] static SlowestRoots FindSlowestPoles(const Coefficients& c) noexcept;

    /** True when b's stage coefficient p is half (or more) of the larger one away from a's, or
        its resonance gain is (at a floor of 0.1): a design so far from the one the stages were
        shaped by that their memories ring many times louder than either design held. */
    [[nodiscard]] static bool IsFarFrom(const Coefficients& a, const Coefficients& b) noexcept;

    /** True while every stage value is finite. */
    [[nodiscard]] static bool IsFinite(const Stages& s) noexcept;
};

} // namespace qel
