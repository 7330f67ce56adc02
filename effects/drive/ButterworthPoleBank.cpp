#include "effects/drive/ButterworthPoleBank.h"

#include <algorithm>
#include <cmath>

namespace qel
{

namespace
{
/** 2 pi times the unit Butterworth poles of order 8 in the upper half plane; the other four are
    their conjugates in reverse order. */
constexpr std::array<std::complex<double>, 4> scaledUnitPoles{{
    {-1.2257886448646709, 6.162455663327588},
    {-3.490750725215102, 5.224277651385661},
    {-5.22427765138566, 3.4907507252151033},
    {-6.162455663327588, 1.2257886448646733},
}};

/** a / b with b scaled by a power of two first, so that neither the magnitude of b nor that of
    the quotient under- or overflows on the way. */
std::complex<double> ScaledDivide(std::complex<double> a, std::complex<double> b) noexcept
{
    const double larger = std::max(std::fabs(b.real()), std::fabs(b.imag()));
    if (! (larger > 0.0) || ! std::isfinite(larger))
        return {};
    const int e = std::ilogb(larger);
    const std::complex<double> scaled(std::ldexp(b.real(), -e), std::ldexp(b.imag(), -e));
    const std::complex<double> q = a / scaled;
    return {std::ldexp(q.real(), -e), std::ldexp(q.imag(), -e)};
}

/** a b without the library's handling of infinite parts, which keeps the loops from being
    vectorised; the banks only ever hold finite values. */
inline std::complex<double> Mul(std::complex<double> a, std::complex<double> b) noexcept
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

std::complex<double> Exp(std::complex<double> s, double t) noexcept
{
    const double magnitude = std::exp(s.real() * t);
    const double angle = s.imag() * t;
    return {magnitude * std::cos(angle), magnitude * std::sin(angle)};
}
} // namespace

ButterworthPoleSet ButterworthPoleBank::Design(double cutoff) noexcept
{
    // Zero or negative cut-offs would put the poles at the origin or in the right half plane.
    const double x = cutoff > minCutoff ? (cutoff < maxCutoff ? cutoff : maxCutoff) : minCutoff;
    ButterworthPoleSet set;
    for (int k = 0; k < 4; ++k)
    {
        set.poles[static_cast<std::size_t>(k)] = scaledUnitPoles[static_cast<std::size_t>(k)] * x;
        set.poles[static_cast<std::size_t>(order - 1 - k)] = std::conj(set.poles[static_cast<std::size_t>(k)]);
    }
    const double omega = 6.283185307179586 * x;
    const double omega2 = omega * omega;
    const double omega4 = omega2 * omega2;
    const double gain = omega4 * omega4;
    for (std::size_t k = 0; k < order; ++k)
    {
        std::complex<double> product(1.0, 0.0);
        for (std::size_t j = 0; j < order; ++j)
            if (j != k)
                product *= set.poles[k] - set.poles[j];
        set.residues[k] = ScaledDivide(gain, product);
    }
    return set;
}

void ButterworthPoleBank::SetDesign(const ButterworthPoleSet& set) noexcept
{
    poles = set.poles;
    residues = set.residues;
    for (std::size_t k = 0; k < order; ++k)
    {
        oneSample[k] = Exp(poles[k], 1.0);
        stepFactors[k] = ScaledDivide(residues[k], poles[k]);
    }
}

void ButterworthPoleBank::AdvanceStep(double v, double t) noexcept
{
    for (std::size_t k = 0; k < order; ++k)
    {
        const std::complex<double> fixedPoint = stepFactors[k] * v;
        states[k] = Mul(states[k] + fixedPoint, Exp(poles[k], t)) - fixedPoint;
    }
}

void ButterworthPoleBank::AdvanceImpulse(double v, double t) noexcept
{
    for (std::size_t k = 0; k < order; ++k)
        states[k] = Mul(states[k] + residues[k] * v, Exp(poles[k], t));
}

void ButterworthPoleBank::StepSample(double v) noexcept
{
    for (std::size_t k = 0; k < order; ++k)
    {
        const std::complex<double> fixedPoint = stepFactors[k] * v;
        states[k] = Mul(oneSample[k], states[k] + fixedPoint) - fixedPoint;
    }
}

void ButterworthPoleBank::ImpulseSample(double v) noexcept
{
    for (std::size_t k = 0; k < order; ++k)
        states[k] = Mul(oneSample[k], states[k] + residues[k] * v);
}

void ButterworthPoleBank::FactorsFor(double t, Durations& out) const noexcept
{
    for (std::size_t k = 0; k < order; ++k)
    {
        // The poles come in conjugate pairs (k and 7 - k), and so do their factors.
        const std::size_t mirror = order - 1 - k;
        if (k >= order / 2 && poles[k] == std::conj(poles[mirror]))
            out.part[k] = std::conj(out.part[mirror]);
        else
            out.part[k] = Exp(poles[k], t);
        // e^(s) / e^(s t), by the conjugate: |e^(s t)| >= e^-3 for every design, and the
        // library's complex division is slow.
        out.rest[k] = Mul(oneSample[k], std::conj(out.part[k])) / std::norm(out.part[k]);
    }
}

void ButterworthPoleBank::AdvanceStepPart(double v, const Durations& factors) noexcept
{
    for (std::size_t k = 0; k < order; ++k)
    {
        const std::complex<double> fixedPoint = stepFactors[k] * v;
        states[k] = Mul(states[k] + fixedPoint, factors.part[k]) - fixedPoint;
    }
}

void ButterworthPoleBank::AdvanceStepRest(double v, const Durations& factors) noexcept
{
    for (std::size_t k = 0; k < order; ++k)
    {
        const std::complex<double> fixedPoint = stepFactors[k] * v;
        states[k] = Mul(states[k] + fixedPoint, factors.rest[k]) - fixedPoint;
    }
}

void ButterworthPoleBank::AdvanceImpulsePart(double v, const Durations& factors) noexcept
{
    for (std::size_t k = 0; k < order; ++k)
        states[k] = Mul(states[k] + residues[k] * v, factors.part[k]);
}

void ButterworthPoleBank::AdvanceImpulseRest(double v, const Durations& factors) noexcept
{
    for (std::size_t k = 0; k < order; ++k)
        states[k] = Mul(states[k] + residues[k] * v, factors.rest[k]);
}

float ButterworthPoleBank::OutputAtPart(double v, const Durations& factors) const noexcept
{
    float sum = 0.0f;
    for (std::size_t k = 0; k < order; ++k)
    {
        const std::complex<double> fixedPoint = stepFactors[k] * v;
        const std::complex<double> y = Mul(states[k] + fixedPoint, factors.part[k]) - fixedPoint;
        sum = static_cast<float>(static_cast<double>(sum) + y.real());
    }
    return sum;
}

float ButterworthPoleBank::Output() const noexcept
{
    float sum = 0.0f;
    for (const auto& y : states)
        sum = static_cast<float>(static_cast<double>(sum) + y.real());
    return sum;
}

float ButterworthPoleBank::OutputAt(double v, double t) const noexcept
{
    float sum = 0.0f;
    for (std::size_t k = 0; k < order; ++k)
    {
        const std::complex<double> fixedPoint = stepFactors[k] * v;
        const std::complex<double> y = Mul(states[k] + fixedPoint, Exp(poles[k], t)) - fixedPoint;
        sum = static_cast<float>(static_cast<double>(sum) + y.real());
    }
    return sum;
}

bool ButterworthPoleBank::IsFinite() const noexcept
{
    double sum = 0.0;
    for (const auto& y : states)
        sum += (y.real() + y.imag()) * 0.0;
    return sum == 0.0;
}

} // namespace qel
