#include "FilterTestSupport.h"

#include "dsp/BasicDesigns.h"
#include "dsp/BiquadSection.h"
#include "dsp/DesignFrequency.h"
#include "dsp/ShelvingDesigns.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace biquad_design_tests
{

using qel::BiquadCoeffs;
using qel::BiquadDesign;
using qel::test::Complex;
using qel::test::kFilterTestRates;
using qel::test::Response;
using qel::test::ToDb;
using qel::test::WarpedOmega;

constexpr double kPi = std::numbers::pi;

// Frequencies (fractions of the sample rate) every design is checked at besides DC, its own
// frequency and Nyquist.
constexpr double kProbeFrequencies[] = { 0.001, 0.01, 0.05, 0.1, 0.2, 0.3, 0.4, 0.45, 0.49 };

struct CookbookCase
{
    std::string name;
    std::function<void(BiquadDesign&, double rate, double f)> design;
    // The analog prototype H(s) the design maps onto, at s = j omega.
    std::function<Complex(Complex s)> prototype;
};

constexpr double q = 0.8;
constexpr double slope = 1.0;

std::vector<CookbookCase> CookbookCases()
{
    std::vector<CookbookCase> cases;
    cases.push_back({ "lowpass", [](BiquadDesign& d, double r, double f) { qel::DesignLowpass(d, r, f, q); },
                      [](Complex s) { return 1.0 / (s * s + s / q + 1.0); } });
    cases.push_back({ "highpass", [](BiquadDesign& d, double r, double f) { qel::DesignHighpass(d, r, f, q); },
                      [](Complex s) { return s * s / (s * s + s / q + 1.0); } });
    cases.push_back({ "bandpass", [](BiquadDesign& d, double r, double f) { qel::DesignBandpass(d, r, f, q); },
                      [](Complex s) { return (s / q) / (s * s + s / q + 1.0); } });
    for (const double gainDb : { -12.0, -6.0, 6.0, 12.0 })
    {
        const double a = std::pow(10.0, gainDb / 40.0);
        const double sa = std::sqrt(a);
        const double iq = std::sqrt((a + 1.0 / a) * (1.0 / slope - 1.0) + 2.0);
        const std::string tag = std::to_string(int(gainDb)) + "dB";
        cases.push_back({ "peak" + tag,
                          [gainDb](BiquadDesign& d, double r, double f) { qel::DesignPeakingBiquad(d, r, f, gainDb, q); },
                          [a](Complex s) { return (s * s + s * (a / q) + 1.0) / (s * s + s / (a * q) + 1.0); } });
        cases.push_back({ "lowshelf" + tag,
                          [gainDb](BiquadDesign& d, double r, double f) { qel::DesignLowShelf(d, r, f, gainDb, slope); },
                          [=](Complex s) { return a * (s * s + sa * iq * s + a) / (a * s * s + sa * iq * s + 1.0); } });
        cases.push_back({ "highshelf" + tag,
                          [gainDb](BiquadDesign& d, double r, double f) { qel::DesignHighShelf(d, r, f, gainDb, slope); },
                          [=](Complex s) { return a * (a * s * s + sa * iq * s + 1.0) / (s * s + sa * iq * s + a); } });
    }
    return cases;
}

// Each cookbook design, at every rate and at cut-offs from 30 Hz to 15 kHz, has the magnitude
// and phase of its analog prototype at the pre-warped frequency, at DC, at the cut-off, near
// Nyquist and at the probe table; its poles are inside the unit circle.
TEST(CookbookDesigns, MatchTheirAnalogPrototypesAtEveryRate)
{
    for (const CookbookCase& c : CookbookCases())
        for (const double rate : kFilterTestRates)
            for (const double hz : { 30.0, 200.0, 1000.0, 5000.0, 15000.0 })
            {
                SCOPED_TRACE(c.name + " at " + std::to_string(int(rate)) + " Hz, cut-off " + std::to_string(hz));
                BiquadDesign d;
                c.design(d, rate, hz);
                EXPECT_EQ(d.a0, 1.0);
                EXPECT_TRUE(qel::test::PolesInside(qel::ToCoeffs(d)));

                const double fc = hz / rate;
                std::vector<double> probes(std::begin(kProbeFrequencies), std::end(kProbeFrequencies));
                probes.push_back(fc);
                probes.push_back(1e-6); // DC
                for (const double f : probes)
                {
                    const Complex expected = c.prototype(Complex(0.0, WarpedOmega(f, fc)));
                    const Complex actual = Response(d, f);
                    EXPECT_NEAR(std::abs(actual), std::abs(expected), 1e-6 * std::max(1.0, std::abs(expected))) << f;
                    if (std::abs(expected) > 1e-4)
                    {
                        EXPECT_NEAR(std::arg(actual / expected), 0.0, 1e-5) << f;
                    }
                }
            }
}

TEST(CookbookDesigns, GainsAtTheLandmarks)
{
    for (const double rate : kFilterTestRates)
    {
        SCOPED_TRACE(rate);
        const double fc = 1000.0 / rate;
        BiquadDesign d;
        qel::DesignLowpass(d, rate, 1000.0, 0.7071);
        EXPECT_NEAR(std::abs(Response(d, 0.0)), 1.0, 1e-12);
        EXPECT_NEAR(std::abs(Response(d, fc)), 0.7071, 1e-9); // |H| at the cut-off is q
        EXPECT_NEAR(std::arg(Response(d, fc)), -kPi / 2, 1e-9);
        EXPECT_NEAR(std::abs(Response(d, 0.5)), 0.0, 1e-12);

        qel::DesignHighpass(d, rate, 1000.0, 2.0);
        EXPECT_NEAR(std::abs(Response(d, 0.0)), 0.0, 1e-12);
        EXPECT_NEAR(std::abs(Response(d, fc)), 2.0, 1e-9);
        EXPECT_NEAR(std::arg(Response(d, fc)), kPi / 2, 1e-9);
        EXPECT_NEAR(std::abs(Response(d, 0.5)), 1.0, 1e-12);

        qel::DesignBandpass(d, rate, 1000.0, 4.0);
        EXPECT_NEAR(std::abs(Response(d, fc)), 1.0, 1e-9);
        EXPECT_NEAR(std::arg(Response(d, fc)), 0.0, 1e-9);

        qel::DesignPeakingBiquad(d, rate, 1000.0, 9.0, 1.0);
        EXPECT_NEAR(ToDb(std::abs(Response(d, fc))), 9.0, 1e-9);
        EXPECT_NEAR(ToDb(std::abs(Response(d, 0.0))), 0.0, 1e-9);
        qel::DesignPeakingBiquad(d, rate, 1000.0, 0.0, 1.0);
        EXPECT_NEAR(std::abs(Response(d, 0.2)), 1.0, 1e-12);
    }
}

// The shelf's plateau equals the gain asked for (a +6 dB shelf used to give +12 dB), the gain
// at its frequency is half of it in dB, and the far end stays at 0 dB.
TEST(CookbookDesigns, ShelfPlateauIsTheGivenGain)
{
    for (const double rate : kFilterTestRates)
        for (const double gainDb : { -18.0, -6.0, 3.0, 6.0, 15.0 })
        {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(gainDb) + " dB");
            const double fc = 800.0 / rate;
            BiquadDesign low;
            BiquadDesign high;
            qel::DesignLowShelf(low, rate, 800.0, gainDb, 1.0);
            EXPECT_NEAR(ToDb(std::abs(Response(low, 0.0))), gainDb, 1e-9);
            EXPECT_NEAR(ToDb(std::abs(Response(low, fc))), gainDb / 2.0, 1e-9);
            EXPECT_NEAR(ToDb(std::abs(Response(low, 0.5))), 0.0, 1e-9);

            qel::DesignHighShelf(high, rate, 800.0, gainDb, 1.0);
            EXPECT_NEAR(ToDb(std::abs(Response(high, 0.5))), gainDb, 1e-9);
            EXPECT_NEAR(ToDb(std::abs(Response(high, fc))), gainDb / 2.0, 1e-9);
            EXPECT_NEAR(ToDb(std::abs(Response(high, 0.0))), 0.0, 1e-9);
        }
}

