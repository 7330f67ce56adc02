// The shelf and peak equalisers ("3 Band EQ", "2 Band EQ"): shelves and peak per rate with the
// amplitude 10^(G/40) pinned, frequencies beyond half the rate, setters that store until the next
// block, histories that survive a reset, and the 2-band's older documents.

#include "EffectTestKit.h"

#include "effects/filters/ShelfPeakEq.h"
#include "engine/element/ElementLoadContext.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>

namespace qel::shelf_peak_eq_tests
{

using namespace effect_test;

std::shared_ptr<ThreeBandEq> MakeThreeBand(float lowGain, float midFreq, float midGain, float midQ, float highGain)
{
    auto eq = std::make_shared<ThreeBandEq>();
    const auto& ids = ThreeBandEq::Ids();
    eq->SetFloatParameter(ids.lowGain, lowGain);
    eq->SetFloatParameter(ids.midFreq, midFreq);
    eq->SetFloatParameter(ids.midGain, midGain);
    eq->SetFloatParameter(ids.midQ, midQ);
    eq->SetFloatParameter(ids.highGain, highGain);
    return eq;
}

std::shared_ptr<TwoBandEq> MakeTwoBand(float lowFreq, float lowGain, float highFreq, float highGain)
{
    auto eq = std::make_shared<TwoBandEq>();
    const auto& ids = TwoBandEq::Ids();
    eq->SetFloatParameter(ids.lowFreq, lowFreq);
    eq->SetFloatParameter(ids.lowGain, lowGain);
    eq->SetFloatParameter(ids.highFreq, highFreq);
    eq->SetFloatParameter(ids.highGain, highGain);
    return eq;
}

std::vector<float> Impulse(std::shared_ptr<BasicProcessingElement> eq, float rate)
{
    EffectRig rig(std::move(eq), rate);
    return ImpulseResponse(rig, static_cast<std::size_t>(rate));
}

TEST(ShelfPeakEq, FlatSettingsPassTheInput)
{
    const auto noise = WhiteNoise(4096, 17);
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        for (const auto& eq : { std::shared_ptr<BasicProcessingElement>(MakeThreeBand(0.0f, 1000.0f, 0.0f, 1.0f, 0.0f)),
                                std::shared_ptr<BasicProcessingElement>(std::make_shared<TwoBandEq>()) })
        {
            EffectRig rig(eq, rate);
            auto difference = rig.RenderMono(noise);
            for (std::size_t i = 0; i < difference.size(); ++i)
                difference[i] -= noise[i];
            // Single-precision rounding recirculates through poles near z = 1 (80 Hz at 96 kHz): -70 dB.
            EXPECT_LT(Rms(difference), 3.0e-4 * Rms(noise));
        }
    }
}

// A = 10^(G/40): a shelf's plateau is G and its frequency G/2; the peak is G at its centre.
TEST(ShelfPeakEq, ShelvesAndPeak)
{
    struct Case
    {
        const char* what;
        float lowGain, midFreq, midGain, midQ, highGain;
        double at, db, tolerance;
    };
    const Case cases[] = {
        { "low shelf +24 dB: the plateau at 0 Hz", 24.0f, 2500.0f, 0.0f, 0.0f, 0.0f, 0.0, 24.0, 0.02 },
        { "low shelf +24 dB at 80 Hz", 24.0f, 2500.0f, 0.0f, 0.0f, 0.0f, 80.0, 12.0, 0.02 },
        { "low shelf +24 dB far above", 24.0f, 2500.0f, 0.0f, 0.0f, 0.0f, 3000.0, 0.0, 0.1 },
        { "high shelf -24 dB at 10 kHz", 0.0f, 2500.0f, 0.0f, 0.0f, -24.0f, 10000.0, -12.0, 0.02 },
        { "high shelf -24 dB far below", 0.0f, 2500.0f, 0.0f, 0.0f, -24.0f, 300.0, 0.0, 0.1 },
        { "peak +6 dB at 1 kHz, widest", 0.0f, 1000.0f, 6.0f, 0.0f, 0.0f, 1000.0, 6.0, 0.02 },
        { "peak -18 dB at 4 kHz, narrowest", 0.0f, 4000.0f, -18.0f, 1.0f, 0.0f, 4000.0, -18.0, 0.02 },
        { "all three at once, the peak", 6.0f, 1000.0f, 12.0f, 1.0f, 6.0f, 1000.0, 12.0, 0.1 },
    };
    for (const float rate : kRates)
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << ": " << c.what);
            const auto impulse = Impulse(MakeThreeBand(c.lowGain, c.midFreq, c.midGain, c.midQ, c.highGain), rate);
            EXPECT_NEAR(MagnitudeDb(impulse, c.at, rate), c.db, c.tolerance);
        }
    // "MidQ" narrows the peak: an octave off the centre, quality factor 4.5 keeps less of it
    // than 0.5.
    const auto wide = Impulse(MakeThreeBand(0.0f, 1000.0f, 12.0f, 0.0f, 0.0f), 48000.0f);
    const auto narrow = Impulse(MakeThreeBand(0.0f, 1000.0f, 12.0f, 1.0f, 0.0f), 48000.0f);
    EXPECT_GT(MagnitudeDb(wide, 2000.0, 48000.0), 6.0);
    EXPECT_LT(MagnitudeDb(narrow, 2000.0, 48000.0), 1.5);
}

