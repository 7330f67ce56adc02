// The FX filter: the knob curve's cut-offs and resonances per rate, the open positions, and the
// 128 + 128 sample fade when a knob crosses its open position.

#include "EffectTestKit.h"

#include "effects/filters/FxFilter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qel::fx_filter_tests
{

using namespace effect_test;

std::shared_ptr<FxFilter> MakeFx(float low, float lowQ, float high, float highQ)
{
    auto filter = std::make_shared<FxFilter>();
    const auto& ids = FxFilter::Ids();
    filter->SetFloatParameter(ids.lowFreq, low);
    filter->SetFloatParameter(ids.lowQ, lowQ);
    filter->SetFloatParameter(ids.highFreq, high);
    filter->SetFloatParameter(ids.highQ, highQ);
    return filter;
}

// A cookbook section has the gain Q at its cut-off: 0 dB at quality factor 1, 27.96 dB at 25
// (a little less for 13 at 110 Hz, the single-precision section's pole rounding). Quality factor
// 1 overshoots up to 1.25 dB above the cut-off before it settles to 0 dB.
TEST(FxFilter, CutoffsAndResonanceOfTheKnobCurve)
{
    struct Case
    {
        const char* what;
        float low, lowQ, high, highQ;
        double cutoff;
        double db;          // at the cut-off
        double passAt, passDb; // where the filter passes, and how much
        double tolerance = 0.05; // at the cut-off
    };
    const Case cases[] = {
        { "low-pass at -1", -1.0f, 0.0f, 0.0f, 0.0f, 110.25, 0.0, 20.0, 0.0 },
        { "low-pass at -0.5 (n 200)", -0.5f, 0.0f, 0.0f, 0.0f, 5595.19, 0.0, 500.0, 0.0 },
        { "high-pass at 1", 0.0f, 0.0f, 1.0f, 0.0f, 6615.0, 0.0, 14000.0, 0.0 },
        { "high-pass at 0.5", 0.0f, 0.0f, 0.5f, 0.0f, 413.44, 0.0, 5000.0, 0.0 },
        { "high-pass at 0.5, Q 1", 0.0f, 0.0f, 0.5f, 1.0f, 413.44, 27.96, 8000.0, 0.0 },
        { "low-pass at -1, Q 0.5: quality factor 13", -1.0f, 0.5f, 0.0f, 0.0f, 110.25, 22.28, 10.0, 0.0, 0.6 },
    };
    for (const float rate : kRates)
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << ": " << c.what);
            EffectRig rig(MakeFx(c.low, c.lowQ, c.high, c.highQ), rate);
            const auto impulse = ImpulseResponse(rig, static_cast<std::size_t>(rate));
            EXPECT_NEAR(MagnitudeDb(impulse, c.cutoff, rate), c.db, c.tolerance);
            EXPECT_NEAR(MagnitudeDb(impulse, c.passAt, rate), c.passDb, 1.0);
        }
}

TEST(FxFilter, OpenPositionsPassTheInputAndBothStagesMakeABand)
{
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        EffectRig open(MakeFx(0.0f, 1.0f, 0.0f, 1.0f), rate);
        const auto noise = WhiteNoise(4096, 21);
        EXPECT_EQ(open.RenderMono(noise), noise);

        // High-pass at 413 Hz, low-pass at 5595 Hz.
        EffectRig band(MakeFx(-0.5f, 0.0f, 0.5f, 0.0f), rate);
        const auto impulse = ImpulseResponse(band, static_cast<std::size_t>(rate));
        EXPECT_NEAR(MagnitudeDb(impulse, 1500.0, rate), 0.0, 1.0);
        EXPECT_LT(MagnitudeDb(impulse, 50.0, rate), -30.0);
        EXPECT_LT(MagnitudeDb(impulse, 15000.0, rate), -12.0);
    }
}

