// The three-band compressor: flat allpass sum with the cores' look-ahead at the defaults, solo,
// the output scale and global mix, the crossovers over a fixed 44,100, old attributes and
// generic ids.

#include "EffectTestKit.h"

#include "dsp/BasicDesigns.h"
#include "effects/dynamics/MultiBandComp.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace qel::three_band_comp_tests
{

using namespace effect_test;

constexpr double kImpulseDb = 0.0; // the kit's impulse: 1.0

std::shared_ptr<MultiBandComp> MakeComp(std::initializer_list<std::pair<std::uint32_t, float>> floats = {},
                                        std::initializer_list<std::uint32_t> soloed = {})
{
    auto effect = std::make_shared<MultiBandComp>();
    for (const auto& [id, value] : floats)
        effect->SetFloatParameter(id, value);
    for (const std::uint32_t id : soloed)
        effect->SetBoolParameter(id, true);
    return effect;
}

TEST(ThreeBandComp, DefaultsSumFlatBehindTheLookAhead)
{
    // Below threshold the three bands sum to an allpass: flat within 0.01 dB from 20 Hz to 20 kHz,
    // nothing before the cores' look-ahead. The same holds with the global mix at 0 whatever
    // the input gain (it is undone).
    const auto& ids = MultiBandComp::Ids();
    for (const auto& effect : { MakeComp(), MakeComp({ { ids.globalMix, 0.0f }, { ids.gainIn, 12.0f } }) })
        for (const float rate : { 44100.0f, 96000.0f })
        {
            EffectRig rig(effect, rate);
            const auto impulse = ImpulseResponse(rig, 1 << 16);
            const std::size_t delay = effect->GetLatencySamples();
            EXPECT_EQ(delay, rate == 44100.0f ? 43u : 95u);
            for (std::size_t i = 0; i < delay; ++i)
                ASSERT_LT(std::fabs(impulse[i]), 1.0e-30f) << i;
            EXPECT_NE(impulse[delay], 0.0f);
            for (const double f : { 20.0, 100.0, 400.0, 600.0, 800.0, 2000.0, 10000.0, 20000.0 })
                EXPECT_NEAR(MagnitudeDb(impulse, f, rate), kImpulseDb, 0.01) << RateName(rate) << " " << f;
        }
}

std::complex<double> BiquadAt(const BiquadCoeffs& c, std::complex<double> z)
{
    const auto zi = 1.0 / z;
    return (c.b0 + c.b1 * zi + c.b2 * zi * zi) / (1.0 + c.a1 * zi + c.a2 * zi * zi);
}

TEST(ThreeBandComp, DefaultsAreTheLookAheadTimesTheTwoSplitAllpasses)
{
    // The sum's response: e^(-jw(N - 1)) (LP0 - HP0)(LP1 - HP1), the splits over 44,100.
    constexpr double rate = 48000.0;
    const auto effect = MakeComp();
    EffectRig rig(effect, static_cast<float>(rate));
    const auto impulse = ImpulseResponse(rig, 1 << 16);
    ASSERT_EQ(effect->GetLatencySamples(), 47u);
    const double delay = 47.0;
    for (const double f : { 50.0, 300.0, 435.0, 700.0, 871.0, 3000.0, 15000.0 })
    {
        const auto z = std::polar(1.0, 2.0 * std::numbers::pi * f / rate);
        std::complex<double> expected = std::polar(1.0, -2.0 * std::numbers::pi * f / rate * delay);
        for (const double split : { 400.0, 800.0 })
            expected *= BiquadAt(MakeLowpassCoeffs(split / 44100.0, 0.5), z)
                        - BiquadAt(MakeHighpassCoeffs(split / 44100.0, 0.5), z);
        EXPECT_LT(std::abs(ResponseAt(impulse, f, rate) - expected), 1.0e-3) << f;
    }
}

// With the global mix at 0 the input gain is undone whatever it does: switched between -30 and
// +30 dB every 16 frames it leaves the output as with it held (undone by each block's own value,
// the samples inside the look-ahead came out up to 1000 times too loud or too quiet).
TEST(ThreeBandComp, InputGainSwitchedEveryFewFramesIsUndoneAtMixZero)
{
    const auto& ids = MultiBandComp::Ids();
    const auto noise = WhiteNoise(4096, 9, 0.5f);
    const auto held = MakeComp({ { ids.globalMix, 0.0f } });
    EffectRig heldRig(held, 48000.0f);
    const auto reference = heldRig.RenderMono(noise);
    const auto switched = MakeComp({ { ids.globalMix, 0.0f } });
    EffectRig rig(switched, 48000.0f);
    std::vector<float> output;
    for (std::size_t start = 0; start < noise.size(); start += 16)
    {
        switched->SetFloatParameter(ids.gainIn, (start / 16) % 2 == 0 ? -30.0f : 30.0f);
        const auto block = rig.RenderMono({ noise.begin() + std::ptrdiff_t(start), noise.begin() + std::ptrdiff_t(start + 16) });
        output.insert(output.end(), block.begin(), block.end());
    }
    for (std::size_t i = 0; i < reference.size(); ++i)
        ASSERT_NEAR(output[i], reference[i], 1.0e-5f) << i;
}

TEST(ThreeBandComp, SoloAndOutputScale)
{
    // Without compression the bands are linear: the solo of low and high plus the solo of the
    // mid band is the whole sum; Gain Out -6 dB scales the sum by 0.501.
    const auto& ids = MultiBandComp::Ids();
    const auto noise = WhiteNoise(4096, 3, 0.1f);
    const auto render = [&](const std::shared_ptr<MultiBandComp>& effect) {
        EffectRig rig(effect, 44100.0f);
        return rig.RenderMono(noise);
    };
    const auto all = render(MakeComp());
    const auto outer = render(MakeComp({}, { ids.solo[0], ids.solo[2] }));
    const auto middle = render(MakeComp({}, { ids.solo[1] }));
    const auto quieter = render(MakeComp({ { ids.gainOut, -6.0f } }));
    EXPECT_GT(Rms(middle), 0.001);
    EXPECT_GT(Rms(outer), 0.001);
    for (std::size_t i = 0; i < all.size(); ++i)
    {
        ASSERT_NEAR(outer[i] + middle[i], all[i], 1.0e-6f) << i;
        ASSERT_NEAR(quieter[i], all[i] * std::pow(10.0f, -6.0f / 20.0f), 1.0e-6f) << i;
    }
}

TEST(ThreeBandComp, CrossoversAreTakenOverAFixed44100)
{
    // The solo low band is -6 dB at its split: at 44.1 kHz at the setting, at 48 kHz at
    // setting * 48000 / 44100 (400 Hz splits at about 435 Hz).
    const auto& ids = MultiBandComp::Ids();
    for (const float rate : { 44100.0f, 48000.0f, 96000.0f })
    {
        EffectRig rig(MakeComp({ { ids.split[1], 20000.0f } }, { ids.solo[0] }), rate);
        const auto impulse = ImpulseResponse(rig, 1 << 15);
        const double split = 400.0 * rate / 44100.0;
        EXPECT_NEAR(MagnitudeDb(impulse, split, rate), kImpulseDb - 6.0206, 0.05) << RateName(rate);
    }
}

TEST(ThreeBandComp, ACompressedBandOnlyLowersItsOwnBand)
{
    // Threshold -60 dB, ratio 30 on the high band: a 100 Hz tone keeps its level, a 10 kHz tone
    // is pulled far down.
    const auto& ids = MultiBandComp::Ids();
    struct Case
    {
        double frequency, minDb, maxDb;
    };
    for (const Case c : { Case { 100.0, -0.1, 0.1 }, Case { 10000.0, -60.0, -20.0 } })
    {
        EffectRig rig(MakeComp({ { ids.threshold[2], -60.0f }, { ids.ratio[2], 30.0f } }), 44100.0f);
        const double db = SineGainDb(rig, c.frequency);
        EXPECT_GE(db, c.minDb) << c.frequency;
        EXPECT_LE(db, c.maxDb) << c.frequency;
    }
}

TEST(ThreeBandComp, OldAttributesGenericIdsAndTail)
{
    const auto& ids = MultiBandComp::Ids();
    MultiBandComp effect;
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(R"(<ThreeBandComp CompThres1="-20" Band1_2="300" CompRatio2="x" CompMakeUp0="4"/>)"),
              tinyxml2::XML_SUCCESS);
    EXPECT_TRUE(effect.ReadProperties(*document.RootElement(), ElementLoadContext::legacyLayout));
    EXPECT_EQ(effect.GetFloatParameter(ids.threshold[1]), -20.0f);
    EXPECT_EQ(effect.GetFloatParameter(ids.split[0]), 300.0f);
    EXPECT_EQ(effect.GetFloatParameter(ids.ratio[2]), 10.0f);
    EXPECT_EQ(effect.GetFloatParameter(ids.makeup[0]), 4.0f);

    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    struct Case
    {
        std::uint32_t generic, expected;
    };
    for (const Case c : { Case { 0, ids.gainIn }, Case { 4, ids.split[1] }, Case { 5, ids.solo[0] },
                          Case { 13, ids.solo[1] }, Case { 28, ids.autoMakeup[2] }, Case { 29, base + 29 } })
        EXPECT_EQ(effect.MapParameterId(base + c.generic), c.expected) << c.generic;

    auto shared = std::make_shared<MultiBandComp>();
    EffectRig rig(shared, 48000.0f);
    EXPECT_EQ(shared->GetTailSamples(), 48000u);
}

} // namespace qel::three_band_comp_tests
