// The crossover filter: the three bands per rate, low and high band summing flat, the narrow
// band's continuous fade, and edges at and beyond half the rate.

#include "EffectTestKit.h"

#include "effects/filters/CrossOverFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace qel::crossover_filter_tests
{

using namespace effect_test;

std::shared_ptr<CrossOverFilter> MakeCrossover(int type, float low, float high)
{
    auto filter = std::make_shared<CrossOverFilter>();
    filter->SetIntParameter(CrossOverFilter::Ids().type, type);
    filter->SetFloatParameter(CrossOverFilter::Ids().lowFrequency, low);
    filter->SetFloatParameter(CrossOverFilter::Ids().highFrequency, high);
    return filter;
}

std::vector<float> Impulse(int type, float low, float high, float rate)
{
    EffectRig rig(MakeCrossover(type, low, high), rate);
    return ImpulseResponse(rig, static_cast<std::size_t>(rate / 2));
}

/** A pre-warped second-order Butterworth run twice, in dB: -20 log10(1 + x^4), x the warped
    frequency over the warped edge (its inverse for the high band). */
double LinkwitzRileyDb(bool highpass, double edge, double f, double rate)
{
    const double ratio = std::tan(std::numbers::pi * f / rate) / std::tan(std::numbers::pi * edge / rate);
    return -20.0 * std::log10(1.0 + std::pow(highpass ? 1.0 / ratio : ratio, 4.0));
}

TEST(CrossOverFilter, BandsAndTheirSlopes)
{
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        const auto low = Impulse(0, 1000.0f, 4000.0f, rate);
        const auto middle = Impulse(1, 1000.0f, 4000.0f, rate);
        const auto high = Impulse(2, 1000.0f, 4000.0f, rate);
        EXPECT_NEAR(MagnitudeDb(low, 1000.0, rate), -6.02, 0.01);
        EXPECT_NEAR(MagnitudeDb(high, 4000.0, rate), -6.02, 0.01);
        for (const double f : { 100.0, 500.0, 2000.0, 4000.0 })
            EXPECT_NEAR(MagnitudeDb(low, f, rate), LinkwitzRileyDb(false, 1000.0, f, rate), 0.02) << f;
        for (const double f : { 1000.0, 2000.0, 8000.0, 12000.0 })
            EXPECT_NEAR(MagnitudeDb(high, f, rate), LinkwitzRileyDb(true, 4000.0, f, rate), 0.02) << f;
        EXPECT_LE(MagnitudeDb(low, 2000.0, rate), -24.0) << "24 dB an octave past the edge";
        EXPECT_LE(MagnitudeDb(high, 2000.0, rate), -24.0);
        // The middle band: unity at the mean of its edges, steep on both sides.
        EXPECT_NEAR(MagnitudeDb(middle, 2500.0, rate), 0.0, 0.01);
        EXPECT_LT(MagnitudeDb(middle, 250.0, rate), -40.0);
        EXPECT_LT(MagnitudeDb(middle, 12000.0, rate), -30.0);
    }
}

TEST(CrossOverFilter, FreshElementIsTheMiddleBandWithUnityAt1100Hz)
{
    auto filter = std::make_shared<CrossOverFilter>();
    EXPECT_EQ(filter->GetIntParameter(CrossOverFilter::Ids().type), 1);
    EffectRig rig(filter, 48000.0f);
    const auto impulse = ImpulseResponse(rig, 24000);
    EXPECT_NEAR(MagnitudeDb(impulse, 1100.0, 48000.0), 0.0, 0.01);
}

// A Linkwitz-Riley pair: the low band and the high band at one edge sum to an all-pass.
TEST(CrossOverFilter, LowAndHighBandsSumFlat)
{
    for (const float rate : kRates)
        for (const float edge : { 100.0f, 1000.0f, 12000.0f })
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << " edge " << edge);
            const auto low = Impulse(0, edge, 20000.0f, rate);
            const auto high = Impulse(2, 20.0f, edge, rate);
            std::vector<float> sum(low.size());
            for (std::size_t i = 0; i < sum.size(); ++i)
                sum[i] = low[i] + high[i];
            for (double f = 25.0; f < rate * 0.45; f *= 1.19)
                ASSERT_NEAR(std::abs(ResponseAt(sum, f, rate)), 1.0, 0.01) << f << " Hz";
        }
}

// The band narrower than a semitone fades with (r - 1) / (2^(1/12) - 1), continuous at the
// semitone (the factor 0.94387424 (r - 1) jumped by 25 dB there); the design below it is the
// same half-semitone band, so its level at the reference is the factor itself.
TEST(CrossOverFilter, NarrowBandFadesContinuously)
{
    struct Case
    {
        float high; // over a low edge of 1000 Hz
        double gain;
    };
    const Case cases[] = {
        { 1000.0f, 0.0 },      { 900.0f, 0.0 },      { 1025.0f, 0.4204 },
        { 1050.0f, 0.8409 },   { 1059.0f, 0.9923 },  { 1059.5f, 1.0 },
    };
    EXPECT_FLOAT_EQ(CrossOverFilter::NarrowBandGain(1.0594631f), 1.0f);
    EXPECT_EQ(CrossOverFilter::NarrowBandGain(std::nanf("")), 0.0f);
    for (const float rate : kRates)
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << " high edge " << c.high);
            const auto impulse = Impulse(1, 1000.0f, c.high, rate);
            const double centre = std::sqrt(1000.0 * std::max(1000.0, double(c.high)));
            const double reference = centre * (0.9715319 + 1.0293022) / 2.0;
            EXPECT_NEAR(std::abs(ResponseAt(impulse, reference, rate)), c.gain, 0.002);
        }
    // Across the semitone the level moves by less than a hundredth of a decibel.
    const auto below = Impulse(1, 1000.0f, 1059.4f, 48000.0f);
    const auto above = Impulse(1, 1000.0f, 1059.5f, 48000.0f);
    EXPECT_NEAR(MagnitudeDb(below, 1029.7, 48000.0), MagnitudeDb(above, 1029.7, 48000.0), 0.01);
}

// 20 kHz at 32 kHz, and an edge of exactly half the rate, are designed just below it.
TEST(CrossOverFilter, EdgesAtAndBeyondHalfTheRate)
{
    for (const auto& [rate, edge] : { std::pair { 32000.0f, 20000.0f }, { 32000.0f, 16000.0f }, { 40000.0f, 20000.0f } })
        for (const int type : { 0, 1, 2 })
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << " edge " << edge << " type " << type);
            const auto impulse = Impulse(type, type == 1 ? 2000.0f : edge, edge, rate);
            ASSERT_TRUE(AllFinite(impulse));
            EXPECT_LT(Peak(std::span(impulse).subspan(impulse.size() / 2)), 1.0e-4f);
            if (type == 0)
            {
                EXPECT_NEAR(MagnitudeDb(impulse, 1000.0, rate), 0.0, 0.01);
            }
        }
}

} // namespace qel::crossover_filter_tests