// The low-pass next to the open position asks for 22,050 Hz: beyond Nyquist at 32 kHz it is the
// identity; at the higher rates a stable section just below it.
TEST(FxFilter, LowPassNextToOpenStaysBelowNyquist)
{
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        EffectRig rig(MakeFx(-0.002f, 1.0f, 0.0f, 0.0f), rate);
        const auto impulse = ImpulseResponse(rig, static_cast<std::size_t>(rate));
        ASSERT_TRUE(AllFinite(impulse));
        EXPECT_LT(Peak(std::span(impulse).subspan(impulse.size() / 2)), 1.0e-6f);
        EXPECT_NEAR(MagnitudeDb(impulse, 1000.0, rate), 0.0, 0.05);
    }
}

// DC through the open filter, then "HighFreq" moves to 0.5 at frame 1024: 128 frames fade from
// the old (open) output to dry, the sections start from rest, and 128 frames fade in the
// high-pass's own step response.
TEST(FxFilter, CrossingTheOpenPositionFadesOverTwice128Frames)
{
    constexpr std::size_t change = 1024;
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        EffectRig reference(MakeFx(0.0f, 0.0f, 0.5f, 0.0f), rate);
        const auto step = reference.RenderMono(std::vector<float>(2048, 1.0f));

        const auto filter = MakeFx(0.0f, 0.0f, 0.0f, 0.0f);
        EffectRig rig(filter, rate);
        const auto before = rig.RenderMono(std::vector<float>(change, 1.0f));
        EXPECT_EQ(before, std::vector<float>(change, 1.0f));
        filter->SetFloatParameter(FxFilter::Ids().highFreq, 0.5f);
        const std::uint32_t blocks[] = { 32 };
        const auto after = rig.RenderMono(std::vector<float>(1024, 1.0f), blocks);
        for (std::size_t j = 0; j < 128; ++j)
            ASSERT_FLOAT_EQ(after[j], 1.0f) << "fading open to dry, frame " << j;
        for (std::size_t j = 0; j < 128; ++j)
        {
            const float t = static_cast<float>(j) / 128.0f;
            ASSERT_NEAR(after[128 + j], 1.0f + t * (step[j] - 1.0f), 1.0e-6f) << "fading in, frame " << j;
        }
        for (std::size_t j = 128; j < 768; ++j)
            ASSERT_NEAR(after[128 + j], step[j], 1.0e-6f) << "filtered, frame " << j;
    }
}

TEST(FxFilter, ChangesOnOneSideGlideWithoutAFade)
{
    const auto filter = MakeFx(-0.3f, 0.0f, 0.0f, 0.0f);
    EffectRig rig(filter, 48000.0f);
    (void)rig.RenderMono(Sine(440.0, 48000.0, 1024));
    const auto& state = *static_cast<const FxFilterState*>(filter->GetSharedState());
    for (const auto& [id, value] : { std::pair { FxFilter::Ids().lowFreq, -0.4f }, { FxFilter::Ids().lowQ, 0.7f } })
    {
        filter->SetFloatParameter(id, value);
        const std::uint32_t one[] = { 1 };
        (void)rig.RenderMono(std::vector<float>(1, 0.1f), one);
        EXPECT_EQ(state.lowpass.GetFadeState(), 0);
    }
    // n = 240: x = 0.005 + 0.995 x 0.36; quality factor 1 + 24 x 0.7.
    const auto expected = QelFilterHelper2::DesignSvf(2, -0.4f, 0.7f, 48000.0f);
    EXPECT_DOUBLE_EQ(state.lowpass.GetSection(1).GetTarget().g, expected.g);
    (void)rig.RenderMono(Sine(440.0, 48000.0, 1024));
    EXPECT_DOUBLE_EQ(state.lowpass.GetSection(1).GetCoefficients().g, expected.g) << "landed";
    filter->SetFloatParameter(FxFilter::Ids().lowFreq, 0.0f);
    const std::uint32_t one[] = { 1 };
    (void)rig.RenderMono(std::vector<float>(1, 0.1f), one);
    EXPECT_EQ(state.lowpass.GetFadeState(), 1) << "leaving the low side fades";
}

} // namespace qel::fx_filter_tests
