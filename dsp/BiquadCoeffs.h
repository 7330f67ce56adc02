#pragma once

namespace qel
{

/** Coefficients of one second-order section with a0 = 1:
    H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).

    Every section here runs the transposed direct form II: y = b0 x + s1;
    s1 = b1 x - a1 y + s2; s2 = b2 x - a2 y. The default value is the identity. */
struct BiquadCoeffs
{
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
};

/** The six-value form the cookbook designs write (always with a0 = 1) and the cascades and the
    IIR filter read. The default value is the identity. */
struct BiquadDesign
{
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a0 = 1.0;
    double a1 = 0.0;
    double a2 = 0.0;
};

/** The design divided through by its a0. Any thread. */
[[nodiscard]] inline BiquadCoeffs ToCoeffs(const BiquadDesign& d) noexcept
{
    const double n = 1.0 / d.a0;
    return { d.b0 * n, d.b1 * n, d.b2 * n, d.a1 * n, d.a2 * n };
}

} // namespace qel