// Above half the sample rate nothing is designed (20 kHz at 32 kHz); up to it the frequency is
// clamped so the poles stay inside the unit circle (16 kHz at 32 kHz used to sit on it).
TEST(CookbookDesigns, FrequenciesAtAndAboveNyquist)
{
    BiquadDesign d;
    qel::DesignLowpass(d, 32000.0, 20000.0, 0.7);
    EXPECT_EQ(d.b0, 1.0);
    EXPECT_EQ(d.b1, 0.0);
    EXPECT_EQ(d.a1, 0.0);
    qel::DesignBandpass(d, 32000.0, 20000.0, 0.7);
    EXPECT_EQ(d.b0, 1.0);
    qel::DesignHighpass(d, 32000.0, 20000.0, 0.7);
    EXPECT_EQ(d.b0, 0.0);
    EXPECT_EQ(d.b1, 0.0);
    EXPECT_EQ(d.b2, 0.0);
    qel::DesignHighShelf(d, 32000.0, 20000.0, 6.0, 1.0);
    EXPECT_EQ(d.b0, 1.0);
    EXPECT_EQ(qel::MakeBandpassCoeffs(0.6, 1.0).b0, 1.0);
    EXPECT_EQ(qel::MakeBandpassCoeffs(0.6, 1.0).a1, 0.0);

    using Design = void (*)(BiquadDesign&, double, double, double);
    for (const Design design : { Design(qel::DesignLowpass), Design(qel::DesignHighpass), Design(qel::DesignBandpass) })
    {
        design(d, 32000.0, 16000.0, 0.7);
        EXPECT_TRUE(qel::test::PolesInside(qel::ToCoeffs(d)));
    }
    for (const double gainDb : { -12.0, 12.0 })
    {
        qel::DesignPeakingBiquad(d, 32000.0, 16000.0, gainDb, 2.0);
        EXPECT_TRUE(qel::test::PolesInside(qel::ToCoeffs(d)));
        qel::DesignLowShelf(d, 32000.0, 16000.0, gainDb, 1.0);
        EXPECT_TRUE(qel::test::PolesInside(qel::ToCoeffs(d)));
        qel::DesignHighShelf(d, 32000.0, 16000.0, gainDb, 1.0);
        EXPECT_TRUE(qel::test::PolesInside(qel::ToCoeffs(d)));
    }
    EXPECT_EQ(qel::ClampDesignFrequency(0.7), qel::kMaxDesignFrequency);
    EXPECT_EQ(qel::ClampDesignFrequency(std::nan("")), qel::kMinDesignFrequency);
}

