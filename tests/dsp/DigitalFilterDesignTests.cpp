// The digital filter band design against analytic magnitudes: Butterworth low- and high-pass of
// every order, Q at the cut-off, shelves and peak at their gains, band-pass and notch at the
// centre, the palindromic quartic split.

#include "dsp/DigitalFilterDesign.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace
{

using qel::DigitalFilterDesign;
using qel::DigitalFilterType;

/** The design's response at f (normalised), from its coefficients. */
double DesignDb(const DigitalFilterDesign& design, double f)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f);
    std::complex<double> h = 1.0;
    for (std::size_t i = 0; i < design.GetNumSections(); ++i)
    {
        const auto& c = design.GetSection(i);
        h *= (c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 + c.a1 * z1 + c.a2 * z1 * z1);
    }
    if (design.HasFirstOrder())
    {
        const auto& c = design.GetFirstOrder();
        h *= (double(c.b0) + double(c.b1) * z1) / (1.0 + double(c.a1) * z1);
    }
    return 20.0 * std::log10(std::abs(h));
}

/** Pre-warped Butterworth magnitude of order n at f for a cut-off fc. */
double ButterworthDb(unsigned n, bool highpass, double fc, double f)
{
    const double r = std::tan(std::numbers::pi * f) / std::tan(std::numbers::pi * fc);
    return -10.0 * std::log10(1.0 + std::pow(highpass ? 1.0 / r : r, 2.0 * n));
}

constexpr double kButterworthQ = 0.70710677;
constexpr unsigned kOrders[] = { 1, 2, 3, 4, 6, 8, 12, 16 };
constexpr double kCutoffs[] = { 1000.0 / 32000.0, 1000.0 / 44100.0, 5000.0 / 48000.0, 100.0 / 96000.0 };

TEST(DigitalFilterDesign, ButterworthAtQOfOneOverRootTwo)
{
    for (const double fc : kCutoffs)
        for (const unsigned n : kOrders)
            for (const bool highpass : { false, true })
            {
                SCOPED_TRACE(testing::Message() << "fc " << fc << " order " << n << " hp " << highpass);
                DigitalFilterDesign design;
                design.Design(highpass ? DigitalFilterType::highPass : DigitalFilterType::lowPass, n, fc, 0.0,
                              kButterworthQ, 1.0);
                EXPECT_EQ(design.GetNumSections(), n / 2);
                EXPECT_EQ(design.HasFirstOrder(), n % 2 == 1);
                EXPECT_NEAR(DesignDb(design, fc), -3.0103, 0.01);
                for (const double ratio : { 0.25, 0.5, 2.0, 1.5 })
                {
                    const double f = fc * ratio;
                    if (f < 0.49)
                    {
                        EXPECT_NEAR(DesignDb(design, f), ButterworthDb(n, highpass, fc, f), 0.01) << ratio;
                    }
                }
            }
}

TEST(DigitalFilterDesign, QIsTheMagnitudeAtTheCutoff)
{
    for (const double q : { 0.3, 0.5, 2.0, 10.0 })
        for (const unsigned n : { 2u, 3u, 4u, 6u, 8u, 12u, 16u })
            for (const auto type : { DigitalFilterType::lowPass, DigitalFilterType::highPass })
            {
                SCOPED_TRACE(testing::Message() << "q " << q << " order " << n << " type " << int(type));
                DigitalFilterDesign design;
                design.Design(type, n, 1000.0 / 48000.0, 0.0, q, 1.0);
                EXPECT_NEAR(DesignDb(design, 1000.0 / 48000.0), 20.0 * std::log10(q), 0.02);
            }
}

