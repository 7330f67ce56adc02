// The VCF-20: its small-signal response against the circuit's analytic formula at every rate,
// the self-oscillation threshold, the bound the curve sets at full resonance, Newton's result
// against a long-iterated solve, non-finite input, and the value texts.

#include "EffectTestKit.h"

#include "effects/filters/FilterParameters.h"
#include "effects/filters/MS20Circuit.h"
#include "effects/filters/MS20DualFilter.h"
#include "effects/filters/MS20Filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace qel::ms20_filter_tests
{

using namespace effect_test;

struct Setting
{
    float freq = 1000.0f;
    float q = 0.0f;
    float trim = 0.5f;
    float morph = 1.0f;
    float volts = 1.0f;
};

std::shared_ptr<MS20Filter> MakeMs20(const Setting& s)
{
    auto filter = std::make_shared<MS20Filter>();
    const auto& shared = RegisterFilterParameters();
    const auto& ids = MS20Filter::Ids();
    filter->SetFloatParameter(shared.freq, s.freq);
    filter->SetFloatParameter(shared.q, s.q);
    filter->SetFloatParameter(ids.trim, s.trim);
    filter->SetFloatParameter(ids.morph, s.morph);
    filter->SetFloatParameter(ids.referenceVoltage, s.volts);
    return filter;
}

/** Gamma = k (1 + K0 K1) of the trim row interpolation. */
double LoopGamma(double q, double trim)
{
    const double t = trim * 10.0;
    const int i = std::min(static_cast<int>(t), 10);
    const int j = std::min(i + 1, 10);
    const double f = t - i;
    const auto& table = MS20Circuit::trimTable;
    const double k0 = table[i][0] + f * (table[j][0] - table[i][0]);
    const double k1 = table[i][1] + f * (table[j][1] - table[i][1]);
    return q * 10000.0 / 18200.0 * (1.0 + k0 * k1);
}

/** The small-signal response of the effect: (m w^2 + (m - 1) s (s + w)) / (s^2 + (2 - G) w s + w^2). */
double AnalyticMagnitudeDb(double frequency, double cutoff, double gamma, double morph)
{
    const std::complex<double> s(0.0, 2.0 * std::numbers::pi * frequency);
    const double w = 2.0 * std::numbers::pi * cutoff;
    const auto h = (morph * w * w + (morph - 1.0) * s * (s + w)) / (s * s + (2.0 - gamma) * w * s + w * w);
    return 20.0 * std::log10(std::abs(h));
}

/** The dual filter's small-signal response: the high-pass circuit's times the low-pass one's. */
double AnalyticBandPassDb(double frequency, double highCutoff, double highGamma, double lowCutoff, double lowGamma)
{
    return AnalyticMagnitudeDb(frequency, highCutoff, highGamma, 0.0) + AnalyticMagnitudeDb(frequency, lowCutoff, lowGamma, 1.0);
}

/** Gain of a -34 dBFS sine: the linear region of the curve, well above the solver's 1e-6 stop. */
double SmallSineGainDb(EffectRig& rig, double frequency)
{
    const double rate = rig.Rate();
    const auto settle = static_cast<std::size_t>(0.1 * rate);
    const double period = rate / frequency;
    const auto cycles = static_cast<std::size_t>(std::ceil(0.1 * rate / period));
    const auto measured = static_cast<std::size_t>(std::round(static_cast<double>(cycles) * period));
    const auto input = Sine(frequency, rate, settle + measured, 0.02);
    const auto output = rig.RenderMono(input);
    const std::span<const float> in(input.data() + settle, measured);
    const std::span<const float> out(output.data() + settle, measured);
    return 20.0 * std::log10(ToneAmplitude(out, frequency, rate) / ToneAmplitude(in, frequency, rate));
}

// Ten frequencies from 50 Hz to a twentieth of the rate, where the substeps at twice the rate
// follow the continuous circuit closely. The high-pass input enters the loop at the substep's end
// rather than its middle, which moves a resonant high-pass response a little further off.
TEST(MS20Filter, SmallSignalResponseFollowsTheAnalyticFormula)
{
    struct Case
    {
        Setting setting;
        double toleranceDb;
    };
    const Case cases[] = {
        { { .q = 0.0f, .morph = 1.0f }, 0.2 },
        { { .q = 0.0f, .morph = 0.0f }, 0.2 },
        { { .q = 0.5f, .morph = 1.0f }, 0.2 },
        { { .q = 0.6f, .trim = 0.0f, .morph = 1.0f }, 0.2 },
        { { .q = 0.5f, .morph = 0.0f }, 0.3 },
        { { .q = 0.6f, .trim = 0.0f, .morph = 0.5f }, 0.3 },
    };
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        for (const auto& [setting, tolerance] : cases)
        {
            SCOPED_TRACE(testing::Message() << "Q " << setting.q << " morph " << setting.morph);
            EffectRig rig(MakeMs20(setting), rate, 1);
            const double gamma = LoopGamma(setting.q, setting.trim);
            const double top = rate / 20.0;
            for (int n = 0; n < 10; ++n)
            {
                const double f = 50.0 * std::pow(top / 50.0, n / 9.0);
                EXPECT_NEAR(SmallSineGainDb(rig, f), AnalyticMagnitudeDb(f, setting.freq, gamma, setting.morph),
                            tolerance)
                    << f << " Hz";
            }
        }
    }
}