TEST(ShelfPeakEq, TwoBandShelves)
{
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        const auto impulse = Impulse(MakeTwoBand(200.0f, 12.0f, 5000.0f, -12.0f), rate);
        EXPECT_NEAR(MagnitudeDb(impulse, 200.0, rate), 6.0, 0.05);
        EXPECT_NEAR(MagnitudeDb(impulse, 5000.0, rate), -6.0, 0.05);
        EXPECT_NEAR(MagnitudeDb(impulse, 1000.0, rate), 0.0, 1.5);
    }
}

// A 20 kHz shelf at 32 kHz (and 10 kHz at 16 kHz) is designed just below half the rate: a
// stable shelf, not a section with its angle past pi.
TEST(ShelfPeakEq, FrequenciesBeyondHalfTheRate)
{
    for (const float rate : { 16000.0f, 32000.0f })
    {
        SCOPED_TRACE(RateName(rate));
        const auto impulse = Impulse(MakeTwoBand(1200.0f, 24.0f, 20000.0f, 24.0f), rate);
        ASSERT_TRUE(AllFinite(impulse));
        EXPECT_LT(Peak(std::span(impulse).subspan(impulse.size() / 2)), 1.0e-6f);
        EXPECT_GT(MagnitudeDb(impulse, rate * 0.49, rate), 12.0) << "the high shelf boosts";
        const auto three = Impulse(MakeThreeBand(0.0f, 12000.0f, 18.0f, 1.0f, 24.0f), rate);
        ASSERT_TRUE(AllFinite(three));
        EXPECT_LT(Peak(std::span(three).subspan(three.size() / 2)), 1.0e-6f);
    }
}

TEST(ShelfPeakEq, SettersStoreUntilTheNextBlockAndResetKeepsTheRinging)
{
    const auto eq = MakeThreeBand(0.0f, 1000.0f, 6.0f, 1.0f, 0.0f);
    EffectRig rig(eq, 48000.0f);
    std::vector<float> impulse(64, 0.0f);
    impulse[0] = 1.0f;
    (void)rig.RenderMono(impulse);
    const auto& state = *static_cast<const ShelfPeakEqState*>(eq->GetSharedState());
    const double before = state.peak.section.bandPass;
    eq->SetFloatParameter(ThreeBandEq::Ids().midGain, -6.0f);
    EXPECT_EQ(state.peak.section.bandPass, before);
    const double ringing = state.peak.s1[0];
    ASSERT_NE(ringing, 0.0);
    eq->Reset();
    EXPECT_EQ(state.peak.s1[0], ringing) << "a reset clears nothing";
    (void)rig.RenderMono(std::vector<float>(1, 0.0f));
    EXPECT_NE(state.peak.section.bandPass, before);
}

TEST(ShelfPeakEq, TwoBandOlderDocuments)
{
    struct Case
    {
        const char* xml;
        int version;
        float lowGain, lowFreq, highFreq;
    };
    const Case cases[] = {
        { R"(<TwoBandEq LowGain="3" EQLowGain="-5"/>)", ElementLoadContext::legacyLayout, -5.0f, 80.0f, 10000.0f },
        { R"(<TwoBandEq LowGain="3" EQLowGain="-5"/>)", ElementLoadContext::currentLayout, 3.0f, 80.0f, 10000.0f },
        { R"(<TwoBandEq LowGain="3" LowFreq="300"/>)", ElementLoadContext::legacyLayout, 3.0f, 300.0f, 10000.0f },
        { R"(<TwoBandEq EQLowFreq="x" EQHighFreq="6000"/>)", ElementLoadContext::legacyLayout, 0.0f, 80.0f, 6000.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.xml);
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(c.xml), tinyxml2::XML_SUCCESS);
        TwoBandEq eq;
        ElementLoadContext context;
        ASSERT_TRUE(eq.LoadAndResolve(*document.RootElement(), context, c.version));
        EXPECT_FLOAT_EQ(eq.GetFloatParameter(TwoBandEq::Ids().lowGain), c.lowGain);
        EXPECT_FLOAT_EQ(eq.GetFloatParameter(TwoBandEq::Ids().lowFreq), c.lowFreq);
        EXPECT_FLOAT_EQ(eq.GetFloatParameter(TwoBandEq::Ids().highFreq), c.highFreq);
    }
}

} // namespace qel::shelf_peak_eq_tests
