#include "FilterTestSupport.h"

#include "dsp/BasicDesigns.h"
#include "dsp/Crossover.h"
#include "dsp/ZdfSvf.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <string>

namespace crossover_and_svf_tests
{

using qel::CrossoverDesign;
using qel::test::Complex;

Complex DesignResponse(const CrossoverDesign& d, double f)
{
    const Complex z = std::polar(1.0, 2.0 * std::numbers::pi * f);
    Complex num = 0.0;
    for (int i = d.zeroCount; i >= 0; --i)
        num = num * z + d.numerator[std::size_t(i)];
    Complex den = 1.0;
    for (int i = d.poleCount - 1; i >= 0; --i)
        den = den * z - d.denominator[std::size_t(i)];
    return num / den;
}

TEST(Crossover, LowpassAtAQuarterHasTheBinomialNumerator)
{
    CrossoverDesign d;
    qel::DesignCrossover(d, 0, 0.25, 0.0);
    EXPECT_EQ(d.poleCount, 2);
    EXPECT_EQ(d.zeroCount, 2);
    EXPECT_NEAR(d.numerator[0], 1.0, 1e-12);
    EXPECT_NEAR(d.numerator[1], 2.0, 1e-12);
    EXPECT_NEAR(d.numerator[2], 1.0, 1e-12);
    EXPECT_NEAR(d.gain * std::norm(DesignResponse(d, 0.0)), 1.0, 1e-12);

    qel::DesignCrossover(d, 2, 0.25, 0.0);
    EXPECT_NEAR(std::abs(DesignResponse(d, 0.0)), 0.0, 1e-12); // zeros at z = 1
    EXPECT_NEAR(d.gain * std::norm(DesignResponse(d, 0.5)), 1.0, 1e-12);

    qel::DesignCrossover(d, 1, 0.05, 0.2);
    EXPECT_EQ(d.poleCount, 4);
    EXPECT_EQ(d.zeroCount, 4);
    EXPECT_NEAR(std::abs(DesignResponse(d, 0.0)), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(DesignResponse(d, 0.5)), 0.0, 1e-12);
}

// Run twice in series and scaled by the gain (the owners' Linkwitz-Riley use), the low and high
// bands are -6 dB at the crossover and sum to a flat magnitude everywhere, at every rate; the
// section runs the design it is loaded with.
TEST(Crossover, LinkwitzRileyBandsSumFlatAtEveryRate)
{
    for (const double rate : qel::test::kFilterTestRates)
        for (const double hz : { 120.0, 1000.0, 5000.0 })
        {
            SCOPED_TRACE(std::to_string(rate) + " Hz, crossover " + std::to_string(hz));
            const double fc = hz / rate;
            CrossoverDesign low;
            CrossoverDesign high;
            qel::DesignCrossover(low, 0, fc, fc);
            qel::DesignCrossover(high, 2, fc, fc);
            for (const double f : { 1e-4, 0.3 * fc, fc, 3.0 * fc, 0.4 })
            {
                const Complex l = low.gain * DesignResponse(low, f) * DesignResponse(low, f);
                const Complex h = high.gain * DesignResponse(high, f) * DesignResponse(high, f);
                EXPECT_NEAR(std::abs(l + h), 1.0, 1e-6) << f;
            }
            EXPECT_NEAR(qel::test::ToDb(low.gain * std::norm(DesignResponse(low, fc))), -6.0206, 1e-3);

            qel::FourthOrderSection section;
            section.SetDesign(low);
            const Complex m = qel::test::MeasureResponse([&](float* b, std::uint32_t n) { section.Process(b, n); }, fc, 60000);
            EXPECT_NEAR(std::abs(m) / std::abs(DesignResponse(low, fc)), 1.0, 1e-5);
        }
}

TEST(Crossover, BandpassIsUnityAtItsCentreAndSectionsAreStable)
{
    for (const double rate : qel::test::kFilterTestRates)
    {
        CrossoverDesign d;
        const double f1 = 300.0 / rate;
        const double f2 = 3000.0 / rate;
        qel::DesignCrossover(d, 1, f1, f2);
        EXPECT_NEAR(d.gain * std::norm(DesignResponse(d, 0.5 * (f1 + f2))), 1.0, 1e-9);
        // Run as the owners do: twice in series, scaled by the gain.
        qel::FourthOrderSection first;
        qel::FourthOrderSection second;
        first.SetDesign(d);
        second.SetDesign(d);
        auto x = qel::test::Noise(48000, 1);
        first.Process(x.data(), 48000);
        second.Process(x.data(), 48000);
        for (std::size_t i = 47000; i < x.size(); ++i)
            ASSERT_TRUE(std::isfinite(x[i]) && std::abs(float(d.gain) * x[i]) < 10.0f);
    }
}

// The octave rule for design frequencies measures a move where the bilinear designs place the edge,
// tan(pi f): far below half the rate that is the octave of f itself, next to it a move of a tenth of
// the rate is many.
TEST(Crossover, DesignWithinAnOctaveIsMeasuredInTheWarpedFrequency)
{
    using qel::DesignWithinAnOctave;
    EXPECT_TRUE(DesignWithinAnOctave(0.01, 0.019));
    EXPECT_TRUE(DesignWithinAnOctave(0.019, 0.01));
    EXPECT_FALSE(DesignWithinAnOctave(0.01, 0.021));
    EXPECT_FALSE(DesignWithinAnOctave(0.0, 0.01)) << "never set";
    EXPECT_TRUE(DesignWithinAnOctave(0.25, 0.3));
    EXPECT_FALSE(DesignWithinAnOctave(0.38, 0.49)) << "within an octave of f, twelve times in the design";
    EXPECT_TRUE(DesignWithinAnOctave(0.49, 0.6)) << "both held at the highest design frequency";
}

TEST(FourthOrderSection, IdentityPassesAndClearedIsSilent)
{
    qel::FourthOrderSection s;
    s.SetCoefficients({ 1, 0, 0, 0, 0, 1, 0, 0, 0, 0 });
    auto x = qel::test::Noise(64, 2);
    auto y = x;
    s.Process(y.data(), 64);
    EXPECT_EQ(y, x);
    s.Clear();
    s.Process(y.data(), 64);
    EXPECT_EQ(y, std::vector<float>(64, 0.0f));
}

// The state-variable filter's outputs against the analog prototype at the pre-warped frequency
// (k = 2 damping): LP 1/(s^2 + ks + 1), BP s/(..), HP s^2/(..), peak LP - HP, notch LP + HP.
// Two sections of one low-pass design and the owner's gain after them: DC at a low edge, then a
// redesign near Nyquist with the states carried on by CrossoverStateScale, stays near 1 (left as
// they were, the states of the low edge would come out scaled by the gain ratio, 1e7 here).
TEST(FourthOrderSection, StatesCarryOnThroughANewGain)
{
    CrossoverDesign low, high;
    qel::DesignCrossover(low, 0, 0.0025, 0.0);
    qel::DesignCrossover(high, 0, 0.45, 0.0);
    std::array<qel::FourthOrderSection, 2> sections;
    for (auto& s : sections)
        s.SetDesign(low);
    std::vector<float> x(8000, 1.0f);
    for (auto& s : sections)
        s.Process(x.data(), 8000);
    EXPECT_NEAR(x.back() * low.gain, 1.0, 1e-3);
    for (int k = 0; k < 2; ++k)
    {
        sections[std::size_t(k)].SetDesign(high);
        sections[std::size_t(k)].ScaleState(qel::CrossoverStateScale(low.gain, high.gain, k));
    }
    x.assign(64, 1.0f);
    for (auto& s : sections)
        s.Process(x.data(), 64);
    for (const float v : x)
        ASSERT_LT(std::abs(v * high.gain), 10.0); // the jump's own ringing, no more
    EXPECT_TRUE(std::isnan(qel::CrossoverStateScale(0.0, 1.0, 0)));
}

TEST(ZdfSvf, OutputsMatchTheAnalogPrototypeAtEveryRate)
{
    for (const double rate : qel::test::kFilterTestRates)
        for (const float resonance : { 0.0f, 0.3f, 0.9f })
            for (int mode = 0; mode <= 4; ++mode)
            {
                SCOPED_TRACE(std::to_string(rate) + " Hz, resonance " + std::to_string(resonance) + ", mode " +
                             std::to_string(mode));
                const double fc = 2000.0 / rate;
                const double k = 2.0 * (1.0 - resonance);
                for (const double f : { 0.2 * fc, fc, 3.0 * fc, 0.45 })
                {
                    qel::ZdfSvf svf;
                    svf.Clear();
                    svf.SetResonance(resonance);
                    svf.SetCutoff(2000.0f, float(rate));
                    const Complex s(0.0, qel::test::WarpedOmega(f, fc));
                    const Complex d = s * s + k * s + 1.0;
                    const Complex lp = 1.0 / d;
                    const Complex hp = s * s / d;
                    const Complex expected[] = { lp, s / d, hp, lp - hp, lp + hp };
                    const Complex m = qel::test::MeasureResponse(
                        [&](float* b, std::uint32_t n) { svf.Process(b, n, mode, 0); }, f, 30000);
                    EXPECT_NEAR(std::abs(m), std::abs(expected[mode]), 2e-4 * std::max(1.0, std::abs(expected[mode]))) << f;
                }
            }
}

TEST(ZdfSvf, LandmarksAndOddModes)
{
    qel::ZdfSvf svf;
    svf.Clear();
    svf.SetCutoff(12000.0f, 48000.0f);
    EXPECT_NEAR(svf.GetG(), 1.0f, 1e-6f);

    // At resonance 0 the notch cancels the cut-off frequency.
    svf.SetCutoff(1000.0f, 32000.0f);
    svf.SetResonance(0.0f);
    const Complex notch = qel::test::MeasureResponse(
        [&](float* b, std::uint32_t n) { svf.Process(b, n, qel::SvfMode::notch, qel::SvfDrive::linear); }, 1000.0 / 32000.0);
    EXPECT_LT(std::abs(notch), 1e-3);

    // Mode 7 renders the low-pass.
    const auto x = qel::test::Noise(1000, 3);
    auto a = x;
    auto b = x;
    svf.Reset();
    svf.Process(a.data(), 1000, 7, 0);
    svf.Reset();
    svf.Process(b.data(), 1000, 0, 0);
    EXPECT_EQ(a, b);

    // 20 kHz at 32 kHz is clamped below Nyquist: finite g, bounded output.
    svf.SetCutoff(20000.0f, 32000.0f);
    EXPECT_TRUE(std::isfinite(svf.GetG()) && svf.GetG() > 0.0f);
    auto y = x;
    svf.Process(y.data(), 1000, 2, 0);
    for (const float v : y)
        ASSERT_TRUE(std::isfinite(v) && std::abs(v) < 10.0f);
}

TEST(ZdfSvf, SoftDriveKeepsFullResonanceBounded)
{
    qel::ZdfSvf svf;
    svf.Clear();
    svf.SetResonance(1.0f);
    svf.SetCutoff(3000.0f, 44100.0f);
    auto x = qel::test::Noise(200000, 4);
    for (auto& v : x)
        v *= 4.0f;
    svf.Process(x.data(), std::uint32_t(x.size()), qel::SvfMode::bandpass, qel::SvfDrive::soft);
    for (const float v : x)
        ASSERT_TRUE(std::isfinite(v) && std::abs(v) < 100.0f);
}

TEST(ZdfSvf, BlockSizeDoesNotChangeTheOutput)
{
    const auto x = qel::test::Noise(10000, 5);
    const auto run = [&](const std::vector<std::uint32_t>& sizes) {
        qel::ZdfSvf svf;
        svf.Clear();
        svf.SetResonance(0.7f);
        svf.SetCutoff(700.0f, 32000.0f);
        return qel::test::RenderInBlocks(x, sizes, [&](float* b, std::uint32_t n) { svf.Process(b, n, 1, 1); });
    };
    EXPECT_EQ(run({ 10000 }), run(qel::test::BlockPattern()));
}

// The state-variable forms answer an impulse as the cookbook biquads of the same shape, frequency
// and Q do (computed in double), up to half the rate and beyond it (the input passed, a high-pass
// silent).
TEST(BasicDesigns, StateVariableFormsAreTheCookbookBiquads)
{
    struct Case
    {
        qel::SvfCoeffs (*svf)(double, double);
        qel::BiquadCoeffs (*cookbook)(double, double);
    };
    const Case cases[] = { { &qel::MakeLowpassSvf, &qel::MakeLowpassCoeffs },
                           { &qel::MakeBandpassSvf, &qel::MakeBandpassCoeffs },
                           { &qel::MakeHighpassSvf, &qel::MakeHighpassCoeffs } };
    for (std::size_t shape = 0; shape < std::size(cases); ++shape)
        for (const double f : { 0.0026, 0.05, 0.3, 0.495, 0.6 })
            for (const double q : { 0.5, 10.0, 20.0 })
            {
                SCOPED_TRACE(testing::Message() << "shape " << shape << " f " << f << " q " << q);
                const qel::SvfCoeffs design = cases[shape].svf(f, q);
                const qel::BiquadCoeffs b = cases[shape].cookbook(f, q);
                std::vector<float> response(2000, 0.0f);
                response[0] = 1.0f;
                double s1 = 0.0, s2 = 0.0;
                qel::ProcessSvf(design, s1, s2, response.data(), std::uint32_t(response.size()));
                double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
                for (std::size_t n = 0; n < response.size(); ++n)
                {
                    const double x = n == 0 ? 1.0 : 0.0;
                    const double expected = b.b0 * x + b.b1 * x1 + b.b2 * x2 - b.a1 * y1 - b.a2 * y2;
                    x2 = x1;
                    x1 = x;
                    y2 = y1;
                    y1 = expected;
                    ASSERT_NEAR(response[n], expected, 1.0e-6) << n;
                }
            }
}

} // namespace crossover_and_svf_tests
