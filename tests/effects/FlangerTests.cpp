// The flanger measured from its output: echoes at the delay with the feedback's decay, the comb's
// notches, the cubic's exactness on a quadratic, the shortest delay reading only written samples,
// a tail that follows the echoes, the idle advance of the LFO and the old attribute names.

#include "EffectTestKit.h"

#include "effects/modulation/Flanger.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <memory>

namespace qel::flanger_tests
{

using namespace effect_test;

// The delay comes out as (delayTime + LFO swing up to depth) x 20 ms, so 0.25 with depth 0 is a
// fixed 5 ms. Tests that need an exact delay pass depth 0, which takes the LFO's movement out of
// the measurement.
std::shared_ptr<Flanger> Make(float feedback, float delayTime, float depth, float mix, float speed = 0.8f)
{
    auto flanger = std::make_shared<Flanger>();
    const auto& ids = Flanger::GetIds();
    flanger->SetFloatParameter(ids.speed, speed);
    flanger->SetFloatParameter(ids.feedback, feedback);
    flanger->SetFloatParameter(ids.delayTime, delayTime);
    flanger->SetFloatParameter(ids.depth, depth);
    flanger->SetFloatParameter(ids.mix, mix);
    return flanger;
}

// The cast is unchecked, so the effect's shared state must be a FlangerState. Both callers build a
// rig on the flanger and feed it before they look inside.
FlangerState& Shared(Flanger& flanger)
{
    return *static_cast<FlangerState*>(flanger.GetSharedState());
}

TEST(Flanger, EchoesAtTheDelayDecayByTheFeedback)
{
    // DelayTime 0.25: 5 ms. Echo k (from 1) carries mix x feedback^(k-1) of the impulse, spread
    // by the cubic over a few samples around k x delay when the delay is fractional (44.1 kHz).
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        const auto flanger = Make(0.5f, 0.25f, 0.0f, 0.7f);
        EffectRig rig(flanger, rate, 1);
        const auto impulse = ImpulseResponse(rig, 4096);
        // 220.5 samples at 44.1 kHz, 240 at 48 kHz. The fraction decides below whether a single
        // sample can hold a whole echo.
        const double d = 0.005 * rate;
        EXPECT_NEAR(impulse[0], 1.0f, 1.0e-6f) << "the dry impulse";
        for (int k = 1; k <= 6; ++k)
        {
            // Each trip round the feedback reads through the cubic again and smears the echo
            // further, so the window grows by 3 samples a side per echo. At 44.1 kHz echo 1 rounds
            // to sample 221 and sums 218 to 224.
            const auto centre = static_cast<std::size_t>(std::lround(k * d));
            double sum = 0.0;
            for (std::size_t i = centre - 3 * k; i <= centre + 3 * k; ++i)
                sum += impulse[i];
            // The interpolation weights add up to 1, so the sum keeps the echo's level however it
            // is spread: echo 3 gives 0.7 x 0.25 = 0.175.
            EXPECT_NEAR(sum, 0.7 * std::pow(0.5, k - 1), 1.0e-4) << "echo " << k;
            if (d == std::floor(d))
            {
                EXPECT_NEAR(impulse[centre], 0.7 * std::pow(0.5, k - 1), 1.0e-4) << "a whole-sample echo " << k;
            }
        }
    }
}

TEST(Flanger, CombNotchesAtOddHalvesOfTheDelay)
{
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        // With mix 1 and no feedback the output is the input plus one equal copy, which is what
        // lets the notches cancel.
        const auto flanger = Make(0.0f, 0.5f, 0.0f, 1.0f); // a 10 ms delay, no feedback
        EffectRig rig(flanger, rate, 1);
        const auto impulse = ImpulseResponse(rig, 8192);
        const double d = 0.01;
        for (int k = 0; k < 4; ++k)
        {
            // The copy arrives half a turn late at 50, 150, 250 and 350 Hz and cancels; at 100 to
            // 400 Hz it arrives in step and doubles the level, 20 log10(2) = 6.02 dB.
            EXPECT_LT(MagnitudeDb(impulse, (k + 0.5) / d, rate), -40.0) << "notch " << k;
            EXPECT_NEAR(MagnitudeDb(impulse, (k + 1.0) / d, rate), 6.02, 0.1) << "peak " << k + 1;
        }
    }
}

TEST(Flanger, CubicReadIsExactOnAQuadratic)
{
    // 44.1 kHz, DelayTime 0.25: a delay of 220.5 samples, read half way between points.
    const auto flanger = Make(0.0f, 0.25f, 0.0f, 1.0f);
    EffectRig rig(flanger, 44100.0f, 1);
    const auto q = [](double n) { return 0.1 + 1.0e-3 * n - 1.0e-6 * n * n; };
    std::vector<float> input(2048);
    for (std::size_t n = 0; n < input.size(); ++n)
        input[n] = static_cast<float>(q(static_cast<double>(n)));
    const auto out = rig.RenderMono(input);
    // Starting at 300 puts the first read at 79.5, well clear of the empty line before frame 0.
    // Mix 1 leaves the dry signal at full level, so subtracting the input isolates the delayed
    // read.
    for (std::size_t n = 300; n < input.size(); ++n)
        ASSERT_NEAR(out[n] - input[n], q(static_cast<double>(n) - 220.5), 2.0e-6) << n;
}

