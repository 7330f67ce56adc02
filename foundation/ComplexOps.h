#pragma once

#include <complex>
#include <cstdint>

/** Complex-number helpers for filter design (double precision). Any thread. */
namespace qel
{

using Complex = std::complex<double>;

/** |z|, as hypot of the imaginary and real parts. */
[[nodiscard]] double ComplexAbs(Complex z) noexcept;

/** Principal square root: real part sqrt((|z| + a) / 2), imaginary part sqrt((|z| - a) / 2)
    with the sign of b (b >= 0 gives a positive part); a root of a negative argument (rounding)
    is taken as 0. */
[[nodiscard]] Complex ComplexSqrt(Complex z) noexcept;

/** cos x + i sin x. */
[[nodiscard]] Complex ComplexFromAngle(double x) noexcept;

/** N(z) / D(z) for polynomials with complex coefficients, index 0 the constant term: N holds
    degN + 1 coefficients and D degD + 1. Both are evaluated by Horner's scheme and the quotient
    is formed as N conj(D) / |D|^2. */
[[nodiscard]] Complex EvaluateComplexRational(const Complex* N, std::uint32_t degN, const Complex* D,
                                              std::uint32_t degD, Complex z) noexcept;

} // namespace qel
