// The analog filter: its coefficients, the four-stage low-pass, the bound of the last stage's
// clip at full resonance, the tail of the ring and older documents.

#include "EffectTestKit.h"
#include "ModeFilterTestKit.h"
#include "ResonanceTailCheck.h"

#include "effects/filters/FilterParameters.h"
#include "effects/filters/RetroFilter.h"
#include "engine/element/ElementLoadContext.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>

namespace qel::retro_filter_tests
{

using namespace effect_test;

std::shared_ptr<RetroFilter> MakeRetro(float freq, float q, int mode = 0)
{
    return MakeModeFilter<RetroFilter>(freq, q, mode);
}

const RetroFilterState& StateOf(const RetroFilter& filter)
{
    return SharedStateOf<RetroFilterState>(filter);
}

TEST(RetroFilter, CoefficientsFollowTheCutoffAndResonance)
{
    struct Case
    {
        float freq, q;
        double p, gain;
    };
    // At 48 kHz: f = freq x 1.78 / 48000, held at 0.5 from about 13.48 kHz.
    const Case cases[] = {
        { 20000.0f, 0.0f, 0.7, 0.0 },
        { 13500.0f, 1.0f, 0.7, 0.95 * (1.0 + 0.25 * (5.6 * 0.25 + 0.5)) },
        { 20.0f, 1.0f, 0.00133456, 3.6044 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.freq);
        auto filter = MakeRetro(c.freq, c.q);
        EffectRig rig(filter, 48000.0f);
        EXPECT_NEAR(StateOf(*filter).p, c.p, 1.0e-4);
        EXPECT_NEAR(StateOf(*filter).k, 2.0 * c.p - 1.0, 2.0e-4);
        EXPECT_NEAR(StateOf(*filter).resonanceGain, c.gain, 1.0e-3);
    }
}

TEST(RetroFilter, FourPoleLowPass)
{
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        EffectRig rig(MakeRetro(200.0f, 0.0f), rate);
        const auto impulse = ImpulseResponse(rig, static_cast<std::size_t>(rate / 2));
        EXPECT_NEAR(MagnitudeDb(impulse, 0.0, rate), 0.0, 0.05);
        // Four poles: about 24 dB more loss per octave well above the cut-off.
        EXPECT_NEAR(MagnitudeDb(impulse, 1600.0, rate) - MagnitudeDb(impulse, 3200.0, rate), 24.0, 3.0);
    }
}

// At full resonance the feedback drives the last stage hard; with the input clipped to +-1 the
// cubic keeps the ring bounded at every cut-off and rate.
TEST(RetroFilter, FullResonanceIsBoundedByTheClip)
{
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        for (const int mode : { 0, 1, 2 })
            for (const float freq : { 20.0f, 200.0f, 2000.0f, 20000.0f })
            {
                SCOPED_TRACE(testing::Message() << "mode " << mode << " freq " << freq);
                EffectRig rig(MakeRetro(freq, 1.0f, mode), rate, 1);
                std::vector<float> square(static_cast<std::size_t>(rate / 2));
                for (std::size_t i = 0; i < square.size(); ++i)
                    square[i] = (i / 100) % 2 == 0 ? 4.0f : -4.0f;
                const auto out = rig.RenderMono(square);
                ASSERT_TRUE(AllFinite(out));
                EXPECT_LT(Peak(out), 5.0f);
            }
    }
}

TEST(RetroFilter, TailLetsTheRingSound)
{
    auto filter = MakeRetro(100.0f, 1.0f);
    ExpectTheTailLetsTheResonanceRing(filter);
}

TEST(RetroFilter, OlderDocuments)
{
    constexpr int legacy = ElementLoadContext::legacyLayout;
    constexpr int current = ElementLoadContext::currentLayout;
    const ModeDocumentCase cases[] = {
        { R"(<Retro RetroMode="2"/>)", legacy, 20.0f, 2 },
        { R"(<Retro RetroMode="1" Freq="300"/>)", legacy, 300.0f, 1 },
        { R"(<Retro RetroMode="2"/>)", current, 1000.0f, 0 },
    };
    ExpectModeDocumentsLoad<RetroFilter>(cases);
}

} // namespace qel::retro_filter_tests
