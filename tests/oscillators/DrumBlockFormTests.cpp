// The drum voice's block forms against the per-sample forms they replaced: the exponential
// envelope (values and end frames, and the same values for any split into calls), the
// branch-free distortion curve and the render's distortion with its gains folded in, and the
// whole voice, whose one-pass form for calls of whole groups gives the values of its
// pass-by-pass form for any other split, and whose long calls give the values of 32-frame calls.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "OscillatorBaseTestSupport.h"

#include "engine/oscillators/synth/DrumOscillator.h"
#include "engine/oscillators/synth/DrumVoice.h"

namespace drum_block_form_tests
{

using qel::test::Peak;

/** The envelope as it ran sample by sample, its clock a float summed frame by frame. */
struct PerSampleEnvelope
{
    float attack, decay, sampleRate;
    int stage = 0;
    float value = 0.0f, multiplier = 0.0f, time = 0.0f;

    void Start()
    {
        if (attack < 1.0f / sampleRate)
        {
            stage = 1;
            multiplier = std::pow(10.0f, -3.0f / (decay * sampleRate));
            value = 1.0f;
        }
        else
        {
            stage = 0;
            multiplier = std::pow(10.0f, 3.0f / (attack * sampleRate));
            value = 0.001f;
        }
    }

    float Next()
    {
        if (stage == 0 && time >= attack)
        {
            stage = 1;
            multiplier = std::pow(10.0f, -3.0f / (decay * sampleRate));
            value = 1.0f;
        }
        if (stage <= 1 && time >= attack + decay)
        {
            stage = 2;
            value = 0.0f;
        }
        value *= multiplier;
        time += 1.0f / sampleRate;
        return stage == 2 ? 0.0f : value * 1.0010010f - 0.0010010011f;
    }
};

std::vector<float> RenderEnvelope(qel::DrumExpEnvelope envelope, std::uint32_t frames, std::uint32_t split)
{
    std::vector<float> out(frames);
    envelope.Start();
    for (std::uint32_t i = 0; i < frames; i += split)
        envelope.Render(out.data() + i, std::min(split, frames - i));
    return out;
}

TEST(DrumExpEnvelope, FollowsThePerSampleFormAndEndsOnItsFrame)
{
    // Within 1e-4 of the per-sample values (whose own float products drift by about as much),
    // the stages changing on the first frame at or after their times, and the same for any split.
    struct Case
    {
        float attack, decay;
        std::uint32_t attackEnd, end;
    };
    const Case cases[] = {
        {0.0f, 0.1f, 0, 4800}, {0.01f, 0.05f, 480, 2880}, {0.2f, 0.3f, 9600, 24000}, {1.0e-5f, 0.02f, 0, 961},
        {0.003f, 0.001f, 144, 192}};
    for (const Case& c : cases)
    {
        qel::DrumExpEnvelope envelope;
        envelope.attack = c.attack;
        envelope.decay = c.decay;
        envelope.sampleRate = 48000.0f;
        EXPECT_EQ(envelope.AttackEndFrame(), c.attackEnd) << c.attack;
        EXPECT_EQ(envelope.EndFrame(), c.end) << c.attack;

        const std::uint32_t frames = c.end + 100;
        const std::vector<float> whole = RenderEnvelope(envelope, frames, frames);
        PerSampleEnvelope reference{c.attack, c.decay, 48000.0f};
        reference.Start();
        std::vector<float> expected(frames + 1);
        for (float& v : expected)
            v = reference.Next();
        for (std::uint32_t i = 0; i < frames; ++i)
        {
            // The per-sample form's summed float clock may reach a stage change a frame late.
            const float error = std::min(std::abs(whole[i] - expected[i]), std::abs(whole[i] - expected[i + 1]));
            ASSERT_LE(error, 1e-4f) << "attack " << c.attack << " frame " << i;
        }
        for (std::uint32_t i = c.end; i < frames; ++i)
            ASSERT_EQ(whole[i], 0.0f) << "attack " << c.attack << " frame " << i;
        for (const std::uint32_t split : {1u, 7u, 32u})
            EXPECT_EQ(RenderEnvelope(envelope, frames, split), whole) << "attack " << c.attack << " split " << split;

        envelope.Start();
        std::vector<float> scratch(c.end);
        envelope.Render(scratch.data(), c.end - 1);
        EXPECT_FALSE(envelope.HasEnded()) << c.attack;
        envelope.Render(scratch.data(), 1);
        EXPECT_TRUE(envelope.HasEnded()) << c.attack;
    }
}

TEST(DrumOscillatorState, TheBranchFreeDistortionKeepsTheCurve)
{
    const auto branchy = [](float x, float wet, float drive)
    {
        const float w = drive * x - 0.34657365f;
        float a = 0.0f;
        if (w < -3.0f || std::isnan(w))
            a = -0.5f;
        else if (w > 3.0f)
            a = 1.0f;
        else
            a = 0.75f * w * (w * w + 27.0f) / (9.0f * w * w + 27.0f) + 0.25f;
        return x + wet * (a - x);
    };
    for (const float drive : {1.3333334f, 13.0f, 133.0f})
        for (float x = -4.0f; x <= 4.0f; x += 0.001f)
            ASSERT_NEAR(qel::DrumOscillatorState::Distort(x, 0.7f, drive), branchy(x, 0.7f, drive), 1e-6f)
                << x << " drive " << drive;
}

TEST(DrumOscillatorState, TheRenderedDistortionFollowsTheCurve)
{
    // The render folds the EQ's output gain and the volume into the distortion's gains: a hit
    // rendered with distortion must be the same hit rendered without it, taken back to before the
    // volume, through the curve and the volume again. In the one pass (calls of 64) and pass by
    // pass (calls of 13), with an EQ boost (its output gain below 1) and a volume above and below
    // 0 dB.
    const auto& ids = qel::DrumOscillator::ParameterIds::Get();
    const auto render = [&](float distortion, float volume, std::uint32_t block)
    {
        qel::DrumOscillator osc;
        osc.SetRandomSeed(3);
        osc.SetIntParameter(ids.waveform, 2);
        osc.SetIntParameter(ids.noiseFilterMode, 1);
        osc.SetFloatParameter(ids.eqGain, 6.0f);
        osc.SetFloatParameter(ids.volume, volume);
        osc.SetFloatParameter(ids.distortion, distortion);
        qel::test::VoiceHarness harness(osc, 48000.0f, 64, qel::ChannelSetType::Mono);
        harness.Start(60);
        std::vector<float> out;
        for (std::uint32_t done = 0; done < 2600; done += block)
        {
            harness.Render(block);
            out.insert(out.end(), harness.Channel(0).begin(), harness.Channel(0).begin() + block);
        }
        return out;
    };
    for (const float distortion : {0.05f, 0.1f, 0.3f})
        for (const float volume : {0.0f, 6.0f, -12.0f})
            for (const std::uint32_t block : {64u, 13u})
            {
                const float wet = std::min(5.0f * distortion, 1.0f);
                const float drive = std::pow(10.0f, 2.0f * distortion) * 1.3333334f;
                const float gain = std::pow(10.0f, volume / 20.0f);
                const std::vector<float> clean = render(0.0f, volume, block);
                const std::vector<float> distorted = render(distortion, volume, block);
                ASSERT_GT(Peak(clean), 0.1f * gain);
                const float tolerance = 1e-5f * gain;
                for (std::size_t k = 0; k < clean.size(); ++k)
                {
                    const float expected = gain * qel::DrumOscillatorState::Distort(clean[k] / gain, wet, drive);
                    ASSERT_NEAR(distorted[k], expected, tolerance)
                        << "distortion " << distortion << " volume " << volume << " block " << block << " frame " << k;
                }
            }
}

TEST(DrumOscillatorState, EveryCallSplitRendersTheSameHitIntoEveryChannel)
{
    // A pulse under a sine sweep, or with no sweep at all (a ramp's end would switch the tone to
    // its group form at a frame that depends on the split), band-passed noise and an EQ boost,
    // attacks ending inside a group (149 and 53 frames), with and without distortion and with
    // either noise envelope. Blocks of 64 and 320 frames come to the voice whole (its sub-blocks
    // of 32 run as whole groups in one pass: envelopes in their stages, both filters on a group
    // boundary); 1, 5, 13 and 20 begin and finish groups across calls, 40 is 32 and 8.
    struct Case
    {
        float distortion;
        int noiseEnvType;
        bool sweep;
    };
    const Case cases[] = {{0.1f, 0, true}, {0.0f, 0, true}, {0.3f, 1, true}, {0.1f, 0, false}, {0.0f, 1, false}};
    const auto& ids = qel::DrumOscillator::ParameterIds::Get();
    constexpr std::uint32_t total = 4160;
    for (const Case& c : cases)
    {
        const auto render = [&](std::uint32_t block)
        {
            qel::DrumOscillator osc;
            osc.SetRandomSeed(7);
            osc.SetIntParameter(ids.waveform, 3);
            osc.SetIntParameter(ids.pitchModType, 1);
            osc.SetFloatParameter(ids.pitchModAmount, 12.0f);
            osc.SetFloatParameter(ids.pitchModRate, 5.0f);
            osc.SetIntParameter(ids.noiseFilterMode, 1);
            osc.SetFloatParameter(ids.eqGain, 6.0f);
            osc.SetFloatParameter(ids.distortion, c.distortion);
            osc.SetIntParameter(ids.noiseEnvType, c.noiseEnvType);
            osc.SetFloatParameter(ids.oscAttack, 0.0031f);
            osc.SetFloatParameter(ids.noiseAttack, 0.0011f);
            qel::test::VoiceHarness harness(osc, 48000.0f, 320);
            harness.Start(60);
            if (! c.sweep)
            {
                // No sweep type: the pitch rests from the first frame. (Start applies the field.)
                auto* state = static_cast<qel::DrumOscillatorState*>(harness.GetVoiceState());
                state->pitchModType = -1;
                state->pitchModulator.type = -1;
            }
            std::vector<float> out;
            for (std::uint32_t done = 0; done < total; done += block)
            {
                harness.Render(block);
                for (std::uint32_t k = 0; k < block; ++k)
                    EXPECT_EQ(harness.Channel(1)[k], harness.Channel(0)[k]) << "block " << block << " frame " << done + k;
                out.insert(out.end(), harness.Channel(0).begin(), harness.Channel(0).begin() + block);
            }
            return out;
        };
        const std::vector<float> whole = render(64);
        ASSERT_GT(Peak(whole), 0.1f) << c.distortion;
        for (const std::uint32_t block : {1u, 5u, 13u, 20u, 40u, 320u})
        {
            const std::vector<float> split = render(block);
            for (std::uint32_t k = 0; k < total; ++k)
                ASSERT_EQ(split[k], whole[k]) << "distortion " << c.distortion << " noise envelope " << c.noiseEnvType
                                              << " sweep " << c.sweep << " block " << block << " frame " << k;
        }
    }
}

TEST(DrumOscillatorState, LongCallsRenderAsSubBlocksOneByOne)
{
    // Whole blocks reach the hit in calls of up to maxRun frames: the tone (the ramp coming to
    // rest inside a call, after 1200 frames; a sine sweep throughout), the noise draws, both
    // envelopes (either noise envelope, stages changing and ending inside a call), both filters'
    // histories and the distortion must carry over as across 32-frame calls, and the voice must
    // finish in the block holding the 32-frame call that finished it. Blocks longer than a call
    // end in a shorter one (1000 = 3 x 256 + 232, 320 = 256 + 64).
    struct Case
    {
        int waveform;
        int pitchModType;
        int noiseEnvType;
        float oscAttack;
        float distortion;
        std::uint32_t block;
    };
    const Case cases[] = {{3, 0, 0, 0.0f, 0.1f, 256},    {3, 0, 0, 0.0031f, 0.0f, 1000}, {2, 1, 1, 0.0f, 0.3f, 320},
                          {0, 0, 0, 0.002f, 0.1f, 256},  {1, 1, 0, 0.0f, 0.1f, 64},      {3, 1, 1, 0.0011f, 0.0f, 1000}};
    const auto& ids = qel::DrumOscillator::ParameterIds::Get();
    constexpr std::uint32_t total = 8000;
    for (const Case& c : cases)
    {
        struct Rendered
        {
            std::vector<float> out;
            long finishedBy = -1;
        };
        const auto render = [&](std::uint32_t block)
        {
            qel::DrumOscillator osc;
            osc.SetRandomSeed(11);
            osc.SetIntParameter(ids.waveform, c.waveform);
            osc.SetIntParameter(ids.pitchModType, c.pitchModType);
            osc.SetFloatParameter(ids.pitchModAmount, 12.0f);
            osc.SetFloatParameter(ids.pitchModRate, 40.0f);
            osc.SetIntParameter(ids.noiseFilterMode, 1);
            osc.SetIntParameter(ids.noiseEnvType, c.noiseEnvType);
            osc.SetFloatParameter(ids.eqGain, 6.0f);
            osc.SetFloatParameter(ids.distortion, c.distortion);
            osc.SetFloatParameter(ids.oscAttack, c.oscAttack);
            osc.SetFloatParameter(ids.oscDecay, 0.1f);
            osc.SetFloatParameter(ids.noiseDecay, 0.06f);
            qel::test::VoiceHarness harness(osc, 48000.0f, 1000);
            harness.Start(60);
            const auto* state = static_cast<const qel::OscillatorState*>(harness.GetVoiceState());
            Rendered r;
            for (std::uint32_t done = 0; done < total; done += block)
            {
                const std::uint32_t frames = std::min(block, total - done);
                harness.Render(frames);
                for (std::uint32_t k = 0; k < frames; ++k)
                    EXPECT_EQ(harness.Channel(1)[k], harness.Channel(0)[k]) << "block " << block << " frame " << done + k;
                r.out.insert(r.out.end(), harness.Channel(0).begin(), harness.Channel(0).begin() + frames);
                if (r.finishedBy < 0 && state->finished)
                    r.finishedBy = done + frames;
            }
            return r;
        };
        const Rendered split = render(32);
        const Rendered whole = render(c.block);
        ASSERT_GT(Peak(split.out), 0.1f) << c.waveform;
        for (std::uint32_t k = 0; k < total; ++k)
            ASSERT_EQ(whole.out[k], split.out[k]) << "waveform " << c.waveform << " block " << c.block << " frame " << k;
        // Both envelopes are over by 4950 frames.
        ASSERT_GT(split.finishedBy, 0) << c.waveform;
        const long block = c.block;
        EXPECT_EQ(whole.finishedBy, std::min<long>((split.finishedBy + block - 1) / block * block, total))
            << "waveform " << c.waveform << " block " << c.block;
    }
}

} // namespace drum_block_form_tests
