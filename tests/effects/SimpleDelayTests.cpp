// The filtered delay line and the simple and stereo delays: the tick's exact reads, echo
// positions per rate, feedback and the filtered recirculation, the stereo layouts, tails, tempo
// sync and its drift, the capacity guard, generic ids and legacy attributes. The rules every
// effect follows are in the rules sweep.

#include "EffectTestKit.h"

#include "effects/delay-reverb/FilteredDelay.h"
#include "effects/delay-reverb/SimpleDelay.h"

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace qel::simple_delay_tests
{

using effect_test::ChannelSignals;
using effect_test::EffectRig;
using effect_test::WhiteNoise;

std::vector<float> Ramp(std::size_t frames)
{
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i)
        x[i] = static_cast<float>(i);
    return x;
}

/** The tick's output for each input, the line at the given length, gain 0. */
std::vector<float> TickAll(FilteredDelay& line, const std::vector<float>& in, double delay)
{
    std::vector<float> out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
        out[i] = line.Tick(in[i], 0.0f, delay);
    return out;
}

TEST(FilteredDelayTick, WholeDelaysAreExactAndZeroIsTwoTicksBack)
{
    struct Case
    {
        std::uint64_t length;
        double delay;
        std::size_t lateBy;
    };
    const Case cases[] = {
        { 2, 0.0, 2 },     // delay 0: the sample written two ticks earlier
        { 3, 1.0, 1 },     { 7, 5.0, 5 }, { 102, 100.0, 100 },
        { 102, 102.0, 102 }, // the stereo delay's read: the line's own length
    };
    const auto noise = WhiteNoise(600, 3);
    for (const auto& c : cases)
    {
        FilteredDelay line(1000, 48000.0f);
        line.SetLength(c.length);
        const auto out = TickAll(line, noise, c.delay);
        for (std::size_t i = 0; i < noise.size(); ++i)
            ASSERT_EQ(out[i], i < c.lateBy ? 0.0f : noise[i - c.lateBy]) << "delay " << c.delay << " at " << i;
    }
}

TEST(FilteredDelayTick, FractionalReadsAreExactOnARamp)
{
    // From two samples on, the four taps lie within the line (shorter, they wrap on its two or
    // three samples).
    for (const double delay : { 2.0, 2.5, 3.75, 10.125, 97.5 })
    {
        FilteredDelay line(1000, 48000.0f);
        line.SetLength(static_cast<std::uint64_t>(delay) + 2);
        const auto ramp = Ramp(400);
        const auto out = TickAll(line, ramp, delay);
        for (std::size_t i = static_cast<std::size_t>(delay) + 3; i < ramp.size(); ++i)
            ASSERT_NEAR(out[i], static_cast<double>(i) - delay, 1e-3) << "delay " << delay << " at " << i;
    }
}

TEST(FilteredDelayTick, ANewLengthReadsAsSilenceAndKeepsTheBuffer)
{
    // The line restarts from silence without clearing its buffer: no echo of the old run comes
    // back, however the new length relates to the old one.
    for (const std::uint64_t next : { 50u, 300u, 999u })
    {
        FilteredDelay line(1000, 48000.0f);
        line.SetLength(200);
        (void)TickAll(line, std::vector<float>(1000, 1.0f), 198.0);
        line.SetLength(next);
        const double delay = static_cast<double>(next - 2);
        const auto out = TickAll(line, std::vector<float>(next - 2, 0.0f), delay);
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0.0f) << "length " << next << " at " << i;
        EXPECT_EQ(line.Tick(0.0f, 0.0f, delay), 0.0f);
    }
}

//==================================================================================================

template <typename T>
std::shared_ptr<T> Make()
{
    return std::make_shared<T>();
}

/** Channel outputs for a unit impulse on every channel at frame 0. */
ChannelSignals Impulse(EffectRig& rig, std::size_t frames, std::uint32_t block = 512)
{
    ChannelSignals io(rig.Channels(), std::vector<float>(frames, 0.0f));
    for (auto& channel : io)
        channel[0] = 1.0f;
    const std::uint32_t pattern[] = { block };
    rig.Render(io, pattern);
    return io;
}

