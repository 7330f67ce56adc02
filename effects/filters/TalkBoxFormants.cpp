/*
 * Turns the rows of 44.1 kHz recursion coefficients into poles held as a frequency and a decay per
 * second, then places those poles at another rate. The root search runs once, during static
 * initialisation, and its cached result serves the later lookups. Design builds the filter that
 * processes samples, while ForRate and FromPoles give the multiplied-out form. Gains are taken at
 * 0 Hz, as a ratio to the table rate's denominator, so a vowel keeps its level when the rate
 * changes.
 */
#include "effects/filters/TalkBoxFormants.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace qel
{

const std::array<TalkBoxFormants::Coefficients, TalkBoxFormants::vowelCount> TalkBoxFormants::Table { {
    { 8.11044e-06, 8.943665402, -36.83889529, 92.01697887, -154.337906, 181.6233289, -151.8651235, 89.09614114,
      -35.10298511, 8.388101016, -0.923313471 }, // A
    { 4.36215e-06, 8.90438318, -36.55179099, 91.05750846, -152.422234, 179.1170248, -149.6496211, 87.78352223,
      -34.60687431, 8.282228154, -0.914150747 }, // E
    { 3.33819e-06, 8.893102966, -36.49532826, 90.96543286, -152.4545478, 179.4835618, -150.315433, 88.43409371,
      -34.98612086, 8.407803364, -0.932568035 }, // I
    { 1.13572e-06, 8.994734087, -37.2084849, 93.22900521, -156.6929844, 184.596544, -154.3755513, 90.49663749,
      -35.58964535, 8.478996281, -0.929252233 }, // O
    { 4.09431e-07, 8.997322763, -37.20218544, 93.11385476, -156.2530937, 183.7080141, -153.2631681, 89.59539726,
      -35.12454591, 8.338655623, -0.910251753 }, // U
} };

namespace
{

using Complex = std::complex<double>;
constexpr int formantOrder = TalkBoxFormants::order;

/** The ten roots of z^10 - c1 z^9 - ... - c10 (Aberth's simultaneous iteration). */
std::array<Complex, formantOrder> FormantRoots(const TalkBoxFormants::Coefficients& c)
{
    // Horner's scheme for the polynomial and its derivative in one pass. The derivative goes first
    // because it needs the value from before this step.
    const auto evaluate = [&c](Complex z, Complex& derivative) {
        Complex value = 1.0;
        derivative = 0.0;
        for (int i = 1; i <= formantOrder; ++i)
        {
            derivative = derivative * z + value;
            value = value * z - c[static_cast<std::size_t>(i)];
        }
        return value;
    };
    std::array<Complex, formantOrder> z;
    // The starting points must differ, since the search divides by their distances. The quarter
    // step puts them at 9, 45, 81 degrees and so on, which is not symmetric about the real axis.
    for (int k = 0; k < formantOrder; ++k)
        z[static_cast<std::size_t>(k)] = std::polar(0.99, 2.0 * std::numbers::pi * (k + 0.25) / formantOrder);
    for (int iteration = 0; iteration < 500; ++iteration)
    {
        double largestStep = 0.0;
        for (std::size_t k = 0; k < z.size(); ++k)
        {
            Complex derivative;
            const Complex value = evaluate(z[k], derivative);
            // An estimate exactly on a root stays put, and a zero derivative there cannot give 0 /
            // 0.
            if (value == 0.0)
                continue;
            const Complex ratio = value / derivative;
            // The other estimates push this one away, so two do not settle on the same root.
            // Estimates already moved in this pass count at their new places.
            Complex repulsion = 0.0;
            for (std::size_t j = 0; j < z.size(); ++j)
                if (j != k)
                    repulsion += 1.0 / (z[k] - z[j]);
            const Complex step = ratio / (1.0 - ratio * repulsion);
            z[k] -= step;
            largestStep = std::max(largestStep, std::abs(step));
        }
        // The limit is below the spacing of doubles near 1, so rounding may keep steps above it;
        // the iteration cap then ends the search.
        if (largestStep < 1.0e-16)
            break;
    }
    return z;
}

TalkBoxFormants::Poles PolesInHz(const TalkBoxFormants::Coefficients& c)
{
    auto roots = FormantRoots(c);
    // The upper half of the conjugate pairs.
    std::sort(roots.begin(), roots.end(), [](Complex a, Complex b) { return a.imag() > b.imag(); });
    TalkBoxFormants::Poles poles {};
    // The angle gives the frequency and the radius the decay: an angle of pi / 2 is 11025 Hz, and
    // a radius of 0.99 decays at about 443 per second.
    for (std::size_t i = 0; i < poles.size(); ++i)
        poles[i] = { std::arg(roots[i]) * TalkBoxFormants::tableRate / (2.0 * std::numbers::pi),
                     -std::log(std::abs(roots[i])) * TalkBoxFormants::tableRate };
    std::sort(poles.begin(), poles.end(), [](const auto& a, const auto& b) { return a.frequency < b.frequency; });
    return poles;
}

const std::array<TalkBoxFormants::Poles, TalkBoxFormants::vowelCount>& AllPoles()
{
    static const auto poles = [] {
        std::array<TalkBoxFormants::Poles, TalkBoxFormants::vowelCount> all {};
        for (std::size_t v = 0; v < all.size(); ++v)
            all[v] = PolesInHz(TalkBoxFormants::Table[v]);
        return all;
    }();
    return poles;
}

// Without this, the first caller needing poles would run the root search itself, possibly on the
// audio thread.
[[maybe_unused]] const auto& formantPolesFoundAtStart = AllPoles();

/** 1 + a1 z^-1 + ... + a10 z^-10 from the poles at the rate, and its value at z = 1. */
struct Denominator
{
    std::array<double, formantOrder + 1> a {};
    double atDc = 1.0;
};

Denominator Multiply(const TalkBoxFormants::Poles& poles, double rate) noexcept
{
    Denominator d;
    d.a[0] = 1.0;
    int degree = 0;
    for (const auto& pole : poles)
    {
        const double radius = std::exp(-pole.decay / rate);
        const double b1 = -2.0 * radius * std::cos(2.0 * std::numbers::pi * pole.frequency / rate);
        const double b2 = radius * radius;
        degree += 2;
        // Runs downwards so the lower terms still hold the product before this pair. The first
        // pair turns 1, 0, 0 into 1, b1, b2.
        for (int i = degree; i >= 1; --i)
        {
            const auto n = static_cast<std::size_t>(i);
            d.a[n] += b1 * d.a[n - 1] + (i >= 2 ? b2 * d.a[n - 2] : 0.0);
        }
        // Multiplied up pair by pair, because summing the large, alternating coefficients would
        // lose this small value to cancellation.
        d.atDc *= 1.0 + b1 + b2;
    }
    return d;
}

} // namespace

const TalkBoxFormants::Poles& TalkBoxFormants::PolesOf(int vowel) noexcept
{
    return AllPoles()[static_cast<std::size_t>(RowFor(vowel))];
}

TalkBoxFormants::Coefficients TalkBoxFormants::ForRate(int vowel, double rate) noexcept
{
    if (rate == tableRate)
        return Table[static_cast<std::size_t>(RowFor(vowel))];
    return FromPoles(vowel, rate);
}

TalkBoxFormants::Coefficients TalkBoxFormants::FromPoles(int vowel, double rate) noexcept
{
    const Poles& poles = PolesOf(vowel);
    const Denominator atRate = Multiply(poles, rate);
    const Denominator atTable = Multiply(poles, tableRate);
    Coefficients c {};
    // The gain at 0 Hz is c0 / atDc, so c0 scales with atDc: a quarter of the denominator takes a
    // quarter of c0.
    c[0] = Table[static_cast<std::size_t>(RowFor(vowel))][0] * (atRate.atDc / atTable.atDc);
    for (std::size_t i = 1; i < c.size(); ++i)
        c[i] = -atRate.a[i];
    return c;
}

TalkBoxFormants::Filter TalkBoxFormants::Design(int vowel, double rate) noexcept
{
    Filter f;
    const auto row = static_cast<std::size_t>(RowFor(vowel));
    if (rate == tableRate)
    {
        f.row = Table[row];
        return f;
    }
    f.cascade = true;
    const Poles& poles = PolesOf(vowel);
    for (std::size_t k = 0; k < poles.size(); ++k)
    {
        const double radius = std::exp(-poles[k].decay / rate);
        const double a1 = -2.0 * radius * std::cos(2.0 * std::numbers::pi * poles[k].frequency / rate);
        const double a2 = radius * radius;
        // With a1 = -1.8 and a2 = 0.9 the input factor is 0.1, and a steady input of 1 holds the
        // output at 0.1 + 1.8 - 0.9 = 1.
        f.sections[k] = { 1.0 + a1 + a2, a1, a2 };
    }
    f.gain = Table[row][0] / Multiply(poles, tableRate).atDc;
    return f;
}

double TalkBoxFormants::SlowestDecay(int vowel) noexcept
{
    // The smallest decay belongs to the pole nearest the unit circle, which rings longest and so
    // sets the tail.
    double slowest = std::numeric_limits<double>::infinity();
    for (const auto& pole : PolesOf(vowel))
        slowest = std::min(slowest, pole.decay);
    return slowest;
}

} // namespace qel
