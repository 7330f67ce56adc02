// Knob filters (cut-offs at the knob's ends, the fade through dry when the filter type changes)
// and the tone-stack model against its analog prototype.

#include "dsp/QelFilterHelper.h"
#include "dsp/QelFilterHelper2.h"
#include "dsp/ToneStack.h"
#include "FilterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace
{

using qel::test::MeasureResponse;
using qel::test::ToDb;

TEST(QelFilterHelper, KnobEndsCentreAndSideChanges)
{
    qel::QelFilterHelper filter(1);
    filter.SetSampleRate(44100.0f);
    filter.SetPosition(-1.0f);
    EXPECT_FLOAT_EQ(filter.GetLowpass().cutoff, 110.25f);
    // Without resonance the section has Q = 1/2: -6 dB at the cut-off, unity at DC.
    auto run = [&](double f) {
        return std::abs(MeasureResponse(
            [&](float* x, std::uint32_t n) {
                for (std::uint32_t i = 0; i < n; ++i)
                    x[i] = filter.Tick(0, x[i]);
            },
            f, 1 << 15, 1 << 15));
    };
    EXPECT_NEAR(ToDb(run(110.25 / 44100.0)), -6.02, 0.05);
    EXPECT_NEAR(run(5.0 / 44100.0), 1.0, 0.01);

    filter.SetPosition(1.0f);
    EXPECT_FLOAT_EQ(filter.GetHighpass().cutoff, 6615.0f);
    // Entered from the low-pass side: from rest.
    EXPECT_EQ(filter.GetHighpass().states[0].s1, 0.0);
    EXPECT_EQ(filter.GetHighpass().states[0].s2, 0.0);
    EXPECT_NEAR(ToDb(run(6615.0 / 44100.0)), -6.02, 0.05);
    EXPECT_LT(run(50.0 / 44100.0), 1e-3);

    filter.SetPosition(0.0f); // the centre passes and keeps the coefficients
    EXPECT_EQ(filter.Tick(0, 0.25f), 0.25f);
    EXPECT_FLOAT_EQ(filter.GetHighpass().cutoff, 6615.0f);
    filter.SetPosition(-0.001f); // just below the centre: fully open low-pass, within the clamp
    EXPECT_FLOAT_EQ(filter.GetLowpass().cutoff, 0.999f * 22050.0f);
}

// A not-a-number knob is the centre (no filter), and the fully open low-pass, 22,028 Hz on the
// knob's scale, is designed below half the rate: at 32 kHz and 44.1 kHz it stays stable and
// passes the audio band.
TEST(QelFilterHelper, NaNKnobIsOffAndOpenLowPassStaysBelowNyquist)
{
    qel::QelFilterHelper off(1);
    off.SetSampleRate(44100.0f);
    off.SetPosition(-0.5f);
    off.SetPosition(std::nanf(""));
    EXPECT_EQ(off.GetPosition(), 0.0f);
    EXPECT_EQ(off.Tick(0, 0.25f), 0.25f);
    EXPECT_EQ(qel::FilterKnobCurveAt(std::nanf("")), 0.0f);

    for (const float rate : { 32000.0f, 44100.0f })
    {
        qel::QelFilterHelper filter(1);
        filter.SetSampleRate(rate);
        filter.SetResonance(1.0f, 1.0f);
        filter.SetPosition(-0.001f);
        const auto response = MeasureResponse(
            [&](float* x, std::uint32_t n) {
                for (std::uint32_t i = 0; i < n; ++i)
                    x[i] = filter.Tick(0, x[i]);
            },
            1000.0 / rate, 1 << 15, 1 << 15);
        EXPECT_TRUE(std::isfinite(std::abs(response))) << rate;
        EXPECT_NEAR(ToDb(std::abs(response)), 0.0, 0.1) << rate;
    }
}

TEST(QelFilterHelper2, MappingsAtTheKnobEnds)
{
    const double rate = 44100.0;
    struct Case
    {
        int mode;
        float knob;
        double cutoff; // Hz
        double gainAtCutoff;
    };
    // The cookbook sections give Q at their cut-off.
    const Case cases[] = { { 0, -1.0f, 20.0, 0.717 }, { 0, -0.5f, 20.0 * std::exp2(10.106563 * 0.5), 0.717 },
                           { 0, 0.5f, 20.0 * std::exp2(10.106563 * 0.5), 0.717 },
                           { 2, -1.0f, 110.25, 1.0 }, { 2, 1.0f, 6615.0, 1.0 } };
    for (const auto& c : cases)
    {
        const auto coeffs = qel::QelFilterHelper2::Design(c.mode, c.knob, 0.0f, float(rate));
        EXPECT_NEAR(std::abs(qel::test::Response(coeffs, c.cutoff / rate)), c.gainAtCutoff, 0.01)
            << "mode " << c.mode << " knob " << c.knob;
    }
    const auto identity = qel::QelFilterHelper2::Design(0, 0.0f, 0.5f, float(rate));
    EXPECT_EQ(identity.b0, 1.0);
    EXPECT_EQ(identity.a1, 0.0);
}

TEST(QelFilterHelper2, ChangingTheFilterTypeFadesThroughDry)
{
    qel::QelFilterHelper2 filter;
    filter.SetFrequency(-0.5f);
    filter.Prepare(2, 48000.0f);
    std::vector<float> l(64, 0.3f), r(64, 0.3f);
    float* bus[] = { l.data(), r.data() };
    filter.Process(bus, 64);
    EXPECT_EQ(filter.GetFadeState(), 0); // the first design after Prepare never fades

    filter.SetFrequency(-0.2f); // same type: glides there without a fade, and lands on it
    filter.Process(bus, 64);
    EXPECT_EQ(filter.GetFadeState(), 0);
    const auto design = qel::QelFilterHelper2::DesignSvf(0, -0.2f, 0.0f, 48000.0f);
    EXPECT_TRUE(filter.GetSection(1).IsGliding());
    EXPECT_EQ(filter.GetSection(1).GetTarget().g, design.g);
    for (int block = 0; block < 16; ++block)
        filter.Process(bus, 64);
    EXPECT_FALSE(filter.GetSection(1).IsGliding());
    EXPECT_EQ(filter.GetSection(1).GetCoefficients().g, design.g);

    filter.SetFrequency(0.5f); // low-pass to high-pass: 128 samples out to dry, 128 in
    const int expected[] = { 1, 2, 2, 0 };
    for (const int state : expected)
    {
        filter.Process(bus, 64);
        EXPECT_EQ(filter.GetFadeState(), state);
    }
    EXPECT_EQ(filter.GetSection(0).GetCoefficients().g, qel::QelFilterHelper2::DesignSvf(0, 0.5f, 0.0f, 48000.0f).g);
}

/** H(s) of the analog prototype at j omega. */
std::complex<double> AnalogToneStack(const qel::ToneStack::Analog& a, double omega)
{
    const std::complex<double> s(0.0, omega);
    return (double(a.b1) * s + double(a.b2) * s * s + double(a.b3) * s * s * s)
           / (1.0 + double(a.a1) * s + double(a.a2) * s * s + double(a.a3) * s * s * s);
}

/** H(z) of the stored coefficients at a normalised frequency, in double. */
std::complex<double> DigitalToneStack(const qel::ToneStack& t, double f)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * f);
    const auto z2 = z1 * z1, z3 = z2 * z1;
    return (double(t.b0) + double(t.b1) * z1 + double(t.b2) * z2 + double(t.b3) * z3)
           / (1.0 + double(t.a1) * z1 + double(t.a2) * z2 + double(t.a3) * z3);
}

