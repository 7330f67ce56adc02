// The TS overdrive: its Newton solve against a double-precision bisection of the feedback
// equation, the small-signal gain 1 + Rdrive / R2, no even harmonics without asymmetry, the
// level compensation, the input-voltage texts, the state's own start values, the tail, a NaN
// that does not latch and the generic ids.

#include "EffectTestKit.h"

#include "effects/drive/TSDrive.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/parameters/ParameterRegistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

namespace qel::ts_drive_tests
{

using namespace effect_test;

struct Setting
{
    float drive = 0.0f;
    float inputVoltage = 0.2f;
    float outputGain = 1.0f;
    float low = 720.48413f;
    float high = 61189.906f;
    float asymmetry = 0.0f;
};

std::shared_ptr<TSDrive> Make(const Setting& s)
{
    auto effect = std::make_shared<TSDrive>(String());
    const auto& ids = TSDrive::GetIds();
    effect->SetFloatParameter(ids.drive, s.drive);
    effect->SetFloatParameter(ids.inputVoltage, s.inputVoltage);
    effect->SetFloatParameter(ids.outputGain, s.outputGain);
    effect->SetFloatParameter(ids.lowFreq, s.low);
    effect->SetFloatParameter(ids.highFreq, s.high);
    effect->SetFloatParameter(ids.asymmetry, s.asymmetry);
    return effect;
}

/** The feedback-capacitor change s of one step, by bisection: the diode pair's current through
    C1 balances the drive and ground-leg currents at the step's midpoint. */
double ReferenceOutput(const TSDriveChannel& c, double x)
{
    const double l = (x - c.g) * c.aG / (1.0 + c.aG / 2.0);
    const double w = (x - c.g - l / 2.0) * c.aX + c.aF * c.h;
    const auto diode = [&](double v)
    { return v < c.Vlin ? c.Is * (std::exp(v / c.nVt) - 1.0) : c.Ilin + c.Glin * (v - c.Vlin); };
    const auto residual = [&](double s)
    {
        const double b = c.h + s / 2.0;
        return ((diode(-b / c.kNeg) - diode(b / c.kPos)) * c.aC - w) / (1.0 + c.aF / 2.0) - s;
    };
    double lo = -1.0, hi = 1.0;
    while (residual(lo) < 0.0)
        lo *= 2.0;
    while (residual(hi) > 0.0)
        hi *= 2.0;
    for (int i = 0; i < 120; ++i)
    {
        const double mid = 0.5 * (lo + hi);
        (residual(mid) > 0.0 ? lo : hi) = mid;
    }
    return x - c.h - 0.25 * (lo + hi);
}

TEST(TSDrive, NewtonSolveMatchesTheBisectedFeedback)
{
    const Setting settings[] = {{}, {1.0f, 2.0f}, {0.5f, 1.0f, 1.0f, 100.0f, 10000.0f, 1.0f},
                                {0.8f, 0.5f, 1.0f, 2000.0f, 100000.0f, 0.4f}};
    for (const float rate : kRates)
        for (std::size_t row = 0; row < std::size(settings); ++row)
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << " row " << row);
            const auto effect = Make(settings[row]);
            EffectRig rig(effect, rate);
            rig.Feed(std::vector<float>(1, 0.0f));
            auto& state = *static_cast<TSDriveState*>(effect->GetSharedState());
            effect->UpdateCoefficients(state);
            TSDriveChannel channel = state.channels[0];
            auto input = Sine(82.4, rate, 3000, settings[row].inputVoltage);
            const auto chord = Sine(1318.5, rate, 1500, 0.5 * settings[row].inputVoltage);
            input.insert(input.end(), chord.begin(), chord.end());
            for (std::size_t i = 0; i < input.size(); ++i)
            {
                const double expected = ReferenceOutput(channel, input[i]);
                int steps = 0;
                const double out = channel.Step(input[i], &steps);
                ASSERT_LT(steps, channel.maxIterations) << "sample " << i;
                ASSERT_NEAR(out, expected, 1.0e-5) << "sample " << i;
            }
        }
}