// The high-pass circuit, then the low-pass one: the product of their responses, polarity kept.
TEST(MS20Filter, DualIsTheProductOfItsTwoCircuits)
{
    struct Case
    {
        float q, qHighPass;
    };
    const Case cases[] = { { 0.0f, 0.0f }, { 0.4f, 0.3f } };
    const auto& shared = RegisterFilterParameters();
    const auto& ids = MS20DualFilter::Ids();
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "Q " << c.q << " Q_HP " << c.qHighPass);
            auto dual = std::make_shared<MS20DualFilter>();
            dual->SetFloatParameter(shared.freq, 3000.0f);
            dual->SetFloatParameter(shared.q, c.q);
            dual->SetFloatParameter(ids.freqHighPass, 200.0f);
            dual->SetFloatParameter(ids.qHighPass, c.qHighPass);
            EffectRig rig(dual, rate, 1);
            const double top = rate / 20.0;
            for (int n = 0; n < 10; ++n)
            {
                const double f = 50.0 * std::pow(top / 50.0, n / 9.0);
                EXPECT_NEAR(SmallSineGainDb(rig, f),
                            AnalyticBandPassDb(f, 200.0, LoopGamma(c.qHighPass, 0.5), 3000.0, LoopGamma(c.q, 0.5)), 0.3)
                    << f << " Hz";
            }
            const auto input = Sine(775.0, rate, static_cast<std::size_t>(rate / 4), 0.02);
            const auto out = rig.RenderMono(input);
            double correlation = 0.0;
            for (std::size_t i = 0; i < out.size(); ++i)
                correlation += double(input[i]) * out[i];
            EXPECT_GT(correlation, 0.0) << "not inverted";
        }
    }
}

TEST(MS20Filter, OscillatesByItselfAboveTheThreshold)
{
    struct Case
    {
        float q;
        bool sustains;
    };
    const Case cases[] = { { 0.75f, false }, { 0.85f, true } };
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        for (const auto& c : cases)
        {
            SCOPED_TRACE(c.q);
            EffectRig rig(MakeMs20({ .q = c.q, .trim = 0.5f }), rate, 1);
            auto input = std::vector<float>(static_cast<std::size_t>(2.0f * rate), 0.0f);
            input[0] = 0.1f;
            const auto out = rig.RenderMono(input);
            const double late = Rms(std::span(out).last(static_cast<std::size_t>(rate / 4)));
            if (c.sustains)
            {
                EXPECT_GT(late, 0.01);
                // At about the cut-off.
                EXPECT_GT(ToneAmplitude(std::span(out).last(static_cast<std::size_t>(rate / 4)), 1000.0, rate),
                          0.3 * late);
            }
            else
                EXPECT_LT(late, 1.0e-3) << "only the solver's dead band (its 1e-6 stop) stays";
        }
    }
}