TEST(ToneStack, MagnitudeMatchesTheAnalogModel)
{
    const auto& models = qel::ToneStackModels();
    ASSERT_EQ(models.size(), 26u);
    EXPECT_EQ(models[4].name, "JC 800");
    EXPECT_EQ(models[25].name, "gs12");

    struct Controls
    {
        float bass, middle, treble;
    };
    const Controls controls[] = { { 0.5f, 0.5f, 0.5f }, { 0.0f, 1.0f, 0.0f }, { 1.0f, 0.0f, 1.0f }, { 0.2f, 0.8f, 0.6f } };
    for (const float rate : { 44100.0f, 48000.0f, 96000.0f })
        for (const std::size_t row : { std::size_t(0), std::size_t(1), std::size_t(9), std::size_t(18), std::size_t(25) })
            for (const auto& c : controls)
            {
                qel::ToneStack stack;
                stack.SetComponents(models[row]);
                stack.bass = c.bass, stack.middle = c.middle, stack.treble = c.treble;
                stack.sampleRate = rate;
                stack.ComputeCoefficients();
                const auto analog = stack.ComputeAnalog();
                for (const double hz : { 60.0, 250.0, 1000.0, 4000.0, 12000.0 })
                {
                    // The bilinear transform at 2R maps f onto the analog 2R tan(pi f / R).
                    const double warped = 2.0 * rate * std::tan(std::numbers::pi * hz / rate);
                    const double analogDb = ToDb(std::abs(AnalogToneStack(analog, warped)));
                    const double digitalDb = ToDb(std::abs(DigitalToneStack(stack, hz / rate)));
                    qel::ToneStack run = stack;
                    const double measuredDb = ToDb(std::abs(MeasureResponse(
                        [&](float* x, std::uint32_t n) { run.Process(x, int(n)); }, hz / rate, 1 << 15, 1 << 15)));
                    EXPECT_NEAR(measuredDb, digitalDb, 0.05) << models[row].name << " at " << hz << " Hz, " << rate << " Hz";
                    // Single-precision coefficients move the low poles of a third-order section
                    // at high rates: at 96 kHz the bass region strays by a few tenths of a dB.
                    const double tolerance = rate > 50000.0f && hz < 500.0 ? 0.75 : 0.1;
                    EXPECT_NEAR(digitalDb, analogDb, tolerance)
                        << models[row].name << " at " << hz << " Hz, " << rate << " Hz, bass " << c.bass;
                }
                // DC is blocked; Nyquist gets the analog gain at infinity, b3 / a3.
                const double scale = std::abs(stack.b0) + std::abs(stack.b1) + std::abs(stack.b2) + std::abs(stack.b3);
                EXPECT_LT(std::abs(double(stack.b0) + stack.b1 + stack.b2 + stack.b3), 1e-5 * scale);
                const double nyquist = (double(stack.b0) - stack.b1 + stack.b2 - stack.b3)
                                       / (1.0 - stack.a1 + stack.a2 - stack.a3);
                EXPECT_NEAR(nyquist, double(analog.b3) / analog.a3, 1e-3 * std::abs(double(analog.b3) / analog.a3) + 1e-6);
            }
}

} // namespace
