// The FX filter: sweep positions to cut-offs and quality factors, the bypass at 0, the 128 + 128
// fade when a stage crosses its bypass point, value texts.

#include "EffectTestKit.h"

#include "effects/filters/FxFilter.h"
#include "engine/parameters/ParameterRegistry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qel::fx_filter_tests
{

using namespace effect_test;

std::shared_ptr<FxFilter> MakeFx(float low, float high, float lowQ = 0.0f, float highQ = 0.0f)
{
    const auto& ids = FxFilter::Ids();
    auto filter = std::make_shared<FxFilter>();
    filter->SetFloatParameter(ids.lowFreq, low);
    filter->SetFloatParameter(ids.highFreq, high);
    filter->SetFloatParameter(ids.lowQ, lowQ);
    filter->SetFloatParameter(ids.highQ, highQ);
    return filter;
}

TEST(FxFilter, PositionsGiveTheirCutoffsAndQualityFactors)
{
    struct Case
    {
        float low, high, lowQ, highQ;
        double frequency;
        double db; // at the cut-off the section's gain is its quality factor
        double tolerance;
    };
    const Case cases[] = {
        { -1.0f, 0.0f, 0.0f, 0.0f, 110.25, 0.0, 0.05 },   { -0.5f, 0.0f, 0.0f, 0.0f, 5595.19, 0.0, 0.05 },
        { 0.0f, 1.0f, 0.0f, 0.0f, 6615.0, 0.0, 0.05 },    { 0.0f, 0.5f, 0.0f, 0.0f, 413.44, 0.0, 0.05 },
        { 0.0f, 0.5f, 0.0f, 1.0f, 413.44, 20.0 * std::log10(25.0), 0.3 },
        // Single-precision coefficients move a narrow 110 Hz peak a little off its design.
        { -1.0f, 0.0f, 0.5f, 0.0f, 110.25, 20.0 * std::log10(13.0), 0.6 },
    };
    for (const float rate : { 44100.0f, 48000.0f, 96000.0f })
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << " low " << c.low << " high " << c.high);
            EffectRig rig(MakeFx(c.low, c.high, c.lowQ, c.highQ), rate);
            const auto impulse = ImpulseResponse(rig, static_cast<std::size_t>(rate));
            EXPECT_NEAR(MagnitudeDb(impulse, c.frequency, rate), c.db, c.tolerance);
        }
}

TEST(FxFilter, BothStagesAtZeroPassTheInput)
{
    for (const float rate : kRates)
    {
        EffectRig rig(MakeFx(0.0f, 0.0f, 1.0f, 1.0f), rate);
        const auto noise = WhiteNoise(4096, 6);
        EXPECT_EQ(rig.RenderMono(noise), noise) << RateName(rate);
    }
}

// On DC: a high-pass at 0.5 has settled to nothing; moving it to 0 fades to the dry signal over
// 128 samples (a straight ramp) and in to the bypassed stage over 128 more, which is DC again.
// Moving it back fades out of the dry DC (still DC) and in to the new high-pass.
TEST(FxFilter, CrossingTheBypassFadesOverTwice128Samples)
{
    const auto& ids = FxFilter::Ids();
    auto filter = MakeFx(0.0f, 0.5f);
    EffectRig rig(filter, 48000.0f);
    rig.Feed(std::vector<float>(48000, 1.0f));
    filter->SetFloatParameter(ids.highFreq, 0.0f);
    const auto out = rig.RenderMono(std::vector<float>(512, 1.0f));
    for (std::size_t i = 0; i < 128; ++i)
        ASSERT_NEAR(out[i], static_cast<float>(i) / 128.0f, 1.0e-3f) << i;
    for (std::size_t i = 128; i < 512; ++i)
        ASSERT_EQ(out[i], 1.0f) << i;

    filter->SetFloatParameter(ids.highFreq, 0.5f);
    const auto back = rig.RenderMono(std::vector<float>(4096, 1.0f));
    for (std::size_t i = 0; i < 128; ++i)
        ASSERT_EQ(back[i], 1.0f) << i;
    EXPECT_LT(std::fabs(back.back()), 1.0e-3f) << "the new high-pass removes DC";

    // A move on the same side designs at once: no fade back through dry.
    filter->SetFloatParameter(ids.highFreq, 0.6f);
    const auto same = rig.RenderMono(std::vector<float>(256, 1.0f));
    EXPECT_LT(Peak(same), 0.05f);
}

TEST(FxFilter, ValueTextsAndIds)
{
    auto& registry = ParameterRegistry::GetInstance();
    const auto& ids = FxFilter::Ids();
    EXPECT_EQ(registry.FindFloat(ids.lowFreq)->ValueToText(nullptr, 0.0f), String("Off"));
    EXPECT_EQ(registry.FindFloat(ids.lowFreq)->ValueToText(nullptr, -1.0f), String("0 LPF"));
    EXPECT_EQ(registry.FindFloat(ids.highFreq)->ValueToText(nullptr, 0.5f), String("64 HPF"));
    EXPECT_EQ(registry.FindFloat(ids.lowQ)->GetDisplayName(), String("Low Q"));
    FxFilter filter;
    EXPECT_EQ(filter.GetTailSamples(), 0u) << "before Prepare";
}

} // namespace qel::fx_filter_tests
