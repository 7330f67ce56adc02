/*
 * Complex arithmetic written out in real and imaginary parts, with no state kept between calls.
 * The rational evaluator runs numerator and denominator through the same Horner loop, then divides
 * by way of the conjugate and ComplexAbs, which also supplies the magnitude for ComplexSqrt.
 */
#include "foundation/ComplexOps.h"

#include <cmath>

namespace qel
{

namespace
{

Complex Multiply(Complex a, Complex b) noexcept
{
    return { a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real() };
}

Complex EvaluatePolynomial(const Complex* coefficients, std::uint32_t degree, Complex z) noexcept
{
    Complex sum = coefficients[degree];
    // Tests i before decrementing it, so the body sees degree - 1 down to 0; with degree 0 it
    // never runs and the constant term is returned.
    for (std::uint32_t i = degree; i-- > 0;)
        sum = Multiply(sum, z) + coefficients[i];
    return sum;
}

} // namespace

double ComplexAbs(Complex z) noexcept
{
    return std::hypot(z.imag(), z.real());
}

Complex ComplexSqrt(Complex z) noexcept
{
    const double r = ComplexAbs(z);
    const double realSquare = (r + z.real()) / 2.0;
    const double imagSquare = (r - z.real()) / 2.0;
    const double re = realSquare < 0.0 ? 0.0 : std::sqrt(realSquare);
    const double im = imagSquare < 0.0 ? 0.0 : std::sqrt(imagSquare);
    // For z = 3 - 4i, r is 5 and the squares are 4 and 1, giving 2 - i. A negative zero passes the
    // test too, so -4 - 0i gives +2i.
    return { re, z.imag() >= 0.0 ? im : -im };
}

Complex ComplexFromAngle(double x) noexcept
{
    return { std::cos(x), std::sin(x) };
}

Complex EvaluateComplexRational(const Complex* N, std::uint32_t degN, const Complex* D, std::uint32_t degD,
                                Complex z) noexcept
{
    const Complex numerator = EvaluatePolynomial(N, degN, z);
    const Complex denominator = EvaluatePolynomial(D, degD, z);
    const double magnitude = ComplexAbs(denominator);
    const Complex product = Multiply(numerator, std::conj(denominator));
    // At an exact zero of D both parts become 0 / 0, so NaN.
    const double squared = magnitude * magnitude;
    return { product.real() / squared, product.imag() / squared };
}

} // namespace qel