/** Frames where the signal is not zero. */
std::vector<std::size_t> NonZero(const std::vector<float>& x)
{
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i] != 0.0f)
            at.push_back(i);
    return at;
}

TEST(StereoDelay, LeftEchoIsTheWholeLengthLateAtEachRate)
{
    struct Case
    {
        float rate;
        std::size_t left, right; // 0.8 s and 0.1 s: floor(T fs) + 2
    };
    const Case cases[] = { { 32000.0f, 25602, 3202 },
                           { 44100.0f, 35282, 4412 },
                           { 48000.0f, 38402, 4802 },
                           { 96000.0f, 76802, 9602 } };
    for (const auto& c : cases)
    {
        auto delay = Make<StereoDelay>();
        EffectRig rig(delay, c.rate);
        const auto io = Impulse(rig, c.left + 100);
        EXPECT_EQ(NonZero(io[0]), (std::vector<std::size_t> { c.left })) << c.rate;
        EXPECT_EQ(NonZero(io[1]), (std::vector<std::size_t> { c.right })) << c.rate;
        EXPECT_EQ(io[0][c.left], 1.0f);
    }
}

TEST(SimpleDelay, EchoesAtTheExactTimeWithFeedbackPowers)
{
    // Echo n of an impulse at 0.01 s has amplitude g^(n-1), nothing between.
    for (const float rate : effect_test::kRates)
    {
        auto delay = Make<SimpleDelay>();
        const auto& ids = GetSimpleDelayParameterIds();
        delay->SetFloatParameter(ids.delayTime, 0.01f);
        delay->SetFloatParameter(ids.feedback, 0.5f);
        EffectRig rig(delay, rate);
        const auto d = static_cast<std::size_t>(0.01f * rate);
        const auto io = Impulse(rig, 5 * d + 10);
        for (const auto& channel : io)
        {
            EXPECT_EQ(NonZero(channel), (std::vector<std::size_t> { d, 2 * d, 3 * d, 4 * d, 5 * d })) << rate;
            for (std::size_t n = 1; n <= 5; ++n)
                EXPECT_FLOAT_EQ(channel[n * d], std::pow(0.5f, static_cast<float>(n - 1))) << rate << " echo " << n;
        }
    }
}

TEST(SimpleDelay, CutoffFiltersTheRecirculatedEchoesOnly)
{
    struct Case
    {
        float cutoff;
        double passHz, cornerHz, stopHz;
    };
    // Knob -1: a low-pass 6 dB down at 110.25 Hz; +1: a high-pass 6 dB down at 6615 Hz.
    const Case cases[] = { { -1.0f, 20.0, 110.25, 2000.0 }, { 1.0f, 20000.0, 6615.0, 500.0 } };
    for (const auto& c : cases)
    {
        auto delay = Make<SimpleDelay>();
        const auto& ids = GetSimpleDelayParameterIds();
        delay->SetFloatParameter(ids.delayTime, 0.1f);
        delay->SetFloatParameter(ids.feedback, 1.0f);
        delay->SetFloatParameter(ids.cutoff, c.cutoff);
        EffectRig rig(delay, 48000.0f, 1);
        const auto io = Impulse(rig, 14400);
        // The first echo is the bare impulse at 4800; the second is the filter's response.
        EXPECT_EQ(NonZero(std::vector<float>(io[0].begin(), io[0].begin() + 9600)), (std::vector<std::size_t> { 4800 }));
        EXPECT_EQ(io[0][4800], 1.0f);
        const std::span<const float> second(io[0].data() + 9600, 4800);
        EXPECT_NEAR(effect_test::MagnitudeDb(second, c.passHz, 48000.0), 0.0, 0.5) << c.cutoff;
        EXPECT_NEAR(effect_test::MagnitudeDb(second, c.cornerHz, 48000.0), -6.0, 1.0) << c.cutoff;
        EXPECT_LT(effect_test::MagnitudeDb(second, c.stopHz, 48000.0), -30.0) << c.cutoff;
    }
}

