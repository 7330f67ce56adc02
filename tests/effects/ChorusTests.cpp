// The chorus measured from its output: tap A's delay follows the triangle at the set speed, the
// shortest delay reads only written samples, Mix 0 is the dry signal, the tempo-sync conversion
// and its grid, the idle advance of the LFOs, the old attribute names and the ids.

#include "EffectTestKit.h"

#include "effects/modulation/Chorus.h"
#include "effects/modulation/SyncToHost.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <memory>

namespace qel::chorus_tests
{

using namespace effect_test;

std::shared_ptr<Chorus> Make(float speed, float delayTime, float depth, float mix)
{
    auto chorus = std::make_shared<Chorus>();
    const auto& ids = Chorus::GetIds();
    chorus->SetFloatParameter(ids.speed, speed);
    chorus->SetFloatParameter(ids.delayTime, delayTime);
    chorus->SetFloatParameter(ids.depth, depth);
    chorus->SetFloatParameter(ids.mix, mix);
    return chorus;
}

ChorusState& Shared(Chorus& chorus)
{
    return *static_cast<ChorusState*>(chorus.GetSharedState());
}

/** The unit triangle of the LFO table: 0 rising to 1 at a quarter cycle, -1 at three quarters. */
double Triangle(double cycles)
{
    const double p = cycles - std::floor(cycles);
    return p < 0.25 ? 4.0 * p : p < 0.75 ? 2.0 - 4.0 * p : 4.0 * p - 4.0;
}

TEST(Chorus, TapAFollowsTheTriangleAtTheSetSpeed)
{
    // Impulses 4096 frames apart on a mono bus; the centre of tap A's answer after each lies at
    // base + 10 ms x depth x (1 + v) / 2, v the triangle at the speed.
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        constexpr float speed = 1.5f;
        constexpr float delayTime = 0.2f; // base 10 ms
        constexpr float depth = 0.3f;     // a 3 ms sweep, clear of tap B 4 ms further
        const auto chorus = Make(speed, delayTime, depth, 1.0f);
        EffectRig rig(chorus, rate, 1);
        const std::size_t spacing = 4096;
        std::vector<float> input(spacing * 24, 0.0f);
        for (std::size_t at = 0; at < input.size(); at += spacing)
            input[at] = 1.0f;
        const auto out = rig.RenderMono(input);
        const double base = 0.05 * delayTime * rate;
        const double sweep = 0.005 * depth * rate;
        const double increment = std::trunc(static_cast<double>(speed) * 4294967296.0 / rate);
        double worst = 0.0;
        for (std::size_t at = 0; at + spacing <= input.size(); at += spacing)
        {
            double weight = 0.0;
            double moment = 0.0;
            for (auto t = static_cast<std::size_t>(base) - 2; t < static_cast<std::size_t>(base + 2.0 * sweep) + 3; ++t)
            {
                weight += out[at + t];
                moment += out[at + t] * static_cast<double>(t);
            }
            // One whole impulse, stretched or squeezed by the moving delay by about 1 %.
            ASSERT_NEAR(weight, 1.0, 0.02) << "tap A's window";
            const double measured = moment / weight;
            // The LFO's phase when it reads the impulse: frame at + d, one step per frame.
            const double d = measured;
            const double cycles = (static_cast<double>(at) + d) * increment / 4294967296.0;
            const double expected = base + sweep * (1.0 + Triangle(cycles));
            worst = std::max(worst, std::fabs(measured - expected));
        }
        EXPECT_LT(worst, 0.05) << "samples";
    }
}

TEST(Chorus, ShortestDelayReadsOnlyWrittenSamples)
{
    // DelayTime 0, Depth 0: tap A at its shortest. After 400 frames (tap B reads 192 back) every
    // sample not yet written holds a marker; the output never shows it.
    const auto chorus = Make(0.8f, 0.0f, 0.0f, 1.0f);
    EffectRig rig(chorus, 48000.0f, 2);
    rig.Feed(Sine(440.0, 48000.0, 400));
    auto& state = Shared(*chorus);
    for (std::uint32_t c = 0; c < 2; ++c)
        for (std::uint32_t tap = 0; tap < 2; ++tap)
            std::fill(state.GetLine(c, tap) + 400, state.GetLine(c, tap) + state.lineLength, 1.0e6f);
    const auto out = rig.RenderAll(Sine(440.0, 48000.0, 1000));
    for (const auto& channel : out)
        EXPECT_LT(Peak(channel), 10.0f);
}

TEST(Chorus, MixZeroIsTheDrySignalAndOneAddsBothTaps)
{
    const auto input = WhiteNoise(4096, 9);
    {
        const auto chorus = Make(0.8f, 0.3f, 0.7f, 0.0f);
        EffectRig rig(chorus, 44100.0f);
        EXPECT_EQ(rig.RenderMono(input), input);
    }
    // Mix 1, no sweep: two whole-sample taps at 5 ms and 9 ms, at full level.
    const auto chorus = Make(0.8f, 0.1f, 0.0f, 1.0f);
    EffectRig rig(chorus, 48000.0f, 1);
    std::vector<float> impulse(1024, 0.0f);
    impulse[0] = 1.0f;
    const auto out = rig.RenderMono(impulse);
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_NEAR(out[i], i == 0 || i == 240 || i == 432 ? 1.0f : 0.0f, 1.0e-4f) << i; // delays in float
}

