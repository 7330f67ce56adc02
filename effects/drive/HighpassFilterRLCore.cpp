/*
 * Simulates a resistor-inductor high-pass one sample at a time, with the magnetic flux in the core
 * as the filter's memory. SetCircuit turns an inductor record into an InductorLaw of ready-made
 * constants, and Process hands that law to SolveFluxStep, which finds how far the flux moves
 * during a sample. That move is added to the stored flux, scaled into the output and kept as the
 * next sample's first guess. Prepare has to run before Process, since it supplies the rate in the
 * flux equation and puts the ramps on their targets.
 */
#include "effects/drive/HighpassFilterRLCore.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qel
{

namespace
{
// An exponent of zero or less gives 1. The records use n = 5, which is odd, so the sign of x
// survives and the power-law current reverses with the flux.
[[nodiscard]] double IntegerPower(double x, std::int32_t n) noexcept
{
    double result = 1.0;
    for (std::int32_t i = 0; i < n; ++i)
        result *= x;
    return result;
}

[[nodiscard]] double Widen(float value) noexcept
{
    return static_cast<double>(value);
}
} // namespace

// The constants are combined in single precision and widened afterwards; forming them in double
// would shift the results slightly. What c1 to c6 hold depends on the model, so the three
// evaluation methods must switch on it in the same way.
InductorLaw InductorLaw::For(int model, const InductorRecord& record) noexcept
{
    InductorLaw law;
    law.model = model;
    law.n = record.n;
    law.N = static_cast<double>(record.N);
    const auto N = static_cast<float>(record.N);
    switch (model)
    {
        case 0:
            law.c1 = Widen(1.0f / record.L); // 1/L
            law.c2 = Widen(2.0f * record.L); // 2L
            break;
        case 1:
            law.c1 = Widen(record.b * N);                                                      // b N
            law.c2 = Widen(2.0f * record.b);                                                   // 2b
            law.c3 = Widen(record.b / (record.a * static_cast<float>(record.n + 1)));          // b / (a (n + 1))
            law.c4 = Widen(record.a * static_cast<float>(record.n) / (record.b * N));           // a n / (b N)
            law.c5 = Widen(record.a);
            break;
        default:
            law.c1 = Widen(record.p / record.q); // p/q
            law.c2 = Widen(record.r * record.q); // r q
            law.c3 = Widen(1.0f / record.r);     // 1/r
            law.c4 = Widen(record.q);
            law.c5 = Widen(record.p);
            law.c6 = Widen(record.r);
            break;
    }
    return law;
}

double InductorLaw::Current(double x) const noexcept
{
    switch (model)
    {
        case 0:
            return x * c1;
        case 1:
            return x / (N * c1) + IntegerPower(c5 * x / c1, n) / N;
        default:
            return c1 * (x / c4 - std::tanh(x / c2));
    }
}

double InductorLaw::Slope(double x) const noexcept
{
    switch (model)
    {
        case 0:
            return c1;
        case 1:
            // Differentiating (a x / (b N))^n brings out the factor a n / (b N), which is c4, and
            // lowers the exponent to n - 1.
            return 1.0 / (N * c1) + c4 * IntegerPower(c5 * x / c1, n - 1) / N;
        default:
        {
            const double t = std::tanh(x / c2);
            // At x = 0 the bracket is 1 - 1/r, about 0.001 for r = 1.001. It stays positive
            // because r is above 1 in each record.
            return c1 / c4 * (1.0 - c3 * (1.0 - t * t));
        }
    }
}

// The integral of Current from zero flux. It must match Current term by term, because
// SolveFluxStep takes the mean current from a difference of two of these values.
double InductorLaw::Antiderivative(double x) const noexcept
{
    switch (model)
    {
        case 0:
            return x * x / c2;
        case 1:
            return x * x / (c2 * N * N) + c3 * IntegerPower(c5 * x / c1, n + 1);
        default:
        {
            const double z = x / c4;
            return c5 * (0.5 * z * z - c6 * std::log(std::cosh(x / c2)));
        }
    }
}

const std::array<InductorRecord, HighpassFilterRLCore::inductors>& HighpassFilterRLCore::Inductors() noexcept
{
    static constexpr std::array<InductorRecord, inductors> records{{
        {0.85f, 2.33f, 5, 3.77e-05f, 150, 3.729882f, 0.04446879f, 1.0004902f},        // "Custom 1"
        {1.49f, 2.82f, 5, 4.78e-05f, 150, 16.979733f, 0.06886432f, 1.0002034f},       // "Custom 2"
        {0.7f, 7.0f, 5, 3.11e-05f, 150, 0.002263362f, 0.0022167915f, 1.001f},         // "Fasel Red"
        {0.7f, 3.5f, 5, 3.11e-05f, 150, 0.02243997f, 0.0087517f, 1.0040915f},         // "Fasel Yellow"
    }};
    return records;
}

const std::array<double, HighpassFilterRLCore::inductors>& HighpassFilterRLCore::SeriesResistances() noexcept
{
    static constexpr std::array<double, inductors> ohms{330.9, 432.7, 2200.0, 2200.0};
    return ohms;
}

// Newton's method on f(u) = rate u + rEff i_avg(u) - v, where i_avg is the mean current on the way
// from y to y + u. For the linear law f is a straight line, so the first step lands on the root up
// to rounding and the second merely confirms it.
double HighpassFilterRLCore::SolveFluxStep(const InductorLaw& law, double y, double start, double v, double rate,
                                           double rEff, int* iterations) noexcept
{
    constexpr auto stepTolerance = static_cast<double>(1.0e-7f);
    constexpr auto smallStep = static_cast<double>(1.0e-6f);
    const double base = law.Antiderivative(y);
    double u = start;
    int steps = 0;
    while (steps < maxIterations)
    {
        ++steps;
        double average = 0.0;
        double slope = 0.0;
        // For a tiny u the quotient would divide the difference of two nearly equal numbers by
        // almost nothing, and by zero from a cleared start. The midpoint current and half the
        // slope there are what it tends to.
        if (std::fabs(u) >= smallStep)
        {
            average = (law.Antiderivative(y + u) - base) / u;
            slope = (law.Current(y + u) - average) / u;
        }
        else
        {
            average = law.Current(y + 0.5 * u);
            slope = 0.5 * law.Slope(y + 0.5 * u);
        }
        const double delta = (v - rate * u - rEff * average) / (rate + rEff * slope);
        u += delta;
        // Negated so that a NaN ends the loop as well; it is returned for Process to detect.
        if (! (std::fabs(delta) > stepTolerance))
            break;
    }
    if (iterations != nullptr)
        *iterations = steps;
    return u;
}

int HighpassFilterRLCore::RampSamples() const noexcept
{
    return static_cast<int>(static_cast<unsigned>(sampleRate * 0.1));
}

// The flux and the Newton starts survive this call; Reset clears them.
void HighpassFilterRLCore::Prepare(double rate) noexcept
{
    sampleRate = rate;
    for (std::size_t c = 0; c < maxChannels; ++c)
    {
        highPassRamps[c].Init(highPassTarget);
        inputRamps[c].Init(inputTarget);
        driveRamps[c].Init(driveTarget);
        outputRamps[c].Init(outputTarget);
    }
}

void HighpassFilterRLCore::Reset() noexcept
{
    fluxSteps.fill(0.0);
    for (auto& channels : flux)
        channels.fill(0.0);
}

void HighpassFilterRLCore::SetCircuit(int newModel, int newInductor) noexcept
{
    model = std::clamp(newModel, 0, models - 1);
    inductor = std::clamp(newInductor, 0, inductors - 1);
    law = InductorLaw::For(model, Inductors()[static_cast<std::size_t>(inductor)]);
    // Flux built up under one law stands for a different current under another. This runs on each
    // call, even with unchanged indexes.
    Reset();
}

void HighpassFilterRLCore::SetHighPass(float hz) noexcept
{
    highPassTarget = hz;
    if (! (sampleRate > 0.0))
        return;
    // Just the first guesses are dropped. The flux stays, so the filter keeps its memory through a
    // corner change.
    fluxSteps.fill(0.0);
    for (auto& ramp : highPassRamps)
        ramp.SetTarget(RampSamples(), hz);
}

void HighpassFilterRLCore::SetGains(float input, float drive, float output) noexcept
{
    inputTarget = input;
    driveTarget = drive;
    outputTarget = output;
    if (! (sampleRate > 0.0))
        return;
    for (std::size_t c = 0; c < maxChannels; ++c)
    {
        inputRamps[c].SetTarget(RampSamples(), input);
        driveRamps[c].SetTarget(RampSamples(), drive);
        outputRamps[c].SetTarget(RampSamples(), output);
    }
}

void HighpassFilterRLCore::Process(float* const* channels, std::uint32_t count, std::uint32_t frames) noexcept
{
    const auto m = static_cast<std::size_t>(model);
    const double L = Widen(Inductors()[static_cast<std::size_t>(inductor)].L);
    const double R = Widen(static_cast<float>(SeriesResistances()[static_cast<std::size_t>(inductor)]));
    const double fs = sampleRate;
    count = std::min<std::uint32_t>(count, maxChannels);
    for (std::uint32_t c = 0; c < count; ++c)
    {
        float* x = channels[c];
        double y = flux[m][c];
        double step = fluxSteps[c];
        LinearRamp& highPass = highPassRamps[c];
        LinearRamp& input = inputRamps[c];
        LinearRamp& drive = driveRamps[c];
        LinearRamp& output = outputRamps[c];
        for (std::uint32_t i = 0; i < frames; ++i)
        {
            const double omega = 2.0 * std::numbers::pi * Widen(highPass.GetValue());
            // R in parallel with the reactance omega L, hence below R. With L = 0.7, R = 2200 and
            // 1000 Hz, omega L is about 4398 and rEff about 1466.
            const double rEff = R * omega * L / (R + omega * L);
            // The drive and its compensation at the output follow one ramp: as two, rising and
            // falling across each other, their product reached 30 times either end midway.
            const float driven = drive.GetValue();
            const double v = Widen(x[i] * (input.GetValue() * driven));
            const double u = SolveFluxStep(law, y, step, v, fs, rEff);
            if (std::isfinite(u) && std::isfinite(y + u))
            {
                step = u;
                y += u;
                // In the linear model dividing by the drive cancels it. In the other two the drive
                // has also moved the core along its curve, and that change of shape remains. The
                // input gain is not taken back.
                x[i] = static_cast<float>(Widen(output.GetValue() / driven) * u * fs);
            }
            else
            {
                // A NaN or infinity would stay in the flux: the channel starts again from rest.
                for (auto& fluxes : flux)
                    fluxes[c] = 0.0;
                // The local copies need clearing too, as they are written back after the loop.
                y = 0.0;
                step = 0.0;
                x[i] = 0.0f;
            }
            highPass.Advance(1);
            input.Advance(1);
            drive.Advance(1);
            output.Advance(1);
        }
        flux[m][c] = y;
        fluxSteps[c] = step;
    }
}

} // namespace qel
