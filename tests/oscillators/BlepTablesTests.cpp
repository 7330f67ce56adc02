// The band-limited step generator's generated tables: the values they are known by, their
// derivation from the impulse, and the impulse's magnitude response.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "engine/oscillators/synth/BlepTables.h"

namespace
{

using qel::BlepTables;

TEST(BlepTables, MeetTheirSpotValues)
{
    struct Spot
    {
        const double* table;
        int point;
        double value;
        double tolerance;
    };
    // Ramp sums some 2,000 points of Step, so its values carry the impulse's small differences
    // summed up: a tolerance of one table point there.
    const Spot spots[] = {
        { BlepTables::impulse, 0, -2.634475e-05, 0.05 },   { BlepTables::impulse, 64, 0.1797046, 0.05 },
        { BlepTables::impulse, 128, 0.8250528, 0.05 },     { BlepTables::impulse, 160, 1.0, 1e-12 },
        { BlepTables::impulse, 256, -0.3164929, 0.05 },    { BlepTables::impulse, 1024, 0.03080992, 0.05 },
        { BlepTables::impulse, 2047, 2.754511e-06, 0.05 }, { BlepTables::impulse, 2048, 0.0, 0.0 },
        { BlepTables::impulse, 2111, 0.0, 0.0 },           { BlepTables::step, 0, -2.814771e-07, 0.05 },
        { BlepTables::step, 128, 0.3722691, 0.05 },        { BlepTables::step, 192, 1.010317, 0.05 },
        { BlepTables::step, 235, 1.199838, 0.05 },         { BlepTables::step, 2047, 0.9999997, 1e-6 },
        { BlepTables::step, 2111, 0.9999997, 1e-6 },       { BlepTables::ramp, 64, 0.6064993, 1.0 },
        { BlepTables::ramp, 127, 11.08745, 1.0 },          { BlepTables::ramp, 128, 11.45972, 1.0 },
        { BlepTables::ramp, 256, 129.9738, 1.0 },          { BlepTables::ramp, 2048, 1920.999, 1.0 },
        { BlepTables::ramp, 2111, 1983.999, 1.0 },
    };
    for (const Spot& s : spots)
    {
        const char* name = s.table == BlepTables::impulse ? "impulse" : s.table == BlepTables::step ? "step" : "ramp";
        EXPECT_NEAR(s.table[s.point], s.value, s.tolerance) << name << "[" << s.point << "]";
    }

    // The impulse peaks at 2.5 samples; the step's overshoot is its largest value.
    int peak = 0;
    int stepMax = 0;
    for (int j = 0; j < BlepTables::size; ++j)
    {
        peak = std::abs(BlepTables::impulse[j]) > std::abs(BlepTables::impulse[peak]) ? j : peak;
        stepMax = BlepTables::step[j] > BlepTables::step[stepMax] ? j : stepMax;
    }
    EXPECT_EQ(peak, 160);
    EXPECT_NEAR(stepMax, 235, 8);
}

TEST(BlepTables, StepAndRampAreTheImpulsesRunningSums)
{
    double total = 0.0;
    for (const double v : BlepTables::impulse)
        total += v;
    double sum = 0.0;
    double rampSum = 0.0;
    for (int j = 0; j < BlepTables::size; ++j)
    {
        sum += BlepTables::impulse[j];
        rampSum += BlepTables::step[j];
        ASSERT_NEAR(BlepTables::step[j], sum / total, 1e-15) << j;
        ASSERT_NEAR(BlepTables::ramp[j], rampSum, 1e-12) << j;
    }
    EXPECT_NEAR(BlepTables::step[BlepTables::size - 1], 1.0, 1e-12);
}

// Magnitude of the impulse as a filter at 64 points per sample, relative to DC; f in fractions
// of the output rate.
double BlepImpulseGain(double f)
{
    std::complex<double> sum = 0.0;
    for (int j = 0; j < BlepTables::size; ++j)
        sum += BlepTables::impulse[j] * std::polar(1.0, -2.0 * std::numbers::pi * f * j / BlepTables::pointsPerSample);
    double dc = 0.0;
    for (const double v : BlepTables::impulse)
        dc += v;
    return std::abs(sum) / dc;
}

TEST(BlepTables, ImpulseIsFlatInThePassBandAndQuietInTheStopBand)
{
    // A Hamming design ripples by about 0.2 % in its pass band.
    for (double f = 0.0; f <= 0.34; f += 0.005)
        EXPECT_NEAR(BlepImpulseGain(f), 1.0, 0.005) << f;
    EXPECT_NEAR(20.0 * std::log10(BlepImpulseGain(0.375)), -1.3, 0.25);
    EXPECT_NEAR(20.0 * std::log10(BlepImpulseGain(0.406)), -8.0, 0.5);
    for (double f = 0.47; f <= 0.6; f += 0.0025)
        EXPECT_LT(20.0 * std::log10(BlepImpulseGain(f)), -54.0) << f;
    EXPECT_LT(20.0 * std::log10(BlepImpulseGain(1.0)), -65.0);
}

} // namespace
