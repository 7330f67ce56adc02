// The QEL filter: the cut-off of each knob curve measured from the response, the open centre,
// the fade through dry when the knob crosses the centre, a cut-off next to half the rate, the
// tail of the resonance and older documents.

#include "EffectTestKit.h"
#include "ResonanceTailCheck.h"

#include "effects/filters/QelFilter.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>

namespace qel::qel_filter_tests
{

using namespace effect_test;

std::shared_ptr<QelFilter> MakeQel(float cutoff, float q, int mode = 0)
{
    const auto& ids = QelFilter::Ids();
    auto filter = std::make_shared<QelFilter>();
    filter->SetFloatParameter(ids.cutoff, cutoff);
    filter->SetFloatParameter(ids.q, q);
    filter->SetIntParameter(ids.mappingMode, mode);
    return filter;
}

// The frequency in lo..hi where the magnitude crosses the level (the response is monotonic there).
double Crossing(std::span<const float> impulse, double rate, double levelDb, double lo, double hi)
{
    const bool rising = MagnitudeDb(impulse, hi, rate) > MagnitudeDb(impulse, lo, rate);
    for (int i = 0; i < 40; ++i)
    {
        const double mid = std::sqrt(lo * hi);
        ((MagnitudeDb(impulse, mid, rate) < levelDb) == rising ? lo : hi) = mid;
    }
    return std::sqrt(lo * hi);
}

// A second-order low- or high-pass of quality factor Qf passes Qf at its cut-off.
TEST(QelFilter, CutoffOfEachKnobCurve)
{
    struct Case
    {
        int mode;
        float knob;
        double cutoff, qualityFactor;
    };
    const Case cases[] = {
        { 0, -1.0f, 20.0, 0.717 },    { 0, -0.5f, 664.08, 0.717 }, { 0, 0.5f, 664.08, 0.717 },
        { 1, 0.5f, 5595.19, 1.0 },    { 1, -0.5f, 413.44, 1.0 },   { 2, -0.5f, 5595.19, 1.0 },
        { 2, 0.5f, 413.44, 1.0 },
    };
    for (const float rate : kRates)
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << " mode " << c.mode << " knob " << c.knob);
            EffectRig rig(MakeQel(c.knob, 0.0f, c.mode), rate);
            const auto impulse = ImpulseResponse(rig, static_cast<std::size_t>(rate));
            const double measured =
                Crossing(impulse, rate, 20.0 * std::log10(c.qualityFactor), 0.75 * c.cutoff, 1.3 * c.cutoff);
            EXPECT_NEAR(measured, c.cutoff, 0.01 * c.cutoff);
            // Low-pass below the centre, high-pass above it.
            EXPECT_EQ(MagnitudeDb(impulse, 0.25 * c.cutoff, rate) > MagnitudeDb(impulse, 4.0 * c.cutoff, rate),
                      c.knob < 0.0f);
        }
}

TEST(QelFilter, CentrePassesTheInputUnchanged)
{
    const auto noise = WhiteNoise(2048, 4);
    for (const float knob : { 0.0f, 0.0009f, -0.0009f })
        for (const int mode : { 0, 1, 2 })
        {
            EffectRig rig(MakeQel(knob, 1.0f, mode), 48000.0f);
            EXPECT_EQ(rig.RenderMono(noise), noise) << "knob " << knob << " mode " << mode;
        }
}

