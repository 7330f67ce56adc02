// The track delay: every channel shifted by the same whole number of samples, bit-exact; glides
// of the time that last at least 100 ms and never jump; tempo sync and its drift; tail and
// generic ids. The rules every effect follows are in the rules sweep.

#include "EffectTestKit.h"

#include "effects/delay-reverb/TrackDelay.h"

#include "engine/element/ElementParameterIds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace qel::track_delay_tests
{

using effect_test::ChannelSignals;
using effect_test::EffectRig;
using effect_test::WhiteNoise;

TEST(TrackDelay, EveryChannelIsShiftedExactlyAndTheDryIsGone)
{
    struct Case
    {
        float rate, seconds;
        std::size_t shift;
    };
    const Case cases[] = { { 32000.0f, 0.5f, 16000 },
                           { 44100.0f, 0.5f, 22050 },
                           { 48000.0f, 0.5f, 24000 },
                           { 96000.0f, 0.25f, 24000 },
                           { 48000.0f, 0.0f, 0 } };
    for (const auto& c : cases)
    {
        auto delay = std::make_shared<TrackDelay>();
        delay->SetFloatParameter(TrackDelay::GetDelayTimeParameterId(), c.seconds);
        EffectRig rig(delay, c.rate, 6);
        ChannelSignals io(6);
        for (std::uint32_t ch = 0; ch < 6; ++ch)
            io[ch] = WhiteNoise(c.shift + 3000, 20 + ch);
        const auto in = io;
        const std::uint32_t pattern[] = { 512, 31, 1, 200 };
        rig.Render(io, pattern);
        for (std::uint32_t ch = 0; ch < 6; ++ch)
            for (std::size_t i = 0; i < io[ch].size(); ++i)
                ASSERT_EQ(io[ch][i], i < c.shift ? 0.0f : in[ch][i - c.shift])
                    << c.rate << " Hz, channel " << ch << ", frame " << i;
    }
}

/** The delay in samples each frame of a glide, read off a ramp input (output = frame - delay),
    and the largest change of the output from one frame to the next. */
struct Glide
{
    std::size_t settledAt = 0; // the first frame from which the delay stays at the target
    float largestStep = 0.0f;
};

Glide GlideFromTo(float from, float to, float target, std::size_t frames)
{
    auto delay = std::make_shared<TrackDelay>();
    delay->SetFloatParameter(TrackDelay::GetDelayTimeParameterId(), from);
    EffectRig rig(delay, 48000.0f, 1);
    // A ramp of slope 1/65536 keeps every sample exact in single precision.
    const std::size_t settle = 48000 + 512;
    const std::size_t total = settle + frames;
    ChannelSignals io(1, std::vector<float>(total));
    for (std::size_t i = 0; i < total; ++i)
        io[0][i] = static_cast<float>(i) / 65536.0f;
    ChannelSignals first(1, std::vector<float>(io[0].begin(), io[0].begin() + settle));
    rig.Render(first);
    delay->SetFloatParameter(TrackDelay::GetDelayTimeParameterId(), to);
    ChannelSignals rest(1, std::vector<float>(io[0].begin() + settle, io[0].end()));
    const std::uint32_t pattern[] = { 32 };
    rig.Render(rest, pattern);
    Glide glide;
    float previous = first[0].back();
    for (std::size_t i = 0; i < frames; ++i)
    {
        glide.largestStep = std::max(glide.largestStep, std::fabs(rest[0][i] - previous));
        previous = rest[0][i];
        const double delayNow = static_cast<double>(settle + i) - static_cast<double>(rest[0][i]) * 65536.0;
        if (std::fabs(delayNow - target) > 1e-3)
            glide.settledAt = i + 1;
    }
    return glide;
}

TEST(TrackDelay, GlidesLastAtLeast100MsAndNeverJump)
{
    struct Case
    {
        float from, to, target;
        std::size_t frames; // the glide's length, in 32-frame blocks
    };
    // 0 -> 1 s: one sample per sample plus one, 48,001 frames; 0.5 -> 0.51 s: the 100 ms floor.
    const Case cases[] = { { 0.0f, 1.0f, 48000.0f, 48001 }, { 0.5f, 0.51f, 24480.0f, 4800 } };
    const float inputStep = 1.0f / 65536.0f;
    for (const auto& c : cases)
    {
        const auto glide = GlideFromTo(c.from, c.to, c.target, c.frames + 2000);
        // The glide ends within the 32-frame block holding its last sample.
        EXPECT_GT(glide.settledAt + 32, c.frames) << c.to;
        EXPECT_LE(glide.settledAt, c.frames + 32) << c.to;
        EXPECT_LE(glide.largestStep, inputStep * 1.0001f) << c.to;
    }
}

TEST(TrackDelay, SyncToHostTableAt120Bpm)
{
    struct Case
    {
        bool on;
        float before, after;
    };
    const Case cases[] = { { true, 0.5f, 1.0f },         { true, 0.6f, 1.0f },  { true, 0.7f, 1.3333334f },
                           { true, 0.0f, 0.041666668f }, { true, 5.0f, 8.0f },  { false, 1.0f, 0.5f },
                           { false, 32.0f, 5.0f } };
    const std::uint32_t id = TrackDelay::GetDelayTimeParameterId();
    for (const auto& c : cases)
    {
        TrackDelay delay;
        if (! c.on)
            delay.SetSyncToHost(true);
        delay.SetFloatParameter(id, c.before);
        delay.SetSyncToHost(c.on);
        EXPECT_NEAR(delay.GetFloatParameter(id), c.after, 1e-6f) << c.before;
        EXPECT_EQ(static_cast<const TrackDelayState*>(delay.GetSharedState())->delayTime.Load(),
                  delay.GetFloatParameter(id));
    }
    // 16 beats at 120 BPM are held at 5 s.
    TrackDelay sixteen;
    sixteen.SetSyncToHost(true);
    sixteen.SetFloatParameter(id, 16.0f);
    EXPECT_EQ(sixteen.DelaySeconds(16.0f), 5.0f);
}

TEST(TrackDelay, ASyncedLineStartsAtItsTimeAndKeepsItThroughTempoDrift)
{
    // Just above 1 beat at 120 BPM the delay lies a hair above 24,000 samples: the line starts at
    // 24,001 without a glide, and a tempo wobbling by 0.00001 BPM, which moves the delay across
    // 24,000, leaves it there.
    auto delay = std::make_shared<TrackDelay>();
    delay->SetSyncToHost(true);
    delay->SetFloatParameter(TrackDelay::GetDelayTimeParameterId(), std::nextafter(1.0f, 2.0f));
    EffectRig rig(delay, 48000.0f, 1);
    const auto noise = WhiteNoise(60000, 4);
    std::vector<float> out;
    for (std::size_t at = 0; at < noise.size(); at += 500)
    {
        rig.context.GetMusicalContext().tempo = (at / 500) % 2 == 0 ? 119.99999f : 120.00001f;
        ChannelSignals io(1, std::vector<float>(noise.begin() + at, noise.begin() + at + 500));
        rig.Render(io);
        out.insert(out.end(), io[0].begin(), io[0].end());
    }
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], i < 24001 ? 0.0f : noise[i - 24001]) << i;
}

TEST(TrackDelay, TailAndGenericIds)
{
    for (const float seconds : { 0.0f, 2.0f, 5.0f })
    {
        auto delay = std::make_shared<TrackDelay>();
        delay->SetFloatParameter(TrackDelay::GetDelayTimeParameterId(), seconds);
        EffectRig rig(delay, 44100.0f);
        EXPECT_EQ(delay->GetTailSamples(), 220500u) << seconds;
    }
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    TrackDelay delay;
    EXPECT_EQ(delay.MapParameterId(base), TrackDelay::GetDelayTimeParameterId());
    EXPECT_EQ(delay.MapParameterId(base + 1), base + 1);
}

} // namespace qel::track_delay_tests
