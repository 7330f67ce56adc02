// The Sallen-Key filter: quality factor, gain and clipping levels, Soft against Hard below the
// levels, the tail of the resonant ring and older documents.

#include "EffectTestKit.h"

#include "effects/filters/FilterParameters.h"
#include "effects/filters/SallenKeyFilter.h"
#include "engine/element/ElementLoadContext.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>

namespace qel::sallen_key_filter_tests
{

using namespace effect_test;

std::shared_ptr<SallenKeyFilter> MakeSkf(float freq, float q, int output, float range = 15.0f, float bias = 0.0f)
{
    auto filter = std::make_shared<SallenKeyFilter>();
    const auto& shared = RegisterFilterParameters();
    const auto& ids = SallenKeyFilter::Ids();
    filter->SetFloatParameter(shared.freq, freq);
    filter->SetFloatParameter(shared.q, q);
    filter->SetFloatParameter(ids.range, range);
    filter->SetFloatParameter(ids.bias, bias);
    filter->SetIntParameter(ids.output, output);
    return filter;
}

const SallenKeyChannel& FirstChannel(const SallenKeyFilter& filter)
{
    return static_cast<const SallenKeyFilterState*>(filter.GetSharedState())->channels[0];
}

TEST(SallenKeyFilter, QualityFactorGainAndLevels)
{
    struct Resonance
    {
        float q;
        double qualityFactor, gain;
    };
    const Resonance resonances[] = { { 0.0f, 0.5, 1.0 }, { 0.5f, 7.0710678, 2.8585786 }, { 1.0f, 100.0, 2.99 } };
    for (const auto& r : resonances)
    {
        auto filter = MakeSkf(1000.0f, r.q, 0);
        EffectRig rig(filter, 48000.0f);
        rig.Feed(WhiteNoise(32, 1));
        EXPECT_NEAR(FirstChannel(*filter).qualityFactor, r.qualityFactor, 1.0e-6) << r.q;
        EXPECT_NEAR(FirstChannel(*filter).gain, r.gain, 1.0e-6) << r.q;
    }
    struct Level
    {
        float range, bias, positive, negative;
    };
    const Level levels[] = {
        { 15.0f, 0.0f, 15.0f, -15.0f }, { 15.0f, -1.0f, 0.0f, -15.0f }, { 15.0f, 1.0f, 15.0f, 0.0f },
        { 15.0f, 2.0f / 3.0f, 15.0f, -5.0f }, { 0.0f, 0.0f, 0.0f, 0.0f }, { 4.0f, -0.5f, 2.0f, -4.0f },
    };
    for (const auto& l : levels)
    {
        const auto [positive, negative] = SallenKeyFilter::LevelsFor(l.range, l.bias);
        EXPECT_NEAR(positive, l.positive, 1.0e-6f) << l.range << " " << l.bias;
        EXPECT_NEAR(negative, l.negative, 1.0e-6f) << l.range << " " << l.bias;
    }
}

TEST(SallenKeyFilter, SoftEqualsHardBelowTheLevelsAndFollowsTheNetwork)
{
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        const auto noise = WhiteNoise(8192, 3, 0.2f);
        EffectRig soft(MakeSkf(2000.0f, 0.5f, 0), rate);
        EffectRig hard(MakeSkf(2000.0f, 0.5f, 1), rate);
        EXPECT_EQ(soft.RenderMono(noise), hard.RenderMono(noise)) << "bit for bit";

        // Small signals: the low-pass w^2 / (s^2 + w s / Qf + w^2), at 0 Hz and at the cut-off.
        EffectRig network(MakeSkf(1000.0f, 0.0f, 0), rate);
        const auto impulse = ImpulseResponse(network, static_cast<std::size_t>(rate / 2));
        EXPECT_NEAR(MagnitudeDb(impulse, 0.0, rate), 0.0, 0.01);
        EXPECT_NEAR(MagnitudeDb(impulse, 1000.0, rate), 20.0 * std::log10(0.5), 0.1) << "Qf 0.5";
    }
}

// At "Q" 1 (Qf 100) the ring at 1 kHz lasts tens of milliseconds: the tail lets it sound, then the
// idle filter starts from rest.
TEST(SallenKeyFilter, TailFollowsTheResonantRing)
{
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        auto filter = MakeSkf(1000.0f, 1.0f, 0);
        EffectRig rig(filter, rate);
        const std::uint32_t tail = filter->GetTailSamples();
        EXPECT_GT(tail, static_cast<std::uint32_t>(0.05f * rate));
        EXPECT_LE(tail, static_cast<std::uint32_t>(3.0f * rate));
        const auto ring = rig.RenderImpulseThroughTail(tail);
        EXPECT_GT(ring.atQuarter, 1.0e-4f * ring.start) << "the ring is rendered";
        EXPECT_LT(ring.atEnd, 2.0e-6f * ring.start) << "and gone when the tail ends";
        rig.RenderSilence(1024);
        EXPECT_TRUE(filter->IsIdle());
        const auto noise = WhiteNoise(2048, 4);
        EffectRig fresh(MakeSkf(1000.0f, 1.0f, 0), rate);
        EXPECT_EQ(rig.RenderMono(noise), fresh.RenderMono(noise));
    }
}

TEST(SallenKeyFilter, OlderDocumentsGiveTheirSaturationLevels)
{
    struct Case
    {
        const char* xml;
        int version;
        float range, bias;
    };
    constexpr int legacy = ElementLoadContext::legacyLayout;
    constexpr int current = ElementLoadContext::currentLayout;
    const Case cases[] = {
        { R"(<SKF PositiveSaturation="15" NegativeSaturation="-5"/>)", legacy, 15.0f, 2.0f / 3.0f },
        { R"(<SKF PositiveSaturation="2" NegativeSaturation="-8"/>)", current, 8.0f, -0.75f },
        { R"(<SKF SKFVersion="1" SaturationRange="3" PositiveSaturation="2" NegativeSaturation="-8"/>)", current, 3.0f, 0.0f },
        { R"(<SKF SaturationRange="3"/>)", current, 15.0f, 0.0f },
    };
    const auto& ids = SallenKeyFilter::Ids();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.xml);
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(c.xml), tinyxml2::XML_SUCCESS);
        auto filter = std::make_shared<SallenKeyFilter>();
        ElementLoadContext context;
        ASSERT_TRUE(filter->LoadAndResolve(*document.RootElement(), context, c.version));
        EXPECT_NEAR(filter->GetFloatParameter(ids.range), c.range, 1.0e-6f);
        EXPECT_NEAR(filter->GetFloatParameter(ids.bias), c.bias, 1.0e-6f);
    }
}

} // namespace qel::sallen_key_filter_tests
