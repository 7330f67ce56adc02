// The phasor: with the sweep stopped (MinFreq = MaxFreq) the response is that of its 2 x Order
// stage all-pass loop mixed at a constant sum of squares; every channel of a wide bus has its own
// chain; DC stays bounded at the feedback limits; Spread's phase offsets and the shapes' sweep
// positions; the sample-and-hold draws; seeded renders repeat; Depth 0; the tail.

#include "EffectTestKit.h"

#include "effects/modulation/Phasor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>

namespace qel::phasor_tests
{

using namespace effect_test;

std::shared_ptr<Phasor> Make(float minFreq, float maxFreq, float feedback, float depth, int order, int shape = 0,
                             float speed = 0.3f)
{
    auto p = std::make_shared<Phasor>();
    const auto& ids = Phasor::GetIds();
    p->SetFloatParameter(ids.minFreq, minFreq);
    p->SetFloatParameter(ids.maxFreq, maxFreq);
    p->SetFloatParameter(ids.feedback, feedback);
    p->SetFloatParameter(ids.depth, depth);
    p->SetFloatParameter(ids.speed, speed);
    p->SetIntParameter(ids.order, order);
    p->SetIntParameter(ids.shape, shape);
    return p;
}

PhasorState& Shared(Phasor& p)
{
    return *static_cast<PhasorState*>(p.GetSharedState());
}

TEST(Phasor, StoppedSweepAgainstTheAllpassLoop)
{
    struct Case
    {
        float edge, feedback, depth;
        int order;
    };
    const Case cases[] = {{500.0f, 0.0f, 1.0f, 1}, {2000.0f, 0.5f, 0.7f, 3}, {3000.0f, -0.6f, 1.0f, 6},
                          {8000.0f, 0.3f, 0.5f, 12}};
    for (const float rate : kRates)
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << " " << c.edge << " Hz, order " << c.order
                                            << ", feedback " << c.feedback);
            EffectRig rig(Make(c.edge, c.edge, c.feedback, c.depth, c.order), rate, 1);
            const auto impulse = ImpulseResponse(rig, 32768);
            const double d = rate / (double(c.edge) * c.order);
            const double a = (1.0 - d) / (1.0 + d);
            const double norm = std::sqrt(1.0 + double(c.depth) * c.depth);
            for (const double f : {50.0, 200.0, 700.0, 1500.0, 3000.0, 8000.0, 14000.0})
            {
                const std::complex<double> z = std::polar(1.0, -2.0 * std::numbers::pi * f / rate); // z^-1
                const std::complex<double> chain = std::pow((a + z) / (1.0 + a * z), 2 * c.order);
                const std::complex<double> loop = chain / (1.0 - double(c.feedback) * z * chain);
                const double expected = std::abs((1.0 + double(c.depth) * loop) / norm);
                if (expected < 0.1)
                    continue; // beside a notch the level is too steep to compare
                EXPECT_NEAR(MagnitudeDb(impulse, f, rate), 20.0 * std::log10(expected), 0.1) << f << " Hz";
            }
        }
}

TEST(Phasor, EveryChannelOfAWideBusHasItsOwnChain)
{
    for (const std::uint32_t width : {8u, 12u})
    {
        EffectRig rig(Make(1000.0f, 1000.0f, 0.8f, 1.0f, 12), 48000.0f, width);
        const auto out = rig.RenderAll(WhiteNoise(8192, 11));
        for (std::uint32_t c = 1; c < width; ++c)
            EXPECT_EQ(out[c], out[0]) << "channel " << c << " of " << width;
    }
}

TEST(Phasor, DcAtTheFeedbackLimitsStaysBounded)
{
    // A modulated Feedback may pass the range; the loop uses at most 0.99 either way.
    for (const float feedback : {1.0f, -1.0f, 5.0f})
    {
        const auto p = Make(100.0f, 4000.0f, 0.0f, 1.0f, 3, 1, 2.0f);
        EffectRig rig(p, 48000.0f, 1);
        Shared(*p).feedback.Store(feedback);
        const auto out = rig.RenderMono(std::vector<float>(96000, 1.0f));
        EXPECT_TRUE(AllFinite(out)) << feedback;
        EXPECT_LT(Peak(out), 110.0f) << feedback;
    }
}

