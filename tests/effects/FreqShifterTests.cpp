// The frequency shifter: a sine moved up and down by the shift at every rate with the other
// sideband and the input removed, the mirror table, the channel spread, the crossover keeping the
// unshifted input below it without a bump at the crossover, Mix 0, and the filters' tops held
// below Nyquist at 32 kHz.

#include "EffectTestKit.h"

#include "effects/modulation/FreqShifter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <span>

namespace qel::freq_shifter_tests
{

using namespace effect_test;

std::shared_ptr<FreqShifter> Make(float coarse, bool mirror = false)
{
    auto f = std::make_shared<FreqShifter>();
    f->SetFloatParameter(FreqShifter::GetIds().coarse, coarse);
    f->SetBoolParameter(FreqShifter::GetIds().mirror, mirror);
    return f;
}

/** Level in dB (re amplitude 0.5) at a frequency over the last second of the output. */
double LevelDb(const std::vector<float>& out, double frequency, double rate)
{
    const auto second = static_cast<std::size_t>(rate);
    const std::span<const float> tail(out.data() + out.size() - second, second);
    return 20.0 * std::log10(ToneAmplitude(tail, frequency, rate) / 0.5 + 1e-12);
}

std::vector<float> Through(const std::shared_ptr<FreqShifter>& f, double tone, float rate, std::uint32_t channels = 1,
                           std::uint32_t channel = 0)
{
    EffectRig rig(f, rate, channels);
    const auto out = rig.RenderAll(Sine(tone, rate, static_cast<std::size_t>(rate * 1.5)));
    return out[channel];
}

TEST(FreqShifter, ShiftsASineUpAndDown)
{
    struct Case
    {
        float shift;
        double moved, image;
    };
    for (const float rate : kRates)
        for (const Case c : {Case{250.0f, 1250.0, 750.0}, Case{-250.0f, 750.0, 1250.0}})
        {
            SCOPED_TRACE(RateName(rate) + " shift " + std::to_string(c.shift));
            const auto out = Through(Make(c.shift), 1000.0, rate);
            EXPECT_NEAR(LevelDb(out, c.moved, rate), 0.0, 0.1);
            EXPECT_LT(LevelDb(out, c.image, rate), -60.0) << "the other sideband";
            EXPECT_LT(LevelDb(out, 1000.0, rate), -60.0) << "the input";
        }
}

TEST(FreqShifter, MirrorTable)
{
    // Components that cross 0 Hz vanish, or come back reflected with "Mirror".
    constexpr float rate = 48000.0f;
    struct Case
    {
        double tone;
        float shift;
        bool mirror;
        double at, levelDb; // levelDb below -60: absent
    };
    const Case cases[] = {
        {200.0, -250.0f, false, 50.0, -100.0}, {200.0, -250.0f, true, 50.0, 0.0},
        {1000.0, -250.0f, true, 750.0, 0.0},   {1000.0, 250.0f, true, 1250.0, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.tone << " Hz shifted " << c.shift << (c.mirror ? " mirrored" : ""));
        const auto out = Through(Make(c.shift, c.mirror), c.tone, rate);
        if (c.levelDb < -60.0)
        {
            EXPECT_LT(LevelDb(out, c.at, rate), -60.0);
            const std::span<const float> tail(out.data() + out.size() / 2, out.size() / 2);
            EXPECT_LT(Rms(tail), 1.0e-3) << "nothing is left";
        }
        else
            EXPECT_NEAR(LevelDb(out, c.at, rate), c.levelDb, 0.1);
    }
}

TEST(FreqShifter, ChannelSpread)
{
    struct Case
    {
        std::uint32_t channels;
        std::vector<float> shifts;
    };
    const Case cases[] = {{1, {100.0f}}, {2, {95.0f, 105.0f}}, {3, {95.0f, 100.0f, 105.0f}}};
    for (const Case& c : cases)
        for (std::uint32_t i = 0; i < c.channels; ++i)
            EXPECT_FLOAT_EQ(FreqShifter::ChannelShift(100.0f, 0.0f, 10.0f, i, c.channels), c.shifts[i])
                << i << " of " << c.channels;
    constexpr float rate = 48000.0f;
    const auto f = Make(100.0f);
    f->SetFloatParameter(FreqShifter::GetIds().spread, 10.0f);
    EffectRig rig(f, rate, 2);
    const auto out = rig.RenderAll(Sine(1000.0, rate, 72000));
    EXPECT_NEAR(LevelDb(out[0], 1095.0, rate), 0.0, 0.1);
    EXPECT_NEAR(LevelDb(out[1], 1105.0, rate), 0.0, 0.1);
}

TEST(FreqShifter, CrossoverKeepsTheInputBelowItWithoutABump)
{
    constexpr float rate = 48000.0f;
    const auto& ids = FreqShifter::GetIds();
    const auto make = [&](float shift, float crossover)
    {
        auto f = Make(shift);
        f->SetBoolParameter(ids.crossoverEnabled, true);
        f->SetFloatParameter(ids.crossoverFreq, crossover);
        return f;
    };
    // Far below the crossover the unshifted input is added back; far above only the shifted
    // signal is left. (The high-pass follows the shift, so a low tone's shifted copy stays.)
    auto out = Through(make(1000.0f, 200.0f), 50.0, rate);
    EXPECT_NEAR(LevelDb(out, 50.0, rate), 0.0, 0.1);
    out = Through(make(1000.0f, 200.0f), 3000.0, rate);
    EXPECT_NEAR(LevelDb(out, 4000.0, rate), 0.0, 0.1);
    EXPECT_LT(LevelDb(out, 3000.0, rate), -60.0);
    // No shift: at a low crossover the two halves add to about unity (a Butterworth pair of the
    // same order would give +3 dB). Higher up the half-band's phase turns the sum into a dip.
    for (const float crossover : {200.0f, 1000.0f})
    {
        out = Through(make(0.0f, crossover), crossover, rate);
        EXPECT_LT(LevelDb(out, crossover, rate), 0.5) << crossover;
        EXPECT_GT(LevelDb(out, crossover, rate), -3.0) << crossover;
    }
}

TEST(FreqShifter, MixZeroPassesAndTopsAtThirtyTwoKilohertzStayFinite)
{
    const auto& ids = FreqShifter::GetIds();
    const auto dry = Make(300.0f);
    dry->SetFloatParameter(ids.mix, 0.0f);
    EffectRig rig(dry, 48000.0f, 1);
    const auto noise = WhiteNoise(4096, 1);
    EXPECT_EQ(rig.RenderMono(noise), noise);

    // 20 kHz crossover and pre high-pass lie beyond half of 32 kHz: both are designed below it.
    const auto top = Make(-3000.0f, true);
    top->SetBoolParameter(ids.crossoverEnabled, true);
    top->SetFloatParameter(ids.crossoverFreq, 20000.0f);
    top->SetBoolParameter(ids.preHighPassEnabled, true);
    top->SetFloatParameter(ids.preHighPassFreq, 20000.0f);
    EffectRig at32(top, 32000.0f, 2);
    const auto out = at32.RenderAll(WhiteNoise(32000, 2));
    EXPECT_TRUE(AllFinite(out[0]));
    EXPECT_LT(Peak(out[0]), 4.0f);
    EXPECT_GT(Rms(out[0]), 1.0e-3) << "the top band is still shifted, not silenced";
}

} // namespace qel::freq_shifter_tests