TEST(Chorus, SyncConversionAtOneHundredTwentyBeatsPerMinute)
{
    struct Case
    {
        float speed;
        bool toSync;
        float expected;
    };
    const Case cases[] = {
        {0.8f, true, 2.0f},       {2.0f, true, 1.0f},           {0.01f, true, 128.0f},   {10.0f, true, 0.1875f},
        {0.5f, true, 4.0f},       {100.0f, true, 0.041666668f}, {3.0f, true, 0.6666667f}, {2.0f, false, 1.0f},
        {0.0625f, false, 10.0f},  {128.0f, false, 0.015625f},   {1000.0f, false, 0.01f}, {0.75f, false, 2.6666667f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(ConvertSyncSpeed(c.speed, 120.0f, c.toSync, 0.01f, 10.0f), c.expected)
            << c.speed << (c.toSync ? " Hz" : " beats");

    // The switch converts the speed in every state; the block rate then reads it as beats.
    const auto chorus = Make(0.8f, 0.2f, 0.5f, 1.0f);
    EffectRig rig(chorus, 48000.0f);
    rig.context.GetMusicalContext().tempo = 120.0f;
    rig.Feed(Sine(440.0, 48000.0, 64));
    chorus->SetSyncToHost(true);
    const auto& ids = Chorus::GetIds();
    EXPECT_EQ(chorus->GetFloatParameter(ids.speed), 2.0f);
    EXPECT_EQ(Shared(*chorus).speed.Load(), 2.0f);
    rig.Feed(Sine(440.0, 48000.0, 64));
    EXPECT_EQ(Shared(*chorus).lfos[0].GetPhaseIncrement(), static_cast<std::uint32_t>(4294967296.0 / 48000.0))
        << "2 beats at 120 BPM: 1 Hz";
    chorus->SetSyncToHost(false);
    EXPECT_EQ(chorus->GetFloatParameter(ids.speed), 1.0f) << "snapped on the way in, recomputed on the way out";
}

TEST(Chorus, IdleFramesAdvanceTheLfosAsSilenceWould)
{
    for (const bool synced : {false, true})
    {
        SCOPED_TRACE(synced);
        const auto chorus = Make(0.8f, 0.2f, 0.5f, 1.0f);
        EffectRig rig(chorus, 48000.0f);
        rig.context.GetMusicalContext().tempo = 96.0f;
        if (synced)
            chorus->SetSyncToHost(true);
        rig.Feed(Sine(440.0, 48000.0, 1000));
        rig.RenderSilence(20000, 500);
        EXPECT_TRUE(chorus->IsIdle());
        const auto& lfo = Shared(*chorus).lfos[0];
        const std::uint32_t increment = lfo.GetPhaseIncrement();
        EXPECT_EQ(increment, SaturatedPhaseIncrement(BlockRate(Shared(*chorus).speed.Load(), synced, 96.0f), 48000.0f));
        EXPECT_EQ(lfo.GetPhase(), static_cast<std::uint32_t>(21000u * increment)) << "every frame advanced once";
    }
}

TEST(Chorus, OldAttributesTailAndIds)
{
    struct Case
    {
        const char* xml;
        float mix, speed;
    };
    const Case cases[] = {
        {R"(<Chorus WetMix="50" ChorusSpeed="3"/>)", 0.5f, 3.0f},
        {R"(<Chorus WetMix="0.8"/>)", 0.8f, 0.8f},
        {R"(<Chorus Mix="0.3"/>)", 1.0f, 0.8f},
    };
    const auto& ids = Chorus::GetIds();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.xml);
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(c.xml), tinyxml2::XML_SUCCESS);
        Chorus chorus;
        EXPECT_TRUE(chorus.ReadProperties(*document.RootElement(), ElementLoadContext::legacyLayout));
        EXPECT_EQ(chorus.GetFloatParameter(ids.mix), c.mix);
        EXPECT_EQ(chorus.GetFloatParameter(ids.speed), c.speed);
    }
    for (const auto& [rate, samples] : {std::pair{44100.0f, 4410u}, std::pair{32000.0f, 3200u}})
    {
        const auto chorus = std::make_shared<Chorus>();
        EffectRig rig(chorus, rate);
        EXPECT_EQ(chorus->GetTailSamples(), samples);
    }
    Chorus chorus;
    const std::uint32_t generic = ElementParameterIds::Get().GenericBase();
    const std::uint32_t order[] = {ids.speed, ids.delayTime, ids.depth, ids.mix};
    for (std::uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(chorus.MapParameterId(generic + i), order[i]) << i;
    EXPECT_EQ(chorus.MapParameterId(generic + 4), generic + 4);
}

} // namespace qel::chorus_tests