TEST(Phasor, SpreadOffsetsAndShapesPositions)
{
    // Two channels: the triangle and sine LFOs are offset by Spread x a quarter cycle; the random
    // shapes put channel 1 at channel 0's position plus Spread / 4.
    struct Case
    {
        float spread;
        std::uint32_t offset;
    };
    for (const Case c : {Case{1.0f, 1u << 30}, Case{0.5f, 1u << 29}, Case{0.0f, 0u}})
    {
        const auto p = Make(200.0f, 3000.0f, 0.7f, 1.0f, 3);
        p->SetFloatParameter(Phasor::GetIds().spread, c.spread);
        EffectRig rig(p, 44100.0f, 2);
        rig.Feed(WhiteNoise(64, 1));
        EXPECT_EQ(Shared(*p).records[0].lfo.GetPhaseOffset(), 0u);
        EXPECT_EQ(Shared(*p).records[1].lfo.GetPhaseOffset(), c.offset) << c.spread;
        EXPECT_EQ(Shared(*p).records[0].lfo.GetPhaseIncrement(), 29217u);
    }
    for (const int shape : {2, 3})
    {
        // Stopped chains are not needed: with Feedback 0 and Depth 1 the same input on both
        // channels differs only through the sweep; Spread 0 makes them equal.
        const auto p = Make(200.0f, 3000.0f, 0.0f, 1.0f, 3, shape, 5.0f);
        p->SetFloatParameter(Phasor::GetIds().spread, 0.0f);
        EffectRig rig(p, 44100.0f, 2);
        const auto out = rig.RenderAll(WhiteNoise(22050, 3));
        EXPECT_EQ(out[1], out[0]) << "shape " << shape;
    }
}

TEST(Phasor, SampleAndHoldDrawsOncePerCycle)
{
    constexpr float rate = 44100.0f;
    const auto p = Make(200.0f, 3000.0f, 0.7f, 1.0f, 3, 2, 10.0f);
    EffectRig rig(p, rate, 1);
    EXPECT_NEAR(Shared(*p).smoothing, 0.0025108f, 1.0e-6f);
    int draws = 0;
    float held = Shared(*p).held;
    const auto noise = WhiteNoise(32, 2);
    for (int block = 0; block < 44100 / 32; ++block)
    {
        rig.Feed(noise);
        if (Shared(*p).held != held)
            ++draws;
        held = Shared(*p).held;
    }
    EXPECT_GE(draws, 10);
    EXPECT_LE(draws, 11) << "one at the start, then one per cycle of 10 Hz";
}

TEST(Phasor, SeededRendersRepeat)
{
    for (const int shape : {2, 3})
    {
        std::vector<std::vector<float>> renders;
        for (int run = 0; run < 2; ++run)
        {
            const auto p = Make(200.0f, 3000.0f, 0.5f, 1.0f, 3, shape, 4.0f);
            p->SetRandomSeed(1234);
            EffectRig rig(p, 48000.0f, 1);
            renders.push_back(rig.RenderMono(WhiteNoise(48000, 8)));
        }
        EXPECT_EQ(renders[0], renders[1]) << "shape " << shape;
        const auto other = Make(200.0f, 3000.0f, 0.5f, 1.0f, 3, shape, 4.0f);
        other->SetRandomSeed(99);
        EffectRig rig(other, 48000.0f, 1);
        EXPECT_NE(rig.RenderMono(WhiteNoise(48000, 8)), renders[0]) << "shape " << shape;
    }
}

TEST(Phasor, DepthZeroPassesAndTheTailFollowsTheFeedback)
{
    const auto noise = WhiteNoise(4096, 5);
    EffectRig pass(Make(200.0f, 3000.0f, 0.9f, 0.0f, 6), 44100.0f, 1);
    EXPECT_EQ(pass.RenderMono(noise), noise);

    constexpr float rate = 44100.0f;
    struct Case
    {
        float feedback;
        std::uint32_t low, high;
    };
    for (const Case c : {Case{0.0f, 4410, 4410}, Case{0.89f, 4410, 441000}, Case{-0.99f, 44100, 441000}})
    {
        const auto p = Make(200.0f, 3000.0f, c.feedback, 1.0f, 3);
        EffectRig rig(p, rate, 1);
        EXPECT_GE(p->GetTailSamples(), c.low) << c.feedback;
        EXPECT_LE(p->GetTailSamples(), c.high) << c.feedback;
    }
}

} // namespace qel::phasor_tests
