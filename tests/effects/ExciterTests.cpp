// The exciter: Tape and Tube against a double-precision reference (Tube with its envelope run
// alongside), the design's numbers, harmonic levels that do not move with the oversampling factor,
// old attributes, the tail and the ids.

#include "EffectTestKit.h"

#include "effects/drive/Exciter.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/parameters/ParameterRegistry.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>

namespace qel::exciter_tests
{

using namespace effect_test;

struct Setting
{
    int mode = 1;
    float inputDb = 0.0f;
    float amount = 0.0f;
    float mix = 100.0f;
    float outputDb = 0.0f;
    int oversampling = 0;
};

std::shared_ptr<Exciter> Make(const Setting& s)
{
    const auto& ids = Exciter::GetIds();
    auto exciter = std::make_shared<Exciter>(String());
    exciter->SetIntParameter(ids.mode, s.mode);
    exciter->SetFloatParameter(ids.inputGain, s.inputDb);
    exciter->SetFloatParameter(ids.amount, s.amount);
    exciter->SetFloatParameter(ids.mix, s.mix);
    exciter->SetFloatParameter(ids.outputGain, s.outputDb);
    exciter->SetIntParameter(ids.oversampling, s.oversampling);
    return exciter;
}

double Db(double db)
{
    return std::pow(10.0, db / 20.0);
}

TEST(Exciter, ShapersMatchTheReference)
{
    const Setting settings[] = {
        {0}, {0, 6.0f, 15.0f, 100.0f, -3.0f}, {0, 0.0f, 7.0f, 40.0f, 0.0f}, {0, -10.0f, 3.0f, 0.0f, 6.0f},
        {1}, {1, 6.0f, 15.0f, 100.0f, -3.0f}, {1, 0.0f, 7.0f, 40.0f, 0.0f}, {1, -10.0f, 3.0f, 0.0f, 6.0f},
    };
    const auto noise = WhiteNoise(3000, 21);
    for (const float rate : kRates)
        for (const Setting& s : settings)
        {
            SCOPED_TRACE(testing::Message()
                         << RateName(rate) << " mode " << s.mode << " amount " << s.amount << " mix " << s.mix);
            EffectRig rig(Make(s), rate);
            const auto out = rig.RenderMono(noise);
            const double in = Db(s.inputDb), outGain = Db(s.outputDb);
            const double k = 1.0 - std::exp(-40.0 * std::pow(0.0025 * rate, 0.7) / (0.5 * rate));
            double e = 1.0;
            for (std::size_t i = 0; i < noise.size(); ++i)
            {
                const double t = noise[i] * in;
                double expected = 0.0;
                if (s.mode == 0)
                {
                    const double shaped = std::sin(0.4 * M_PI * Db(s.amount * 10.0 / 15.0) * t) / std::sin(0.4 * M_PI);
                    expected = (t + s.mix * 0.01 * (shaped - t)) * outGain;
                }
                else
                {
                    e += (std::fabs(t) - e) * k;
                    const double u = Db(s.amount * 0.5 - 3.5) * t * (e < 0.001 ? 1000.0 : 1.0 / e);
                    const double added = 0.0002 * s.mix * e * (u * u + u * u * u);
                    expected = (t * (1.0 + 0.002 * s.amount * s.mix) + added) * outGain;
                }
                ASSERT_NEAR(out[i], expected, 2.0e-5 * std::max(1.0, std::fabs(expected))) << "frame " << i;
            }
        }
}

TEST(Exciter, ReferenceNumbers)
{
    // Tape at Amount 0 and Mix 100: the normalised sine, 1 maps to 1; Mix 0 is the gains alone.
    EffectRig tape(Make({0, 0.0f, 0.0f, 100.0f, 0.0f}), 44100.0f);
    EXPECT_NEAR(tape.RenderMono(std::vector<float>(4, 1.0f)).back(), 1.0f, 1.0e-6f);
    for (const int mode : {0, 1})
    {
        EffectRig dry(Make({mode, 6.0f, 9.0f, 0.0f, -2.0f}), 44100.0f);
        EXPECT_NEAR(dry.RenderMono(std::vector<float>(4, 0.3f)).back(), 0.3 * Db(6.0) * Db(-2.0), 1.0e-6) << mode;
    }
    EXPECT_NEAR(Exciter::EnvelopeCoefficient(44100.0), 0.04762f, 1.0e-5f);
    EXPECT_NEAR(Exciter::EnvelopeCoefficient(48000.0), 0.04645f, 1.0e-5f);
}

TEST(Exciter, TubeHarmonicsDoNotMoveWithTheOversamplingFactor)
{
    // The envelope keeps its time constant at every factor, so the harmonics it shapes stay put.
    const double rate = 48000.0;
    const auto input = Sine(1000.0, rate, 24000, 0.3);
    std::vector<std::array<double, 2>> levels;
    for (const int oversampling : {0, 1, 2, 3, 4})
    {
        EffectRig rig(Make({1, 0.0f, 12.0f, 100.0f, 0.0f, oversampling}), static_cast<float>(rate));
        const auto out = rig.RenderMono(input);
        const std::span<const float> steady = std::span<const float>(out).subspan(9600, 9600);
        levels.push_back({20.0 * std::log10(ToneAmplitude(steady, 2000.0, rate)),
                          20.0 * std::log10(ToneAmplitude(steady, 3000.0, rate))});
    }
    for (std::size_t i = 1; i < levels.size(); ++i)
        for (std::size_t h = 0; h < 2; ++h)
            EXPECT_NEAR(levels[i][h], levels[0][h], 0.5) << "factor " << (1 << i) << " harmonic " << h + 2;
}

TEST(Exciter, OldAttributesTailAndIds)
{
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(R"(<Exciter ExciterAmount="4.5" ExciterMix="120" ExciterMode="0"/>)"),
              tinyxml2::XML_SUCCESS);
    const auto& ids = Exciter::GetIds();
    for (const int version : {ElementLoadContext::legacyLayout, 0})
    {
        Exciter exciter;
        EXPECT_TRUE(exciter.ReadProperties(*document.RootElement(), version));
        const bool legacy = version == ElementLoadContext::legacyLayout;
        EXPECT_EQ(exciter.GetFloatParameter(ids.amount), legacy ? 4.5f : 0.0f);
        EXPECT_EQ(exciter.GetFloatParameter(ids.mix), legacy ? 120.0f : 100.0f);
        EXPECT_EQ(exciter.GetIntParameter(ids.mode), legacy ? 0 : 1);
    }

    for (const auto& [rate, samples] : {std::pair{44100.0f, 441u}, std::pair{48000.0f, 480u}})
    {
        const auto exciter = Make({});
        EffectRig rig(exciter, rate);
        EXPECT_EQ(exciter->GetTailSamples(), samples);
    }

    Exciter exciter;
    const std::uint32_t generic = ElementParameterIds::Get().GenericBase();
    const std::uint32_t order[] = {ids.inputGain, ids.amount, ids.mix, ids.mode, ids.outputGain, ids.oversampling};
    for (std::uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(exciter.MapParameterId(generic + i), order[i]) << i;
    EXPECT_EQ(exciter.MapParameterId(generic + 6), generic + 6);
    EXPECT_EQ(ParameterRegistry::GetInstance().FindInt(ids.mode)->ValueToText(nullptr, 0), "Tape");
}

} // namespace qel::exciter_tests