TEST(SimpleDelay, ADelayChangeWithinTheSampleKeepsTheEchoes)
{
    struct Case
    {
        float to;
        bool kept;
    };
    // 0.01 s at 48 kHz is 480 samples: 480.4 keeps the line, 481 restarts it from silence.
    const Case cases[] = { { 0.0100083f, true }, { 0.0100209f, false } };
    for (const auto& c : cases)
    {
        auto delay = Make<SimpleDelay>();
        const auto& ids = GetSimpleDelayParameterIds();
        delay->SetFloatParameter(ids.delayTime, 0.01f);
        EffectRig rig(delay, 48000.0f, 1);
        ChannelSignals io(1, std::vector<float>(512, 0.0f));
        io[0][100] = 1.0f;
        rig.Render(io);
        delay->SetFloatParameter(ids.delayTime, c.to);
        io.assign(1, std::vector<float>(512, 0.0f));
        rig.Render(io);
        EXPECT_EQ(effect_test::Peak(io[0]) > 0.5f, c.kept) << c.to;
    }
}

TEST(SimpleDelay, DelaysBeyondTheRangeStopAtTheCapacity)
{
    // A setter stores what it is given; processing reads at most 10 s back.
    auto delay = Make<SimpleDelay>();
    delay->SetFloatParameter(GetSimpleDelayParameterIds().delayTime, 50.0f);
    EffectRig rig(delay, 32000.0f, 1);
    const auto io = Impulse(rig, 320010);
    EXPECT_EQ(NonZero(io[0]), (std::vector<std::size_t> { 320000 }));
}

TEST(StereoDelay, LayoutsTable)
{
    enum Role
    {
        L,
        R,
        C,
        U // unchanged
    };
    struct Case
    {
        std::uint32_t channels;
        float wet; // the line input for an impulse on every channel
        std::vector<Role> roles;
    };
    const Case cases[] = {
        { 1, 1.0f, { C } },
        { 2, 1.0f, { L, R } },
        { 4, 1.0f, { L, R, L, R } },
        { 6, 1.25f, { L, R, C, U, L, R } },
        { 7, 1.5f, { L, R, C, U, L, R, C } },
        { 8, 1.0f, { L, R, C, U, L, R, L, R } },
        { 12, 1.0f, { L, R, C, U, U, L, R, U, L, R, U, U } },
    };
    const auto& ids = GetStereoDelayParameterIds();
    for (const auto& c : cases)
    {
        auto delay = Make<StereoDelay>();
        delay->SetFloatParameter(ids.leftDelayTime, 0.01f);
        delay->SetFloatParameter(ids.rightDelayTime, 0.02f);
        EffectRig rig(delay, 48000.0f, c.channels);
        const auto io = Impulse(rig, 1000);
        for (std::uint32_t ch = 0; ch < c.channels; ++ch)
        {
            const auto role = c.roles[ch];
            const float left = role == L ? c.wet : role == C ? 0.5f * c.wet : 0.0f;
            const float right = role == R ? c.wet : role == C ? 0.5f * c.wet : 0.0f;
            SCOPED_TRACE(testing::Message() << c.channels << " channels, channel " << ch);
            EXPECT_FLOAT_EQ(io[ch][0], role == U ? 1.0f : 0.0f);
            EXPECT_FLOAT_EQ(io[ch][482], left);
            EXPECT_FLOAT_EQ(io[ch][962], right);
        }
    }
    for (const std::uint32_t channels : { 3u, 5u })
    {
        auto delay = Make<StereoDelay>();
        EffectRig rig(delay, 48000.0f, channels);
        ChannelSignals io(channels, WhiteNoise(4096, 8));
        const auto in = io;
        rig.Render(io);
        EXPECT_EQ(io, in) << channels << " channels pass untouched";
    }
}

