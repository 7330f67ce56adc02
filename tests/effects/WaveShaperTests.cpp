// The wave shaper: its twelve curves against a double-precision reference at several drives and
// knees, the whole chain (gain, pre low-pass, curve, post high-pass, mix) against a direct
// computation, the design's numbers, a finite HyperSine, the tail and the ids.

#include "EffectTestKit.h"

#include "effects/drive/WaveShaper.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/parameters/ParameterRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace qel::wave_shaper_tests
{

using namespace effect_test;

// Half of pi, so at drive 1 the sine and fold-back curves reach their first peak of 1 at x = 1.
constexpr double K = 1.5707963267948966;

// Zero gives zero here. The knee and mode 8 work on magnitudes and get their polarity back from
// this factor.
double Sign(double x)
{
    return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0);
}

/** The curves of the design in double precision (HyperSine with its product limited too). */
double Reference(int mode, double x, double a, double p)
{
    // Divides by the curve's own value at x = 2, so x = 2 gives 1 for any drive and knee. With a =
    // 1, p = 1 and x = 1, tanh gives 0.762 / 0.964 = 0.790.
    const auto knee = [&](auto saturate)
    {
        if (p == 1.0)
            return saturate(a * x) / saturate(2.0 * a);
        // The power is taken of the magnitude, because a fractional power of a negative number is
        // NaN. With a = 256, x = 60 and p = 10 it reaches about 7e41, which fits a double but not
        // a float.
        return Sign(x) * std::pow(saturate(std::pow(std::fabs(a * x), p)), 1.0 / p) *
               std::pow(saturate(std::pow(2.0 * a, p)), -1.0 / p);
    };
    // Keeps the exponentials of modes 4 and 5 finite; the other modes read x itself.
    const double u = std::clamp(x, -50.0, 50.0);
    switch (mode)
    {
        case 0:
            return std::sin(K * a * x);
        case 1:
            return std::asin(std::sin(K * a * x)) / K;
        case 2:
            return knee([](double v) { return std::tanh(v); });
        case 3:
            return knee([](double v) { return std::atan(v); });
        case 4:
        {
            // The skew g shrinks as the input grows and makes the halves unequal: u = 1 gives
            // about 0.81, u = -1 about -1.29.
            const double g = std::exp(-0.75 * std::sqrt(std::fabs(u)));
            return (std::exp(u) - std::exp(u * (-1.0 - g))) / (std::exp(u) + std::exp(-u));
        }
        case 5:
            // The fourth root tames the drive, 256 becoming 4, and the second clamp bounds the
            // product, since u = 50 alone would then give 200.
            return std::sin(K * std::sinh(std::clamp(std::pow(a, 0.25) * u, -50.0, 50.0)));
        case 6:
            return std::fabs(x);
        case 7:
            return std::max(x, 0.0);
        case 8:
        {
            // m * exp(1 - m) peaks at 1 where m = 1, that is at |x| = 1 for any knee; louder input
            // comes out quieter.
            const double m = std::pow(std::fabs(x), p / 2.0);
            return Sign(x) * m * std::exp(1.0 - m);
        }
        case 9:
            // The positive half has slope 1 at zero and so joins the untouched negative half
            // smoothly, whatever the drive. Its ceiling is 1 / a.
            return x > 0.0 ? std::tanh(a * x) / a : x;
        case 10:
        {
            const double d = a / 10.0, k = d * p, s = std::sinh(p);
            // Holding the exponent at this limit makes exp - 1 equal 10 a s, and dividing by 4 d s
            // = 0.4 a s leaves 25. The tanh of 25 is 1 in double precision, so the cap leaves the
            // ceiling of 4 as it is.
            const double limit = std::log(1.0 + 10.0 * a * s);
            return 4.0 * std::tanh((std::exp(k * std::min(x, limit / k)) - 1.0) / (4.0 * d * s));
        }
        case 11:
            return 2.0 * std::cosh(std::tanh(x)) - 2.0;
        default:
            return x;
    }
}

