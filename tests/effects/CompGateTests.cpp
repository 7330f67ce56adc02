// The compressor and the gate: the exact ramps after one peak, the static ratio law, a release
// not interrupted by a higher target, the target held at 0, the gate's hold and close, Mix and
// MakeUp, old attributes, generic ids and the creator of both names.

#include "EffectTestKit.h"

#include "effects/dynamics/CompGate.h"
#include "effects/dynamics/DynamicsElementTypes.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/parameters/ElementFactory.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>

namespace qel::comp_gate_tests
{

using namespace effect_test;

/** The ratio-0 target for a peak of 1.0 over the threshold 0.5, as the law computes it. */
const float kRatioZeroTarget = ((0.5f - 1.0f) * 1.001f + 1.0f) / 1.0f;

/** The gain applied at every frame: the output over a steady input of `level`, with `peaks`
    (frame, value) placed in it. */
template <typename Effect>
std::vector<float> AppliedGains(const std::shared_ptr<Effect>& effect, std::size_t frames, float level,
                                std::initializer_list<std::pair<std::size_t, float>> peaks, float rate = 44100.0f)
{
    EffectRig rig(effect, rate);
    std::vector<float> input(frames, level);
    for (const auto& [at, value] : peaks)
        input[at] = value;
    const auto out = rig.RenderMono(input);
    std::vector<float> gains(frames);
    for (std::size_t i = 0; i < frames; ++i)
        gains[i] = out[i] / input[i];
    return gains;
}

std::shared_ptr<Compressor> MakeCompressor(float threshold, float ratio, float attack = 0.02f, float release = 0.05f)
{
    const auto& ids = Compressor::Ids();
    auto effect = std::make_shared<Compressor>(String());
    effect->SetFloatParameter(ids.threshold, threshold);
    effect->SetFloatParameter(ids.ratio, ratio);
    effect->SetFloatParameter(ids.attack, attack);
    effect->SetFloatParameter(ids.release, release);
    return effect;
}

TEST(CompGate, CompressorFallsAndRisesAlongExactRamps)
{
    // Ratio 0, threshold 0.5, one frame of 1.0 at 44.1 kHz: the target 0.4995 is reached over
    // 882 frames (20 ms), then the gain rises back to 1 over 2,205 frames (50 ms).
    const float target = ((0.5f - 1.0f) * 1.001f + 1.0f) / 1.0f;
    const auto gains = AppliedGains(MakeCompressor(0.5f, 0.0f), 4000, 0.25f, { { 0, 1.0f } });
    const double fall = (1.0 - target) / 882.0;
    const double rise = (1.0 - target) / 2205.0;
    EXPECT_EQ(gains[0], 1.0f);
    for (std::size_t n = 1; n < 882; ++n)
        ASSERT_NEAR(gains[n], 1.0 - fall * double(n), 1e-4) << n;
    EXPECT_EQ(gains[882], target);
    for (std::size_t n = 883; n < 3087; ++n)
        ASSERT_NEAR(gains[n], target + rise * double(n - 882), 1e-4) << n;
    EXPECT_EQ(gains[3087], 1.0f);
    EXPECT_EQ(gains[3999], 1.0f);
}

TEST(CompGate, CompressorRatioLawAndTargets)
{
    struct Case
    {
        const char* name;
        float threshold, ratio, peak;
        float target; // the gain the fall ends on
    };
    const Case cases[] = {
        { "defaults barely move", 0.5f, 1.0f, 1.0f, 0.9995f },
        { "ratio 0 holds about the threshold", 0.5f, 0.0f, 1.0f, 0.4995f },
        { "half ratio", 0.25f, 0.5f, 1.0f, (0.25f - 1.0f) * 0.501f + 1.0f },
        { "threshold 0, ratio 0: held at 0, not inverted", 0.0f, 0.0f, 0.8f, 0.0f },
    };
    for (const auto& c : cases)
    {
        // The target right after the peak's frame, then a fall that never crosses zero.
        const auto effect = MakeCompressor(c.threshold, c.ratio, 0.001f, 0.5f);
        EffectRig rig(effect, 44100.0f);
        rig.Feed({ c.peak });
        EXPECT_NEAR(static_cast<Compressor::State*>(effect->GetSharedState())->target, c.target, 1e-6f) << c.name;
        const auto out = rig.RenderMono(std::vector<float>(200, c.peak));
        for (const float x : out)
            ASSERT_GE(x, 0.0f) << c.name;
        EXPECT_NEAR(out[199], c.peak * c.target, 1e-4f) << c.name;
    }
}

TEST(CompGate, ALaterPeakThatAsksForLessDoesNotInterruptTheRelease)
{
    // Ratio 0: the first peak of 1.0 asks for 0.4995; in the release, a peak of 0.6 asks for
    // 0.8329, which is above the gain then, so the rise goes on as before.
    const auto alone = AppliedGains(MakeCompressor(0.5f, 0.0f), 3200, 0.25f, { { 0, 1.0f } });
    const auto both = AppliedGains(MakeCompressor(0.5f, 0.0f), 3200, 0.25f, { { 0, 1.0f }, { 1000, 0.6f } });
    for (std::size_t n = 0; n < alone.size(); ++n)
        ASSERT_EQ(both[n], alone[n]) << n;
    // A deeper peak restarts the fall from where the gain is.
    const auto deeper = AppliedGains(MakeCompressor(0.5f, 0.0f), 3200, 0.25f, { { 0, 0.7f }, { 1000, 1.0f } });
    EXPECT_LT(deeper[1001], deeper[1000]);
    EXPECT_EQ(deeper[1000 + 882], kRatioZeroTarget);
}

TEST(CompGate, MixAndMakeUp)
{
    const auto& ids = Compressor::Ids();
    struct Case
    {
        float mix, makeUp, gain;
    };
    for (const Case c : { Case { 0.0f, 16.0f, 1.0f }, Case { 1.0f, 2.0f, 2.0f }, Case { 0.5f, 2.0f, 1.5f } })
    {
        auto effect = std::make_shared<Compressor>(String());
        effect->SetFloatParameter(ids.mix, c.mix);
        effect->SetFloatParameter(ids.makeUp, c.makeUp);
        const auto noise = WhiteNoise(1000, 4, 0.5f); // below the threshold
        EffectRig rig(effect, 48000.0f);
        const auto out = rig.RenderMono(noise);
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], noise[i] * c.gain) << "mix " << c.mix << " make-up " << c.makeUp;
    }
}

