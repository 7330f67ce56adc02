// The biquad filter: its four modes measured at each rate, older documents, the importer's
// resonance conversion.

#include "EffectTestKit.h"

#include "effects/filters/BiquadFilter.h"
#include "effects/filters/FilterParameters.h"
#include "engine/element/ElementLoadContext.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>

namespace qel::biquad_filter_tests
{

using namespace effect_test;

std::shared_ptr<BiquadFilter> MakeBiquad(int mode, float freq, float q)
{
    auto filter = std::make_shared<BiquadFilter>();
    const auto& ids = RegisterFilterParameters();
    filter->SetIntParameter(BiquadFilter::ModeId(), mode);
    filter->SetFloatParameter(ids.freq, freq);
    filter->SetFloatParameter(ids.q, q);
    return filter;
}

TEST(BiquadFilter, MagnitudesAtTheCutoff)
{
    struct Case
    {
        const char* what;
        int mode;
        float q;
        double frequencyFactor; // where to measure, times freq
        double low, high;       // dB
    };
    const Case cases[] = {
        { "low-pass q 0 at the cutoff", 1, 0.0f, 1.0, -6.07, -5.97 },
        { "low-pass q 0.5 at the cutoff: its quality factor 3.5", 1, 0.5f, 1.0, 10.83, 10.93 },
        { "low-pass passes a tenth of the cutoff", 1, 0.0f, 0.1, -0.1, 0.05 },
        { "high-pass q 0 at the cutoff", 0, 0.0f, 1.0, -6.07, -5.97 },
        { "band-pass at the centre", 2, 0.3f, 1.0, -0.05, 0.05 },
        { "notch at the centre", 3, 0.0f, 1.0, -400.0, -60.0 },
        { "notch far below", 3, 0.0f, 0.05, -0.1, 0.05 },
    };
    for (const float rate : kRates)
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << ": " << c.what);
            EffectRig rig(MakeBiquad(c.mode, 1000.0f, c.q), rate);
            const auto impulse = ImpulseResponse(rig, static_cast<std::size_t>(rate));
            const double db = MagnitudeDb(impulse, 1000.0 * c.frequencyFactor, rate);
            EXPECT_GE(db, c.low);
            EXPECT_LE(db, c.high);
        }
}

// 20 kHz lies beyond half of 32 kHz: the section is designed just below Nyquist instead, stays
// stable and passes the audio below.
TEST(BiquadFilter, CutoffBeyondNyquistStaysBelowIt)
{
    for (const int mode : { 0, 1, 2, 3 })
    {
        SCOPED_TRACE(mode);
        EffectRig rig(MakeBiquad(mode, 20000.0f, 1.0f), 32000.0f);
        const auto impulse = ImpulseResponse(rig, 32000);
        ASSERT_TRUE(AllFinite(impulse));
        EXPECT_LT(Peak(std::span(impulse).subspan(16000)), 1.0e-6f) << "the response decays";
        if (mode == 1)
        {
            EXPECT_NEAR(MagnitudeDb(impulse, 1000.0, 32000.0), 0.0, 0.1);
        }
    }
}

TEST(BiquadFilter, OlderDocuments)
{
    struct Case
    {
        const char* xml;
        int version;
        int mode;
        float freq;
    };
    const Case cases[] = {
        { R"(<LPFBiQuad Freq="500" Mode="3"/>)", ElementLoadContext::legacyLayout, 1, 500.0f },
        { R"(<HPFBiQuad Freq="500"/>)", ElementLoadContext::legacyLayout, 0, 500.0f },
        { R"(<BandBiQuad/>)", ElementLoadContext::legacyLayout, 2, 20.0f },
        { R"(<NotchBiQuad Freq="oops"/>)", ElementLoadContext::legacyLayout, 3, 20.0f },
        { R"(<BiquadFilter Mode="2"/>)", ElementLoadContext::legacyLayout, 2, 20.0f },
        { R"(<BiquadFilter Mode="2"/>)", ElementLoadContext::currentLayout, 2, 1000.0f },
        { R"(<lpfbiquad/>)", ElementLoadContext::legacyLayout, 1, 20.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.xml);
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(c.xml), tinyxml2::XML_SUCCESS);
        BiquadFilter filter;
        ElementLoadContext context;
        ASSERT_TRUE(filter.LoadAndResolve(*document.RootElement(), context, c.version));
        EXPECT_EQ(filter.GetIntParameter(BiquadFilter::ModeId()), c.mode);
        EXPECT_FLOAT_EQ(filter.GetFloatParameter(RegisterFilterParameters().freq), c.freq);
    }
}

TEST(BiquadFilter, ResonanceGainToQ)
{
    const std::pair<float, float> cases[] = { { 0.0f, 0.0f },        { 0.5f, 0.0f }, { 1.0f, 1.0f / 12.0f },
                                              { 3.5f, 0.5f },        { 6.5f, 1.0f }, { 40.0f, 1.0f } };
    for (const auto& [gain, q] : cases)
        EXPECT_FLOAT_EQ(BiquadResonanceToQ(gain), q) << gain;
}

} // namespace qel::biquad_filter_tests