TEST(WaveShaper, CurvesMatchTheReference)
{
    // Drives 1 to 256 are what amounts 0 to 1 produce in the chain test below, and inputs of 60
    // pass the clamp at 50.
    for (int mode = 0; mode < WaveShaper::curveCount; ++mode)
        for (const float a : {1.0f, 2.0f, 16.0f, 256.0f})
            for (const float p : {1.0f, 0.1f, 0.5f, 3.1622777f, 10.0f})
                for (const float x :
                     {-60.0f, -3.0f, -1.0f, -0.4f, -0.01f, 0.0f, 0.001f, 0.2f, 0.5f, 1.0f, 2.0f, 7.0f, 60.0f})
                {
                    SCOPED_TRACE(testing::Message() << "mode " << mode << " a " << a << " p " << p << " x " << x);
                    const float y = WaveShaper::Curve(mode, x, a, p);
                    ASSERT_TRUE(std::isfinite(y));
                    // Phase-like curves (sine, fold-back, HyperSine) multiply the input's rounding by
                    // their slope.
                    // "asym exp" rounds its exponent's factor to single precision, scaled by up to 50.
                    const double slope = mode == 0 || mode == 1 ? K * a * std::fabs(x)
                                         : mode == 5            ? 1.0e3
                                         : mode == 4            ? std::min(std::fabs(x), 50.0f) * 2.0
                                         : mode == 10           ? 10.0 / (a * p) // exp(k x) - 1 for a small k
                                                                : 1.0;
                    // Two parts in a million, widened by the slope and by results above 1. Mode 0
                    // at a = 256 and x = 60 has a slope factor of about 24127, which allows an
                    // error of 0.048.
                    const double tolerance =
                        2.0e-6 * std::max(1.0, slope) * std::max(1.0, std::fabs(Reference(mode, x, a, p)));
                    // The finiteness check comes before this skip, so it covers the skipped points
                    // too. At a = 256 the factor is 4 and inputs beyond 0.75 are skipped.
                    if (mode == 5 && std::fabs(std::pow(a, 0.25) * x) > 3.0)
                        continue; // sin of a sinh beyond 10: rounding alone decides the phase
                    EXPECT_NEAR(y, Reference(mode, x, a, p), tolerance);
                }
}

TEST(WaveShaper, ReferenceNumbers)
{
    EXPECT_FLOAT_EQ(WaveShaper::Curve(9, 1.0f, 1.0f, 1.0f), std::tanh(1.0f)); // "Asym" at drive 1
    EXPECT_EQ(WaveShaper::Curve(9, -0.7f, 1.0f, 1.0f), -0.7f);
    EXPECT_NEAR(WaveShaper::Curve(2, 2.0f, 37.0f, 1.0f), 1.0f, 1.0e-6f); // x = 2 maps to 1
    EXPECT_NEAR(WaveShaper::Curve(3, 2.0f, 5.0f, 3.0f), 1.0f, 1.0e-6f);
    // The exponent would be 0.4 * 1000 = 400, far too large for a float; the limit is ln(1 + 40
    // sinh 1), about 3.87.
    EXPECT_NEAR(WaveShaper::Curve(10, 1000.0f, 4.0f, 1.0f), 4.0f, 1.0e-5f); // "Exp" saturates at 4
    // Curves that ignore the drive, and those that ignore the knee.
    for (const int mode : {4, 6, 7, 8, 11})
        EXPECT_EQ(WaveShaper::Curve(mode, 0.3f, 1.0f, 2.0f), WaveShaper::Curve(mode, 0.3f, 256.0f, 2.0f)) << mode;
    // Modes 2, 3 and 10 depend on both drive and knee, so they appear in neither list.
    for (const int mode : {0, 1, 4, 5, 6, 7, 9, 11})
        EXPECT_EQ(WaveShaper::Curve(mode, 0.3f, 3.0f, 1.0f), WaveShaper::Curve(mode, 0.3f, 3.0f, 7.0f)) << mode;
    // HyperSine at full drive and a loud input stays finite.
    EXPECT_TRUE(std::isfinite(WaveShaper::Curve(5, 40.0f, 256.0f, 1.0f)));
}

