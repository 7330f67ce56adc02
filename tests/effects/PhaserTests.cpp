// The phaser: with the sweep stopped the response is 1 + D A^6 / (1 - F z^-1 A^6) of the
// six-stage all-pass loop, every channel of a wide bus has its own loop, DC stays bounded at full
// feedback, the sweep's rate and sync, Depth 0, the tail and the old attribute names.

#include "EffectTestKit.h"

#include "effects/modulation/Phaser.h"
#include "engine/element/ElementLoadContext.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>

namespace qel::phaser_tests
{

using namespace effect_test;

std::shared_ptr<Phaser> Make(float speed, float minFreq, float maxFreq, float feedback, float depth)
{
    auto p = std::make_shared<Phaser>();
    const auto& ids = Phaser::GetIds();
    p->SetFloatParameter(ids.speed, speed);
    p->SetFloatParameter(ids.minFreq, minFreq);
    p->SetFloatParameter(ids.maxFreq, maxFreq);
    p->SetFloatParameter(ids.feedback, feedback);
    p->SetFloatParameter(ids.depth, depth);
    return p;
}

TEST(Phaser, StoppedSweepAgainstTheAllpassLoop)
{
    struct Case
    {
        float edge, feedback, depth;
    };
    for (const float rate : kRates)
        for (const Case c : {Case{300.0f, 0.0f, 1.0f}, Case{1000.0f, 0.5f, 0.8f}, Case{5000.0f, 0.9f, 0.6f},
                             Case{20000.0f, 0.3f, 1.0f}})
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << " " << c.edge << " Hz, feedback " << c.feedback);
            EffectRig rig(Make(0.0f, c.edge, c.edge, c.feedback, c.depth), rate, 1);
            const auto impulse = ImpulseResponse(rig, 32768);
            const double w = 2.0 * std::min(c.edge / rate, 0.49f);
            const double a = (1.0 - w) / (1.0 + w);
            for (const double f : {50.0, 200.0, 700.0, 1500.0, 3000.0, 8000.0, 14000.0})
            {
                const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * f / rate); // z^-1
                const std::complex<double> chain = std::pow((z - a) / (1.0 - a * z), 6);
                const double expected = std::abs(1.0 + double(c.depth) * chain / (1.0 - double(c.feedback) * z * chain));
                if (expected < 0.1)
                    continue; // beside a notch the level is too steep to compare
                EXPECT_NEAR(MagnitudeDb(impulse, f, rate), 20.0 * std::log10(expected), 0.1) << f << " Hz";
            }
        }
}

TEST(Phaser, EveryChannelOfAWideBusHasItsOwnLoop)
{
    // The same input on each channel of an 8- and a 12-channel bus: one sweep, so every channel
    // comes out as the first, feedback included.
    for (const std::uint32_t width : {8u, 12u})
    {
        EffectRig rig(Make(3.0f, 200.0f, 4000.0f, 0.8f, 1.0f), 48000.0f, width);
        const auto out = rig.RenderAll(WhiteNoise(8192, 11));
        for (std::uint32_t c = 1; c < width; ++c)
            EXPECT_EQ(out[c], out[0]) << "channel " << c << " of " << width;
    }
}

TEST(Phaser, DcAtFullFeedbackStaysBounded)
{
    for (const float rate : kRates)
    {
        EffectRig rig(Make(0.5f, 100.0f, 20000.0f, 1.0f, 1.0f), rate, 2);
        const auto out = rig.RenderAll(std::vector<float>(static_cast<std::size_t>(rate) * 4, 1.0f));
        EXPECT_LT(Peak(out[0]), 45.0f) << RateName(rate) << ": 1 + 1 / (1 - 0.95) at most";
        EXPECT_GT(Peak(out[0]), 15.0f) << RateName(rate);
    }
}

