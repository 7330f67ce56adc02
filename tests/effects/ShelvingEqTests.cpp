// The 3-band shelving EQ and the tilt filter: gains at their plateaus and corners per rate, the
// tilt's 0 dB pivot, corners and pivots beyond half the rate.

#include "EffectTestKit.h"

#include "effects/filters/FilterParameters.h"
#include "effects/filters/ThreeBandShelves.h"
#include "effects/filters/TiltFilter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qel::shelving_eq_tests
{

using namespace effect_test;

std::shared_ptr<ThreeBandShelves> MakeShelves(float low, float mid, float high, float lowMid = 200.0f,
                                              float midHigh = 4000.0f)
{
    auto eq = std::make_shared<ThreeBandShelves>();
    const auto& ids = ThreeBandShelves::Ids();
    eq->SetFloatParameter(ids.gainLow, low);
    eq->SetFloatParameter(ids.gainMid, mid);
    eq->SetFloatParameter(ids.gainHigh, high);
    eq->SetFloatParameter(ids.freqLowMid, lowMid);
    eq->SetFloatParameter(ids.freqMidHigh, midHigh);
    return eq;
}

std::shared_ptr<TiltFilter> MakeTilt(float tilt, float pivot)
{
    auto filter = std::make_shared<TiltFilter>();
    filter->SetFloatParameter(TiltFilter::TiltId(), tilt);
    filter->SetFloatParameter(RegisterFilterParameters().freq, pivot);
    return filter;
}

std::vector<float> Impulse(std::shared_ptr<BasicProcessingElement> effect, float rate)
{
    EffectRig rig(std::move(effect), rate);
    return ImpulseResponse(rig, static_cast<std::size_t>(rate));
}

TEST(ThreeBandShelves, GainsOfTheThreeBands)
{
    struct Case
    {
        const char* what;
        float low, mid, high;
        double at; // Hz; 0.49 x the rate for "towards half the rate" when negative
        double db, tolerance;
        float lowMid = 200.0f, midHigh = 4000.0f;
    };
    // First-order shelves meet gently: the mid band reaches its gain only with the corners far
    // apart.
    const Case cases[] = {
        { "all flat", 0.0f, 0.0f, 0.0f, 1000.0, 0.0, 0.001 },
        { "low +12 dB at 0 Hz", 12.0f, 0.0f, 0.0f, 0.0, 12.0, 0.01 },
        { "low +12 dB well above its corner", 12.0f, 0.0f, 0.0f, 6000.0, 0.0, 0.3 },
        { "low +12 dB at its corner: half", 12.0f, 0.0f, 0.0f, 200.0, 6.0, 0.3 },
        { "high -24 dB towards half the rate", 0.0f, 0.0f, -24.0f, -1.0, -24.0, 0.6 },
        { "high -24 dB well below its corner", 0.0f, 0.0f, -24.0f, 100.0, 0.0, 0.1 },
        { "mid +6 dB between far corners", 0.0f, 6.0f, 0.0f, 630.0, 6.0, 0.1, 20.0f, 20000.0f },
        { "mid +6 dB between the default corners", 0.0f, 6.0f, 0.0f, 894.0, 5.4, 0.1 },
        { "mid +6 dB at 0 Hz", 0.0f, 6.0f, 0.0f, 0.0, 0.0, 0.01 },
    };
    for (const float rate : kRates)
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << ": " << c.what);
            const auto impulse = Impulse(MakeShelves(c.low, c.mid, c.high, c.lowMid, c.midHigh), rate);
            const double at = c.at < 0.0 ? rate * 0.49 : c.at;
            EXPECT_NEAR(MagnitudeDb(impulse, at, rate), c.db, c.tolerance);
        }
}

TEST(TiltFilter, PivotStaysAtUnity)
{
    for (const float rate : kRates)
        for (const float tilt : { -6.0f, -2.5f, 0.0f, 3.0f, 6.0f })
            for (const float pivot : { 100.0f, 1000.0f, 8000.0f })
            {
                SCOPED_TRACE(testing::Message() << RateName(rate) << " tilt " << tilt << " pivot " << pivot);
                const auto impulse = Impulse(MakeTilt(tilt, pivot), rate);
                EXPECT_NEAR(MagnitudeDb(impulse, pivot, rate), 0.0, 0.01);
                EXPECT_NEAR(MagnitudeDb(impulse, 0.0, rate), -tilt, 0.01) << "0 Hz";
                // Towards half the rate the other plateau.
                EXPECT_NEAR(MagnitudeDb(impulse, rate * 0.4999, rate), tilt, pivot < 5000.0f ? 0.05 : 1.0);
            }
}

// A 20 kHz corner or pivot at 32 kHz is designed just below half the rate: stable, boosting the
// top as asked, the rest of the band kept.
TEST(ShelvingEqs, CornersAndPivotBeyondHalfTheRate)
{
    const auto shelves = Impulse(MakeShelves(0.0f, 0.0f, 24.0f, 1000.0f, 20000.0f), 32000.0f);
    const auto tilt = Impulse(MakeTilt(6.0f, 20000.0f), 32000.0f);
    for (const auto* impulse : { &shelves, &tilt })
    {
        ASSERT_TRUE(AllFinite(*impulse));
        EXPECT_LT(Peak(std::span(*impulse).subspan(16000)), 1.0e-6f);
    }
    EXPECT_NEAR(MagnitudeDb(shelves, 1000.0, 32000.0), 0.0, 0.1);
    EXPECT_GT(MagnitudeDb(shelves, 15900.0, 32000.0), 6.0);
    EXPECT_NEAR(MagnitudeDb(tilt, 0.0, 32000.0), -6.0, 0.01);
    EXPECT_NEAR(MagnitudeDb(tilt, 15680.0, 32000.0), 0.0, 0.05) << "the pivot, held at 0.49 of the rate";
}

} // namespace qel::shelving_eq_tests
