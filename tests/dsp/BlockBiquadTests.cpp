// The block biquad against the direct form it stands for: the same output within rounding for
// low, band and high passes and a peaking boost down to near the bottom of the audio band, and
// bit for bit the same output however the calls split the signal.

#include "dsp/BlockBiquad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace block_biquad_tests
{

struct Direct
{
    float b0, b1, b2, a1, a2;
};

/** Cookbook designs at normalised frequency f: 0 low-pass, 1 band-pass, 2 high-pass (Q q),
    3 peaking +12 dB. */
Direct Design(int kind, double f, double q)
{
    const double w = 2.0 * 3.141592653589793 * f;
    const double c = std::cos(w);
    const double alpha = std::sin(w) / (2.0 * q);
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, a0 = 1.0 + alpha, a1 = -2.0 * c, a2 = 1.0 - alpha;
    switch (kind)
    {
        case 0: b0 = b2 = (1.0 - c) / 2.0; b1 = 1.0 - c; break;
        case 1: b0 = std::sin(w) / 2.0; b2 = -b0; break;
        case 2: b0 = b2 = (1.0 + c) / 2.0; b1 = -(1.0 + c); break;
        default:
        {
            const double a = std::pow(10.0, 12.0 / 40.0);
            b0 = 1.0 + alpha * a; b1 = a1; b2 = 1.0 - alpha * a;
            a0 = 1.0 + alpha / a; a2 = 1.0 - alpha / a;
            break;
        }
    }
    return {static_cast<float>(b0 / a0), static_cast<float>(b1 / a0), static_cast<float>(b2 / a0),
            static_cast<float>(a1 / a0), static_cast<float>(a2 / a0)};
}

std::vector<float> Noise(std::size_t n)
{
    std::vector<float> x(n);
    std::uint32_t s = 12345;
    for (float& v : x)
    {
        s = s * 1664525u + 1013904223u;
        v = static_cast<float>(s >> 8) * 0x1.0p-23f - 1.0f;
    }
    return x;
}

/** The direct form in double: the reference both float forms round away from. */
std::vector<double> Reference(const Direct& d, const std::vector<float>& x)
{
    std::vector<double> y(x.size());
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        y[i] = d.b0 * x[i] + d.b1 * x1 + d.b2 * x2 - d.a1 * y1 - d.a2 * y2;
        x2 = x1;
        x1 = x[i];
        y2 = y1;
        y1 = y[i];
    }
    return y;
}

std::vector<float> Block(const Direct& d, std::vector<float> x, std::uint32_t split, float gain = 1.0f)
{
    qel::BlockBiquadCoeffs coeffs;
    coeffs.Design(d.b0, d.b1, d.b2, d.a1, d.a2);
    qel::BlockBiquadState state;
    for (std::size_t i = 0; i < x.size(); i += split)
        qel::ProcessBlockBiquad(coeffs, state, x.data() + i,
                                static_cast<std::uint32_t>(std::min<std::size_t>(split, x.size() - i)), gain);
    return x;
}

TEST(BlockBiquad, FollowsTheDirectFormWithinRounding)
{
    // Against the direct form in double, as a share of the peak output. From a fiftieth of the
    // sample rate up the block form is as close as the float direct form (1e-4); at a thousandth
    // its poles sit so near 1 that the rounded eight-step weights move the response by up to
    // about 0.05 dB (1 %), where the float direct form is off by up to 0.1 %.
    const std::vector<float> x = Noise(48000);
    for (const int kind : {0, 1, 2, 3})
        for (const double f : {0.001, 0.02, 0.2, 0.45})
            for (const double q : {0.7, 8.0})
            {
                const Direct d = Design(kind, f, q);
                const std::vector<double> exact = Reference(d, x);
                const std::vector<float> block = Block(d, x, 32);
                double error = 0.0, peak = 0.0;
                for (std::size_t i = 0; i < x.size(); ++i)
                {
                    error = std::max(error, std::abs(block[i] - exact[i]));
                    peak = std::max(peak, std::abs(exact[i]));
                }
                EXPECT_LE(error, (f < 0.01 ? 1e-2 : 1e-4) * peak) << "kind " << kind << " f " << f << " q " << q;
            }
}

TEST(BlockBiquad, TheSplitIntoCallsChangesNothing)
{
    const std::vector<float> x = Noise(1000);
    for (const int kind : {0, 3})
    {
        const Direct d = Design(kind, 0.05, 2.0);
        const std::vector<float> whole = Block(d, x, 1000, 0.5f);
        for (const std::uint32_t split : {1u, 3u, 7u, 8u, 13u, 31u, 32u, 64u})
            EXPECT_EQ(Block(d, x, split, 0.5f), whole) << "kind " << kind << " split " << split;
        // The gain scales what is given out, not the history.
        const std::vector<float> unscaled = Block(d, x, 1000);
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_FLOAT_EQ(whole[i], 0.5f * unscaled[i]) << i;
    }
}

} // namespace block_biquad_tests