TEST(CompGate, GateHoldsThenClosesExactly)
{
    // Attack 20 ms (882 frames) is the hold, release 50 ms (2,205 frames) the close.
    const auto& ids = Gate::Ids();
    const auto gate = std::make_shared<Gate>(String());
    gate->SetFloatParameter(ids.threshold, 0.5f);
    EffectRig rig(gate, 44100.0f);
    std::vector<float> input(5000, 0.25f);
    for (std::size_t i = 100; i < 200; ++i)
        input[i] = 0.8f;
    const auto out = rig.RenderMono(input);
    const std::size_t last = 199;
    for (std::size_t i = 0; i <= last + 882; ++i)
        ASSERT_EQ(out[i], input[i]) << i; // open (never closed before the burst), then held
    EXPECT_EQ(out[last + 882], input[last + 882]);
    EXPECT_NEAR(out[last + 882 + 1] / input[0], 1.0 - 1.0 / 2205.0, 1e-6);
    EXPECT_NEAR(out[last + 882 + 1102] / input[0], 1.0 - 1102.0 / 2205.0, 1e-4);
    EXPECT_EQ(out[last + 882 + 2205], 0.0f);
    EXPECT_EQ(out[4999], 0.0f);

    // A burst reopens from the closed gain, each frame re-arming the ramp from where the gain
    // is: 1 - (1 - 1/882)^k after k frames.
    std::vector<float> again(2000, 0.8f);
    const auto reopened = rig.RenderMono(again);
    EXPECT_EQ(reopened[0], 0.0f);
    for (const int k : { 1, 441, 1999 })
        EXPECT_NEAR(reopened[k] / 0.8f, 1.0 - std::pow(1.0 - 1.0 / 882.0, k), 1e-4) << k;
}

