/*
 * Checks first-order filter designs and the classes that run them. Designs are judged from their
 * coefficients: FirstOrderResponse evaluates them on the unit circle, and the gains at DC, at half
 * the sample rate and at the design frequency are compared with closed formulas. Running sections
 * are compared with a simpler path that must give the same samples, or measured with a cosine
 * through MeasureResponse. Frequencies are passed as fractions of the sample rate, so 0.5 is the
 * upper end.
 */
#include "FilterTestSupport.h"

#include "dsp/AllpassStage.h"
#include "dsp/DesignFrequency.h"
#include "dsp/FirstOrderSection.h"
#include "dsp/OnePole.h"
#include "dsp/ShelvingDesigns.h"
#include "dsp/TapeEchoFilter.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <string>

namespace first_order_tests
{

using qel::FirstOrderCoeffs;
using qel::test::Complex;

// Evaluates (b0 + b1 z^-1) / (1 + a1 z^-1) in double. At f = 0 this is (b0 + b1) / (1 + a1), and
// at f = 0.5, where z^-1 is -1, it is (b0 - b1) / (1 - a1).
Complex FirstOrderResponse(const FirstOrderCoeffs& c, double f)
{
    const Complex z1 = std::polar(1.0, -2.0 * std::numbers::pi * f);
    return (double(c.b0) + double(c.b1) * z1) / (1.0 + double(c.a1) * z1);
}

TEST(FirstOrderDesigns, ShelfHasItsGainsAtDcNyquistAndTheirMiddleAtItsFrequency)
{
    for (const double rate : qel::test::kFilterTestRates)
        for (const auto& [low, high] : { std::pair { 2.0, 0.5 }, { 0.25, 1.0 }, { 1.0, 4.0 }, { 3.0, 3.0 } })
        {
            SCOPED_TRACE(std::to_string(rate) + ": " + std::to_string(low) + " -> " + std::to_string(high));
            const double f = 1000.0 / rate;
            const FirstOrderCoeffs c = qel::DesignFirstOrderShelf(f, low, high);
            // The single pole lies at -a1, so this is the stability condition.
            EXPECT_LT(std::abs(c.a1), 1.0f);
            EXPECT_NEAR(std::abs(FirstOrderResponse(c, 0.0)), low, 1e-5 * low);
            EXPECT_NEAR(std::abs(FirstOrderResponse(c, 0.5)), high, 1e-5 * high);
            // The middle is meant in decibels, which is the geometric mean of the gains: 2 and 0.5
            // give 1, 0.25 and 1 give 0.5.
            EXPECT_NEAR(std::abs(FirstOrderResponse(c, f)), std::sqrt(low * high), 1e-5 * high);
        }

    // Equal gains: the zero cancels the pole.
    const FirstOrderCoeffs flat = qel::DesignFirstOrderShelf(0.1, 1.5, 1.5);
    EXPECT_FLOAT_EQ(flat.b0, 1.5f);
    // With b1 = b0 a1 the numerator is b0 times the denominator, which leaves a constant gain of
    // 1.5.
    EXPECT_NEAR(flat.b1, flat.b0 * flat.a1, 1e-6f);

    // A gain of 0 or below is about -400 dB, not a division by zero.
    const FirstOrderCoeffs zero = qel::DesignFirstOrderShelf(0.1, 0.0, 1.0);
    EXPECT_TRUE(std::isfinite(zero.b0) && std::isfinite(zero.b1) && std::isfinite(zero.a1));
    // -400 dB is a gain of 1e-20. The limit is much looser because b0 and b1 are floats and their
    // sum at DC may keep a rounding residue.
    EXPECT_LT(std::abs(FirstOrderResponse(zero, 0.0)), 1e-6);
}

TEST(FirstOrderDesigns, LowpassAndHighpassEndPoints)
{
    for (const double rate : qel::test::kFilterTestRates)
        for (const double hz : { 100.0, 2000.0, 15000.0, 20000.0 })
        {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(hz));
            const double f = hz / rate;
            // 20 kHz at a rate of 32 kHz is 0.625, beyond the upper end, so the expected values
            // must start from the clamped frequency the design uses.
            const double used = qel::ClampDesignFrequency(f);
            // Half the sample rate in units of the cutoff. The end gains are those of the analog
            // first-order filter at that point, not the 0 a bilinear low-pass would have: 2 kHz at
            // 48 kHz gives u = 12, so about 0.083 for the low-pass and 0.997 for the high-pass.
            const double u = 0.5 / used;
            const FirstOrderCoeffs lp = qel::DesignFirstOrderLowpass(f);
            EXPECT_LT(std::abs(lp.a1), 1.0f);
            EXPECT_NEAR(std::abs(FirstOrderResponse(lp, 0.0)), 1.0, 1e-5);
            EXPECT_NEAR(std::abs(FirstOrderResponse(lp, 0.5)), 1.0 / std::sqrt(1.0 + u * u), 1e-5);

            const FirstOrderCoeffs hp = qel::DesignFirstOrderHighpass(f);
            EXPECT_LT(std::abs(hp.a1), 1.0f);
            EXPECT_NEAR(std::abs(FirstOrderResponse(hp, 0.0)), 0.0, 1e-5);
            EXPECT_NEAR(std::abs(FirstOrderResponse(hp, 0.5)), u / std::sqrt(1.0 + u * u), 1e-5);
        }
}

