// The magnetic bass shaper: the Newton solve of each core law against a double-precision
// bisection of the same circuit equation, the linear model's corner f R / (R + 2 pi f L), DC
// blocked, drive compensated at the output, 100 ms glides, a circuit change that clears the
// flux, a NaN that does not latch, indexes outside the tables, texts and generic ids.

#include "EffectTestKit.h"

#include "effects/drive/HighpassFilterRL.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/parameters/ParameterRegistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace qel::magnetic_bass_shaper_tests
{

using namespace effect_test;

struct Setting
{
    float highPass = 1.0f;
    float drive = 0.0f;
    float input = 0.0f;
    float output = 0.0f;
    int model = 1;
    int inductor = 2;
};

std::shared_ptr<HighpassFilterRLProcessor> Make(const Setting& s)
{
    auto effect = std::make_shared<HighpassFilterRLProcessor>(String());
    const auto& ids = HighpassFilterRLProcessor::GetIds();
    effect->SetFloatParameter(ids.highPass, s.highPass);
    effect->SetFloatParameter(ids.drive, s.drive);
    effect->SetFloatParameter(ids.inputGain, s.input);
    effect->SetFloatParameter(ids.outputGain, s.output);
    effect->SetIntParameter(ids.model, s.model);
    effect->SetIntParameter(ids.inductor, s.inductor);
    return effect;
}

/** The core laws written out from the inductor tables. */
double Current(int model, const InductorRecord& k, double x)
{
    switch (model)
    {
        case 0:
            return x / k.L;
        case 1:
            return x / (double(k.N) * k.N * k.b) + std::pow(k.a * x / (k.b * k.N), k.n) / k.N;
        default:
            return k.p / k.q * (x / k.q - std::tanh(x / (k.r * k.q)));
    }
}

/** The mean current over the flux from y to y + u (five-point Gauss-Legendre, exact for the
    power law), and the flux change u solving fs u = v - R_eff mean(u), by bisection. */
double ReferenceStep(int model, const InductorRecord& k, double y, double v, double fs, double rEff)
{
    const auto mean = [&](double u)
    {
        static constexpr double nodes[] = {0.0, -0.5384693101056831, 0.5384693101056831, -0.9061798459386640,
                                           0.9061798459386640};
        static constexpr double weights[] = {0.5688888888888889, 0.4786286704993665, 0.4786286704993665,
                                             0.2369268850561891, 0.2369268850561891};
        double sum = 0.0;
        for (int j = 0; j < 5; ++j)
            sum += weights[j] * Current(model, k, y + 0.5 * u * (1.0 + nodes[j]));
        return 0.5 * sum;
    };
    const auto residual = [&](double u) { return v - fs * u - rEff * mean(u); };
    double lo = -1.0e-4, hi = 1.0e-4;
    while (residual(lo) < 0.0)
        lo *= 2.0;
    while (residual(hi) > 0.0)
        hi *= 2.0;
    for (int i = 0; i < 90; ++i)
    {
        const double mid = 0.5 * (lo + hi);
        (residual(mid) > 0.0 ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// Each law on a loud bass tone and a chord, every inductor, from the core's own flux: the steps
// stop within the ten, on the root of the circuit equation: the output voltage fs u lies within
// 1e-3 of the root's, relative above 1 (the steps stop below 1e-7 of flux, a few per cent of a step's flux change at these rates, and the record's constants are formed
// in single precision).
TEST(MagneticBassShaper, NewtonSolveMatchesTheBisectedCircuit)
{
    const auto& records = HighpassFilterRLCore::Inductors();
    for (const float rate : {32000.0f, 96000.0f})
        for (int model = 0; model < 3; ++model)
            for (int inductor = 0; inductor < 4; ++inductor)
                for (const double level : {0.5, 30.0})
                {
                    SCOPED_TRACE(testing::Message() << RateName(rate) << " model " << model << " inductor " << inductor
                                                    << " level " << level);
                    const auto& k = records[static_cast<std::size_t>(inductor)];
                    const auto law = InductorLaw::For(model, k);
                    const double R = HighpassFilterRLCore::SeriesResistances()[static_cast<std::size_t>(inductor)];
                    const double omega = 2.0 * std::numbers::pi * 120.0;
                    const double rEff = R * omega * k.L / (R + omega * k.L);
                    auto input = Sine(55.0, rate, 1200, level);
                    const auto chord = Sine(440.0, rate, 600, 0.3 * level);
                    input.insert(input.end(), chord.begin(), chord.end());
                    double y = 0.0, u = 0.0;
                    for (std::size_t i = 0; i < input.size(); ++i)
                    {
                        const double expected = ReferenceStep(model, k, y, input[i], rate, rEff);
                        int steps = 0;
                        u = HighpassFilterRLCore::SolveFluxStep(law, y, u, input[i], rate, rEff, &steps);
                        ASSERT_LT(steps, HighpassFilterRLCore::maxIterations) << "sample " << i;
                        ASSERT_NEAR(u * rate, expected * rate, 1.0e-3 * (1.0 + std::fabs(expected * rate))) << "sample " << i;
                        y += u;
                    }
                }
}

TEST(MagneticBassShaper, LinearCornerAndBlockedDc)
{
    // "Lin" with "Fasel Red" (0.7 H, 2200 ohms): the corner is f R / (R + 2 pi f L), 250 Hz at
    // "HighPass" 500 and close to 1 Hz at 1 Hz.
    for (const float rate : kRates)
        for (const float highPass : {1.0f, 40.0f, 500.0f})
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << " high-pass " << highPass);
            EffectRig rig(Make({highPass, 0.0f, 0.0f, 0.0f, 0, 2}), rate);
            const double corner = highPass * 2200.0 / (2200.0 + 2.0 * std::numbers::pi * highPass * 0.7);
            EXPECT_NEAR(SineGainDb(rig, corner, highPass < 10.0f ? 3.0 : 0.3), -3.0103, 0.1);
            EXPECT_NEAR(SineGainDb(rig, 10000.0), 0.0, 0.05);
        }
    EffectRig dc(Make({100.0f, 20.0f, 10.0f, 0.0f, 1, 3}), 48000.0f);
    EXPECT_NEAR(DcGain(dc), 0.0, 1.0e-4);
}

TEST(MagneticBassShaper, DriveIsTakenBackAtTheOutputAndGlides)
{
    // In the linear model 6 dB more into the core and 6 dB less out of it cancel.
    const auto tone = Sine(300.0, 44100.0, 8820, 0.5);
    EffectRig plain(Make({50.0f, 0.0f, 0.0f, 0.0f, 0, 2}), 44100.0f);
    EffectRig driven(Make({50.0f, 6.0f, 0.0f, 0.0f, 0, 2}), 44100.0f);
    const auto a = plain.RenderMono(tone);
    const auto b = driven.RenderMono(tone);
    for (std::size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR(b[i], a[i], 1.0e-5f) << i;

    // An output change glides over fs x 0.1 = 4410 frames.
    const auto effect = Make({50.0f, 0.0f, 0.0f, 0.0f, 0, 2});
    EffectRig gliding(effect, 44100.0f);
    gliding.Feed(tone);
    effect->SetFloatParameter(HighpassFilterRLProcessor::GetIds().outputGain, -20.0f);
    const auto glide = gliding.RenderMono(tone);
    const auto steady = plain.RenderMono(tone);
    const auto ratio = [&](std::size_t from) { return Rms(std::span<const float>(glide).subspan(from, 147)) / Rms(std::span<const float>(steady).subspan(from, 147)); };
    EXPECT_NEAR(ratio(2205 - 73), 0.55, 0.01) << "half way";
    EXPECT_NEAR(ratio(4410), 0.1, 0.001) << "at the end";
}

TEST(MagneticBassShaper, CircuitChangeClearsTheFluxAndANaNDoesNotLatch)
{
    const auto tone = Sine(80.0, 48000.0, 4800, 0.8);
    const auto effect = Make({20.0f, 12.0f});
    EffectRig rig(effect, 48000.0f);
    rig.Feed(tone);
    effect->SetIntParameter(HighpassFilterRLProcessor::GetIds().inductor, 3);
    EffectRig fresh(Make({20.0f, 12.0f, 0.0f, 0.0f, 1, 3}), 48000.0f);
    EXPECT_EQ(rig.RenderMono(tone), fresh.RenderMono(tone));

    auto hit = tone;
    hit[1000] = std::numeric_limits<float>::quiet_NaN();
    EffectRig nan(Make({20.0f, 12.0f, 0.0f, 0.0f, 2, 2}), 48000.0f);
    const auto out = nan.RenderMono(hit);
    EXPECT_TRUE(AllFinite(std::span<const float>(out).subspan(1001)));
    EXPECT_EQ(out[1000], 0.0f);
}

TEST(MagneticBassShaper, IndexesOutsideTheTablesAreHeldToThem)
{
    // "Model" and "Inductor" are stored as set; the core uses them as 0..2 and 0..3.
    const auto noise = WhiteNoise(4096, 2, 0.5f);
    for (const auto& [outside, inside] : {std::pair{Setting{30.0f, 6.0f, 0.0f, 0.0f, 7, 2}, Setting{30.0f, 6.0f, 0.0f, 0.0f, 2, 2}},
                                          std::pair{Setting{30.0f, 6.0f, 0.0f, 0.0f, -3, 2}, Setting{30.0f, 6.0f, 0.0f, 0.0f, 0, 2}},
                                          std::pair{Setting{30.0f, 6.0f, 0.0f, 0.0f, 1, 40}, Setting{30.0f, 6.0f, 0.0f, 0.0f, 1, 3}},
                                          std::pair{Setting{30.0f, 6.0f, 0.0f, 0.0f, 1, -1}, Setting{30.0f, 6.0f, 0.0f, 0.0f, 1, 0}}})
    {
        EffectRig a(Make(outside), 48000.0f);
        EffectRig b(Make(inside), 48000.0f);
        EXPECT_EQ(a.RenderMono(noise), b.RenderMono(noise)) << outside.model << " " << outside.inductor;
    }
    auto& registry = ParameterRegistry::GetInstance();
    const auto& ids = HighpassFilterRLProcessor::GetIds();
    const auto* model = registry.FindInt(ids.model);
    const auto* inductor = registry.FindInt(ids.inductor);
    EXPECT_EQ(model->ValueToText(nullptr, 0), "Lin");
    EXPECT_EQ(model->ValueToText(nullptr, 1), "Model C");
    EXPECT_EQ(model->ValueToText(nullptr, 2), "Model I");
    EXPECT_EQ(inductor->ValueToText(nullptr, 0), "Custom 1");
    EXPECT_EQ(inductor->ValueToText(nullptr, 2), "Fasel Red");
    EXPECT_EQ(inductor->ValueToText(nullptr, 3), "Fasel Yellow");
    EXPECT_EQ(inductor->ValueToText(nullptr, 4), "");
    EXPECT_EQ(model->ValueToText(nullptr, -1), "");

    HighpassFilterRLProcessor effect;
    const std::uint32_t generic = ElementParameterIds::Get().GenericBase();
    const std::uint32_t order[] = {ids.inputGain, ids.drive, ids.highPass, ids.model, ids.inductor, ids.outputGain};
    for (std::uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(effect.MapParameterId(generic + i), order[i]) << i;
    EXPECT_EQ(effect.MapParameterId(generic + 6), generic + 6);
}

} // namespace qel::magnetic_bass_shaper_tests
