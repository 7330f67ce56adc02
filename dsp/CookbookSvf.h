#pragma once

namespace qel
{

/** The cookbook low-pass, band-pass (0 dB at its centre) and high-pass of dsp/BasicDesigns, with
    the same responses (the bilinear transform warped at the centre), run as a trapezoidal
    state-variable filter in double. Its two states are the band-pass and low-pass signals
    themselves, so a new design every few samples leaves them meaningful; a direct form's memories
    met by another resonant design rang out up to 1e35 times its input. A frequency above half the
    rate passes the input (a high-pass gives silence), as the cookbook designs do. Plain values and
    functions: any thread, no allocation. */
struct CookbookSvf
{
    enum class Shape
    {
        lowpass,
        bandpass,
        highpass
    };

    /** The integrators' gains and the output as input x, band-pass v1 and low-pass v2 mixed. */
    struct Design
    {
        double a1 = 1.0, a2 = 0.0, a3 = 0.0;
        double input = 1.0, band = 0.0, low = 0.0;
    };

    /** The trapezoidal integrators' states. */
    struct State
    {
        double band = 0.0, low = 0.0;
    };

    /** The shape at a frequency over the rate (through ClampDesignFrequency) and a Q above 0. */
    [[nodiscard]] static Design Make(Shape shape, double normalisedFrequency, double q) noexcept;

    /** One sample. */
    [[nodiscard]] static double Run(const Design& d, State& s, double x) noexcept
    {
        const double v3 = x - s.low;
        const double v1 = d.a1 * s.band + d.a2 * v3;
        const double v2 = s.low + d.a2 * s.band + d.a3 * v3;
        s.band = 2.0 * v1 - s.band;
        s.low = 2.0 * v2 - s.low;
        return d.input * x + d.band * v1 + d.low * v2;
    }
};

} // namespace qel