TEST(StereoDelay, TailTable)
{
    struct Case
    {
        float feedback, left, right;
        std::uint32_t tail;
    };
    const Case cases[] = {
        { 0.0f, 0.8f, 0.1f, 38402 },        // the longer line, with its two extra samples
        { 0.1f, 0.5f, 0.2f, 108002 },       // 0.5 s x 4.5: 90 dB down
        { 0.5f, 0.8f, 0.1f, 0xFFFFFFFFu },  // 11.96 s: endless
        { 1.0f, 0.01f, 0.01f, 0xFFFFFFFFu },
    };
    const auto& ids = GetStereoDelayParameterIds();
    for (const auto& c : cases)
    {
        auto delay = Make<StereoDelay>();
        delay->SetFloatParameter(ids.feedback, c.feedback);
        delay->SetFloatParameter(ids.leftDelayTime, c.left);
        delay->SetFloatParameter(ids.rightDelayTime, c.right);
        EffectRig rig(delay, 48000.0f);
        EXPECT_EQ(delay->GetTailSamples(), c.tail) << c.feedback;
    }
    auto simple = Make<SimpleDelay>();
    EXPECT_EQ(simple->GetTailSamples(), 0xFFFFFFFFu);
}

TEST(StereoDelay, TheLastEchoSoundsBeforeTheEffectIdles)
{
    // Without feedback the echo comes T fs + 2 samples after the input; the tail covers it.
    const auto& ids = GetStereoDelayParameterIds();
    auto delay = Make<StereoDelay>();
    delay->SetFloatParameter(ids.leftDelayTime, 0.01f);
    delay->SetFloatParameter(ids.rightDelayTime, 0.01f);
    EffectRig rig(delay, 48000.0f);
    // The impulse ends its 32-frame block: the silence counted from the next block lasts until
    // the echo, 482 frames on.
    ChannelSignals io(2, std::vector<float>(1024, 0.0f));
    io[0][31] = io[1][31] = 1.0f;
    const std::uint32_t pattern[] = { 32 };
    rig.Render(io, pattern);
    EXPECT_EQ(NonZero(io[0]), (std::vector<std::size_t> { 31 + 482 }));
}

TEST(PlainDelay, SyncToHostTableAt120Bpm)
{
    // Seconds x 2 + 0.0001 snapped down to the note grid, and back as beats x 59.999996 / 120.
    auto simple = Make<SimpleDelay>();
    const auto& s = GetSimpleDelayParameterIds();
    EffectRig rig(simple, 48000.0f, 1);
    simple->SetSyncToHost(true);
    EXPECT_FLOAT_EQ(simple->GetFloatParameter(s.delayTime), 1.5f);
    EXPECT_FLOAT_EQ(static_cast<const PlainDelayState*>(simple->GetSharedState())->delayTime.Load(), 1.5f);
    const auto io = Impulse(rig, 36100);
    // 1.5 beats: 35,999.998 samples, 0.002 short of 36,000.
    EXPECT_GE(NonZero(io[0]).front(), 35998u);
    EXPECT_NEAR(io[0][36000], 1.0f, 0.01f);
    simple->SetSyncToHost(false);
    EXPECT_FLOAT_EQ(simple->GetFloatParameter(s.delayTime), 0.75f);

    auto stereo = Make<StereoDelay>();
    const auto& t = GetStereoDelayParameterIds();
    stereo->SetSyncToHost(true);
    EXPECT_FLOAT_EQ(stereo->GetFloatParameter(t.leftDelayTime), 1.5f);
    EXPECT_FLOAT_EQ(stereo->GetFloatParameter(t.rightDelayTime), 0.1875f); // 0.2001 beats
    stereo->SetFloatParameter(t.leftDelayTime, 0.01f);
    EXPECT_FLOAT_EQ(stereo->GetFloatParameter(t.leftDelayTime), 0.01f);
    stereo->SetSyncToHost(false);
    stereo->SetSyncToHost(true);
    EXPECT_FLOAT_EQ(stereo->GetFloatParameter(t.leftDelayTime), 0.041666668f); // below 1/16: 1/24
}