// DC through a settled high-pass, then the knob crosses to a low-pass: 128 frames fade from the
// high-pass to dry, the sections start from rest and 128 frames fade from dry to the low-pass's
// own step response, exactly, however the blocks split the fade.
TEST(QelFilter, CrossingTheCentreFadesThroughDryOnDc)
{
    constexpr std::size_t settle = 1024;
    constexpr std::size_t after = 512;
    const std::vector<float> dc(settle + after, 1.0f);
    EffectRig highRig(MakeQel(0.3f, 0.5f), 44100.0f);
    const auto high = highRig.RenderMono(dc);
    EffectRig lowRig(MakeQel(-0.3f, 0.5f), 44100.0f);
    const auto step = lowRig.RenderMono(std::vector<float>(after, 1.0f));
    std::vector<float> expected(after);
    for (std::size_t k = 0; k < after; ++k)
    {
        const float t = float(k % 128) / 128.0f;
        expected[k] = k < 128 ? high[settle + k] + t * (1.0f - high[settle + k])
                    : k < 256 ? 1.0f + t * (step[k - 128] - 1.0f)
                              : step[k - 128];
    }
    for (const auto& pattern : BlockPatterns())
    {
        SCOPED_TRACE(testing::Message() << "pattern of " << pattern.size() << " sizes");
        const auto filter = MakeQel(0.3f, 0.5f);
        EffectRig rig(filter, 44100.0f);
        rig.Feed(std::vector<float>(settle, 1.0f), pattern);
        filter->SetFloatParameter(QelFilter::Ids().cutoff, -0.3f);
        EXPECT_EQ(rig.RenderMono(std::vector<float>(after, 1.0f), pattern), expected);
    }
}

// The knob position whose "Standard" high-pass lies just below half of 32 kHz: its pole pair is
// kept off the unit circle, so the resonance at half the rate dies away; beyond half the rate the
// high-pass is silent.
TEST(QelFilter, CutoffNextToHalfTheRateRingsOut)
{
    constexpr float rate = 32000.0f;
    float knob = 0.95f;
    for (float k = knob; k < 0.96f; k = std::nextafter(k, 1.0f))
        if (20.0 * std::exp2(10.106563 * double(k)) / rate <= 0.5)
            knob = k;
    EffectRig rig(MakeQel(knob, 1.0f), rate);
    const auto impulse = ImpulseResponse(rig, 32000);
    ASSERT_TRUE(AllFinite(impulse));
    EXPECT_LT(Peak(std::span(impulse).last(16000)), 1.0e-6f * Peak(impulse));
    EffectRig beyond(MakeQel(knob + 0.001f, 1.0f), rate);
    EXPECT_EQ(Peak(beyond.RenderMono(WhiteNoise(1024, 2))), 0.0f);
}

TEST(QelFilter, TailLetsTheResonanceRing)
{
    auto filter = MakeQel(-0.9f, 1.0f);
    ExpectTheTailLetsTheResonanceRing(filter);
}

TEST(QelFilter, OlderDocuments)
{
    struct Case
    {
        const char* xml;
        int version;
        float cutoff;
        int mode;
    };
    constexpr int legacy = ElementLoadContext::legacyLayout;
    constexpr int current = ElementLoadContext::currentLayout;
    const Case cases[] = {
        { R"(<QelFilter QelFreq="0.4"/>)", legacy, 0.4f, 2 },
        { R"(<QelFilter QelFreq="0.4" MappingMode="0"/>)", current, 0.0f, 2 },
        { R"(<QelFilter Cutoff="-0.2" MappingMode="1"/>)", legacy, -0.2f, 2 },
    };
    const auto& ids = QelFilter::Ids();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.xml);
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(c.xml), tinyxml2::XML_SUCCESS);
        auto filter = std::make_shared<QelFilter>();
        ElementLoadContext context;
        ASSERT_TRUE(filter->LoadAndResolve(*document.RootElement(), context, c.version));
        EXPECT_FLOAT_EQ(filter->GetFloatParameter(ids.cutoff), c.cutoff);
        EXPECT_EQ(filter->GetIntParameter(ids.mappingMode), c.mode);
    }
    // A document this version writes keeps its curve.
    for (const int mode : { 0, 1 })
    {
        auto saved = MakeQel(0.25f, 0.5f, mode);
        tinyxml2::XMLDocument document;
        ElementSaveContext saveContext;
        saved->SaveToXml(document, saveContext);
        auto loaded = std::make_shared<QelFilter>();
        ElementLoadContext context;
        ASSERT_TRUE(loaded->LoadAndResolve(*document.RootElement(), context, current));
        EXPECT_EQ(loaded->GetIntParameter(ids.mappingMode), mode);
    }
}

} // namespace qel::qel_filter_tests
