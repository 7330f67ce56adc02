/*
 * Turns a filter request into a cascade of analog second-order sections, plus a digital
 * first-order part for odd low-pass, high-pass and shelf orders. MakePrototype supplies low-pass
 * quadratics for a cut-off of 1, Design rewrites each one for the requested response, and Add
 * stores the result both as analog coefficients and as a state-variable section. Band responses
 * double the order, so their quartics are split into two quadratics by FactorPalindromicQuartic.
 * Gain is spread evenly over the order, so the sections reach the full amount only together.
 */
#include "dsp/DigitalFilterDesign.h"

#include "dsp/BilinearDesigns.h"
#include "dsp/DesignFrequency.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace qel
{

namespace
{

using Complex = std::complex<double>;

struct Prototype
{
    std::array<MonicQuadratic, 8> quadratics {}; // s^2 + A s + C
    std::size_t count = 0;
    void Add(double a, double c) noexcept
    {
        // Order 16 yields four pairs, exactly filling the eight places; anything further is
        // dropped instead of written past the end.
        if (count < quadratics.size())
            quadratics[count++] = { a, c };
    }
};

/** The low-pass prototype's quadratics of order n reshaped by Q. */
Prototype MakePrototype(unsigned n, double q) noexcept
{
    Prototype prototype;
    // Q above 0.5 gives x below 1 and turns the poles along the unit circle by alpha. Q below 0.5
    // gives x above 1 and moves them to radii rho and 1/rho instead. Either way the constant terms
    // multiply to 1 over the prototype, so Q leaves the gain at 0 Hz at 1.
    const double x = 1.0 / (2.0 * q);
    const unsigned m = n / 2;
    const double pi = std::numbers::pi;
    // The test on m keeps order 1, which has no quadratics, from dividing by zero.
    const double alpha = x < 1.0 && m > 0 ? std::acos(x) / m : 0.0;
    const double rho = x > 1.0 ? std::pow(x + std::sqrt(x * x - 1.0), 2.0 / n) : 1.0;
    const auto addPair = [&](double beta) {
        prototype.Add(-2.0 * rho * std::cos(beta + alpha), rho * rho);
        prototype.Add(-(2.0 / rho) * std::cos(beta - alpha), 1.0 / (rho * rho));
    };
    // Butterworth check: order 4 at Q = 1/sqrt 2 has alpha = pi/8 and one pair at beta = 3 pi/4,
    // so the poles sit at 7 pi/8 and 5 pi/8 and the middle terms are about 1.848 and 0.765.
    if (n % 4 == 0)
    {
        for (unsigned k = 0; k + 2 <= m; k += 2)
            addPair(pi - (k + 1) * pi / n);
    }
    else if (n == 2 || n == 6)
    {
        for (unsigned k = 0; k + 3 <= m; k += 2)
            addPair(pi - (k + 2) * pi / n);
        // The middle quadratic has no partner. For order 2 both branches reduce to 1/Q: Q = 0.25
        // gives x = 2, rho about 3.732 and rho + 1/rho = 4.
        prototype.Add(x >= 1.0 ? rho + 1.0 / rho : 2.0 * std::cos(alpha), 1.0);
    }
    else if (n == 3)
    {
        // Order 3 pairs this quadratic with the first-order part that Design adds. At Q = 1/sqrt
        // 2, big is 0.5, z1 and z2 are 0.5 plus and minus 0.866i, and the result is s^2 + s + 1.
        const double big = x * x;
        const Complex w = std::sqrt(Complex(big * big - 2.0 * big));
        const Complex z1 = std::sqrt(Complex(big - 1.0) + w);
        const Complex z2 = std::sqrt(Complex(big - 1.0) - w);
        prototype.Add(z1.real() + z2.real(), (z1 * z2).real());
    }
    return prototype;
}

} // namespace

std::array<MonicQuadratic, 2> FactorPalindromicQuartic(double a, double b) noexcept
{
    // Dividing the quartic by s^2 leaves t^2 + a t + (b - 2) = 0, whose discriminant this is. For
    // a = 5 and b = 8 it is 1, so t is -3 or -2 and the factors are s^2 + 3s + 1 and s^2 + 2s + 1.
    const double discriminant = a * a - 4.0 * b + 8.0;
    const Complex d = std::sqrt(Complex(discriminant));
    const Complex t2 = (-a - d) / 2.0;
    const Complex t1 = (-a + d) / 2.0;
    const auto roots = [](Complex t) {
        // Solves s^2 - t s + 1 = 0, the quadratic belonging to one t.
        const Complex r = std::sqrt(t * t - 4.0) / 2.0;
        return std::array<Complex, 2> { t / 2.0 - r, t / 2.0 + r };
    };
    const auto r2 = roots(t2);
    const auto r1 = roots(t1);
    const auto quadratic = [](Complex r, Complex s) {
        return MonicQuadratic { -(r + s).real(), r.real() * s.real() - r.imag() * s.imag() };
    };
    // At a discriminant of 0 (t1 = t2, a critically damped prototype pair such as order 2 at
    // Q 0.5) the two roots of one t are each other's conjugates: pair them, as above 0.
    if (discriminant >= 0.0)
        return { quadratic(r2[0], r2[1]), quadratic(r1[0], r1[1]) };
    // Below 0 the two t are conjugates, so the conjugate of a root lies in the other set; pairing
    // across the sets is what makes the coefficients real.
    return { quadratic(r2[0], r1[0]), quadratic(r2[1], r1[1]) };
}

unsigned DigitalFilterOrderOfSlope(int slope) noexcept
{
    static constexpr unsigned orders[] = { 1, 2, 3, 4, 6, 8, 12, 16 };
    return slope >= 0 && slope < 8 ? orders[slope] : 16u;
}

void DigitalFilterDesign::Add(double a, double b, double c, double d, double e, double w) noexcept
{
    // The largest case, order 16 as a band response, makes 8 x 2 = 16 sections and just fits. Both
    // arrays are written at the same index before the count moves on.
    if (count < sections.size())
    {
        svfSections[count] = BilinearSvf(a, b, c, d, e, w);
        sections[count++] = { a, b, c, d, e, w };
    }
}

BiquadCoeffs DigitalFilterDesign::GetSection(std::size_t index) const noexcept
{
    const AnalogSection& s = sections[index];
    return BilinearBiquad(s.a, s.b, s.c, s.d, s.e, s.w, 1.0);
}

void DigitalFilterDesign::Design(DigitalFilterType type, unsigned order, double normalisedFrequency, double gainDb,
                                 double q, double bandwidthOctaves) noexcept
{
    count = 0;
    firstOrderPresent = false;
    firstOrder = {};
    const unsigned n = order < 1 ? 1u : (order > 16 ? 16u : order);
    const double f = ClampDesignFrequency(normalisedFrequency);
    const double w = 2.0 * std::numbers::pi * f;
    // The linear gain to the power 1/(2n), since a shelf quadratic contributes g^4 and a
    // first-order part g^2. At +12 dB and order 2, g is about 1.413 and g^4 about 3.98, the whole
    // gain.
    const double g = std::pow(std::pow(10.0, gainDb / 20.0), 1.0 / (2.0 * n));
    // Bandwidth relative to a centre of 1, with edges equally far from it in octaves: one octave
    // gives 1.414 - 0.707 = 0.707.
    const double bw = std::pow(2.0, bandwidthOctaves / 2.0) - std::pow(2.0, -bandwidthOctaves / 2.0);
    // A zero, negative or NaN Q becomes a tiny positive one, because the prototype divides by it.
    const Prototype prototype = MakePrototype(n, q > 0.0 ? q : 1.0e-6);

    for (std::size_t k = 0; k < prototype.count; ++k)
    {
        const double a = prototype.quadratics[k].p;
        const double c = prototype.quadratics[k].q;
        switch (type)
        {
            case DigitalFilterType::lowPass: Add(0.0, 0.0, 1.0, a, c, w); break;
            case DigitalFilterType::highPass: Add(1.0, 0.0, 0.0, a, c, w); break;
            case DigitalFilterType::lowShelf: Add(c, a * g, g * g, a / g, c / (g * g), w); break;
            case DigitalFilterType::highShelf:
                Add(c * g * g * g * g, a * g * g * g, g * g, a * g, c * g * g, w);
                break;
            case DigitalFilterType::bandPass:
            case DigitalFilterType::notch:
            {
                // Replaces s by (s^2 + 1) / (bw s) in s^2 + a s + c and clears the fraction,
                // giving a quartic that reads the same both ways. Band-pass and notch share it as
                // denominator and differ only in the numerators.
                const auto split = FactorPalindromicQuartic(a * bw, 2.0 + c * bw * bw);
                for (const auto& d : split)
                    if (type == DigitalFilterType::bandPass)
                        Add(0.0, bw, 0.0, d.p, d.q, w);
                    else
                        Add(1.0, 0.0, 1.0, d.p, d.q, w);
                break;
            }
            case DigitalFilterType::peak:
            {
                // The peak is the low shelf under the same substitution, which moves the shelf's
                // gain at 0 Hz to the centre frequency. Dividing the numerator by c is allowed
                // because the c of all sections multiply to 1.
                const auto numerator = FactorPalindromicQuartic(a * g * bw / c, 2.0 + g * g * bw * bw / c);
                const auto denominator = FactorPalindromicQuartic(a * bw / g, 2.0 + c * bw * bw / (g * g));
                for (std::size_t i = 0; i < 2; ++i)
                    Add(1.0, numerator[i].p, numerator[i].q, denominator[i].p, denominator[i].q, w);
                break;
            }
            default: return;
        }
    }

    if (n % 2 == 0)
        return;
    // The same pre-warping as a bilinear transform, worked out by hand. At a quarter of the sample
    // rate k is 1, so the low-pass gets b0 = b1 = 0.5 and a1 = 0, the mean of two neighbouring
    // samples.
    const double k = std::tan(std::numbers::pi * f);
    const double h = 1.0 / k;
    const auto setFirstOrder = [this](double b0, double b1, double a1) {
        firstOrder = { static_cast<float>(b0), static_cast<float>(b1), static_cast<float>(a1) };
        firstOrderPresent = true;
    };
    switch (type)
    {
        case DigitalFilterType::lowPass: setFirstOrder(k / (1.0 + k), k / (1.0 + k), (k - 1.0) / (k + 1.0)); break;
        case DigitalFilterType::highPass:
            setFirstOrder(1.0 / (1.0 + k), -1.0 / (1.0 + k), (k - 1.0) / (k + 1.0));
            break;
        case DigitalFilterType::lowShelf:
            // Gain at 0 Hz is (b0 + b1) / (1 + a1) = g^2. With the g^4 of the one quadratic of
            // order 3 this makes g^6, the full gain.
            setFirstOrder((h + g) / (h + 1.0 / g), (g - h) / (h + 1.0 / g), (1.0 / g - h) / (h + 1.0 / g));
            break;
        case DigitalFilterType::highShelf:
            setFirstOrder((h * g * g + g) / (h + g), (g - h * g * g) / (h + g), (g - h) / (h + g));
            break;
        // For the band responses the substitution turns the first-order factor into a second-order
        // one, so it joins the cascade: an order 3 band-pass has 2 + 1 = 3 sections and no
        // first-order part.
        case DigitalFilterType::bandPass: Add(0.0, bw, 0.0, bw, 1.0, w); break;
        case DigitalFilterType::notch: Add(1.0, 0.0, 1.0, bw, 1.0, w); break;
        case DigitalFilterType::peak: Add(1.0, g * bw, 1.0, bw / g, 1.0, w); break;
        default: break;
    }
}

} // namespace qel
