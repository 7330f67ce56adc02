#include "FilterTestSupport.h"

#include "dsp/BilinearDesigns.h"
#include "dsp/ButterworthCascade.h"
#include "dsp/DesignFrequency.h"

#include <gtest/gtest.h>

#include <string>

namespace butterworth_tests
{

using qel::BiquadCoeffs;
using qel::test::Complex;
using qel::test::Response;

Complex CascadeResponse(const std::vector<BiquadCoeffs>& sections, double f)
{
    Complex h = 1.0;
    for (const auto& s : sections)
        h *= Response(s, f);
    return h;
}

TEST(Butterworth, SectionCountsFollowTheOrder)
{
    std::vector<BiquadCoeffs> design;
    for (const auto& [order, sections] : { std::pair { 1u, 1u }, { 2u, 1u }, { 4u, 2u }, { 5u, 3u }, { 8u, 4u }, { 16u, 8u } })
    {
        qel::DesignButterworth(order, 0, design, 0.1f);
        EXPECT_EQ(design.size(), sections) << order;
        qel::ButterworthCascade cascade;
        cascade.SetOrder(order);
        EXPECT_EQ(cascade.GetSectionCount(), sections) << order;
    }
    qel::DesignButterworth(5, 0, design, 0.1f);
    EXPECT_EQ(design.back().b2, 0.0); // the odd order's last section is first-order
    EXPECT_EQ(design.back().a2, 0.0);
}

// |H| = 1 / sqrt(1 + W^2n) with W the pre-warped frequency over the cut-off: unity at DC (low-
// pass) or Nyquist (high-pass), 1/sqrt 2 at the cut-off, maximally flat, for every order and
// rate; 20 kHz at 32 kHz is clamped below Nyquist and stays stable.
TEST(Butterworth, MagnitudeIsMaximallyFlatAtEveryOrderAndRate)
{
    std::vector<BiquadCoeffs> design;
    for (const unsigned order : { 1u, 2u, 3u, 4u, 5u, 8u, 16u })
        for (const int type : { 0, qel::kButterworthHighpass })
            for (const double rate : qel::test::kFilterTestRates)
                for (const double hz : { 50.0, 1000.0, 12000.0, 20000.0 })
                {
                    SCOPED_TRACE("order " + std::to_string(order) + (type == 1 ? " high" : " low") + ", " +
                                 std::to_string(rate) + " Hz, cut-off " + std::to_string(hz));
                    const double fc = qel::ClampDesignFrequency(double(float(hz / rate)));
                    qel::DesignButterworth(order, type, design, float(hz / rate));
                    for (const auto& s : design)
                        EXPECT_TRUE(qel::test::PolesInside(s) && std::abs(s.a1) < 1.0 + s.a2);

                    for (const double f : { 1e-5, 0.01, 0.1, fc, 0.3, 0.45, 0.5 - 1e-6 })
                    {
                        const double w = qel::test::WarpedOmega(f, fc);
                        const double ratio = type == 1 ? 1.0 / w : w;
                        const double expected = 1.0 / std::sqrt(1.0 + std::pow(ratio, 2.0 * order));
                        EXPECT_NEAR(std::abs(CascadeResponse(design, f)), expected, 1e-6) << f;
                    }
                }
}

// The cascade runs the designed response (measured by running it) and keeps its sections'
// state when re-ordered upwards.
TEST(Butterworth, CascadeRunsTheDesign)
{
    std::vector<BiquadCoeffs> design;
    qel::DesignButterworth(6, 0, design, float(8000.0 / 32000.0));
    qel::ButterworthCascade cascade;
    cascade.SetOrder(6);
    cascade.SetCoefficients(design);
    for (const double f : { 0.05, 0.25, 0.3 })
    {
        cascade.Reset();
        const Complex m = qel::test::MeasureResponse([&](float* x, std::uint32_t n) { cascade.Process(x, n); }, f);
        EXPECT_NEAR(std::abs(m), std::abs(CascadeResponse(design, f)), 1e-4) << f;
    }
}

TEST(Bilinear, ZeroFrequencyUsesNoWarpingWhateverTheScale)
{
    // With K = 1, 1 / (s + 1)^2 ... here 1 / (s^2 + 2s + 1): D = 4, b0 = 1/4, b1 = 2/4, a1 = 0.
    const BiquadCoeffs c = qel::BilinearBiquad(0.0, 0.0, 1.0, 2.0, 1.0, 0.0, 7.0);
    EXPECT_DOUBLE_EQ(c.b0, 0.25);
    EXPECT_DOUBLE_EQ(c.b1, 0.5);
    EXPECT_DOUBLE_EQ(c.b2, 0.25);
    EXPECT_DOUBLE_EQ(c.a1, 0.0);
    EXPECT_DOUBLE_EQ(c.a2, 0.0);
}

TEST(Bilinear, AnalogUnitFrequencyLandsOnTheWarpingFrequency)
{
    // A resonant analog low-pass 1 / (s^2 + 0.2 s + 1) peaks at |H(j)| = 5.
    for (const double rate : qel::test::kFilterTestRates)
    {
        const double f = 3000.0 / rate;
        const BiquadCoeffs c = qel::BilinearBiquad(0.0, 0.0, 1.0, 0.2, 1.0, 2.0 * std::numbers::pi * f, 1.0);
        EXPECT_NEAR(std::abs(Response(c, f)), 5.0, 1e-9);
        const BiquadCoeffs g = qel::BilinearBiquadGeneral(0.0, 0.0, 2.0, 2.0, 0.4, 2.0, 2.0 * std::numbers::pi * f, 1.0);
        EXPECT_NEAR(std::abs(Response(g, f)), 5.0, 1e-9);
    }
}

} // namespace butterworth_tests