TEST(DigitalFilterDesign, ShelvesPeakBandPassAndNotch)
{
    const double fc = 1000.0 / 48000.0;
    for (const unsigned n : kOrders)
        for (const double gain : { -12.0, 6.0, 24.0 })
        {
            SCOPED_TRACE(testing::Message() << "order " << n << " gain " << gain);
            DigitalFilterDesign low;
            low.Design(DigitalFilterType::lowShelf, n, fc, gain, kButterworthQ, 1.0);
            EXPECT_NEAR(DesignDb(low, fc / 100.0), gain, 0.05) << "low plateau";
            EXPECT_NEAR(DesignDb(low, fc), gain / 2.0, 0.05) << "half at the cut-off";
            EXPECT_NEAR(DesignDb(low, 0.45), 0.0, 0.05);

            DigitalFilterDesign high;
            high.Design(DigitalFilterType::highShelf, n, fc, gain, kButterworthQ, 1.0);
            EXPECT_NEAR(DesignDb(high, 0.45), gain, 0.05) << "high plateau";
            EXPECT_NEAR(DesignDb(high, fc), gain / 2.0, 0.05);
            EXPECT_NEAR(DesignDb(high, fc / 100.0), 0.0, 0.05);

            DigitalFilterDesign peak;
            peak.Design(DigitalFilterType::peak, n, fc, gain, kButterworthQ, 1.0);
            EXPECT_NEAR(DesignDb(peak, fc), gain, 0.05) << "peak";
            EXPECT_NEAR(DesignDb(peak, fc / 100.0), 0.0, 0.05);

            DigitalFilterDesign band;
            band.Design(DigitalFilterType::bandPass, n, fc, gain, kButterworthQ, 1.0);
            EXPECT_NEAR(DesignDb(band, fc), 0.0, 0.05) << "band-pass centre";
            EXPECT_LT(DesignDb(band, fc / 100.0), -20.0);

            DigitalFilterDesign notch;
            notch.Design(DigitalFilterType::notch, n, fc, gain, kButterworthQ, 1.0);
            EXPECT_LT(DesignDb(notch, fc), -60.0) << "notch centre";
            EXPECT_NEAR(DesignDb(notch, fc / 100.0), 0.0, 0.05);
        }
    // Order 2 at Q 0.5 is a critically damped pair: the band-pass still has unity at its centre.
    DigitalFilterDesign critical;
    critical.Design(DigitalFilterType::bandPass, 2, fc, 0.0, 0.5, 1.0);
    EXPECT_NEAR(DesignDb(critical, fc), 0.0, 0.05);
    DigitalFilterDesign full;
    full.Design(DigitalFilterType::peak, 16, fc, 6.0, kButterworthQ, 1.0);
    EXPECT_EQ(full.GetNumSections(), 16u);
    DigitalFilterDesign oneBand;
    oneBand.Design(DigitalFilterType::bandPass, 1, fc, 0.0, kButterworthQ, 1.0);
    EXPECT_EQ(oneBand.GetNumSections(), 1u);
    EXPECT_FALSE(oneBand.HasFirstOrder());
}

TEST(DigitalFilterDesign, PalindromicQuarticSplitMultipliesBack)
{
    // (0, 2) is (s^2 + 1)^2, a double pair: the split must still give real quadratics.
    const std::pair<double, double> cases[] = { { 1.0, 3.0 }, { 0.2, 2.01 }, { 3.0, 2.5 }, { 0.0, 2.0 }, { 2.0, 3.0 } };
    for (const auto& [a, b] : cases)
    {
        const auto q = qel::FactorPalindromicQuartic(a, b);
        // (s^2 + p1 s + q1)(s^2 + p2 s + q2) = s^4 + (p1 + p2) s^3 + (q1 + q2 + p1 p2) s^2 + ...
        EXPECT_NEAR(q[0].p + q[1].p, a, 1e-9) << a << " " << b;
        EXPECT_NEAR(q[0].q + q[1].q + q[0].p * q[1].p, b, 1e-9) << a << " " << b;
        EXPECT_NEAR(q[0].p * q[1].q + q[1].p * q[0].q, a, 1e-9) << a << " " << b;
        EXPECT_NEAR(q[0].q * q[1].q, 1.0, 1e-9) << a << " " << b;
    }
}

TEST(DigitalFilterDesign, CutoffsBeyondNyquistStayBelowIt)
{
    DigitalFilterDesign design;
    design.Design(DigitalFilterType::lowPass, 16, 22000.0 / 32000.0, 0.0, 10.0, 1.0);
    for (std::size_t i = 0; i < design.GetNumSections(); ++i)
    {
        const auto& c = design.GetSection(i);
        EXPECT_TRUE(std::isfinite(c.a1) && std::isfinite(c.a2));
        EXPECT_LT(std::abs(c.a2), 1.0) << "poles inside the unit circle";
    }
    EXPECT_NEAR(DesignDb(design, 1000.0 / 32000.0), 0.0, 0.1);
}

} // namespace
