// The limiter: x2 and 43 frames late with the defaults, the linear fall and rise after one
// peak (with the overshoot the 1 ms fall leaves), instant release, a target reached during a
// release going on to unity, Reset, non-stereo buses untouched, Mix 0, a Prepare at a lower rate,
// old attributes and generic ids.

#include "EffectTestKit.h"

#include "effects/dynamics/Limiter.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

namespace qel::limiter_tests
{

using namespace effect_test;

std::shared_ptr<Limiter> MakeLimiter(float release = 0.01f, float mix = 1.0f, float gain = 1.0f)
{
    const auto& ids = Limiter::Ids();
    auto effect = std::make_shared<Limiter>(String());
    effect->SetFloatParameter(ids.release, release);
    effect->SetFloatParameter(ids.mix, mix);
    effect->SetFloatParameter(ids.gain, gain);
    return effect;
}

/** The gain applied at each output frame: output over the input 43 frames earlier, for a steady
    quiet input of 0.1 with peaks placed in it (stereo, the same on both sides). */
std::vector<double> LimiterGains(const std::shared_ptr<Limiter>& effect,
                                 std::initializer_list<std::pair<std::size_t, float>> peaks, std::size_t frames = 2000)
{
    EffectRig rig(effect, 44100.0f);
    std::vector<float> input(frames, 0.1f);
    for (const auto& [at, value] : peaks)
        input[at] = value;
    const auto out = rig.RenderMono(input);
    std::vector<double> gains(frames, 0.0);
    for (std::size_t i = 43; i < frames; ++i)
        gains[i] = out[i] / (2.0 * input[i - 43]); // the ceiling / threshold factor of 2 taken out
    return gains;
}

TEST(Limiter, DefaultsDoubleAndDelay)
{
    for (const auto& [rate, latency] : { std::pair { 32000.0f, 31u }, std::pair { 44100.0f, 43u },
                                         std::pair { 48000.0f, 47u }, std::pair { 96000.0f, 95u } })
    {
        const auto effect = MakeLimiter();
        EffectRig rig(effect, rate);
        EXPECT_EQ(effect->GetLatencySamples(), latency);
        const auto noise = WhiteNoise(2000, 5, 0.49f);
        const auto out = rig.RenderAll(noise);
        for (const auto& channel : out)
            for (std::size_t i = 0; i < channel.size(); ++i)
                ASSERT_EQ(channel[i], i < latency ? 0.0f : 2.0f * noise[i - latency]) << RateName(rate) << " " << i;
    }
}

TEST(Limiter, OnePeakFallsOverOneMillisecondAndRisesOverTheRelease)
{
    // A frame of 1.0 at frame 100: the gain falls by 0.5 / 44.1 per frame from the next frame
    // on, rests at 0.5 about 1 ms later and rises back to 1 over 441 frames.
    const auto gains = LimiterGains(MakeLimiter(), { { 100, 1.0f } });
    const double fall = 0.5 / 44.1;
    EXPECT_EQ(gains[100], 1.0);
    for (std::size_t k = 1; k <= 44; ++k)
        ASSERT_NEAR(gains[100 + k], 1.0 - fall * double(k), 1e-5) << k;
    EXPECT_EQ(gains[145], 0.5);
    for (std::size_t k = 1; k < 441; ++k)
        ASSERT_NEAR(gains[145 + k], 0.5 + 0.5 * double(k) / 441.0, 1e-4) << k;
    EXPECT_EQ(gains[145 + 442], 1.0);
    EXPECT_EQ(gains[1999], 1.0);
    // The peak itself leaves 43 frames later, while the fall is not done: at about 1.025.
    const auto effect = MakeLimiter();
    EffectRig rig(effect, 44100.0f);
    std::vector<float> input(200, 0.0f);
    input[0] = 1.0f;
    const auto out = rig.RenderMono(input);
    EXPECT_NEAR(out[43], 2.0 * (1.0 - 43.0 * fall), 1e-5);
    EXPECT_NEAR(out[43], 1.025, 0.001);
}

TEST(Limiter, ReleaseZeroJumpsBackAtTheEndOfTheFall)
{
    const auto gains = LimiterGains(MakeLimiter(0.0f), { { 100, 1.0f } });
    EXPECT_NEAR(gains[144], 1.0 - 44.0 * 0.5 / 44.1, 1e-5);
    EXPECT_EQ(gains[145], 1.0);
    EXPECT_EQ(gains[1999], 1.0);
}

TEST(Limiter, ATargetReachedDuringAReleaseGoesOnToUnity)
{
    // A peak of 0.6 at frame 300, in the release after 1.0: its target 0.833 is above the gain
    // then, which rises to it and then goes on to 1 rather than resting there.
    const auto gains = LimiterGains(MakeLimiter(), { { 100, 1.0f }, { 300, 0.6f } });
    EXPECT_GT(gains[400], 0.834);
    EXPECT_EQ(gains[1999], 1.0);
}

TEST(Limiter, ResetClearsRingsAndGain)
{
    const auto effect = MakeLimiter(0.5f);
    EffectRig rig(effect, 44100.0f);
    std::vector<float> loud(100, 0.9f);
    rig.Feed(loud);
    effect->Reset();
    const auto out = rig.RenderMono(std::vector<float>(100, 0.1f));
    for (std::size_t i = 0; i < 43; ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
    EXPECT_EQ(out[43], 0.2f);
}

TEST(Limiter, OtherBusesPassAndMixZero)
{
    for (const std::uint32_t channels : { 1u, 6u })
    {
        const auto effect = MakeLimiter();
        EffectRig rig(effect, 48000.0f, channels);
        ChannelSignals io(channels, WhiteNoise(600, 7, 1.0f));
        const auto input = io;
        rig.Render(io);
        EXPECT_EQ(io, input) << channels << " channels";
    }
    const auto effect = MakeLimiter(0.01f, 0.0f, 3.0f);
    EffectRig rig(effect, 44100.0f);
    const auto noise = WhiteNoise(1000, 9, 1.0f);
    const auto out = rig.RenderMono(noise);
    for (std::size_t i = 43; i < out.size(); ++i)
        ASSERT_EQ(out[i], noise[i - 43] * 3.0f) << i;
}

TEST(Limiter, APrepareAtALowerRateKeepsTheRingPositionInside)
{
    const auto effect = MakeLimiter();
    EffectRig rig(effect, 96000.0f);
    rig.Feed(std::vector<float>(90, 0.1f));
    EXPECT_EQ(static_cast<LimiterState*>(effect->GetSharedState())->GetDsp()->index, 90u);
    effect->Prepare(512, 44100.0f);
    EXPECT_LT(static_cast<LimiterState*>(effect->GetSharedState())->GetDsp()->index, 44u);
    std::vector<float> input(200, 0.0f);
    input[50] = 0.25f;
    const auto out = rig.RenderMono(input);
    EXPECT_EQ(out[50 + 43], 0.5f);
}

TEST(Limiter, OldAttributesAndGenericIds)
{
    const auto& ids = Limiter::Ids();
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(R"(<Limiter LimiterGain="2" LimiterThreshold="0.3" LimiterRelease="0.2" LimiterCeiling="0.9"/>)"),
              tinyxml2::XML_SUCCESS);
    Limiter effect;
    EXPECT_TRUE(effect.ReadProperties(*document.RootElement(), ElementLoadContext::legacyLayout));
    EXPECT_EQ(effect.GetFloatParameter(ids.gain), 2.0f);
    EXPECT_EQ(effect.GetFloatParameter(ids.threshold), 0.3f);
    EXPECT_EQ(effect.GetFloatParameter(ids.release), 0.2f);
    EXPECT_EQ(effect.GetFloatParameter(ids.ceiling), 0.9f);
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    const std::uint32_t expected[] = { ids.gain, ids.threshold, ids.release, ids.ceiling, ids.mix, base + 5 };
    for (std::uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(effect.MapParameterId(base + i), expected[i]) << i;
}

} // namespace qel::limiter_tests