TEST(FirstOrderDesigns, CascadeIsTheProductOfBothSections)
{
    const FirstOrderCoeffs p = qel::DesignFirstOrderShelf(0.01, 2.0, 1.0);
    const FirstOrderCoeffs q = qel::DesignFirstOrderHighpass(0.2);
    const qel::BiquadCoeffs c = qel::CascadeFirstOrderSections(p, q);
    // The complex difference is compared, so a phase error fails as well as a gain error. An
    // absolute tolerance also works at f = 0, where the high-pass makes both sides nearly zero.
    for (const double f : { 0.0, 0.01, 0.1, 0.3, 0.5 })
        EXPECT_NEAR(std::abs(qel::test::Response(c, f) - FirstOrderResponse(p, f) * FirstOrderResponse(q, f)), 0.0, 1e-6);
}

TEST(FirstOrderDesigns, ThreeBandShelfGainsAtTheEnds)
{
    for (const double rate : qel::test::kFilterTestRates)
    {
        const qel::BiquadCoeffs c = qel::DesignThreeBandShelf(6.0, -3.0, -9.0, 200.0 / rate, 6000.0 / rate);
        EXPECT_NEAR(qel::test::ToDb(std::abs(qel::test::Response(c, 0.0))), 6.0, 1e-3);
        EXPECT_NEAR(qel::test::ToDb(std::abs(qel::test::Response(c, 0.5))), -9.0, 1e-3);
        // The geometric mean of the two corners, about 1095 Hz. Both shelves still act a little
        // there, hence the wide tolerance of 0.5 dB.
        EXPECT_NEAR(qel::test::ToDb(std::abs(qel::test::Response(c, std::sqrt(200.0 * 6000.0) / rate))), -3.0, 0.5);
        EXPECT_TRUE(qel::test::PolesInside(c));
    }
}

TEST(FirstOrderSection, RampedBlockEndsOnTheNewCoefficients)
{
    qel::FirstOrderSection s;
    const FirstOrderCoeffs next = qel::DesignFirstOrderLowpass(0.05);
    // A ramp over zero samples must adopt the new coefficients at once and leave the null buffer
    // alone.
    s.ProcessRamped(nullptr, next, 0);
    EXPECT_EQ(s.GetCoefficients().b0, next.b0);
    EXPECT_EQ(s.GetCoefficients().a1, next.a1);

    // Ramping between equal sets is the plain section.
    auto x = qel::test::Noise(300, 5);
    auto y = x;
    qel::FirstOrderSection plain;
    plain.SetCoefficients(next);
    plain.Process(x.data(), 300);
    // Clears the history but has to keep the coefficients, since the ramp below is flat only if it
    // starts from `next`.
    s.Reset();
    s.ProcessRamped(y.data(), next, 300);
    EXPECT_EQ(x, y);
}

TEST(TapeEchoFilter, FlatSettingsPassTheSignalAndGainsShowAtTheEnds)
{
    qel::TapeEchoFilter filter;
    filter.SetParameters({ 0.0f, 0.0f, 0.0f, 100.0f / 48000.0f, 5000.0f / 48000.0f });
    auto x = qel::test::Noise(256, 6);
    auto y = x;
    filter.Process(y.data(), 256);
    for (std::size_t i = 0; i < x.size(); ++i)
        EXPECT_NEAR(y[i], x[i], 1e-6f);

    filter.SetParameters({ 6.0f, 0.0f, -6.0f, 100.0f / 32000.0f, 5000.0f / 32000.0f });
    filter.Reset();
    // At frequency 0 the cosine is a constant 1, so the result is the DC gain. The settling time
    // is longer than the default to let the slow response of the 100 Hz corner die away first.
    const auto dc = qel::test::MeasureResponse([&](float* b, std::uint32_t n) { filter.Process(b, n); }, 0.0, 60000);
    EXPECT_NEAR(qel::test::ToDb(std::abs(dc)), 6.0, 0.01);
}

TEST(OnePole, CoefficientFormulas)
{
    EXPECT_EQ(qel::OnePoleCoefficient(0.0), 1.0);
    EXPECT_EQ(qel::PoleFromDecay(0.0, 0.1), 0.0);
    const auto t = qel::OnePoleTimeCoefficient(0.01f, 48000.0f);
    // 0.01 s at 48 kHz is 480 samples, so the coefficient is 1 - exp(-1/480), about 0.00208.
    EXPECT_NEAR(t.coefficient, 1.0f - std::exp(-1.0f / 480.0f), 1e-7f);
    EXPECT_EQ(t.gain, 1.0f);

    // The pole from a decay gives the low-pass y = (1 - p) x + p y that power gain at f.
    for (const double level : { -0.5, -3.0, -12.0 })
        for (const double f : { 0.01, 0.1, 0.3 })
        {
            const double p = qel::PoleFromDecay(level, f);
            EXPECT_GT(p, 0.0);
            EXPECT_LT(p, 1.0);
            const Complex h = (1.0 - p) / (1.0 - p * std::polar(1.0, -2.0 * std::numbers::pi * f));
            // std::norm is the squared magnitude, so the factor is 10 and not 20.
            EXPECT_NEAR(10.0 * std::log10(std::norm(h)), level, 1e-6) << level << " dB at " << f;
        }
}