TEST(TSDrive, SmallSignalGainIsOnePlusRdriveOverR2)
{
    // Corners well away from 1 kHz: the gain is that of the resistors.
    for (const float rate : kRates)
        for (const float drive : {0.0f, 0.5f, 1.0f})
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << " drive " << drive);
            EffectRig rig(Make({drive, 0.2f, 1.0f, 100.0f, 100000.0f}), rate);
            const double rDrive = 51000.0 * std::pow(500000.0 / 51000.0, drive);
            const auto tone = Sine(1000.0, rate, static_cast<std::size_t>(rate), 1.0e-4);
            const auto out = rig.RenderMono(tone);
            const std::span<const float> steady = std::span<const float>(out).subspan(out.size() / 2);
            // The buffer is taken as 0.2 V per unit and the circuit's output volts are kept.
            const double gain = ToneAmplitude(steady, 1000.0, rate) / (1.0e-4 * 0.2);
            // The exact network: 1 + (Rdrive || rd || C1) / (R2 + C2), with rd = nVt / (2 Is), about
            // 8.9 MOhm, the diode pair's own small-signal resistance.
            const std::complex<double> jw(0.0, 2.0 * std::numbers::pi * 1000.0);
            const double rd = 0.04485 / (2.0 * 2.52e-9);
            const double rParallel = rDrive * rd / (rDrive + rd);
            const double c1 = 1.0 / (2.0 * std::numbers::pi * 51000.0 * 100000.0);
            const double c2 = 1.0 / (2.0 * std::numbers::pi * 4700.0 * 100.0);
            const double exact = std::abs(1.0 + (rParallel / (1.0 + jw * rParallel * c1)) / (4700.0 + 1.0 / (jw * c2)));
            EXPECT_NEAR(20.0 * std::log10(gain), 20.0 * std::log10(exact), 0.05);
            EXPECT_NEAR(20.0 * std::log10(gain), 20.0 * std::log10(1.0 + rDrive / 4700.0), 0.6);
        }
}

TEST(TSDrive, NoEvenHarmonicsWithoutAsymmetry)
{
    const double rate = 48000.0;
    for (const float asymmetry : {0.0f, 1.0f})
    {
        EffectRig rig(Make({0.5f, 1.0f, 1.0f, 720.48413f, 61189.906f, asymmetry}), static_cast<float>(rate));
        const auto out = rig.RenderMono(Sine(1000.0, rate, 48000, 1.0));
        const std::span<const float> steady = std::span<const float>(out).subspan(24000);
        const double h2 = 20.0 * std::log10(ToneAmplitude(steady, 2000.0, rate) / ToneAmplitude(steady, 1000.0, rate));
        if (asymmetry == 0.0f)
        {
            EXPECT_LT(h2, -80.0);
        }
        else
            EXPECT_GT(h2, -60.0) << "asymmetry brings the even harmonics";
    }
}

TEST(TSDrive, ValuesBeyondTheirRangesAreHeldToThem)
{
    // An input voltage of 0 would take the logarithm of 0, an asymmetry of -1 divide by 0, a
    // frequency of 0 or below make a capacitor infinite or negative.
    const auto noise = WhiteNoise(2048, 8, 0.7f);
    const std::pair<Setting, Setting> cases[] = {
        {{0.5f, 0.0f}, {0.5f, 0.1f}},
        {{0.5f, 1.0f, 1.0f, 720.0f, 61000.0f, -1.0f}, {0.5f, 1.0f, 1.0f, 720.0f, 61000.0f, 0.0f}},
        {{2.0f, 5.0f, 1.0f, -10.0f, 0.0f, 3.0f}, {1.0f, 2.0f, 1.0f, 100.0f, 10000.0f, 1.0f}},
    };
    for (const auto& [outside, inside] : cases)
    {
        EffectRig a(Make(outside), 44100.0f);
        EffectRig b(Make(inside), 44100.0f);
        const auto out = a.RenderMono(noise);
        EXPECT_TRUE(AllFinite(out));
        EXPECT_EQ(out, b.RenderMono(noise)) << outside.inputVoltage << " " << outside.asymmetry;
    }
}

