#pragma once

#include <array>
#include <cstdint>

namespace qel
{

/** The talk box's five vowels as tenth-order all-pole formant filters in direct form, run in
    double: y = c0 x + c1 y[n-1] + ... + c10 y[n-10].

    The table's coefficients are those of a 44.1 kHz stream. Held fixed, they would put the
    formants at frequencies proportional to the rate (2.18 times higher at 96 kHz: another vowel),
    so each vowel's ten poles are found once from its row and kept in Hz, as a frequency and a
    decay per second; at any other rate the poles are placed at the same Hz and multiplied out
    again, with c0 giving the row's gain at 0 Hz. At 44.1 kHz the row itself is used. Constant
    data and plain functions: any thread, no allocation (the poles are found during static
    initialisation). */
struct TalkBoxFormants
{
    static constexpr int vowelCount = 5;
    static constexpr int order = 10;
    static constexpr double tableRate = 44100.0;

    /** c0 on the input, c1 to c10 on the last ten outputs. */
    using Coefficients = std::array<double, order + 1>;
    /** The last ten outputs, the most recent first. */
    using Memory = std::array<double, order>;

    /** One pole of a conjugate pair: z = exp((-decay + 2 pi i frequency) / rate). */
    struct Pole
    {
        double frequency; // Hz
        double decay;     // per second
    };
    using Poles = std::array<Pole, order / 2>;

    /** Rows "A", "E", "I", "O", "U" at 44.1 kHz. */
    static const std::array<Coefficients, vowelCount> Table;

    /** A vowel's row; a vowel outside 0 to 4 is "A". */
    [[nodiscard]] static int RowFor(int vowel) noexcept { return vowel >= 0 && vowel < vowelCount ? vowel : 0; }

    /** The vowel's poles in Hz, by rising frequency. */
    [[nodiscard]] static const Poles& PolesOf(int vowel) noexcept;

    /** The vowel's filter at the rate: the table's row at 44.1 kHz, else FromPoles. */
    [[nodiscard]] static Coefficients ForRate(int vowel, double rate) noexcept;

    /** The vowel's poles placed at the rate and multiplied out, c0 keeping the gain at 0 Hz. */
    [[nodiscard]] static Coefficients FromPoles(int vowel, double rate) noexcept;

    /** The vowel's filter as it runs at a rate: the table's row in direct form at 44.1 kHz; at
        any other rate its poles placed at the rate as five all-pole second-order sections in
        series, each of unit gain at 0 Hz, after one input gain (so the gain at 0 Hz is the row's).
        Multiplied out, the tenth-order recursion loses its poles to rounding as they crowd
        towards z = 1 (at 384 kHz it grows without bound); each section keeps its pair in place. */
    struct Filter
    {
        Coefficients row {};
        /** Per section g, a1, a2: y = g x - a1 y[n-1] - a2 y[n-2], with g = 1 + a1 + a2. */
        std::array<std::array<double, 3>, order / 2> sections {};
        double gain = 1.0;
        bool cascade = false;
    };

    /** The vowel's filter at the rate, as above. */
    [[nodiscard]] static Filter Design(int vowel, double rate) noexcept;

    /** The slowest decay of the vowel's poles, per second. */
    [[nodiscard]] static double SlowestDecay(int vowel) noexcept;

    /** One sample through the filter; the memory holds the last two outputs of each section when
        it runs as sections. */
    [[nodiscard]] static double Run(const Filter& f, Memory& m, double x) noexcept
    {
        if (! f.cascade)
            return Run(f.row, m, x);
        double v = f.gain * x;
        for (std::size_t k = 0; k < f.sections.size(); ++k)
        {
            const auto& s = f.sections[k];
            const double y = s[0] * v - s[1] * m[2 * k] - s[2] * m[2 * k + 1];
            m[2 * k + 1] = m[2 * k];
            m[2 * k] = y;
            v = y;
        }
        return v;
    }

    /** One sample of the direct form: the output, after it has entered the memory. */
    [[nodiscard]] static double Run(const Coefficients& c, Memory& m, double x) noexcept
    {
        const double y = c[0] * x + c[1] * m[0] + c[2] * m[1] + c[3] * m[2] + c[4] * m[3] + c[5] * m[4]
                         + c[6] * m[5] + c[7] * m[6] + c[8] * m[7] + c[9] * m[8] + c[10] * m[9];
        for (int i = order - 1; i > 0; --i)
            m[static_cast<std::size_t>(i)] = m[static_cast<std::size_t>(i - 1)];
        m[0] = y;
        return y;
    }
};

} // namespace qel
