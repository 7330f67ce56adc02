// The analog tape delay: the echo's delay and level per rate, the saturation curves and the
// mode's clamp, the reciprocal glide, Spread on stereo, tails (the last echo before idling),
// tempo sync, generic ids and legacy attributes. The rules every effect follows are in the
// rules sweep.

#include "EffectTestKit.h"

#include "effects/delay-reverb/Buzz.h"

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <memory>
#include <span>
#include <vector>

namespace qel::buzz_tests
{

using effect_test::ChannelSignals;
using effect_test::EffectRig;

const BuzzParameterIds& Ids()
{
    return GetBuzzParameterIds();
}

std::shared_ptr<Buzz> Make(float feedback, float trash, int mode = 0)
{
    auto delay = std::make_shared<Buzz>();
    delay->SetFloatParameter(Ids().feedback, feedback);
    delay->SetFloatParameter(Ids().trash, trash);
    delay->SetIntParameter(Ids().distortionMode, mode);
    return delay;
}

/** The frame of the largest magnitude. */
std::size_t PeakFrame(std::span<const float> signal)
{
    std::size_t at = 0;
    for (std::size_t i = 0; i < signal.size(); ++i)
        at = std::fabs(signal[i]) > std::fabs(signal[at]) ? i : at;
    return at;
}

TEST(Buzz, OneEchoDelayByDelayPlusOneAtEachRate)
{
    // Feedback 0, Trash 0: the echo is the input once through the "Tape" curve (small-signal
    // gain 0.05 pi / sin(0.05 pi)) and the 5.5 kHz loop low-pass, Delay fs / 1000 + 1 samples
    // late within the 0.1 ms wobble and the filter's own delay.
    for (const float rate : effect_test::kRates)
    {
        auto delay = Make(0.0f, 0.0f);
        delay->SetFloatParameter(Ids().dry, 0.0f);
        delay->SetFloatParameter(Ids().wet, 1.0f);
        EffectRig rig(delay, rate, 1);
        const auto d = static_cast<std::size_t>(0.2 * rate) + 1;
        ChannelSignals io(1, std::vector<float>(2 * d, 0.0f));
        io[0][0] = 0.01f;
        rig.Render(io);
        const std::size_t wobble = static_cast<std::size_t>(0.0001 * rate) + 1;
        EXPECT_LT(effect_test::Peak(std::span(io[0].data(), d - wobble - 2)), 1e-9f) << rate << ": nothing early";
        EXPECT_NEAR(double(PeakFrame(io[0])), double(d), double(wobble) + 0.0001 * rate) << rate;
        const std::span<const float> echo(io[0].data() + d - wobble - 2, d / 2);
        const double gain = 0.05 * std::numbers::pi / std::sin(0.05 * std::numbers::pi);
        EXPECT_NEAR(effect_test::MagnitudeDb(echo, 100.0, rate), 20.0 * std::log10(0.01 * gain), 0.05) << rate;
        EXPECT_LT(effect_test::MagnitudeDb(echo, 14000.0, rate), 20.0 * std::log10(0.01) - 12.0) << rate;
    }
}

TEST(Buzz, SaturationCurvesAndTheModeClamp)
{
    struct Case
    {
        int mode;
        float trash, x, y;
    };
    const double pi = std::numbers::pi;
    const auto d0 = [&](double t) { return std::sin((0.1 + 1.14 * t) * pi / 2.0); };
    const Case cases[] = {
        { 0, 0.0f, 1.0f, 1.0f },                                                          // sin(0.05 pi) / itself
        { 0, 1.0f, 0.5f, float(std::sin(0.5 * pi / 2.0 * 1.24) / d0(1.0)) },
        { 1, 0.0f, 1.0f, float(std::sin(0.01 * pi / 2.0) / d0(0.0)) },                    // no pre-gain at Trash 0
        { 1, 1.0f, 0.5f, [&] { const double y = std::pow(10.0, 1.8 / 20.0) * std::sin(0.5 * pi / 2.0 * 0.62) / d0(1.0);
                               return float(y / (1.0 + y)); }() },
        { 2, 1.0f, 0.1f, float(-std::pow(std::atan(std::pow(0.1, 7.5)), 1.0 / 7.5)) },   // inverted
        { 2, 1.0f, -0.1f, float(std::pow(std::atan(std::pow(0.1, 7.5)), 1.0 / 7.5)) },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(BuzzSaturate(MakeBuzzShaping(c.trash, c.mode), c.mode, c.x), c.y, 1e-6f)
            << c.mode << " " << c.trash << " " << c.x;
    const BuzzShaping analog = MakeBuzzShaping(1.0f, 2);
    EXPECT_NEAR(analog.inputGain, 10.0f, 1e-4f);
    EXPECT_FLOAT_EQ(analog.wetCompensation, 0.5f);
    EXPECT_FLOAT_EQ(analog.exponent, 7.5f);
    // A mode past the list runs as the last one, over the whole block.
    const auto render = [](int mode) {
        auto delay = Make(0.5f, 0.7f, mode);
        delay->SetFloatParameter(Ids().delay, 40.0f);
        EffectRig rig(delay, 48000.0f);
        ChannelSignals io(2, effect_test::WhiteNoise(6000, 8));
        rig.Render(io);
        return io;
    };
    const auto last = render(2);
    EXPECT_EQ(render(7), last);
    EXPECT_EQ(render(-3), render(0));
}

TEST(Buzz, ADelayChangeGlidesOnTheReciprocal)
{
    // 200 to 1000 ms with InterpolationTime 0.1 s: after 0.1 s two thirds of the change of the
    // reciprocal delay are covered.
    auto delay = Make(0.0f, 0.0f);
    EffectRig rig(delay, 48000.0f, 1);
    rig.Feed(effect_test::WhiteNoise(480, 1));
    delay->SetFloatParameter(Ids().delay, 1000.0f);
    rig.Feed(effect_test::WhiteNoise(4800, 2));
    const float m = static_cast<const BuzzState*>(delay->GetSharedState())->GetDsp()->channels[0].smoothed;
    const double from = 1.0 / 9601.0, to = 1.0 / 48001.0;
    EXPECT_NEAR((1.0 / m - from) / (to - from), 2.0 / 3.0, 1e-3);
}

TEST(Buzz, SpreadWidensStereoEchoesOnly)
{
    struct Case
    {
        std::uint32_t channels;
        float spread;
        double left, right; // echo level on each side for an impulse on the left
    };
    const Case cases[] = { { 2, 1.0f, 1.0, 0.0 }, { 2, 0.0f, 0.5, 0.5 }, { 2, 2.0f, 1.5, -0.5 },
                           { 1, 0.0f, 1.0, 0.0 } };
    for (const auto& c : cases)
    {
        auto delay = Make(0.0f, 0.0f);
        delay->SetFloatParameter(Ids().spread, c.spread);
        delay->SetFloatParameter(Ids().dry, 0.0f);
        EffectRig rig(delay, 48000.0f, c.channels);
        ChannelSignals io(c.channels, std::vector<float>(12000, 0.0f));
        io[0][0] = 0.01f;
        rig.Render(io);
        const float reference = io[0][PeakFrame(io[0])] / static_cast<float>(c.left);
        if (c.channels == 2)
        {
            EXPECT_NEAR(io[1][PeakFrame(io[0])], reference * c.right, 1e-7) << c.spread;
        }
        EXPECT_GT(std::fabs(reference), 0.0005f) << c.channels << " " << c.spread;
    }
}

TEST(Buzz, TailsAndTheLastEchoBeforeIdling)
{
    struct Case
    {
        float feedback, trash;
        std::uint32_t tail;
    };
    // 0.2 s at 48 kHz, plus the 0.1 ms wobble and two samples.
    const Case cases[] = { { 0.0f, 0.25f, 9600 + 5 + 2 },
                           { 0.2f, 0.25f, static_cast<std::uint32_t>(9600.0 * -4.5 / std::log10(0.45)) + 7 },
                           { 1.0f, 0.0f, 0xFFFFFFFFu },
                           { 0.5f, 0.5f, 0xFFFFFFFFu } };
    for (const auto& c : cases)
    {
        auto delay = Make(c.feedback, c.trash);
        EffectRig rig(delay, 48000.0f);
        EXPECT_EQ(delay->GetTailSamples(), c.tail) << c.feedback << " " << c.trash;
    }
    // The impulse ends its 32-frame block; the silence counted from the next block lasts past
    // the echo.
    auto delay = Make(0.0f, 0.0f);
    delay->SetFloatParameter(Ids().delay, 40.0f);
    EffectRig rig(delay, 48000.0f, 1);
    ChannelSignals io(1, std::vector<float>(4096, 0.0f));
    io[0][31] = 0.5f;
    const std::uint32_t pattern[] = { 32 };
    rig.Render(io, pattern);
    // The echo (1,921 samples on, a few earlier by the wobble) still rings past frame 1,952,
    // where a tail of Delay fs alone would end it.
    const std::span<const float> late(io[0].data() + 1952, 8);
    EXPECT_GT(effect_test::Peak(late), 0.02f);
}

TEST(Buzz, SyncIdsAndLegacyAttributes)
{
    auto delay = Make(0.2f, 0.25f);
    EffectRig rig(delay, 48000.0f, 1);
    delay->SetSyncToHost(true);
    EXPECT_FLOAT_EQ(delay->GetFloatParameter(Ids().delay), 0.375f); // 0.4001 beats
    EXPECT_FLOAT_EQ(static_cast<const BuzzState*>(delay->GetSharedState())->delay.Load(), 0.375f);
    delay->SetSyncToHost(false);
    EXPECT_FLOAT_EQ(delay->GetFloatParameter(Ids().delay), 187.5f);

    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    Buzz buzz;
    const std::uint32_t map[] = { Ids().delay, Ids().feedback, Ids().trash, Ids().spread, Ids().distortionMode,
                                  Ids().interpolationTime, Ids().dry, Ids().wet, base + 8 };
    for (std::uint32_t i = 0; i < 9; ++i)
        EXPECT_EQ(buzz.MapParameterId(base + i), map[i]) << i;
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(R"(<Buzz BuzzFeedback="50" BuzzDryOut="80" BuzzDistortionMode="1" BuzzDelay="300"/>)"),
              tinyxml2::XML_SUCCESS);
    ASSERT_TRUE(buzz.ReadProperties(*document.RootElement(), ElementLoadContext::legacyLayout));
    EXPECT_FLOAT_EQ(buzz.GetFloatParameter(Ids().feedback), 0.5f);
    EXPECT_FLOAT_EQ(buzz.GetFloatParameter(Ids().dry), 0.8f);
    EXPECT_FLOAT_EQ(buzz.GetFloatParameter(Ids().delay), 300.0f);
    EXPECT_EQ(buzz.GetIntParameter(Ids().distortionMode), 1);
    ASSERT_EQ(document.Parse(R"(<Buzz Feedback="0.3" Dry="0.6"/>)"), tinyxml2::XML_SUCCESS);
    ASSERT_TRUE(buzz.ReadProperties(*document.RootElement(), ElementLoadContext::legacyLayout));
    EXPECT_FLOAT_EQ(buzz.GetFloatParameter(Ids().feedback), 0.3f);
    EXPECT_FLOAT_EQ(buzz.GetFloatParameter(Ids().dry), 0.6f);
}

} // namespace qel::buzz_tests
