// The digital filter band design against analytic magnitudes: Butterworth low- and high-pass of
// every order, Q at the cut-off, shelves and peak at their gains, band-pass and notch at the
// centre, the palindromic quartic split.

#include "dsp/BiquadSection.h"
#include "dsp/DigitalFilterDesign.h"
#include "dsp/SvfSection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace
{

using qel::DigitalFilterDesign;
using qel::DigitalFilterType;

/** The design's response at f (normalised), from its coefficients. */
double DesignDb(const DigitalFilterDesign& design, double f)
{
    // This is z^-1 on the unit circle. f is a fraction of the sample rate, so 0.5 is half the
    // rate.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f);
    std::complex<double> h = 1.0;
    for (std::size_t i = 0; i < design.GetNumSections(); ++i)
    {
        const auto& c = design.GetSection(i);
        // Sections run in series, so their complex responses multiply. The leading 1.0 in the
        // denominator means the coefficients are already divided by a0, and the feedback terms are
        // added here, which fixes the sign convention of a1 and a2.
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
    // The bilinear transform maps frequency through tan(pi f), so the analogue prototype is
    // evaluated at the ratio of the tangents, not of the frequencies. At f = fc the ratio is 1 and
    // every order gives -10 log10(2) = -3.01 dB. High-pass is the same curve with the ratio
    // inverted.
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
                // Each second-order section covers two orders and an odd order adds one
                // first-order section: order 3 gives one of each, order 1 gives no second-order
                // section at all.
                EXPECT_EQ(design.GetNumSections(), n / 2);
                EXPECT_EQ(design.HasFirstOrder(), n % 2 == 1);
                EXPECT_NEAR(DesignDb(design, fc), -3.0103, 0.01);
                for (const double ratio : { 0.25, 0.5, 2.0, 1.5 })
                {
                    const double f = fc * ratio;
                    // tan(pi f) has its pole at 0.5, so the reference curve is not compared right
                    // next to half the rate.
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
                // The Q belongs to the whole cascade, not to each section: 10 must read +20 dB and
                // 0.5 must read -6.02 dB at the cut-off, whatever the order. A design that gave
                // every section this Q would miss by more with each added section.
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
            // Two decades below the cut-off stands in for DC and 0.45 for the top of the band, so
            // each shelf is read on its plateau, on its flat side and at the midpoint. For a gain
            // of 24 dB the midpoint is 12 dB.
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
            // The gain is passed here and to the notch as well, but the expected values do not
            // contain it: both types must come out the same for -12, 6 and 24 dB.
            band.Design(DigitalFilterType::bandPass, n, fc, gain, kButterworthQ, 1.0);
            EXPECT_NEAR(DesignDb(band, fc), 0.0, 0.05) << "band-pass centre";
            EXPECT_LT(DesignDb(band, fc / 100.0), -20.0);

            DigitalFilterDesign notch;
            notch.Design(DigitalFilterType::notch, n, fc, gain, kButterworthQ, 1.0);
            // An exact zero on the unit circle would make DesignDb return minus infinity, which
            // also satisfies this bound. An upper limit is therefore used instead of a target
            // value.
            EXPECT_LT(DesignDb(notch, fc), -60.0) << "notch centre";
            EXPECT_NEAR(DesignDb(notch, fc / 100.0), 0.0, 0.05);
        }
    // Order 2 at Q 0.5 is a critically damped pair: the band-pass still has unity at its centre.
    DigitalFilterDesign critical;
    critical.Design(DigitalFilterType::bandPass, 2, fc, 0.0, 0.5, 1.0);
    EXPECT_NEAR(DesignDb(critical, fc), 0.0, 0.05);
    DigitalFilterDesign full;
    full.Design(DigitalFilterType::peak, 16, fc, 6.0, kButterworthQ, 1.0);
    // A peak uses one second-order section per order, so order 16 needs 16 of them where a
    // low-pass of the same order needs 8.
    EXPECT_EQ(full.GetNumSections(), 16u);
    DigitalFilterDesign oneBand;
    oneBand.Design(DigitalFilterType::bandPass, 1, fc, 0.0, kButterworthQ, 1.0);
    // A band-pass of order 1 already needs a full second-order section, so the odd order leaves no
    // first-order remainder here.
    EXPECT_EQ(oneBand.GetNumSections(), 1u);
    EXPECT_FALSE(oneBand.HasFirstOrder());
}

TEST(DigitalFilterDesign, PalindromicQuarticSplitMultipliesBack)
{
    // (0, 2) is (s^2 + 1)^2, a double pair: the split must still give real quadratics.
    const std::pair<double, double> cases[] = { { 1.0, 3.0 }, { 0.2, 2.01 }, { 3.0, 2.5 }, { 0.0, 2.0 }, { 2.0, 3.0 } };
    for (const auto& [a, b] : cases)
    {
        // The quartic is s^4 + a s^3 + b s^2 + a s + 1. With y = s + 1/s it becomes y^2 + a y + (b
        // - 2), whose discriminant decides the split: (1, 3) gives -3 and a complex y, (3, 2.5)
        // gives 7 and two real ones, and (2, 3) gives 0, which is (s^2 + s + 1)^2.
        const auto q = qel::FactorPalindromicQuartic(a, b);
        // (s^2 + p1 s + q1)(s^2 + p2 s + q2) = s^4 + (p1 + p2) s^3 + (q1 + q2 + p1 p2) s^2 + ...
        EXPECT_NEAR(q[0].p + q[1].p, a, 1e-9) << a << " " << b;
        EXPECT_NEAR(q[0].q + q[1].q + q[0].p * q[1].p, b, 1e-9) << a << " " << b;
        // The s term has to equal a again, as the s^3 term does. Together with the constant term
        // of 1 this catches factors that are right singly but wrongly paired.
        EXPECT_NEAR(q[0].p * q[1].q + q[1].p * q[0].q, a, 1e-9) << a << " " << b;
        EXPECT_NEAR(q[0].q * q[1].q, 1.0, 1e-9) << a << " " << b;
    }
}

TEST(DigitalFilterDesign, CutoffsBeyondNyquistStayBelowIt)
{
    DigitalFilterDesign design;
    // 22000 / 32000 is 0.6875, past half the rate, where tan(pi f) turns negative. The design has
    // to limit the cut-off itself, because the caller passes it unchanged.
    design.Design(DigitalFilterType::lowPass, 16, 22000.0 / 32000.0, 0.0, 10.0, 1.0);
    for (std::size_t i = 0; i < design.GetNumSections(); ++i)
    {
        const auto& c = design.GetSection(i);
        EXPECT_TRUE(std::isfinite(c.a1) && std::isfinite(c.a2));
        // a2 is the product of the section's two poles, so a complex pair has radius sqrt(a2) and
        // a magnitude of 1 or more would mean a section that does not decay.
        EXPECT_LT(std::abs(c.a2), 1.0) << "poles inside the unit circle";
    }
    EXPECT_NEAR(DesignDb(design, 1000.0 / 32000.0), 0.0, 0.1);
}

// Each section's state-variable form has the biquad's response: their impulse responses agree for
// every type, and at a high Q, a wide band and a cut-off near half the rate.
TEST(DigitalFilterDesign, StateVariableSectionsGiveTheBiquadsResponse)
{
    struct Case
    {
        DigitalFilterType type;
        unsigned order;
        double f, gainDb, q, bandwidth;
    };
    const Case cases[] = { { DigitalFilterType::lowPass, 8, 0.01, 0.0, 20.0, 1.0 },
                           { DigitalFilterType::highPass, 4, 0.3, 0.0, 0.7071, 1.0 },
                           { DigitalFilterType::bandPass, 6, 0.05, 0.0, 5.0, 8.0 },
                           { DigitalFilterType::notch, 3, 0.2, 0.0, 15.0, 8.0 },
                           { DigitalFilterType::lowShelf, 4, 0.001, 24.0, 10.0, 1.0 },
                           { DigitalFilterType::highShelf, 2, 0.45, -24.0, 0.7071, 1.0 },
                           { DigitalFilterType::peak, 4, 0.1, 18.0, 3.0, 0.2 } };
    for (const auto& c : cases)
    {
        DigitalFilterDesign design;
        design.Design(c.type, c.order, c.f, c.gainDb, c.q, c.bandwidth);
        for (std::size_t i = 0; i < design.GetNumSections(); ++i)
        {
            // Both filters are created anew for each section, so they start from zero state, and
            // the same index i must name the same section in both forms.
            qel::BiquadSectionD biquad;
            biquad.SetCoefficients(design.GetSection(i));
            qel::SvfSection svf;
            svf.SetCoefficients(design.GetSvfSection(i));
            std::vector<float> a(4096, 0.0f);
            a[0] = 1.0f;
            auto b = a;
            biquad.Process(a.data(), 4096);
            svf.Process(b.data(), 4096);
            // The tolerance follows the loudest sample once it exceeds 1: a peak of 10 allows
            // 1e-3, while quieter responses keep the absolute 1e-4.
            float peak = 0.0f;
            for (const float x : a)
                peak = std::max(peak, std::abs(x));
            for (std::size_t n = 0; n < a.size(); ++n)
                ASSERT_NEAR(b[n], a[n], 1e-4f * std::max(1.0f, peak))
                    << "type " << int(c.type) << " section " << i << " sample " << n;
        }
    }
}

// Switched between two designs every 16 samples, the direct form's memories grow without bound;
// the state-variable form's never grow with zero input, so the same switching only fades.
TEST(DigitalFilterDesign, StateVariableSectionSwitchedEverySixteenSamplesNeverGrows)
{
    DigitalFilterDesign designs[2];
    designs[0].Design(DigitalFilterType::lowPass, 2, 0.002, 0.0, 30.0, 1.0);
    designs[1].Design(DigitalFilterType::lowPass, 2, 0.2, 0.0, 30.0, 1.0);
    qel::BiquadSectionD biquad;
    qel::SvfSection svf;
    biquad.SetCoefficients(designs[0].GetSection(0));
    svf.SetCoefficients(designs[0].GetSvfSection(0));
    std::vector<float> a(16, 0.0f);
    a[0] = 1.0f;
    auto b = a;
    float biquadPeak = 0.0f;
    float svfPeak = 0.0f;
    for (int block = 0; block < 2000; ++block)
    {
        // Only the coefficients are replaced. The filter memories carry over from the previous
        // block, and that carry-over is what the test stresses.
        biquad.SetCoefficients(designs[block % 2].GetSection(0));
        svf.SetCoefficients(designs[block % 2].GetSvfSection(0));
        biquad.Process(a.data(), 16);
        svf.Process(b.data(), 16);
        for (std::size_t n = 0; n < 16; ++n)
        {
            // The running peak must stay the first argument: std::max returns it when the
            // comparison with a NaN is false, so a direct form that has overflowed cannot erase
            // the peak already seen.
            biquadPeak = std::max(biquadPeak, std::abs(a[n]));
            svfPeak = std::max(svfPeak, std::abs(b[n]));
        }
        // Process works in place, so the buffers hold output at this point. Without clearing them
        // that output would be fed back as input, and only the single impulse of the first block
        // may excite the filters.
        std::fill(a.begin(), a.end(), 0.0f);
        std::fill(b.begin(), b.end(), 0.0f);
    }
    // Shows that the switching really is severe. If the direct form stayed small, the bound on the
    // state-variable form below would prove little.
    EXPECT_GT(biquadPeak, 1.0e6f) << "the direct form under this switching";
    EXPECT_LT(svfPeak, 50.0f);
}

} // namespace
