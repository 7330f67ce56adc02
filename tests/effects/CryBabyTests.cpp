// The wah: centre and Q of each pedal model at the ends of the sweep and at the defaults, the
// bound of its output, the zeros at 0 Hz and half the rate, the fade-in of a fresh state, Reset,
// the pole radius held inside the unit disc, and a tail that lets the narrowest ring fall away.

#include "EffectTestKit.h"

#include "effects/filters/CryBaby.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qel::cry_baby_tests
{

using namespace effect_test;

std::shared_ptr<CryBaby> MakeWah(float wah, int model = 0, float drive = 0.0f, float master = 3.1622777f)
{
    const auto& ids = CryBaby::Ids();
    auto effect = std::make_shared<CryBaby>();
    effect->SetFloatParameter(ids.wah, wah);
    effect->SetIntParameter(ids.model, model);
    effect->SetFloatParameter(ids.drive, drive);
    effect->SetFloatParameter(ids.master, master);
    return effect;
}

/** Faded in (a fresh state's input gain starts from 0) and then reset to rest. */
void WahWarm(EffectRig& rig)
{
    rig.Feed(std::vector<float>(2048, 1.0e-3f));
    rig.Effect().Reset();
}

/** The impulse response once the input gain has faded in. */
std::vector<float> WahImpulse(EffectRig& rig, std::size_t frames)
{
    WahWarm(rig);
    return ImpulseResponse(rig, frames);
}

/** The magnitude response of an impulse response, zero-padded to bins of at most 0.25 Hz. */
struct WahSpectrum
{
    WahSpectrum(std::vector<float> impulse, double rate) : rate(rate)
    {
        impulse.resize(std::max(impulse.size(), static_cast<std::size_t>(4.0 * rate)), 0.0f);
        magnitudes = MagnitudeSpectrum(impulse);
        binHz = rate / (2.0 * static_cast<double>(magnitudes.size() - 1));
    }

    [[nodiscard]] std::size_t Bin(double frequency) const { return static_cast<std::size_t>(frequency / binHz + 0.5); }
    [[nodiscard]] double Db(std::size_t bin) const { return 20.0 * std::log10(magnitudes[bin]); }

    /** The frequency of the largest magnitude between from and to. */
    [[nodiscard]] double Peak(double from, double to) const
    {
        std::size_t best = Bin(from);
        for (std::size_t k = best; k <= Bin(to); ++k)
            if (magnitudes[k] > magnitudes[best])
                best = k;
        return static_cast<double>(best) * binHz;
    }

    /** Width between the points 3 dB below the peak. */
    [[nodiscard]] double Bandwidth(double peak) const
    {
        const std::size_t top = Bin(peak);
        const double edge = Db(top) - 3.0103;
        std::size_t lo = top;
        while (lo > 0 && Db(lo) > edge)
            --lo;
        std::size_t hi = top;
        while (hi + 1 < magnitudes.size() && Db(hi) > edge)
            ++hi;
        return static_cast<double>(hi - lo) * binHz;
    }

    double rate;
    std::vector<double> magnitudes;
    double binHz = 1.0;
};

TEST(CryBaby, CentreAndQFollowThePedalModel)
{
    struct Case
    {
        float wah;
        int model;
        double centre, q;
    };
    const Case cases[] = {
        { 0.5f, 0, 998.6, 4.0 },  // the defaults: 450 (2216/450)^0.5, 8 (2/8)^0.5
        { 0.0f, 0, 450.0, 8.0 },  { 1.0f, 0, 2216.0, 2.0 },  { 0.0f, 4, 309.0, 17.0 },
        { 1.0f, 4, 943.0, 5.0 },  { 1.0f, 6, 546.0, 12.0 }, { 0.0f, 5, 355.0, 18.36 },
    };
    for (const auto& c : cases)
        for (const float rate : kRates)
        {
            SCOPED_TRACE(testing::Message() << "wah " << c.wah << " model " << c.model << " " << RateName(rate));
            EffectRig rig(MakeWah(c.wah, c.model), rate, 1);
            const auto impulse = WahImpulse(rig, static_cast<std::size_t>(rate / 4));
            const WahSpectrum spectrum(impulse, rate);
            const double peak = spectrum.Peak(c.centre * 0.8, c.centre * 1.2);
            // A broad resonance between zeros at 0 Hz and half the rate peaks a little high.
            EXPECT_NEAR(peak, c.centre, c.centre * (0.005 + 0.12 / (c.q * c.q)));
            EXPECT_NEAR(c.centre / spectrum.Bandwidth(peak), c.q, c.q * 0.06);
            // Where tanh is nearly linear the peak gain is "Master" (+10 dB).
            EXPECT_NEAR(spectrum.Db(spectrum.Bin(peak)), 10.0, 0.1);
        }
}

TEST(CryBaby, OutputNeverExceedsMasterOverTanhOfTheDriveGain)
{
    const auto& models = CryBaby::Models;
    std::vector<float> loud = WhiteNoise(16384, 9, 8.0f);
    for (std::size_t i = 8192; i < loud.size(); ++i)
        loud[i] = (i / 40) % 2 == 0 ? 8.0f : -8.0f;
    for (const float drive : { 0.0f, 0.5f, 1.0f })
        for (int model = 0; model < static_cast<int>(models.size()); ++model)
            for (const float wah : { 0.0f, 1.0f })
            {
                SCOPED_TRACE(testing::Message() << "drive " << drive << " model " << model << " wah " << wah);
                EffectRig rig(MakeWah(wah, model, drive, 10.0f), 48000.0f, 1);
                const auto out = rig.RenderMono(loud);
                ASSERT_TRUE(AllFinite(out));
                const double bound = 10.0 / std::tanh(std::pow(10.0, 2.0 * drive - 1.0));
                EXPECT_LE(Peak(out), bound);
                if (drive == 1.0f)
                {
                    EXPECT_GT(Peak(out), 0.5 * bound) << "driven into the saturator";
                }
            }
}

TEST(CryBaby, ConstantInputSettlesToSilence)
{
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        EffectRig rig(MakeWah(0.5f), rate, 1);
        const auto out = rig.RenderMono(std::vector<float>(static_cast<std::size_t>(rate / 2), 0.5f));
        EXPECT_LT(Peak(std::span<const float>(out).last(512)), 1.0e-5f);
    }
}

