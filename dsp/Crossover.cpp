/*
 * Designs crossover bands by placing Butterworth poles in the s-plane, mapping them to z and
 * expanding them into polynomials, which FourthOrderSection then loads and runs. The section
 * leaves CrossoverDesign::gain unapplied, so its owner has to. When a design is replaced,
 * SetDesign changes the coefficients only; CrossoverStateScale with ScaleState, and then
 * LimitEnergy, fit the surviving state to the new design.
 */
#include "dsp/Crossover.h"

#include "dsp/DesignFrequency.h"

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace qel
{

namespace crossover
{

using Complex = std::complex<double>;

// Expands prod (z - r_i) into coefficients, lowest power first (real parts kept).
void Expand(const Complex* roots, int count, double* out) noexcept
{
    // Room for 16 roots at most, plus the constant term.
    Complex c[17] = {};
    c[0] = 1.0;
    for (int i = 0; i < count; ++i)
    {
        // k runs downward so that c[k - 1] still holds its value from before this root. Roots 1
        // and 2 turn {1} into {-1, 1} and then {2, -3, 1}.
        for (int k = i + 1; k > 0; --k)
            c[k] = c[k - 1] - roots[i] * c[k];
        c[0] = -roots[i] * c[0];
    }
    for (int k = 0; k <= count; ++k)
        out[k] = c[k].real();
}

Complex Evaluate(const double* coefficients, int degree, Complex z) noexcept
{
    Complex sum = 0.0;
    // Horner's scheme, from the highest power down, so no powers of z are computed.
    for (int k = degree; k >= 0; --k)
        sum = sum * z + coefficients[k];
    return sum;
}

} // namespace crossover

void DesignCrossover(CrossoverDesign& out, int mode, double f1, double f2) noexcept
{
    using crossover::Complex;
    const double pi = std::numbers::pi;
    const double lo = ClampDesignFrequency(f1);
    const double hi = mode == int(CrossoverMode::bandpass) ? ClampDesignFrequency(f2) : lo;

    const Complex prototype[2] = { std::polar(1.0, 3.0 * pi / 4.0), std::polar(1.0, 5.0 * pi / 4.0) };
    // Prewarping cancels the frequency bend of the bilinear transform below, so the edges land
    // exactly. At a quarter of the rate w1 is 2, and s = 2j maps to (2 + 2j) / (2 - 2j) = j, a
    // quarter turn.
    const double w1 = 2.0 * std::tan(pi * lo);
    const double w2 = 2.0 * std::tan(pi * hi);

    Complex poles[4];
    Complex zeros[4];
    int poleCount = 0;
    int zeroCount = 0;
    if (mode == int(CrossoverMode::bandpass))
    {
        const double w0 = std::sqrt(w1 * w2);
        const double h = 0.5 * (w2 - w1);
        for (const Complex p : prototype)
        {
            // Each prototype pole becomes two, the roots of s^2 - 2 q s + w0^2 = 0; their product
            // w0^2 centres the band geometrically between the warped edges.
            const Complex q = h * p;
            const Complex r = std::sqrt(1.0 - (w0 / q) * (w0 / q));
            poles[poleCount++] = q * (1.0 + r);
            poles[poleCount++] = q * (1.0 - r);
        }
        zeros[zeroCount++] = 0.0;
        zeros[zeroCount++] = 0.0;
    }
    else if (mode == int(CrossoverMode::highpass))
    {
        for (const Complex p : prototype)
        {
            // Inverting the pole swaps low-pass for high-pass; the zero at s = 0 becomes z = 1,
            // which blocks DC.
            poles[poleCount++] = w1 / p;
            zeros[zeroCount++] = 0.0;
        }
    }
    else
    {
        for (const Complex p : prototype)
            poles[poleCount++] = w1 * p;
    }

    // Bilinear transform, then the zeros at s = infinity land at z = -1.
    for (int i = 0; i < poleCount; ++i)
        poles[i] = (2.0 + poles[i]) / (2.0 - poles[i]);
    for (int i = 0; i < zeroCount; ++i)
        zeros[i] = (2.0 + zeros[i]) / (2.0 - zeros[i]);
    // This gives a low-pass two zeros at half the rate and a band-pass two beside its pair at DC;
    // a high-pass already has as many zeros as poles.
    while (zeroCount < poleCount)
        zeros[zeroCount++] = -1.0;

    double num[17] = {};
    double den[17] = {};
    crossover::Expand(zeros, zeroCount, num);
    crossover::Expand(poles, poleCount, den);

    Complex reference = 1.0;
    // The angle is 2 pi times the mean of the edges: 0.1 and 0.3 of the rate give 0.4 pi, the
    // point at 0.2.
    if (mode == int(CrossoverMode::bandpass))
        reference = std::polar(1.0, pi * (lo + hi));
    else if (mode == int(CrossoverMode::highpass))
        reference = -1.0;
    const Complex h = crossover::Evaluate(num, zeroCount, reference) / crossover::Evaluate(den, poleCount, reference);
    // A mode outside the enum took the low-pass branches above, but its gain stays 1.
    const bool known = mode >= 0 && mode <= 2;

    out = CrossoverDesign {};
    const double lead = den[poleCount];
    for (int i = 0; i <= zeroCount; ++i)
        out.numerator[std::size_t(i)] = num[i] / lead;
    for (int i = 0; i < poleCount; ++i)
        out.denominator[std::size_t(i)] = -den[i] / lead;
    // std::norm is the squared magnitude, so one value covers both passes: |h| = 4 gives 1/16.
    out.gain = known ? 1.0 / std::norm(h) : 1.0;
    out.poleCount = poleCount;
    out.zeroCount = zeroCount;
}

bool DesignWithinAnOctave(double from, double to) noexcept
{
    // Tested before the clamp, so an edge that was never set cannot pass as a valid frequency; the
    // negated form rejects NaN too.
    if (! (from > 0.0))
        return false;
    const auto warped = [](double f) { return std::tan(std::numbers::pi * ClampDesignFrequency(f)); };
    return EdgeWithinAnOctave(warped(from), warped(to));
}

double CrossoverStateScale(double oldGain, double newGain, int section) noexcept
{
    // ScaleState answers this NaN by resetting the section.
    if (! (oldGain > 0.0 && newGain > 0.0 && std::isfinite(oldGain) && std::isfinite(newGain)))
        return std::numeric_limits<double>::quiet_NaN();
    // Going from gain 4 to 1, the reference level after one section rises from 1/2 to 1, so the
    // first state scales by 2 and the second by 4.
    const double once = std::sqrt(oldGain / newGain);
    return section == 0 ? once : once * once;
}

void FourthOrderSection::ScaleState(double factor) noexcept
{
    // Multiplying by NaN or infinity would stay in the feedback for good.
    if (! std::isfinite(factor))
    {
        Reset();
        return;
    }
    for (double& s : state)
        s *= factor;
}

void FourthOrderSection::Clear() noexcept
{
    state.fill(0.0);
    b.fill(0.0);
    a.fill(0.0);
}

void FourthOrderSection::SetCoefficients(const std::array<double, 10>& c) noexcept
{
    // c[5] is a0 and must not be zero. The state is untouched, so a running signal carries on
    // under the new coefficients.
    const double n = 1.0 / c[5];
    for (std::size_t i = 0; i < 5; ++i)
        b[i] = c[i] * n;
    for (std::size_t i = 0; i < 4; ++i)
        a[i] = c[6 + i] * n;
}

void FourthOrderSection::SetDesign(const CrossoverDesign& d) noexcept
{
    // H(z) = sum num[i] z^i / (z^P - sum den[i] z^i); divided by z^P this is a polynomial in
    // z^-1 with b_k = num[P - k] and a_k = -den[P - k].
    const int p = d.poleCount;
    std::array<double, 10> c {};
    c[5] = 1.0;
    for (int k = 0; k <= p && k <= 4; ++k)
    {
        // Reverses the order: with two poles, b0 to b2 are numerator[2], [1], [0], and a1, a2 are
        // the negated denominator[1], [0]. The rest stay zero.
        const int i = p - k;
        if (i <= d.zeroCount)
            c[std::size_t(k)] = d.numerator[std::size_t(i)];
        if (k > 0)
            c[std::size_t(5 + k)] = -d.denominator[std::size_t(i)];
    }
    SetCoefficients(c);
}

StateEnergy<4> FourthOrderSection::GetStateEnergy() const noexcept
{
    // Zero input, as Process runs it: y = s0, then each state takes the next less a_k y.
    return StateEnergy<4>::Of({ -a[0], 1.0, 0.0, 0.0, -a[1], 0.0, 1.0, 0.0, -a[2], 0.0, 0.0, 1.0, -a[3], 0.0, 0.0, 0.0 });
}

StateEnergy<4> FourthOrderSection::EnergyOf(const CrossoverDesign& d) noexcept
{
    FourthOrderSection designed;
    designed.SetDesign(d);
    return designed.GetStateEnergy();
}

// `before` must be a copy taken ahead of the rescaling: GetState returns a reference, which would
// compare the state with itself.
void FourthOrderSection::LimitEnergy(const State& before, const StateEnergy<4>& from, const StateEnergy<4>& to) noexcept
{
    const double factor = to.CarryFactor(from, before.data(), state.data());
    if (factor != 1.0)
        for (double& s : state)
            s *= factor;
}

void FourthOrderSection::Process(float* buffer, std::uint32_t count) noexcept
{
    double s0 = state[0], s1 = state[1], s2 = state[2], s3 = state[3];
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const double x = buffer[i];
        const double y = b[0] * x + s0;
        // Each state reads its successor before that one is overwritten, so this order matters.
        // The feedback uses y in double; only the sample written out is rounded to float.
        s0 = s1 + b[1] * x - a[0] * y;
        s1 = s2 + b[2] * x - a[1] * y;
        s2 = s3 + b[3] * x - a[2] * y;
        s3 = b[4] * x - a[3] * y;
        buffer[i] = float(y);
    }
    state = { s0, s1, s2, s3 };
}

} // namespace qel