TEST(MS20Filter, FullResonanceIsBoundedByTheCurve)
{
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        for (const float freq : { 100.0f, 1000.0f, 20000.0f })
        {
            SCOPED_TRACE(freq);
            EffectRig rig(MakeMs20({ .freq = freq, .q = 1.0f, .trim = 1.0f }), rate, 1);
            std::vector<float> square(static_cast<std::size_t>(rate));
            for (std::size_t i = 0; i < square.size(); ++i)
                square[i] = (i / static_cast<std::size_t>(rate / 200.0f)) % 2 == 0 ? 1.0f : -1.0f;
            const auto out = rig.RenderMono(square);
            EXPECT_TRUE(AllFinite(out));
            EXPECT_LT(Peak(out), 3.0f);
        }
    }
}

// Newton's 1e-6 stop against 200 iterations with no early stop, driven hard into the curve.
TEST(MS20Filter, NewtonMatchesALongIteratedSolve)
{
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        MS20Circuit circuit;
        MS20Circuit reference;
        reference.iterationLimit = 200;
        reference.tolerance = 0.0;
        for (auto* c : { &circuit, &reference })
            c->SetCoefficients(5.0, 2000.0, 0.9, 0.5, rate);
        const auto input = Sine(300.0, rate, 4096, 1.0);
        double worst = 0.0;
        for (const float x : input)
        {
            const double y = circuit.Process(5.0 * x, 0.0);
            const double expected = reference.Process(5.0 * x, 0.0);
            worst = std::max(worst, std::fabs(y - expected));
        }
        EXPECT_LT(worst, 1.0e-6);
    }
}

// A NaN sample resets the circuit after its block and is counted: with the endless tail the
// output would otherwise stay NaN for ever.
TEST(MS20Filter, NonFiniteInputIsCountedAndForgotten)
{
    auto input = Sine(440.0, 48000.0, 512);
    input[100] = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::uint32_t> blocks { 256 };

    auto filter = MakeMs20({ .q = 0.9f });
    EffectRig rig(filter, 48000.0f);
    rig.Feed(input, blocks);
    EXPECT_EQ(static_cast<const MS20FilterState*>(filter->GetSharedState())->nonFiniteResets, 2u) << "both channels";
    auto out = rig.RenderMono(Sine(440.0, 48000.0, 2048));
    EXPECT_TRUE(AllFinite(out));
    EXPECT_GT(Rms(out), 0.01);

    auto dual = std::make_shared<MS20DualFilter>();
    EffectRig dualRig(dual, 48000.0f);
    dualRig.Feed(input, blocks);
    EXPECT_EQ(static_cast<const MS20DualFilterState*>(dual->GetSharedState())->nonFiniteResets, 4u)
        << "both circuits of both channels";
    out = dualRig.RenderMono(Sine(440.0, 48000.0, 2048));
    EXPECT_TRUE(AllFinite(out));
    EXPECT_GT(Rms(out), 0.01);
}

TEST(MS20Filter, ValueTexts)
{
    EXPECT_EQ(ReferenceVoltageToText(nullptr, 1.0f), String("1.00 V"));
    EXPECT_EQ(ReferenceVoltageToText(nullptr, 0.5f), String("500 mV"));
    EXPECT_EQ(MorphToText(nullptr, 0.0f), String("0% (HP)"));
    EXPECT_EQ(MorphToText(nullptr, 0.37f), String("37%"));
    EXPECT_EQ(MorphToText(nullptr, 1.0f), String("100% (LP)"));
    struct Parse
    {
        const char* text;
        float volts;
    };
    const Parse parses[] = { { "750 mV", 0.75f }, { "2.5 v", 2.5f }, { "3", 3.0f }, { "800", 0.8f }, { "1.00 V", 1.0f } };
    for (const auto& p : parses)
    {
        float volts = 0.0f;
        EXPECT_TRUE(ReferenceVoltageFromText(nullptr, p.text, volts)) << p.text;
        EXPECT_NEAR(volts, p.volts, 1.0e-6f) << p.text;
    }
    float volts = 0.0f;
    EXPECT_FALSE(ReferenceVoltageFromText(nullptr, "loud", volts));
}

} // namespace qel::ms20_filter_tests
