// The cross phaser: with the sweep stopped the response is |1 + A| of the six-stage all-pass,
// DC stays bounded at full feedback, the stereo LFOs run opposite, the rate limit, Depth 0, the
// tail of the loop's decay and the old attribute names.

#include "EffectTestKit.h"

#include "effects/modulation/CrossPhaser.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>

namespace qel::cross_phaser_tests
{

using namespace effect_test;

std::shared_ptr<CrossPhaser> Make(float speed, float minFreq, float maxFreq, float feedback, float depth)
{
    auto p = std::make_shared<CrossPhaser>();
    const auto& ids = CrossPhaser::GetIds();
    p->SetFloatParameter(ids.speed, speed);
    p->SetFloatParameter(ids.minFreq, minFreq);
    p->SetFloatParameter(ids.maxFreq, maxFreq);
    p->SetFloatParameter(ids.feedback, feedback);
    p->SetFloatParameter(ids.depth, depth);
    return p;
}

CrossPhaserState& Shared(CrossPhaser& p)
{
    return *static_cast<CrossPhaserState*>(p.GetSharedState());
}

TEST(CrossPhaser, StoppedSweepIsOnePlusTheAllpass)
{
    for (const float rate : kRates)
        for (const float edge : {300.0f, 1000.0f, 5000.0f})
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << " " << edge << " Hz");
            const auto p = Make(0.0f, edge, edge, 0.0f, 1.0f);
            EffectRig rig(p, rate, 1);
            const auto impulse = ImpulseResponse(rig, 16384);
            const double w = edge / (0.5 * rate);
            const double a = (1.0 - w) / (1.0 + w);
            for (const double f : {50.0, 200.0, 700.0, 1500.0, 3000.0, 8000.0, 14000.0})
            {
                const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * f / rate); // z^-1
                const std::complex<double> stage = (-a + z) / (1.0 - a * z);
                const double expected = std::abs(1.0 + std::pow(stage, 6));
                if (expected < 0.1)
                    continue; // beside a notch the level is too steep to compare
                EXPECT_NEAR(MagnitudeDb(impulse, f, rate), 20.0 * std::log10(expected), 0.1) << f << " Hz";
            }
        }
}

TEST(CrossPhaser, DcAtFullFeedbackStaysBounded)
{
    // The chain passes DC at gain 1: at feedback 1 the loop would integrate. Held at 0.95 it
    // settles at 0.5 (1 + 1 / 0.05).
    const auto p = Make(0.8f, 400.0f, 800.0f, 1.0f, 1.0f);
    EffectRig rig(p, 48000.0f, 1);
    const auto out = rig.RenderMono(std::vector<float>(96000, 0.5f));
    EXPECT_TRUE(AllFinite(out));
    EXPECT_LT(Peak(out), 11.0f);
    EXPECT_NEAR(out.back(), 10.5f, 0.05f);
}

TEST(CrossPhaser, StereoLfosOppositeRateLimitAndDepthZero)
{
    const auto p = Make(40.0f, 400.0f, 800.0f, 0.7f, 0.0f);
    EffectRig rig(p, 48000.0f);
    const auto input = WhiteNoise(4096, 6);
    EXPECT_EQ(rig.RenderMono(input), input) << "Depth 0 is the dry signal";
    auto& state = Shared(*p);
    EXPECT_EQ(state.lfos[1].GetPhase() - state.lfos[0].GetPhase(), 2147483648u) << "half a cycle apart";
    EXPECT_EQ(state.lfos[0].GetPhaseIncrement(), static_cast<std::uint32_t>(10.0 * 4294967296.0 / 48000.0))
        << "at most 10 Hz";
    rig.context.GetMusicalContext().tempo = 120.0f;
    rig.Feed(input);
    p->SetSyncToHost(true);
    p->SetFloatParameter(CrossPhaser::GetIds().speed, 0.05f); // 40 Hz in beats at 120 BPM
    rig.Feed(input);
    EXPECT_EQ(state.lfos[0].GetPhaseIncrement(), static_cast<std::uint32_t>(10.0 * 4294967296.0 / 48000.0));
}

TEST(CrossPhaser, TailFollowsTheLoopsDecay)
{
    // The tail bounds the slowest decay, near DC, where each pass round the loop takes the
    // chain's longest delay; an impulse's ringing there is faint, so only the default setting
    // checks that the ring is still sounding a quarter of the way in.
    struct Case
    {
        float minFreq, feedback;
        bool ringsAtQuarter;
    };
    for (const Case c : {Case{400.0f, 0.7f, true}, Case{100.0f, 1.0f, false}, Case{2000.0f, 0.0f, false}})
    {
        SCOPED_TRACE(testing::Message() << c.minFreq << " Hz, feedback " << c.feedback);
        const auto p = Make(0.0f, c.minFreq, c.minFreq * 2.0f, c.feedback, 1.0f);
        EffectRig rig(p, 48000.0f, 1);
        const std::uint32_t tail = p->GetTailSamples();
        EXPECT_GE(tail, 4800u);
        EXPECT_LE(tail, 480000u);
        const auto ring = rig.RenderImpulseThroughTail(tail);
        EXPECT_LT(ring.atEnd, ring.start * 1.0e-4f) << "quiet at the end of the tail";
        if (c.ringsAtQuarter)
        {
            EXPECT_GT(ring.atQuarter, ring.start * 1.0e-5f) << "still ringing within it";
        }
    }
}

TEST(CrossPhaser, OldAttributesAndIds)
{
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(R"(<CrossPhaser CrossPhaserFeedBack="0.2" CrossPhaserMinFreq="250"/>)"),
              tinyxml2::XML_SUCCESS);
    const auto& ids = CrossPhaser::GetIds();
    CrossPhaser p;
    EXPECT_TRUE(p.ReadProperties(*document.RootElement(), ElementLoadContext::legacyLayout));
    EXPECT_EQ(p.GetFloatParameter(ids.feedback), 0.2f);
    EXPECT_EQ(p.GetFloatParameter(ids.minFreq), 250.0f);
    const std::uint32_t generic = ElementParameterIds::Get().GenericBase();
    const std::uint32_t order[] = {ids.speed, ids.minFreq, ids.maxFreq, ids.depth, ids.feedback};
    for (std::uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(p.MapParameterId(generic + i), order[i]) << i;
}

} // namespace qel::cross_phaser_tests
