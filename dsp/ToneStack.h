#pragma once

#include <array>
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
    a row and the controls in, calls ComputeCoefficients (or GlideTo) on any change and runs
    Process.

    The network runs as three trapezoidal integrators in zero-delay feedback (the analog
    prototype's controllable form), whose response is the bilinear transform's, so that its states
    are the network's own signal and its derivatives: a change of design leaves them meaningful.
    A direct form with two poles within about 3e-4 of z = 1 turns a change of coefficients into
    a transient thousands of times louder than the signal. GlideTo moves components and controls
    to new values over glideSeconds, redesigning every glideStep samples.
    Plain value type, single-threaded, no allocation. */
class ToneStack
{
public:
    /** Row 0 ("Bass"), controls 0.5, rate, coefficients and state 0. */
    ToneStack() noexcept;

    /** Copies a row's seven components. */
    void SetComponents(const ToneStackComponents& row) noexcept;
    /** Recomputes the running design from the components, the controls and the rate, and
        b0..b3, a1..a3 of its transfer function (the analog coefficients in single precision, the
        transform in double). Ends any glide at the current values. */
    void ComputeCoefficients() noexcept;
    /** Moves to a row and controls: at once when at rest (nothing processed since the state
        was cleared) or not yet given a rate, else gliding from where it is. */
    void GlideTo(const ToneStackComponents& row, float bassTo, float middleTo, float trebleTo) noexcept;
    /** In place, in double precision. */
    void Process(float* buffer, int count) noexcept;
    /** Zeroes the state and ends any glide at its target. */
    void ClearState() noexcept;
    [[nodiscard]] bool IsAtRest() const noexcept { return atRest; }
    [[nodiscard]] bool IsGliding() const noexcept { return glideLeft > 0; }

    static constexpr float glideSeconds = 0.01f;
    static constexpr int glideStep = 8;

    float r1, r2, r3, r4, c1, c2, c3;
    float bass = 0.5f, middle = 0.5f, treble = 0.5f; // 0..1
    float sampleRate = 0.0f;
    // The transfer function, normalised by a0 (for analysis; Process runs the integrators).
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, a1 = 0, a2 = 0, a3 = 0;

    /** The analog prototype H(s) = (s b1 + s^2 b2 + s^3 b3) / (1 + s a1 + s^2 a2 + s^3 a3). */
    struct Analog
    {
        float b1, b2, b3, a1, a2, a3;
    };
    /** The analog coefficients for the current components and controls. */
    [[nodiscard]] Analog ComputeAnalog() const noexcept;

private:
    /** The seven components as logarithms, then the three controls: the values a glide moves. */
    using Values = std::array<float, 10>;
    [[nodiscard]] Values CurrentValues() const noexcept;
    void ApplyValues(const Values& v) noexcept;
    /** The integrators' coefficients for the current components and controls. */
    void DesignIntegrators() noexcept;

    // Integrator states (signal, first and second derivative, each scaled by the half step).
    double s0 = 0, s1 = 0, s2 = 0;
    // Running design: h = 1 / (2 fs), the loop's divisor and the two feedback weights, the taps.
    double h = 0, inverseDivisor = 0, feedback1 = 0, feedback2 = 0, tap1 = 0, tap2 = 0, tap3 = 0;
    bool atRest = true;
    Values glideFrom {}, glideTarget {};
    int glideLength = 0, glideLeft = 0, stepLeft = 0;
};

} // namespace qel