TEST(PlainDelay, AHostTempoWobbleKeepsEveryEcho)
{
    // 1.5 beats at 120 BPM lie 0.002 samples short of 36,000: a drift of 0.00001 BPM crosses the
    // whole sample and would restart the line from silence.
    for (const bool stereo : { false, true })
    {
        std::shared_ptr<BasicProcessingElement> delay;
        if (stereo)
        {
            auto e = Make<StereoDelay>();
            e->SetFloatParameter(GetStereoDelayParameterIds().feedback, 0.5f);
            e->SetSyncToHost(true);
            delay = e;
        }
        else
        {
            auto e = Make<SimpleDelay>();
            e->SetFloatParameter(GetSimpleDelayParameterIds().feedback, 0.5f);
            e->SetSyncToHost(true);
            delay = e;
        }
        EffectRig rig(delay, 48000.0f);
        ChannelSignals io(2, std::vector<float>(512, 0.0f));
        io[0][0] = io[1][0] = 1.0f;
        float peak = 0.0f;
        for (int block = 0; block < 150; ++block)
        {
            rig.context.GetMusicalContext().tempo = block % 2 == 0 ? 120.00001f : 119.99999f;
            rig.Render(io);
            if (block >= 140) // the second echo, about 72,000 frames in
                peak = std::max(peak, effect_test::Peak(io[0]));
            io.assign(2, std::vector<float>(512, 0.0f));
        }
        EXPECT_GT(peak, 0.4f) << (stereo ? "stereo" : "simple");
    }
}

TEST(PlainDelay, GenericIdsAndLegacyAttributes)
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    const auto& s = GetSimpleDelayParameterIds();
    const auto& t = GetStereoDelayParameterIds();
    SimpleDelay simple;
    StereoDelay stereo;
    const std::uint32_t simpleMap[] = { s.delayTime, s.feedback, s.cutoff, s.mix, base + 4 };
    const std::uint32_t stereoMap[] = { t.leftDelayTime, t.rightDelayTime, t.feedback, t.cutoff, t.mix, base + 5 };
    for (std::uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(simple.MapParameterId(base + i), simpleMap[i]) << i;
    for (std::uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(stereo.MapParameterId(base + i), stereoMap[i]) << i;

    struct Case
    {
        const char* xml;
        int version;
        float mix, cutoff;
    };
    const Case cases[] = {
        { R"(<StereoDelay WetMix="50" Filter="0.3"/>)", ElementLoadContext::legacyLayout, 0.5f, 0.3f },
        { R"(<StereoDelay WetMix="0.5"/>)", ElementLoadContext::legacyLayout, 0.5f, 0.0f },
        { R"(<StereoDelay Filter="x"/>)", ElementLoadContext::legacyLayout, 1.0f, 0.0f },
        { R"(<StereoDelay Mix="0.25" WetMix="50" Filter="0.3"/>)", 1, 0.25f, 0.0f },
    };
    for (const auto& c : cases)
    {
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(c.xml), tinyxml2::XML_SUCCESS);
        StereoDelay delay;
        delay.SetFloatParameter(t.mix, 0.25f);
        ASSERT_TRUE(delay.ReadProperties(*document.RootElement(), c.version));
        EXPECT_FLOAT_EQ(delay.GetFloatParameter(t.mix), c.mix) << c.xml;
        EXPECT_FLOAT_EQ(delay.GetFloatParameter(t.cutoff), c.cutoff) << c.xml;
        std::string simpleXml(c.xml);
        simpleXml.replace(1, 11, "SimpleDelay");
        ASSERT_EQ(document.Parse(simpleXml.c_str()), tinyxml2::XML_SUCCESS);
        SimpleDelay same;
        ASSERT_TRUE(same.ReadProperties(*document.RootElement(), c.version));
        EXPECT_FLOAT_EQ(same.GetFloatParameter(s.cutoff), c.cutoff) << c.xml;
    }
}

} // namespace qel::simple_delay_tests
