// The Rez filter: its coefficients, the three outputs at DC, full resonance at the top cut-off at
// every rate, the tail of the resonance and older documents.

#include "EffectTestKit.h"
#include "ModeFilterTestKit.h"
#include "ResonanceTailCheck.h"

#include "effects/filters/FilterParameters.h"
#include "effects/filters/RezFilter.h"
#include "engine/element/ElementLoadContext.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>

namespace qel::rez_filter_tests
{

using namespace effect_test;

std::shared_ptr<RezFilter> MakeRez(float freq, float q, int mode = 0)
{
    return MakeModeFilter<RezFilter>(freq, q, mode);
}

const RezFilterState& StateOf(const RezFilter& filter)
{
    return SharedStateOf<RezFilterState>(filter);
}

TEST(RezFilter, CoefficientsFollowTheCutoffResonanceAndNote)
{
    struct Case
    {
        float freq, q, keyTracking;
        int note;
        float rate;
        double f, damping;
    };
    const Case cases[] = {
        { 1000.0f, 0.0f, 0.0f, 60, 44100.0f, 0.142355, 0.49 },
        { 2000.0f, 1.0f, 1.0f, 48, 44100.0f, 0.142355, 0.08 },
        { 20000.0f, 0.5f, 0.0f, 60, 44100.0f, 1.55, 0.285 },
        { 20000.0f, 0.5f, 0.0f, 60, 32000.0f, 1.55, 0.285 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.freq << " Hz at " << RateName(c.rate));
        auto filter = MakeRez(c.freq, c.q);
        filter->SetFloatParameter(RegisterFilterParameters().keyTracking, c.keyTracking);
        EffectRig rig(filter, c.rate);
        rig.StartSharedNote(c.note);
        rig.RenderSilence(1); // the design follows the note at the next call
        rig.Feed(std::vector<float>(1, 0.5f));
        EXPECT_NEAR(StateOf(*filter).f, c.f, 1.0e-6);
        EXPECT_NEAR(StateOf(*filter).damping, c.damping, 1.0e-6);
    }
    // A new element's state holds "Q" 0.2: a damping of 0.49 - 0.082.
    auto fresh = std::make_shared<RezFilter>();
    EffectRig rig(fresh, 44100.0f);
    EXPECT_EQ(StateOf(*fresh).damping, static_cast<double>(0.408f));
}

TEST(RezFilter, LowPassPassesDcAndTheOthersBlockIt)
{
    for (const float rate : kRates)
        for (const int mode : { 0, 1, 2 })
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << " mode " << mode);
            EffectRig rig(MakeRez(1000.0f, 0.5f, mode), rate);
            EXPECT_NEAR(DcGain(rig), mode == 0 ? 1.0 : 0.0, 1.0e-4);
        }
}

// At full resonance and the top cut-off (above half the rate at 32 kHz) white noise stays bounded
// in every mode at every rate.
TEST(RezFilter, FullResonanceAtTheTopCutoffIsBounded)
{
    for (const float rate : kRates)
        for (const int mode : { 0, 1, 2 })
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << " mode " << mode);
            EffectRig rig(MakeRez(20000.0f, 1.0f, mode), rate);
            const auto out = rig.RenderAll(WhiteNoise(static_cast<std::size_t>(rate), 9));
            for (const auto& channel : out)
            {
                ASSERT_TRUE(AllFinite(channel));
                const std::span<const float> all(channel);
                EXPECT_LT(Peak(all), 100.0f);
                EXPECT_LT(Peak(all.last(all.size() / 4)), 2.0f * Peak(all.first(all.size() / 4)) + 1.0f);
            }
        }
}

TEST(RezFilter, TailLetsTheResonanceRing)
{
    auto filter = MakeRez(100.0f, 1.0f);
    ExpectTheTailLetsTheResonanceRing(filter);
}

TEST(RezFilter, OlderDocuments)
{
    constexpr int legacy = ElementLoadContext::legacyLayout;
    constexpr int current = ElementLoadContext::currentLayout;
    const ModeDocumentCase cases[] = {
        { R"(<Rez RezMode="2"/>)", legacy, 20.0f, 2 },
        { R"(<Rez RezMode="one" Freq="300"/>)", legacy, 300.0f, 0 },
        { R"(<Rez RezMode="2"/>)", current, 1000.0f, 0 },
    };
    ExpectModeDocumentsLoad<RezFilter>(cases);
}

} // namespace qel::rez_filter_tests
