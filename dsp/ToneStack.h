#pragma once

#include <string>
#include <vector>

namespace qel
{

/** Components of one amplifier's passive tone stack: R1 treble, R2 bass and R3 middle
    potentiometers, R4 (ohms), C1..C3 (farads). */
struct ToneStackComponents
{
    std::string name;
    float r1, r2, r3, r4, c1, c2, c3;
};

/** The 26 component sets, built on first use under a thread-safe one-time guard and kept until
    exit. Read-only afterwards: any thread. */
[[nodiscard]] const std::vector<ToneStackComponents>& ToneStackModels();

/** Third-order model of the bass/middle/treble network (Yeh and Smith), discretised with the
    bilinear transform at twice the sample rate. One record per channel; the owning effect copies
    a row and the controls in, calls ComputeCoefficients on any change and runs Process.
    Plain value type, single-threaded, no allocation. */
class ToneStack
{
public:
    /** Row 0 ("Bass"), controls 0.5, rate, coefficients and state 0. */
    ToneStack() noexcept;

    /** Copies a row's seven components. */
    void SetComponents(const ToneStackComponents& row) noexcept;
    /** Recomputes b0..b3, a1..a3 from the components, the controls and the rate (the analog
        coefficients in single precision, the transform in double). */
    void ComputeCoefficients() noexcept;
    /** Direct form I in double precision, in place. */
    void Process(float* buffer, int count) noexcept;
    void ClearState() noexcept { x1 = x2 = x3 = y1 = y2 = y3 = 0.0; }

    float r1, r2, r3, r4, c1, c2, c3;
    float bass = 0.5f, middle = 0.5f, treble = 0.5f; // 0..1
    float sampleRate = 0.0f;
    // Double precision: with the bass up the network has two poles within about 3e-4 of z = 1,
    // where the rounding of single-precision coefficients and memories can place a pole outside
    // the unit circle (model "Mesa" at 96 kHz with bass 1, mid 0 and treble 1 grows without bound).
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, a1 = 0, a2 = 0, a3 = 0; // normalised by a0
    double x1 = 0, x2 = 0, x3 = 0, y1 = 0, y2 = 0, y3 = 0;

    /** The analog prototype H(s) = (s b1 + s^2 b2 + s^3 b3) / (1 + s a1 + s^2 a2 + s^3 a3). */
    struct Analog
    {
        float b1, b2, b3, a1, a2, a3;
    };
    /** The analog coefficients for the current components and controls. */
    [[nodiscard]] Analog ComputeAnalog() const noexcept;
};

} // namespace qel