TEST(Flanger, ShortestDelayReadsOnlyWrittenSamples)
{
    const auto flanger = Make(0.5f, 0.0f, 0.0f, 1.0f);
    EffectRig rig(flanger, 48000.0f, 2);
    rig.Feed(Sine(440.0, 48000.0, 100));
    // Frames 0 to 99 are written by now. Everything from index 100 on is overwritten with a huge
    // value, so a read at or past the write position shows up at once in the output.
    auto& state = Shared(*flanger);
    for (std::uint32_t c = 0; c < 2; ++c)
        std::fill(state.GetLine(c) + 100, state.GetLine(c) + state.lineLength, 1.0e6f);
    // The same rig carries on from frame 100. A sine of peak 1 with feedback 0.5 adds up to about
    // 1 + 1 / (1 - 0.5) = 3 at most, far below 10 and further still below the planted 1.0e6.
    for (const auto& channel : rig.RenderAll(Sine(440.0, 48000.0, 1000)))
        EXPECT_LT(Peak(channel), 10.0f);
}

TEST(Flanger, TailFollowsTheEchoes)
{
    struct Case
    {
        float feedback;
        std::uint32_t minimum, maximum; // frames at 48 kHz
    };
    // Longest delay (0.08 x 0.02 + 0.2 x 0.02) s = 268.8 frames; 90 dB takes 4.5 / -log10(g) repeats.
    const Case cases[] = {{0.0f, 268, 269}, {0.5f, 4280, 4295}, {0.9f, 26600, 26800}, {1.0f, 270000, 480000}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.feedback);
        const auto flanger = Make(c.feedback, 0.2f, 0.08f, 1.0f);
        EffectRig rig(flanger, 48000.0f);
        const std::uint32_t tail = flanger->GetTailSamples();
        // For 0.5 that is 14.95 repeats x 268.8 = 4018 frames plus the first delay, about 4287.
        // Feedback 1 does not decay, so its row checks for a finite tail between 5.6 and 10 s.
        EXPECT_GE(tail, c.minimum);
        EXPECT_LE(tail, c.maximum);
        // Feedback 0 has a single echo and feedback 1 does not fade, so a decay can be measured
        // just between them.
        if (c.feedback > 0.0f && c.feedback < 1.0f)
        {
            const auto ring = rig.RenderImpulseThroughTail(tail);
            EXPECT_GT(ring.atQuarter, ring.start * 1.0e-4f) << "the echoes still sound within the tail";
            EXPECT_LT(ring.atEnd, ring.start * 1.0e-4f) << "and have fallen 80 dB at its end";
        }
    }
}

TEST(Flanger, MixZeroIsDryAndIdleFramesAdvanceTheLfo)
{
    const auto input = WhiteNoise(4096, 4);
    {
        const auto flanger = Make(0.7f, 0.3f, 0.5f, 0.0f);
        EffectRig rig(flanger, 48000.0f);
        // Exact equality: at mix 0 the wet path may not add even a rounding error, though feedback
        // and depth are set.
        EXPECT_EQ(rig.RenderMono(input), input);
    }
    const auto flanger = Make(0.0f, 0.3f, 0.5f, 1.0f, 1.7f);
    EffectRig rig(flanger, 48000.0f);
    rig.Feed(Sine(440.0, 48000.0, 1000));
    // With feedback 0 the tail is at most (0.3 + 0.5) x 20 ms = 768 frames, so 30000 silent frames
    // leave the flanger idle for most of the run.
    rig.RenderSilence(30000, 500);
    EXPECT_TRUE(flanger->IsIdle());
    const auto& lfo = Shared(*flanger).lfo;
    EXPECT_EQ(lfo.GetPhaseIncrement(), static_cast<std::uint32_t>(1.7f * 4294967296.0 / 48000.0));
    // 1000 fed and 30000 silent frames make 31000 steps, about 1.098 turns. The product wraps at
    // 32 bits just as the phase does, so idle frames must count in full.
    EXPECT_EQ(lfo.GetPhase(), static_cast<std::uint32_t>(31000u * lfo.GetPhaseIncrement()));

    flanger->SetSyncToHost(true);
    EXPECT_EQ(flanger->GetFloatParameter(Flanger::GetIds().speed), 1.0f) << "1.7 Hz at 120 BPM: 1.18 beats, on the grid 1";
}

TEST(Flanger, OldAttributesAndIds)
{
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(R"(<Flanger FlangerFeedback="0.3" FlangerDepth="x"/>)"), tinyxml2::XML_SUCCESS);
    const auto& ids = Flanger::GetIds();
    for (const int version : {ElementLoadContext::legacyLayout, 0})
    {
        // A fresh object for each version, so a value read in the first pass cannot pass for a
        // default in the second.
        Flanger flanger;
        EXPECT_TRUE(flanger.ReadProperties(*document.RootElement(), version));
        const bool legacy = version == ElementLoadContext::legacyLayout;
        // The old name counts just in the legacy layout; at version 0 the feedback stays at its
        // default 0. The unreadable depth leaves 0.08 in both.
        EXPECT_EQ(flanger.GetFloatParameter(ids.feedback), legacy ? 0.3f : 0.0f);
        EXPECT_EQ(flanger.GetFloatParameter(ids.mix), 1.0f) << "no WetMix: 1";
        EXPECT_EQ(flanger.GetFloatParameter(ids.depth), 0.08f);
    }
    Flanger flanger;
    const std::uint32_t generic = ElementParameterIds::Get().GenericBase();
    const std::uint32_t order[] = {ids.speed, ids.delayTime, ids.depth, ids.feedback, ids.mix};
    for (std::uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(flanger.MapParameterId(generic + i), order[i]) << i;
    // Five generic ids are mapped; the next one comes back unchanged.
    EXPECT_EQ(flanger.MapParameterId(generic + 5), generic + 5);
}

} // namespace qel::flanger_tests
