// The tape echo: the heads' placement per rate, one echo per head at its time, bounded
// feedback, the tape stop's pitch, replay, the reverb without an impulse, tails, the heads kept
// through tempo drift and moved only at a block, tempo sync, texts, generic ids and the built-in
// spring impulse. The rules every effect follows are in the rules sweep.

#include "EffectTestKit.h"

#include "effects/delay-reverb/SpringImpulse.h"
#include "effects/delay-reverb/TapeEcho.h"

#include "engine/element/ElementParameterIds.h"
#include "engine/parameters/ParameterRegistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <span>
#include <vector>

namespace qel::tape_echo_tests
{

using effect_test::ChannelSignals;
using effect_test::EffectRig;

const TapeEchoParameterIds& Ids()
{
    return GetTapeEchoParameterIds();
}

// Only mode and feedback are set, so the tests below rest on the element's own defaults for speed,
// the three delays and the mix.
std::shared_ptr<TapeEcho> Make(int mode, float feedback)
{
    auto echo = std::make_shared<TapeEcho>();
    echo->SetIntParameter(Ids().mode, mode);
    echo->SetFloatParameter(Ids().feedback, feedback);
    return echo;
}

// Neither the cast nor the pointer is checked, so call this only once an EffectRig has been built
// around the echo. The reference is to live state: read again after a render, it shows the new
// values.
const TapeEchoState::Dsp& DspOf(const TapeEcho& echo)
{
    return *static_cast<const TapeEchoState*>(echo.GetSharedState())->GetDsp();
}

double Energy(std::span<const float> signal)
{
    double sum = 0.0;
    // Widening one factor makes the product and the sum double, so faint tails compared at ratios
    // such as 1e-4 do not drown in float rounding.
    for (const float x : signal)
        sum += double(x) * x;
    return sum;
}

/** Zero crossings per second of a signal, over its frames. */
double Frequency(std::span<const float> signal, double rate)
{
    // A period crosses zero twice, hence the 0.5 below: 750 crossings in 12000 frames at 32 kHz
    // give 750 * 0.5 * 32000 / 12000 = 1000 Hz. The span must not be empty, as its size is the
    // divisor.
    int crossings = 0;
    for (std::size_t i = 1; i < signal.size(); ++i)
        crossings += (signal[i - 1] < 0.0f) != (signal[i] < 0.0f);
    return crossings * 0.5 * rate / double(signal.size());
}

TEST(TapeEcho, HeadsArePlacedOnTheTapePerRate)
{
    struct Case
    {
        float rate;
        std::size_t tape;
        float head1;
    };
    // The tape holds 0.7 s plus 10 frames: 0.7 * 48000 + 10 = 33610. The record head sits 5 frames
    // before its end, at 33605, and head 1 lies 0.165 s behind it, 7920 frames at 48 kHz and
    // 7276.5 at 44.1 kHz, so positions may be fractional.
    const Case cases[] = { { 44100.0f, 30880, 23598.5f }, { 48000.0f, 33610, 33605.0f - 7920.0f },
                           { 32000.0f, 22410, 22405.0f - 5280.0f } };
    for (const auto& c : cases)
    {
        auto echo = Make(1, 0.5f);
        EffectRig rig(echo, c.rate, 1);
        const auto& dsp = DspOf(*echo);
        EXPECT_EQ(dsp.tape.size(), c.tape) << c.rate;
        EXPECT_EQ(dsp.write, float(c.tape - 5)) << c.rate;
        EXPECT_EQ(dsp.erase, 0.0f) << c.rate;
        EXPECT_FLOAT_EQ(dsp.heads[0], c.head1) << c.rate;
    }
}

TEST(TapeEcho, EachHeadGivesOneEchoAtItsTime)
{
    // Speed 2, Feedback 0: head k is heard Delay k / 2 later (82.5, 162 and 243.5 ms), within the
    // 0.55 % speed variation, and nothing else (the hiss lies 60 dB below).
    struct Case
    {
        int mode;
        double seconds;
    };
    const Case cases[] = { { 1, 0.0825 }, { 2, 0.162 }, { 3, 0.2435 } };
    for (const auto& c : cases)
    {
        auto echo = Make(c.mode, 0.0f);
        EffectRig rig(echo, 44100.0f, 1);
        ChannelSignals io(1, std::vector<float>(20000, 0.0f));
        io[0][0] = 1.0f;
        rig.Render(io);
        const auto at = static_cast<std::size_t>(c.seconds * 44100.0);
        const std::span<const float> all(io[0]);
        // The window runs from 60 frames before the expected time to 340 after it. For head 1, at
        // is 3638, so it covers frames 3578 to 3977, and everything outside may hold at most a
        // thousandth of its energy.
        const double inside = Energy(all.subspan(at - 60, 400));
        EXPECT_GT(inside, 1e-3) << c.mode;
        EXPECT_LT(Energy(all.subspan(0, at - 60)) + Energy(all.subspan(at + 340)), 1e-3 * inside) << c.mode;
        std::size_t peak = 0;
        for (std::size_t i = 0; i < io[0].size(); ++i)
            peak = std::fabs(io[0][i]) > std::fabs(io[0][peak]) ? i : peak;
        EXPECT_NEAR(double(peak), double(at), 0.006 * double(at) + 8.0) << c.mode;
    }
}

TEST(TapeEcho, FeedbackAboveOneStaysBoundedWithAnEndlessTail)
{
    auto echo = Make(11, 2.0f);
    EffectRig rig(echo, 48000.0f);
    ChannelSignals io(2, effect_test::WhiteNoise(96000, 3));
    rig.Render(io);
    EXPECT_TRUE(effect_test::AllFinite(io[0]));
    // The first second is left out, so the limit applies to the level after the loop has had time
    // to build up.
    EXPECT_LT(effect_test::Peak(std::span(io[0]).subspan(48000)), 8.0f);
    EXPECT_EQ(echo->GetTailSamples(), 0xFFFFFFFFu);
}

TEST(TapeEcho, TapeStopLowersTheEchoAndRestoresIt)
{
    auto echo = Make(1, 0.0f);
    EffectRig rig(echo, 32000.0f, 1);
    const auto sine = effect_test::Sine(1000.0, 32000.0, 16000, 0.3);
    // 16000 frames hold 500 whole periods, so one call's sine joins the next without a phase jump
    // that would add crossings.
    const auto listen = [&] {
        ChannelSignals io(1, sine);
        rig.Render(io);
        // The skipped 4000 frames outlast head 1's delay of 0.0825 s, 2640 frames at 32 kHz, so
        // the count starts after the echo has set in.
        return Frequency(std::span(io[0]).subspan(4000), 32000.0);
    };
    listen();
    EXPECT_NEAR(listen(), 1000.0, 15.0);
    echo->SetBoolParameter(Ids().tapeStop, true);
    EXPECT_LT(listen(), 700.0);
    echo->SetBoolParameter(Ids().tapeStop, false);
    // Eight calls give the speed four seconds to glide back before the pitch is measured.
    for (int i = 0; i < 8; ++i)
        listen();
    EXPECT_NEAR(listen(), 1000.0, 15.0);
    // Stopped for long, the speed glide settles next to 0 without passing into denormals.
    echo->SetBoolParameter(Ids().tapeStop, true);
    for (int i = 0; i < 60; ++i)
    {
        ChannelSignals io(1, std::vector<float>(16000, 0.0f));
        io[0][0] = 0.1f;
        rig.Render(io);
        ASSERT_NE(std::fpclassify(DspOf(*echo).speedGlide.GetState()), FP_SUBNORMAL) << i;
    }
    // This shows that the glide really came close to 0, without which the check in the loop would
    // prove little.
    EXPECT_LT(DspOf(*echo).speedGlide.GetState(), 1e-30f);
}

TEST(TapeEcho, FreshElementsReplayAndAMissingImpulseAddsTheUnconvolvedSignal)
{
    const auto render = [](bool impulse, int mode) {
        auto echo = Make(mode, 0.6f);
        if (! impulse)
            echo->SetReverbImpulse({}, 0.0f);
        EffectRig rig(echo, 48000.0f, 1);
        ChannelSignals io(1, effect_test::WhiteNoise(20000, 4));
        rig.Render(io);
        return io;
    };
    // Exact equality of two separate elements requires hiss and speed variation to start the same
    // way in each.
    EXPECT_EQ(render(true, 5), render(true, 5));
    const auto input = effect_test::WhiteNoise(20000, 4);
    // Mode 12 at Mix 1: no echo, only the reverb of the input at 0.3 x ReverbGain.
    const auto plain = render(false, 12);
    for (std::size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ(plain[0][i], input[i] * 0.3f) << i;
    // A new element therefore has an impulse of its own, without any call to SetReverbImpulse.
    EXPECT_NE(render(true, 12), plain);
    // Without the reverb modes the impulse changes nothing.
    EXPECT_EQ(render(false, 1), render(true, 1));
}

TEST(TapeEcho, TailTable)
{
    struct Case
    {
        float feedback;
        bool prepared;
        std::uint32_t tail;
    };
    const Case cases[] = { { 0.0f, true, 48000 },
                           { 0.5f, true, 48000 + static_cast<std::uint32_t>(0.487f * 5.0 * 48000.0 / std::log10(2.0)) },
                           { 0.9999999f, true, 0xFFFFFFFFu }, // beyond 60 s
                           { 1.0f, true, 0xFFFFFFFFu },
                           { 0.5f, false, 0xFFFFFFFFu } };
    for (const auto& c : cases)
    {
        auto echo = Make(1, c.feedback);
        if (! c.prepared)
        {
            EXPECT_EQ(echo->GetTailSamples(), c.tail);
            continue;
        }
        EffectRig rig(echo, 48000.0f, 1);
        EXPECT_NEAR(double(echo->GetTailSamples()), double(c.tail), 1.0) << c.feedback;
    }
}

TEST(TapeEcho, HeadsMoveAtABlockAndOnlyForAWholeSample)
{
    auto echo = Make(1, 0.5f);
    EffectRig rig(echo, 48000.0f, 1);
    rig.Feed(effect_test::WhiteNoise(4800, 5));
    const float before = DspOf(*echo).heads[0];
    echo->SetFloatParameter(Ids().delay1, 0.2f);
    EXPECT_EQ(DspOf(*echo).heads[0], before) << "the setter leaves the tape to the audio thread";
    // One frame is enough, since the new delay is taken up at the start of a block.
    ChannelSignals io(1, std::vector<float>(1, 0.0f));
    rig.Render(io);
    EXPECT_FLOAT_EQ(DspOf(*echo).heads[0], DspOf(*echo).write - 9600.0f); // 0.2 s behind the record head
    // Synced, a host tempo wobbling by 0.00001 BPM moves no head: the echoes go on.
    echo->SetSyncToHost(true);
    rig.Feed(effect_test::WhiteNoise(4800, 6));
    double late = 0.0;
    for (int block = 0; block < 100; ++block)
    {
        // Both values round to the floats directly beside 120, the smallest wobble a float tempo
        // can show there.
        rig.context.GetMusicalContext().tempo = block % 2 == 0 ? 119.99999f : 120.00001f;
        ChannelSignals silent(1, std::vector<float>(512, 0.0f));
        rig.Render(silent);
        if (block == 5)
            late = Energy(silent[0]);
    }
    EXPECT_GT(late, 1e-4);
}

TEST(TapeEcho, SyncTextsIdsAndTheSpringImpulse)
{
    auto echo = Make(1, 0.5f);
    echo->SetSyncToHost(true);
    // The delay in beats goes to a note value below it, not to the nearest: 0.9741 becomes 0.75
    // although 1 is closer.
    EXPECT_FLOAT_EQ(echo->GetFloatParameter(Ids().delay1), 0.25f); // 0.3301 beats
    EXPECT_FLOAT_EQ(echo->GetFloatParameter(Ids().delay2), 0.5f);  // 0.6481
    EXPECT_FLOAT_EQ(echo->GetFloatParameter(Ids().delay3), 0.75f); // 0.9741
    echo->SetSyncToHost(false);
    // Switching back converts the snapped beats, 0.25 at 120 BPM being 0.125 s, and does not bring
    // back the earlier 0.165 s.
    EXPECT_FLOAT_EQ(echo->GetFloatParameter(Ids().delay1), 0.125f);
    EXPECT_FLOAT_EQ(echo->GetFloatParameter(Ids().delay3), 0.375f);

    const auto& mode = *ParameterRegistry::GetInstance().FindInt(Ids().mode);
    EXPECT_EQ(mode.ValueToText(echo.get(), 11), String("Head 1, 2 & 3 with reverb"));
    EXPECT_EQ(mode.ValueToText(echo.get(), 12), String("Reverb only"));
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    EXPECT_EQ(echo->MapParameterId(base), Ids().speed);
    EXPECT_EQ(echo->MapParameterId(base + 10), Ids().tapeStop);
    // The generic ids end at offset 10, and an id past them comes back unchanged.
    EXPECT_EQ(echo->MapParameterId(base + 11), base + 11);
    EXPECT_FLOAT_EQ(static_cast<const TapeEchoState*>(echo->GetSharedState())->mix.Load(), 1.0f);

    // The built-in spring: 1.2 s at 44.1 kHz, full scale 0.9 at its peak, decaying to silence.
    const SpringImpulse spring = GetSpringTankA();
    EXPECT_EQ(spring.frames, 52920u);
    EXPECT_EQ(spring.sampleRate, 44100.0f);
    const auto samples = spring.ToFloats();
    EXPECT_NEAR(effect_test::Peak(samples), 0.9f, 1e-4f);
    const std::span<const float> all(samples);
    // The last 100 ms must hold under a ten-thousandth of the energy, while the second 100 ms must
    // hold over a hundredth.
    EXPECT_LT(Energy(all.subspan(all.size() - 4410)), 1e-4 * Energy(all));
    EXPECT_GT(Energy(all.subspan(4410, 4410)), 1e-2 * Energy(all)) << "a reverb, not a click";
}

} // namespace qel::tape_echo_tests