TEST(TSDrive, LevelCompensationAndInputVoltageTexts)
{
    EXPECT_FLOAT_EQ(TSDrive::LevelCompensation(0.2f), 1.0f);
    EXPECT_FLOAT_EQ(TSDrive::LevelCompensation(0.25f), 1.0f);
    EXPECT_NEAR(TSDrive::LevelCompensation(1.0f), std::pow(10.0, -0.3), 1.0e-6);
    EXPECT_NEAR(TSDrive::LevelCompensation(2.0f), std::pow(10.0, -0.45), 1.0e-6);

    const auto* d = ParameterRegistry::GetInstance().FindFloat(TSDrive::GetIds().inputVoltage);
    EXPECT_EQ(d->ValueToText(nullptr, 0.2f), "200 mV");
    EXPECT_EQ(d->ValueToText(nullptr, 0.999f), "999 mV");
    EXPECT_EQ(d->ValueToText(nullptr, 1.5f), "1.50 V");
    for (const auto& [text, value] : {std::pair{"150 mV", 0.15f}, std::pair{"1.5 V", 1.5f}, std::pair{"500", 0.5f},
                                      std::pair{"1.5", 1.5f}})
    {
        float read = -1.0f;
        EXPECT_TRUE(d->TextToValue(nullptr, text, read)) << text;
        EXPECT_NEAR(read, value, 1.0e-6f) << text;
    }
    float untouched = 7.0f;
    EXPECT_FALSE(d->TextToValue(nullptr, "loud", untouched));
    EXPECT_EQ(untouched, 7.0f);
}

TEST(TSDrive, StartValuesTailNaNAndGenericIds)
{
    const auto& ids = TSDrive::GetIds();
    auto& registry = ParameterRegistry::GetInstance();
    TSDrive fresh;
    EXPECT_EQ(fresh.GetFloatParameter(ids.lowFreq), 720.0f);
    EXPECT_EQ(fresh.GetFloatParameter(ids.highFreq), 61000.0f);
    EXPECT_EQ(registry.FindFloat(ids.lowFreq)->GetDefault(), 720.48413f);
    EXPECT_EQ(registry.FindFloat(ids.highFreq)->GetDefault(), 61189.906f);
    EXPECT_EQ(registry.FindFloat(ids.lowFreq)->GetDisplayName(), "Low Freq.");

    // At least 1 ms; with the ground leg at 100 Hz its ring lasts some 22 ms and is played out.
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        const auto quick = Make({});
        EffectRig quickRig(quick, rate);
        EXPECT_GE(quick->GetTailSamples(), static_cast<std::uint32_t>(rate * 0.001f));
        const auto effect = Make({1.0f, 1.0f, 1.0f, 100.0f});
        EffectRig rig(effect, rate);
        const std::uint32_t tail = effect->GetTailSamples();
        EXPECT_GT(tail, static_cast<std::uint32_t>(rate * 0.02f));
        auto input = Sine(60.0, rate, static_cast<std::size_t>(rate * 0.1f), 0.8);
        const std::size_t stop = input.size();
        input.resize(stop + 2 * tail, 0.0f);
        const std::uint32_t single[] = {1};
        const auto out = rig.RenderMono(input, single);
        const float peak = Peak(out);
        EXPECT_GT(std::fabs(out[stop + static_cast<std::size_t>(rate * 0.005f)]), 1.0e-4f * peak) << "the ring plays";
        EXPECT_LT(Peak(std::span<const float>(out).subspan(stop + tail)), 1.0e-5f * peak) << "and ends";
    }

    TSDriveChannel channel;
    channel.T = 1.0 / 48000.0;
    channel.UpdateSteps();
    TSDriveChannel clean = channel;
    for (int i = 0; i < 100; ++i)
        (void)channel.Step(0.3 * std::sin(0.05 * i));
    EXPECT_EQ(channel.Step(std::numeric_limits<double>::quiet_NaN()), 0.0);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(channel.Step(0.2 * std::sin(0.07 * i)), clean.Step(0.2 * std::sin(0.07 * i))) << i;

    const std::uint32_t generic = ElementParameterIds::Get().GenericBase();
    const std::uint32_t order[] = {ids.inputVoltage, ids.drive, ids.asymmetry, ids.lowFreq, ids.highFreq, ids.outputGain};
    for (std::uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(fresh.MapParameterId(generic + i), order[i]) << i;
    EXPECT_EQ(fresh.MapParameterId(generic + 6), generic + 6);
}

} // namespace qel::ts_drive_tests