TEST(Phaser, DepthZeroPassesAndTheRateFollowsSync)
{
    const auto noise = WhiteNoise(4096, 5);
    EffectRig pass(Make(2.0f, 300.0f, 3000.0f, 0.9f, 0.0f), 44100.0f, 1);
    EXPECT_EQ(pass.RenderMono(noise), noise);

    // 0.8 Hz synced at 120 BPM is 2 beats: 1 Hz, read by the rendering state in the next block.
    const auto& ids = Phaser::GetIds();
    const auto p = Make(0.8f, 400.0f, 800.0f, 0.7f, 0.8f);
    EffectRig rig(p, 44100.0f, 1);
    EXPECT_EQ(static_cast<PhaserState&>(*p->GetSharedState()).lfo.GetPhaseIncrement(), 77913u);
    p->SetSyncToHost(true);
    EXPECT_FLOAT_EQ(p->GetFloatParameter(ids.speed), 2.0f);
    rig.Feed(noise);
    EXPECT_EQ(static_cast<PhaserState&>(*p->GetSharedState()).lfo.GetPhaseIncrement(),
              static_cast<std::uint32_t>(1.0 * 4294967296.0 / 44100.0));
    p->SetFloatParameter(ids.speed, 1.0f / 24.0f);
    rig.Feed(noise);
    EXPECT_EQ(static_cast<PhaserState&>(*p->GetSharedState()).lfo.GetPhaseIncrement(),
              static_cast<std::uint32_t>(10.0 * 4294967296.0 / 44100.0))
        << "48 Hz is held to 10";
    p->SetSyncToHost(false);
    EXPECT_FLOAT_EQ(p->GetFloatParameter(ids.speed), 10.0f);
}

TEST(Phaser, TailFollowsTheLoopsDecay)
{
    constexpr float rate = 44100.0f;
    struct Case
    {
        float feedback, minFreq;
        std::uint32_t low, high;
    };
    // 100 ms when the loop dies fast; longer as the feedback rises and the edge falls; never
    // endless (feedback is held at 0.95), at most 10 s.
    for (const Case c : {Case{0.0f, 400.0f, 4410, 4410}, Case{0.89f, 400.0f, 4410, 441000},
                         Case{1.0f, 100.0f, 44100, 441000}})
    {
        const auto p = Make(0.8f, c.minFreq, 800.0f, c.feedback, 0.8f);
        EffectRig rig(p, rate, 1);
        EXPECT_GE(p->GetTailSamples(), c.low) << c.feedback;
        EXPECT_LE(p->GetTailSamples(), c.high) << c.feedback;
    }
}

TEST(Phaser, OlderNamesOnlyWithoutVersionCheck)
{
    const auto& ids = Phaser::GetIds();
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(R"(<Phaser PhaserFeedBack="0.5" PhaserSpeed="2" PhaserMaxFreq="900"/>)"),
              tinyxml2::XML_SUCCESS);
    struct Case
    {
        int version;
        float feedback, speed, maxFreq;
    };
    for (const Case c : {Case{ElementLoadContext::legacyLayout, 0.5f, 2.0f, 900.0f}, Case{0, 0.7f, 0.8f, 800.0f}})
    {
        Phaser p;
        EXPECT_TRUE(p.ReadProperties(*document.RootElement(), c.version));
        EXPECT_EQ(p.GetFloatParameter(ids.feedback), c.feedback) << c.version;
        EXPECT_EQ(p.GetFloatParameter(ids.speed), c.speed) << c.version;
        EXPECT_EQ(p.GetFloatParameter(ids.maxFreq), c.maxFreq) << c.version;
    }
    tinyxml2::XMLDocument lower;
    ASSERT_EQ(lower.Parse(R"(<Phaser PhaserFeedback="0.5"/>)"), tinyxml2::XML_SUCCESS);
    Phaser p;
    p.ReadProperties(*lower.RootElement(), ElementLoadContext::legacyLayout);
    EXPECT_EQ(p.GetFloatParameter(ids.feedback), 0.7f) << "names match exactly";
}

} // namespace qel::phaser_tests
