// The drum voice's block forms against the per-sample forms they replaced: the exponential
// envelope (values and end frames, and the same values for any split into calls) and the
// branch-free distortion curve.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/oscillators/synth/DrumVoice.h"

namespace drum_block_form_tests
{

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

} // namespace drum_block_form_tests