TEST(CookbookDesigns, NormalisedFormsEqualTheDesignsAtRateOne)
{
    for (const double f : { 0.01, 0.1, 0.3, 0.5 })
    {
        BiquadDesign d;
        qel::DesignLowpass(d, 1.0, f, 0.9);
        const BiquadCoeffs lp = qel::MakeLowpassCoeffs(f, 0.9);
        EXPECT_NEAR(std::abs(Response(lp, 0.2) - Response(d, 0.2)), 0.0, 1e-12);
        qel::DesignHighpass(d, 1.0, f, 0.9);
        EXPECT_NEAR(std::abs(Response(qel::MakeHighpassCoeffs(f, 0.9), 0.2) - Response(d, 0.2)), 0.0, 1e-12);
        qel::DesignBandpass(d, 1.0, f, 0.9);
        EXPECT_NEAR(std::abs(Response(qel::MakeBandpassCoeffs(f, 0.9), 0.2) - Response(d, 0.2)), 0.0, 1e-12);
    }
}

// The parametric design by type: gain G at the centre, unity far below it, and the identity for
// G = 1, for every band-edge rule.
TEST(BiquadByType, PeakGainAtTheCentreAndUnityFarAway)
{
    for (unsigned type = 0; type <= 5; ++type)
        for (const double rate : kFilterTestRates)
            for (const double gain : { 0.25, 0.5, 2.0, 4.0 })
                for (const double hz : { 100.0, 1000.0, 8000.0 })
                {
                    SCOPED_TRACE("type " + std::to_string(type) + ", " + std::to_string(rate) + " Hz, G " +
                                 std::to_string(gain) + ", " + std::to_string(hz) + " Hz");
                    const double f = hz / rate;
                    const BiquadCoeffs c = qel::DesignBiquadByType(type, gain, f, 2.0);
                    EXPECT_TRUE(qel::test::PolesInside(c));
                    EXPECT_NEAR(std::abs(Response(c, 0.0)), 1.0, 1e-6);
                    if (type != 4)
                    {
                        EXPECT_NEAR(std::abs(Response(c, f)), gain, 1e-6 * gain);
                    }
                    else if (f < 0.04)
                    {
                        // The blended band-pass keeps a little phase at the centre (its Nyquist
                        // gain differs from its DC gain), so 1 + (G - 1) H misses G slightly.
                        EXPECT_NEAR(std::abs(Response(c, f)), gain, 0.03 * gain);
                    }
                }

    for (unsigned type = 0; type <= 4; ++type)
    {
        const BiquadCoeffs c = qel::DesignBiquadByType(type, 1.0, 0.1, 1.0);
        EXPECT_EQ(c.b0, 1.0);
        EXPECT_EQ(c.b1, 0.0);
        EXPECT_EQ(c.b2, 0.0);
        EXPECT_EQ(c.a1, 0.0);
        EXPECT_EQ(c.a2, 0.0);
    }
}

// A designed biquad run through both sections measures the response its coefficients promise.
TEST(CookbookDesigns, SectionsRunTheResponseTheCoefficientsPromise)
{
    BiquadDesign d;
    qel::DesignPeakingBiquad(d, 32000.0, 2000.0, -9.0, 3.0);
    const BiquadCoeffs c = qel::ToCoeffs(d);
    for (const double f : { 0.01, 2000.0 / 32000.0, 0.2, 0.45 })
    {
        qel::BiquadSection single;
        single.SetCoefficients(c);
        qel::BiquadSectionD twin;
        twin.SetCoefficients(c);
        const Complex expected = Response(c, f);
        const Complex a = qel::test::MeasureResponse([&](float* x, std::uint32_t n) { single.Process(x, n); }, f);
        const Complex b = qel::test::MeasureResponse([&](float* x, std::uint32_t n) { twin.Process(x, n); }, f);
        EXPECT_NEAR(std::abs(a - expected), 0.0, 1e-4) << f;
        EXPECT_NEAR(std::abs(b - expected), 0.0, 1e-5) << f;
    }
}

} // namespace biquad_design_tests