// A fresh state and a voice's clone fade in: the first call ramps the input gain up from 0.
TEST(CryBaby, FreshAndClonedStatesFadeIn)
{
    const std::vector<float> ones(256, 1.0f);
    {
        EffectRig rig(MakeWah(0.5f), 48000.0f, 1);
        const auto out = rig.RenderMono(ones);
        EXPECT_EQ(out[0], 0.0f);
        EXPECT_NE(out[1], 0.0f);
    }
    EffectRig rig(MakeWah(0.5f), 48000.0f, 1);
    rig.Feed(ones);
    ASSERT_EQ(rig.StartVoice(60), 0u);
    EXPECT_EQ(rig.RenderMono(ones)[0], 0.0f) << "the voice's clone";
}

// Reset clears the ring at once and keeps the input gain: the next call does not fade in again.
TEST(CryBaby, ResetSilencesTheRingAtOnce)
{
    const auto effect = MakeWah(0.0f, 4);
    EffectRig rig(effect, 48000.0f, 1);
    rig.Feed(Sine(309.0, 48000.0, 4800));
    effect->Reset();
    const auto quiet = rig.RenderMono(std::vector<float>(64, 0.0f));
    EXPECT_EQ(Peak(quiet), 0.0f);

    EffectRig warmed(MakeWah(0.0f, 4), 48000.0f, 1);
    WahWarm(warmed);
    const auto burst = Sine(700.0, 48000.0, 512);
    EXPECT_EQ(rig.RenderMono(burst), warmed.RenderMono(burst));
}

// At a rate below three times the centre over Q (here the bass model's heel, 244 Hz at Q 1, at
// 600 Hz) the radius 1 - pi f / (Q fs) falls below 0, and the section would resonate at the
// mirrored frequency; held at 0 it is the bare x[n] - x[n-2] of the zeros, without feedback.
TEST(CryBaby, PoleRadiusIsHeldInsideTheUnitDisc)
{
    const auto effect = MakeWah(0.0f, 6);
    EffectRig rig(effect, 600.0f, 1);
    const auto impulse = WahImpulse(rig, 64);
    const double scale = 3.1622777 / std::tanh(0.1);
    EXPECT_NEAR(impulse[0], scale * std::tanh(0.05), 1.0e-5);
    EXPECT_EQ(impulse[1], 0.0f);
    EXPECT_NEAR(impulse[2], -scale * std::tanh(0.05), 1.0e-5);
    for (std::size_t i = 3; i < impulse.size(); ++i)
        ASSERT_EQ(impulse[i], 0.0f) << "frame " << i;
}

// The narrowest pedal (Vox at the heel, 309 Hz at Q 17) rings for about 240 ms before it has
// fallen 120 dB: the tail lets it, and then the wah goes idle with its memories cleared.
TEST(CryBaby, TailLetsTheNarrowestRingFallAway)
{
    const auto effect = MakeWah(0.0f, 4);
    EffectRig rig(effect, 48000.0f, 1);
    WahWarm(rig);
    const std::uint32_t tail = effect->GetTailSamples();
    EXPECT_GT(tail, 9600u) << "more than 200 ms";
    EXPECT_LE(tail, 48000u);
    const auto ring = rig.RenderImpulseThroughTail(tail);
    EXPECT_GT(ring.atQuarter, 1.0e-4f * ring.start) << "still ringing a quarter into the tail";
    EXPECT_LT(ring.atEnd, 1.0e-6f * ring.start);
    rig.RenderSilence(1024);
    EXPECT_TRUE(effect->IsIdle());
}

} // namespace qel::cry_baby_tests