TEST(CompGate, GateBelowItsThresholdIsIdenticalForever)
{
    for (const float rate : kRates)
    {
        const auto gate = std::make_shared<Gate>(String());
        gate->SetFloatParameter(Gate::Ids().threshold, 0.9f);
        EffectRig rig(gate, rate);
        const auto noise = WhiteNoise(static_cast<std::size_t>(rate) * 3, 6, 0.9f);
        const auto out = rig.RenderMono(noise);
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], noise[i]) << RateName(rate) << " frame " << i;
    }
}

TEST(CompGate, RampsOfAtLeastOneFrame)
{
    // Below 10 kHz the shortest attack truncates to 0 frames: it takes one.
    EXPECT_EQ(Compressor::RampFrames(8000.0f, 0.0001f), 1u);
    EXPECT_EQ(Compressor::RampFrames(44100.0f, 0.02f), 882u);
    EXPECT_EQ(Compressor::RampFrames(44100.0f, -1.0f), 1u);
    const auto effect = MakeCompressor(0.5f, 0.0f, 0.0001f, 0.01f);
    const auto gains = AppliedGains(effect, 200, 0.25f, { { 0, 1.0f } }, 8000.0f);
    EXPECT_EQ(gains[1], kRatioZeroTarget);
    for (const float g : gains)
        ASSERT_TRUE(std::isfinite(g));
}

TEST(CompGate, OldAttributesGenericIdsAndCreator)
{
    const auto& ids = Compressor::Ids();
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(R"(<X CompGateThreshold="0.25" CompGateAttack="0.01" CompGateRelease="0.5" CompGateRatio="0.3" CompGateMakeUp="4"/>)"),
              tinyxml2::XML_SUCCESS);
    Compressor compressor;
    Gate gate;
    EXPECT_TRUE(compressor.ReadProperties(*document.RootElement(), ElementLoadContext::legacyLayout));
    EXPECT_TRUE(gate.ReadProperties(*document.RootElement(), ElementLoadContext::legacyLayout));
    EXPECT_EQ(compressor.GetFloatParameter(ids.threshold), 0.25f);
    EXPECT_EQ(compressor.GetFloatParameter(ids.release), 0.5f);
    EXPECT_EQ(compressor.GetFloatParameter(ids.ratio), 0.3f);
    EXPECT_EQ(compressor.GetFloatParameter(ids.makeUp), 4.0f);
    EXPECT_EQ(gate.GetFloatParameter(ids.threshold), 0.25f);
    EXPECT_EQ(gate.GetFloatParameter(ids.attack), 0.01f);
    EXPECT_EQ(static_cast<CompGateState<CompGateType::Gate>*>(gate.GetSharedState())->ratio.Load(), 1.0f);
    EXPECT_EQ(static_cast<CompGateState<CompGateType::Gate>*>(gate.GetSharedState())->makeUp.Load(), 1.0f);
    Compressor fresh;
    EXPECT_TRUE(fresh.ReadProperties(*document.RootElement(), 0));
    EXPECT_EQ(fresh.GetFloatParameter(ids.ratio), 1.0f);

    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    const std::uint32_t compressorIds[] = { ids.ratio, ids.threshold, ids.attack, ids.release, ids.makeUp, ids.mix };
    const std::uint32_t gateIds[] = { ids.threshold, ids.attack, ids.release, base + 3, base + 4, base + 5 };
    for (std::uint32_t i = 0; i < 6; ++i)
    {
        EXPECT_EQ(compressor.MapParameterId(base + i), compressorIds[i]) << i;
        EXPECT_EQ(gate.MapParameterId(base + i), gateIds[i]) << i;
    }

    RegisterBuiltInElementTypes({ &RegisterDynamicsElementTypes });
    EXPECT_NE(std::dynamic_pointer_cast<Compressor>(ElementFactory::Instance().Create("Compressor")), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<Gate>(ElementFactory::Instance().Create("Gate")), nullptr);
    EffectRig rig(std::make_shared<Gate>(String()), 48000.0f);
    EXPECT_EQ(rig.Effect().GetTailSamples(), 48000u);
}

} // namespace qel::comp_gate_tests