TEST(OnePole, LowpassHoldsAtCoefficientOneAndHighpassIsItsComplement)
{
    qel::OnePoleSection s;
    // The coefficient weighs the previous output. At 1 the input has no share, and the low-pass
    // keeps returning the state it was given.
    s.SetCoefficient(1.0f);
    s.SetState(0.25f);
    std::vector<float> x { 1.0f, -1.0f, 0.5f };
    auto lp = x;
    s.ProcessLowpass(lp.data(), 3);
    for (const float v : lp)
        EXPECT_EQ(v, 0.25f);
    auto hp = x;
    // Continues from the state the low-pass run left, which is still 0.25. The high-pass is the
    // input minus that: 0.75, -1.25, 0.25.
    s.ProcessHighpass(hp.data(), 3);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(hp[i], x[i] - 0.25f);
}

TEST(OnePoleHighpassBank, EqualsEverySectionAloneAndBlocksDc)
{
    // Six sections, and blocks of 3 and 9 frames, are not multiples of four, so a bank that works
    // in groups of four must also get its remainders right.
    for (const std::uint32_t sections : { 4u, 8u, 6u })
        for (const std::uint32_t frames : { 3u, 9u, 512u })
        {
            qel::OnePoleHighpassBank bank;
            bank.Resize(sections);
            std::vector<std::vector<float>> viaBank;
            std::vector<float*> pointers;
            std::vector<qel::OnePoleSection> alone(sections);
            for (std::uint32_t i = 0; i < sections; ++i)
            {
                // Each section gets its own coefficient and its own noise, so results that end up
                // in the wrong channel cannot pass unnoticed.
                const float a = float(qel::OnePoleCoefficient(0.001 * (i + 1)));
                bank.SetCoefficient(i, a);
                alone[i].SetCoefficient(a);
                viaBank.push_back(qel::test::Noise(frames, 20 + i));
            }
            // Copied before the bank runs, because the bank overwrites its channels in place
            // through the pointers.
            auto viaSection = viaBank;
            for (auto& v : viaBank)
                pointers.push_back(v.data());
            bank.Process(pointers.data(), frames);
            for (std::uint32_t i = 0; i < sections; ++i)
            {
                alone[i].ProcessHighpass(viaSection[i].data(), frames);
                EXPECT_EQ(viaBank[i], viaSection[i]);
            }
        }

    qel::OnePoleHighpassBank bank;
    bank.Resize(4);
    for (std::uint32_t i = 0; i < 4; ++i)
        bank.SetCoefficient(i, float(qel::OnePoleCoefficient(1.0 / 32000.0)));
    // 200000 samples are 6.25 s at 32 kHz, several periods of the 1 Hz corner, so the step at the
    // start has decayed by the last sample.
    std::vector<std::vector<float>> ones(4, std::vector<float>(200000, 1.0f));
    std::vector<float*> pointers;
    for (auto& v : ones)
        pointers.push_back(v.data());
    bank.Process(pointers.data(), 200000);
    EXPECT_LT(std::abs(ones[0].back()), 1e-3f);
}

// The stage is an allpass whose measured phase delay is the computed one.
TEST(AllpassStage, UnitGainAndThePhaseDelayItReports)
{
    EXPECT_EQ(qel::AllpassCoefficient(1.0f), 0.0f);
    EXPECT_NEAR(qel::AllpassPhaseDelay(0.0f, 0.7f), 1.0f, 1e-6f);
    // At zero frequency the delay is (1 - a) / (1 + a) samples, here about 0.54.
    EXPECT_NEAR(qel::AllpassPhaseDelay(0.3f, 0.0f), 0.7f / 1.3f, 1e-6f);
    for (const float a : { -0.6f, 0.0f, 0.4f, 0.9f })
        for (const double f : { 0.01, 0.1, 0.3 })
        {
            qel::AllpassStage stage;
            stage.Init();
            stage.SetCoefficient(a);
            const Complex h = qel::test::MeasureResponse([&](float* b, std::uint32_t n) { stage.Process(b, n); }, f);
            const float w = float(2.0 * std::numbers::pi * f);
            EXPECT_NEAR(std::abs(h), 1.0, 1e-4);
            // Phase delay is the phase lag divided by the angular frequency. No unwrapping is
            // needed, because a first-order allpass lags by less than half a turn below half the
            // sample rate. For a = 0 and f = 0.1 the lag is 0.628 and w is 0.628, which is one
            // sample.
            EXPECT_NEAR(-std::arg(h) / w, qel::AllpassPhaseDelay(a, w), 2e-3) << a << " at " << f;
        }
}

} // namespace first_order_tests
