// The tone network: its response against the analogue prototype evaluated in double precision
// at the pre-warped frequencies, the design's DC and Nyquist gains, the glide and the jump at a
// new voice, the tail and the generic ids.

#include "EffectTestKit.h"

#include "effects/drive/BigMuffTone.h"
#include "engine/element/ElementParameterIds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <span>
#include <tuple>

namespace qel::big_muff_tone_tests
{

using namespace effect_test;

std::shared_ptr<BigMuffTone> Make(float tone, float gain)
{
    auto effect = std::make_shared<BigMuffTone>(String());
    effect->SetFloatParameter(BigMuffTone::GetIds().tone, tone);
    effect->SetFloatParameter(BigMuffTone::GetIds().gain, gain);
    return effect;
}

/** |H| of the prototype (t 0.0003432 s^2 + 12.232 s + 122000 - 10000 t) / (0.003432 s^2 + 59.812 s
    + 161000) times the gain, at the analogue frequency the transform maps f onto. */
double PrototypeDb(double tone, double gainDb, double f, double rate)
{
    const double w = 5397.9189453125;
    const double k = w / std::tan(w / rate / 2.0);
    const std::complex<double> s(0.0, k * std::tan(std::numbers::pi * f / rate));
    const auto h = (tone * 0.0003432 * s * s + 12.232 * s + (122000.0 - 10000.0 * tone))
        / (0.003432 * s * s + 59.812 * s + 161000.0);
    return 20.0 * std::log10(std::abs(h)) + gainDb;
}

TEST(BigMuffTone, ResponseFollowsThePrototype)
{
    for (const float rate : kRates)
        for (const float tone : {0.0f, 2.5f, 5.0f, 7.5f, 10.0f})
            for (const float gain : {0.0f, 6.0f, 10.0f})
            {
                SCOPED_TRACE(testing::Message() << RateName(rate) << " tone " << tone << " gain " << gain);
                EffectRig rig(Make(tone, gain), rate);
                const auto impulse = ImpulseResponse(rig, 4096);
                for (const double f : {20.0, 200.0, 859.0, 2000.0, 6000.0, 0.45 * rate})
                    EXPECT_NEAR(MagnitudeDb(impulse, f, rate), PrototypeDb(tone, gain, f, rate), 0.01) << f << " Hz";
            }
}

TEST(BigMuffTone, PartGainsAtDcAndNyquist)
{
    struct Case
    {
        float tone, gain;
        double dc, nyquist;
    };
    const double g6 = std::pow(10.0, 0.3);
    for (const Case& c : {Case{0.0f, 6.0f, 122000.0 / 161000.0 * g6, 0.0}, Case{10.0f, 6.0f, 22000.0 / 161000.0 * g6, g6},
                          Case{5.0f, 0.0f, 72000.0 / 161000.0, 0.5}})
    {
        SCOPED_TRACE(testing::Message() << "tone " << c.tone << " gain " << c.gain);
        EffectRig rig(Make(c.tone, c.gain), 48000.0f);
        const auto impulse = ImpulseResponse(rig, 4096);
        EXPECT_NEAR(std::abs(ResponseAt(impulse, 0.0, 48000.0)), c.dc, 1.0e-4);
        EXPECT_NEAR(std::abs(ResponseAt(impulse, 24000.0, 48000.0)), c.nyquist, 1.0e-4);
    }
}

TEST(BigMuffTone, ToneMovesGlideButANewVoiceJumps)
{
    // DC gain 1.512 at Tone 0 and 0.273 at Tone 10 (Gain 6 dB): a move glides over about 0.1 s.
    const auto effect = Make(0.0f, 6.0f);
    EffectRig rig(effect, 48000.0f);
    rig.Feed(std::vector<float>(4800, 1.0f));
    effect->SetFloatParameter(BigMuffTone::GetIds().tone, 10.0f);
    const auto moving = rig.RenderMono(std::vector<float>(48000, 1.0f));
    EXPECT_GT(moving[480], 1.0f) << "10 ms after the move";
    EXPECT_NEAR(moving.back(), 0.2731f, 0.001f);

    // A note on the bus jumps the shared state; a voice's copy starts on its design.
    for (const bool perVoice : {false, true})
    {
        EffectRig voice(Make(0.0f, 6.0f), 48000.0f);
        voice.Feed(std::vector<float>(4800, 1.0f));
        voice.Effect().SetFloatParameter(BigMuffTone::GetIds().tone, 10.0f);
        if (perVoice)
            voice.StartVoice(64);
        else
            voice.StartSharedNote(64);
        const auto jumped = voice.RenderMono(std::vector<float>(4800, 1.0f));
        EXPECT_NEAR(jumped[480], 0.2731f, 0.001f) << (perVoice ? "10 ms into the voice" : "10 ms after the note");
    }
}

TEST(BigMuffTone, TailAndGenericIds)
{
    // The slower pole (about -3326 rad/s) takes 4.2 ms to fall by 120 dB.
    for (const auto& [rate, low, high] : {std::tuple{32000.0f, 125u, 140u}, std::tuple{48000.0f, 190u, 210u},
                                          std::tuple{96000.0f, 380u, 420u}})
    {
        const auto effect = Make(5.0f, 6.0f);
        EffectRig rig(effect, rate);
        EXPECT_GE(effect->GetTailSamples(), low) << RateName(rate);
        EXPECT_LE(effect->GetTailSamples(), high) << RateName(rate);
        // Frame by frame, so the silence after the impulse reaches the idling at once: the ring
        // is played 2 ms in, and has gone where the tail ends.
        std::vector<float> input(2 * high, 0.0f);
        input[0] = 1.0f;
        const std::uint32_t single[] = {1};
        const auto out = rig.RenderMono(input, single);
        const float peak = Peak(out);
        const auto at2ms = static_cast<std::size_t>(0.002f * rate);
        EXPECT_GT(std::fabs(out[at2ms]), 1.0e-5f * peak) << RateName(rate);
        EXPECT_LT(Peak(std::span<const float>(out).subspan(effect->GetTailSamples())), 1.0e-6f * peak) << RateName(rate);
    }
    BigMuffTone effect;
    const std::uint32_t generic = ElementParameterIds::Get().GenericBase();
    EXPECT_EQ(effect.MapParameterId(generic), BigMuffTone::GetIds().tone);
    EXPECT_EQ(effect.MapParameterId(generic + 1), BigMuffTone::GetIds().gain);
    EXPECT_EQ(effect.MapParameterId(generic + 2), generic + 2);
}

} // namespace qel::big_muff_tone_tests