std::shared_ptr<WaveShaper> Make(int mode, float amount, float knee, float inputDb, float outputDb, float mix,
                                 float preFreq, float postFreq, int oversampling = 0)
{
    const auto& ids = WaveShaper::GetIds();
    auto shaper = std::make_shared<WaveShaper>(String());
    shaper->SetIntParameter(ids.mode, mode);
    shaper->SetFloatParameter(ids.amount, amount);
    shaper->SetFloatParameter(ids.knee, knee);
    shaper->SetFloatParameter(ids.inputGain, inputDb);
    shaper->SetFloatParameter(ids.outputGain, outputDb);
    shaper->SetFloatParameter(ids.mix, mix);
    shaper->SetFloatParameter(ids.preFreq, preFreq);
    shaper->SetFloatParameter(ids.postFreq, postFreq);
    shaper->SetIntParameter(ids.oversampling, oversampling);
    return shaper;
}

TEST(WaveShaper, ChainMatchesADirectComputation)
{
    struct Row
    {
        int mode;
        float amount, knee, inputDb, outputDb, mix, preFreq, postFreq;
    };
    const Row rows[] = {
        {2, 0.3f, 0.0f, 6.0f, -3.0f, 1.0f, 5000.0f, 20.0f},   {6, 0.0f, 0.0f, 0.0f, 0.0f, 0.7f, 20000.0f, 200.0f},
        {10, 0.5f, 3.0f, -6.0f, 6.0f, 0.5f, 22000.0f, 2.0f},  {8, 0.0f, -4.0f, 0.0f, 0.0f, 1.0f, 1000.0f, 50.0f},
        {4, 1.0f, 0.0f, 12.0f, 0.0f, 0.25f, 15000.0f, 20.0f}, {3, 0.6f, 5.0f, 0.0f, 0.0f, 1.0f, 8000.0f, 100.0f},
    };
    const auto noise = WhiteNoise(3000, 9);
    for (const float rate : kRates)
        for (const Row& r : rows)
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << " mode " << r.mode);
            EffectRig rig(Make(r.mode, r.amount, r.knee, r.inputDb, r.outputDb, r.mix, r.preFreq, r.postFreq), rate);
            const auto out = rig.RenderMono(noise);
            // One-pole feedback factor, with the corner held at 0.49 of the rate: 22000 Hz at 44.1
            // kHz would be 0.499 and is capped.
            const auto coefficient = [&](double f) { return std::exp(-2.0 * M_PI * std::min(f / rate, 0.49)); };
            const double lowA = coefficient(r.preFreq), highA = coefficient(r.postFreq);
            // Amount counts in eighths of 8 octaves, so 0.3 gives a = 2^2.4 = 5.28. A knee of 3
            // gives p = 10^0.3 = 2.0, and a knee of 0 gives 1.
            const double a = std::pow(2.0, 8.0 * r.amount), p = std::pow(10.0, 0.1 * r.knee);
            const double gin = std::pow(10.0, r.inputDb / 20.0), gout = std::pow(10.0, r.outputDb / 20.0);
            double low = 0.0, high = 0.0;
            for (std::size_t i = 0; i < noise.size(); ++i)
            {
                low += (noise[i] * gin - low) * (1.0 - lowA);
                const double shaped = Reference(r.mode, low, a, p);
                // Tracks the slow part of the shaped signal; subtracting the already updated value
                // below is the high-pass, which also takes out a rectifier's DC.
                high += (shaped - high) * (1.0 - highA);
                // The dry share is the raw input, before gain and filter, and the output gain
                // scales the wet share alone.
                const double expected = noise[i] * (1.0 - r.mix) + (shaped - high) * r.mix * gout;
                ASSERT_NEAR(out[i], expected, 1.0e-4 * std::max(1.0, std::fabs(expected))) << "frame " << i;
            }
        }
}

TEST(WaveShaper, MixZeroPassesTheInput)
{
    const auto noise = WhiteNoise(1000, 5, 3.0f);
    EffectRig plain(Make(5, 1.0f, 2.0f, 40.0f, 40.0f, 0.0f, 20.0f, 20000.0f), 44100.0f);
    // Exact equality under the harshest settings: an infinite wet signal multiplied by a mix of
    // zero would still give NaN.
    EXPECT_EQ(plain.RenderMono(noise), noise);
}

