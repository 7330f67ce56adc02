#pragma once

#include <cmath>
#include <cstdint>

namespace qel
{

/** One channel of the VCF-20: a two-capacitor filter whose resonance path passes through a
    saturating curve, integrated by the implicit midpoint rule at twice the sample rate and solved
    at each substep by Newton's method in double precision. It has a low-pass input a and a
    high-pass input b, both in volts.

    The model: dx0/dt = w (a - x0 - G(u)), dx1/dt = w (x0 - x1 - b + G(u)), u = k (x1 + b),
    G(u) = u + K0 P(K1 u), output x1 + b, with P(x) = x (x^2 + 27) / (9 x^2 + 27). In small-signal
    terms, with G = k (1 + K0 K1), the low-pass response is w^2 / (s^2 + (2 - G) w s + w^2) and the
    high-pass one s (s + w) / (s^2 + (2 - G) w s + w^2); the filter oscillates by itself once G
    exceeds 2 and the curve bounds the oscillation.

    Plain value type; audio-thread code, no allocation. */
class MS20Circuit
{
public:
    /** (K0, K1) rows for "ResonanceTrim" 0, 0.1, ... 1. */
    static constexpr double trimTable[11][2] = {
        { 2.063635, 1.314278 }, { 2.06192, 1.385688 },  { 2.061411, 1.463379 }, { 2.061943, 1.548671 },
        { 2.063361, 1.643228 }, { 2.065561, 1.749079 }, { 2.068483, 1.868755 }, { 2.072104, 2.005497 },
        { 2.076427, 2.163567 }, { 2.081486, 2.348711 }, { 2.087344, 2.568901 },
    };

    /** Reference voltage (volts a sample of 1 stands for), cut-off in Hz, resonance 0..1 and trim
        0..1 at the sample rate; the capacitor voltages carry over. Values outside their ranges are
        held inside them (a cut-off at most half the rate, a voltage of 0.5 to 5). */
    void SetCoefficients(double referenceVoltage, double cutoff, double resonance, double trim, float sampleRate) noexcept;

    /** Capacitor voltages, increments and the previous inputs to 0. */
    void ClearState() noexcept { s0 = s1 = d0 = d1 = aPrevious = bPrevious = 0.0; }
    /** False once a non-finite value has reached the state. */
    [[nodiscard]] bool IsFinite() const noexcept { return std::isfinite(s0 + s1 + d0 + d1 + aPrevious + bPrevious); }

    /** One input sample (a and b in volts, held over the sample); returns the output over the
        reference voltage. */
    double Process(double a, double b) noexcept;

    /** One substep's Newton solve: the increments d0, d1 from the stored guess. */
    void Solve(double a, double b) noexcept;

    [[nodiscard]] double GetReferenceVoltage() const noexcept { return voltage; }
    [[nodiscard]] double GetLoopGain() const noexcept { return k; }
    [[nodiscard]] double GetK0() const noexcept { return k0; }
    [[nodiscard]] double GetK1() const noexcept { return k1; }
    /** w times the substep: pi x cut-off / sample rate. */
    [[nodiscard]] double GetStep() const noexcept { return w; }

    /** Newton's stopping rule: a step smaller than the tolerance, or the iteration limit. */
    double tolerance = 1.0e-6;
    std::int32_t iterationLimit = 20;

    static constexpr double r1 = 8200.0;
    static constexpr double r2 = 10000.0;
    static constexpr std::int32_t oversampling = 2;

private:
    double voltage = 1.0;
    double cutoff = 1000.0;
    double resonance = 0.5;
    double k0 = trimTable[10][0];
    double k1 = trimTable[10][1];
    double s0 = 0.0, s1 = 0.0;
    double d0 = 0.0, d1 = 0.0;
    double aPrevious = 0.0, bPrevious = 0.0;
    double k = 0.0;
    double w = 0.0;
};

} // namespace qel
