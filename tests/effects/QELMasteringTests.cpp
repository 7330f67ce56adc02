// The mastering chain: its ceiling for any settings and any call split, the 305-frame delay of an
// impulse at 44.1 kHz, the band level before the exciter, the forwarded parameters and the fixed
// settings of its compressor and limiter, generic ids and tail.

#include "EffectTestKit.h"

#include "effects/drive/Exciter.h"
#include "effects/dynamics/BrickwallLimiter.h"
#include "effects/dynamics/CompExp.h"
#include "effects/dynamics/QELMastering.h"
#include "engine/element/ElementParameterIds.h"
#include "foundation/Decibels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

namespace qel::mastering_tests
{

using namespace effect_test;

// Exercises the mastering chain from outside, by rendering noise, impulses and tones through an
// EffectRig, and from inside, by reading the processors it owns. The render tests set their
// parameters before the rig is built, then compare the output with a level, a delay or a second
// render at another setting. The later tests look at forwarded values, fixed settings and id
// mapping without rendering. Random input starts from fixed seeds, so the draws repeat from one
// run to the next.
TEST(QELMastering, NeverAboveTheLimiterCeilingForAnySettings)
{
    // Random settings across every range, loud noise with peaks up to 10 and quiet stretches,
    // random block splits: never above the -0.1 dB margin (0.98855), give or take the rounding of
    // the limiter's gain product (a few float steps; the limiter's own ceiling is the same).
    const auto& ids = QELMastering::Ids();
    // The engine's sequence is fixed by the standard, but the distributions may turn it into other
    // values in another standard library, so a failing run number can stand for different settings
    // there. Adding or removing a draw also shifts all the settings drawn after it.
    std::mt19937 generator(23);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::uniform_int_distribution<std::uint32_t> blockSize(1, 512);
    const auto pick = [&](float min, float max) { return min + (max - min) * unit(generator); };
    const float ceiling = DecibelsToGain(-0.1f) * (1.0f + 4.0f * std::numeric_limits<float>::epsilon());
    float worst = 0.0f;
    for (int run = 0; run < 8; ++run)
    {
        auto effect = std::make_shared<QELMastering>();
        effect->SetFloatParameter(ids.tubeAmount, pick(0.0f, 15.0f));
        // Run 0 pins one extreme corner instead of leaving it to chance: +6 dB (1.995262) on all
        // three bands, the longest attack and the lowest limiter threshold. The other runs draw
        // each band between -12 dB (0.251189) and +6 dB.
        for (const std::uint32_t id : { ids.lowVolume, ids.mediumVolume, ids.highVolume })
            effect->SetFloatParameter(id, run == 0 ? 1.995262f : pick(0.251189f, 1.995262f));
        effect->SetFloatParameter(ids.compThres, pick(-20.0f, 0.0f));
        effect->SetFloatParameter(ids.compAttack, run == 0 ? 500.0f : pick(0.0f, 500.0f));
        effect->SetFloatParameter(ids.limiterThres, run == 0 ? -20.0f : pick(-20.0f, 0.0f));
        // The two crossover frequencies are drawn independently, so the low-mid one can land above
        // the mid-high one; the ceiling has to hold for that order too.
        effect->SetFloatParameter(ThreeBandFX::Ids().lowMidFreq, pick(20.0f, 20000.0f));
        effect->SetFloatParameter(ThreeBandFX::Ids().midHighFreq, pick(20.0f, 20000.0f));
        const float rate = kRates[static_cast<std::size_t>(run) % kRates.size()];
        std::vector<std::uint32_t> pattern(40);
        for (auto& size : pattern)
            size = blockSize(generator);
        auto noise = WhiteNoise(20000, 40 + static_cast<std::uint32_t>(run), 10.0f);
        // Scales peaks of 10 down to 0.01, so the level jumps a thousandfold within one frame at
        // 8000 and the limiter has to catch it.
        for (std::size_t i = 5000; i < 8000; ++i)
            noise[i] *= 0.001f;
        EffectRig rig(effect, rate);
        const auto out = rig.RenderAll(noise, pattern);
        for (const auto& channel : out)
        {
            // Comes before the peak check because comparisons with NaN are false, so a search for
            // the maximum could pass over one.
            ASSERT_TRUE(AllFinite(channel)) << run;
            ASSERT_LE(Peak(channel), ceiling) << run << " " << RateName(rate);
            worst = std::max(worst, Peak(channel));
        }
    }
    EXPECT_NEAR(DecibelsToGain(-0.1f), 0.98855f, 5.0e-6f);
    // Without this lower bound a silent or far too quiet chain would pass the ceiling check.
    EXPECT_GT(worst, 0.98f); // the runs do reach the ceiling
}

// Pins the delay from both sides: frames 0 to 304 must be exactly zero and frame 305 must not be,
// so a shift by one frame either way fails. The reported latency has to agree with it, and is read
// once the rig has been set up at 44.1 kHz, the rate this count belongs to.
TEST(QELMastering, AnImpulseLeavesThreeHundredAndFiveFramesLate)
{
    auto effect = std::make_shared<QELMastering>();
    EffectRig rig(effect, 44100.0f);
    EXPECT_EQ(effect->GetLatencySamples(), 305u);
    std::vector<float> input(2048, 0.0f);
    input[0] = 0.5f;
    const auto out = rig.RenderMono(input);
    for (std::size_t i = 0; i < 305; ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
    EXPECT_NE(out[305], 0.0f);
}

// Renders each tone at two low-band volumes and compares the levels in dB, so gain common to both
// renders cancels. The tone's amplitude of 0.05 is about -26 dB, well below the default thresholds
// of 0 dB, which leaves the band gain as the difference: 20 log10(0.251189) = -12 dB.
TEST(QELMastering, LowVolumeLowersOnlyTheLowBand)
{
    // -12 dB on the low band: a 60 Hz tone falls by 12 dB, a 6 kHz tone keeps its level.
    struct Case
    {
        double frequency, expectedDb;
    };
    for (const Case c : { Case { 60.0, -12.0 }, Case { 6000.0, 0.0 } })
    {
        const auto level = [&](float volume) {
            auto effect = std::make_shared<QELMastering>();
            effect->SetFloatParameter(QELMastering::Ids().lowVolume, volume);
            EffectRig rig(effect, 44100.0f);
            const auto out = rig.RenderMono(Sine(c.frequency, 44100.0, 44100, 0.05));
            // Measures the second half only, past the delay and the settling of the filters. Its
            // 22050 frames hold whole cycles of both tones, 30 at 60 Hz and 3000 at 6 kHz.
            return 20.0 * std::log10(ToneAmplitude(std::span<const float>(out).last(22050), c.frequency, 44100.0));
        };
        EXPECT_NEAR(level(0.251189f) - level(1.0f), c.expectedDb, 0.5) << c.frequency;
    }
}

// Reads the defaults first, then sets three parameters on the chain and looks for them in the
// inner processors. No block is rendered in between, so forwarding must happen when a parameter is
// set.
TEST(QELMastering, ForwardedParametersAndFixedSettings)
{
    const auto& ids = QELMastering::Ids();
    QELMastering effect;
    struct Case
    {
        std::uint32_t id;
        float value;
    };
    for (const Case c : { Case { ids.lowVolume, 1.0f }, Case { ids.mediumVolume, 1.0f }, Case { ids.highVolume, 1.0f },
                          Case { ids.tubeAmount, 0.0f }, Case { ids.compThres, 0.0f }, Case { ids.compAttack, 10.0f },
                          Case { ids.limiterThres, 0.0f } })
        EXPECT_EQ(effect.GetFloatParameter(c.id), c.value) << c.id;

    effect.SetFloatParameter(ids.tubeAmount, 7.0f);
    effect.SetFloatParameter(ids.compThres, -20.0f);
    effect.SetFloatParameter(ids.mediumVolume, 0.5f);
    EXPECT_EQ(effect.GetFloatParameter(ids.tubeAmount), 7.0f);
    for (int b = 0; b < 3; ++b)
    {
        const auto& chain = effect.GetBandProcessors(b);
        ASSERT_EQ(chain.size(), 2u);
        EXPECT_EQ(chain[0]->GetName(), String(("Gain" + std::to_string(b)).c_str()));
        // Only band 1 was changed, so this also catches a medium volume that reaches a
        // neighbouring band.
        EXPECT_EQ(chain[0]->GetFloatParameter(ids.volume), b == 1 ? 0.5f : 1.0f);
        EXPECT_EQ(chain[1]->GetName(), String(("Exciter" + std::to_string(b)).c_str()));
        // The amount must arrive in the template state as well as in the shared one. The
        // static_cast checks nothing at run time and relies on the second processor being an
        // Exciter.
        for (ElementState* state : { chain[1]->GetTemplateState(), chain[1]->GetSharedState() })
            EXPECT_EQ(static_cast<ExciterState*>(state)->amount.Load(), 7.0f) << b;
        EXPECT_EQ(chain[1]->GetFloatParameter(Exciter::GetIds().mix), 100.0f);
        EXPECT_EQ(chain[1]->GetIntParameter(Exciter::GetIds().mode), 1);
    }
    const auto& post = effect.GetPostProcessors();
    ASSERT_EQ(post.size(), 2u);
    const auto& comp = CompExp::Ids();
    EXPECT_EQ(post[0]->GetFloatParameter(comp.compThreshold), -20.0f);
    // Ratio, release and make-up were not set above, so these are the values the chain itself
    // gives its compressor.
    EXPECT_EQ(post[0]->GetFloatParameter(comp.compRatio), 4.0f);
    EXPECT_EQ(post[0]->GetFloatParameter(comp.compRelease), 150.0f);
    EXPECT_TRUE(post[0]->GetBoolParameter(comp.autoMakeUp));
    EXPECT_EQ(post[0]->GetFloatParameter(comp.makeUpGain), 0.0f);
    // The same -0.1 dB from which the ceiling test computes its limit; the two must change
    // together.
    EXPECT_EQ(post[1]->GetFloatParameter(BrickwallLimiter::Ids().margin), -0.1f);
}

// Generic ids count up from the base in the order of this table, so the order is part of what is
// tested. The nine entries 0 to 8 reach parameters, and base + 9, one past the last, must come
// back unchanged.
TEST(QELMastering, GenericIdsAndTail)
{
    const auto& ids = QELMastering::Ids();
    QELMastering effect;
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    const std::uint32_t expected[] = { ids.tubeAmount,   ids.lowVolume,  ids.mediumVolume,
                                       ids.highVolume,   ids.compThres,  ids.compAttack,
                                       ids.limiterThres, ThreeBandFX::Ids().lowMidFreq,
                                       ThreeBandFX::Ids().midHighFreq,   base + 9 };
    for (std::uint32_t g = 0; g < std::size(expected); ++g)
        EXPECT_EQ(effect.MapParameterId(base + g), expected[g]) << g;
    EXPECT_EQ(effect.GetFloatParameter(ThreeBandFX::Ids().lowMidFreq), 250.0f);
    EXPECT_EQ(effect.GetFloatParameter(ThreeBandFX::Ids().midHighFreq), 2000.0f);

    auto shared = std::make_shared<QELMastering>();
    EffectRig rig(shared, 48000.0f);
    // One second at the rig's rate of 48 kHz.
    EXPECT_EQ(shared->GetTailSamples(), 48000u);
}

} // namespace qel::mastering_tests