TEST(WaveShaper, OversamplingLowersAliasesBelowTheTone)
{
    // "tanh" at drive 16 on 15 kHz at 48 kHz: the products land on multiples of 3 kHz.
    const double rate = 48000.0;
    std::vector<double> alias;
    for (const int oversampling : {0, 3})
    {
        EffectRig rig(Make(2, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f, 22000.0f, 2.0f, oversampling), static_cast<float>(rate));
        const auto out = rig.RenderMono(Sine(15000.0, rate, 24000, 0.5));
        // Drops the filters' settling. The remaining 16000 frames hold whole periods of any
        // multiple of 3 kHz, which is 16 frames long, so the tones do not leak into one another.
        const std::span<const float> steady = std::span<const float>(out).subspan(8000);
        double energy = 0.0;
        // The third harmonic, 45 kHz, folds to 3 kHz and the seventh, 105 kHz, to 9 kHz; 6 and 12
        // kHz would catch even harmonics.
        for (const double f : {3000.0, 6000.0, 9000.0, 12000.0})
            energy += std::pow(ToneAmplitude(steady, f, rate), 2.0);
        // Relative to the tone's own power, so a level difference between the two settings cancels
        // out.
        alias.push_back(energy / std::pow(ToneAmplitude(steady, 15000.0, rate), 2.0));
    }
    EXPECT_LT(10.0 * std::log10(alias[1] / alias[0]), -40.0)
        << "1x " << 10.0 * std::log10(alias[0]) << " dB, 8x " << 10.0 * std::log10(alias[1]) << " dB";
}

TEST(WaveShaper, TailFollowsTheSlowerFilter)
{
    const auto shaper = Make(6, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 20000.0f, 20000.0f);
    EffectRig rig(shaper, 48000.0f);
    EXPECT_EQ(shaper->GetTailSamples(), 48u); // both filters fast: the design's 1 ms
    // Changed on the prepared shaper with no block processed in between, so the tail must follow
    // the parameter directly.
    shaper->SetFloatParameter(WaveShaper::GetIds().postFreq, 20.0f);
    // A 20 Hz one-pole falls 120 dB in ln(1e6) / (2 pi 20) s = 110 ms.
    EXPECT_NEAR(shaper->GetTailSamples(), 48000.0 * std::log(1.0e6) / (2.0 * M_PI * 20.0), 2.0);

    // The rectified DC is let go of while the input is silent, not kept for the next sound.
    const auto input = Sine(440.0, 48000.0, 4800);
    rig.Feed(input);
    // 9600 frames outlast the tail of about 5277, and the rectifier's offset decays through the
    // post filter meanwhile.
    const auto after = rig.RenderMono(std::vector<float>(9600, 0.0f));
    EXPECT_LT(std::fabs(after.back()), 1.0e-5f);
    // Shows that the offset was there when the input stopped; a silent output would pass the check
    // above by itself.
    EXPECT_GT(std::fabs(after.front()), 1.0e-2f);
}

TEST(WaveShaper, GenericIdsAndTexts)
{
    const auto& ids = WaveShaper::GetIds();
    WaveShaper shaper;
    const std::uint32_t generic = ElementParameterIds::Get().GenericBase();
    // Position in this list is the generic id's offset from the base, so the order itself is under
    // test.
    const std::uint32_t order[] = {ids.inputGain,    ids.outputGain, ids.mode,     ids.amount, ids.knee,
                                   ids.oversampling, ids.preFreq,    ids.postFreq, ids.mix};
    for (std::uint32_t i = 0; i < 9; ++i)
        EXPECT_EQ(shaper.MapParameterId(generic + i), order[i]) << i;
    // The first id past the nine comes back unchanged.
    EXPECT_EQ(shaper.MapParameterId(generic + 9), generic + 9);
    const auto* mode = ParameterRegistry::GetInstance().FindInt(ids.mode);
    EXPECT_EQ(mode->ValueToText(nullptr, 0), "sine");
    EXPECT_EQ(mode->ValueToText(nullptr, 4), "asym exp");
    EXPECT_EQ(mode->ValueToText(nullptr, 11), "Diode Rectifier");
}

} // namespace qel::wave_shaper_tests
