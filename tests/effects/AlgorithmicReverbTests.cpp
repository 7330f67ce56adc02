// The comb/all-pass network and the four algorithmic reverbs: exact echo positions and lengths,
// the pre-delay and gate sequences, decay and stereo image, layouts and texts. The rules every
// effect follows are in the rules sweep.

#include "EffectTestKit.h"

#include "effects/delay-reverb/AlgorithmicReverb.h"
#include "effects/delay-reverb/ReverbNetwork.h"

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementSignals.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/ProcessingElement.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace qel::algorithmic_reverb_tests
{

using effect_test::ChannelSignals;
using effect_test::EffectRig;
using effect_test::WhiteNoise;

/** Left and right outputs of a network for u = 1 at frame 0, then silence. */
ChannelSignals NetworkImpulse(ReverbNetwork& network, std::size_t frames)
{
    // Nothing is cleared first, so the caller has to hand over a network that is freshly prepared
    // or reset; otherwise an older tail is mixed into the response.
    ChannelSignals out(2, std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i)
    {
        const auto [l, r] = network.Step(i == 0 ? 1.0f : 0.0f);
        out[0][i] = l, out[1][i] = r;
    }
    return out;
}

TEST(ReverbNetwork, LengthTablesAt44100And48000)
{
    struct Case
    {
        float rate;
        std::array<std::int32_t, 16> combs;
        std::array<std::int32_t, 8> allpasses;
    };
    // At 44,100 Hz the two sides of a pair differ by 22 to 24 frames, and the longer side changes
    // from one pair to the next, so the channels do not echo together. At 48,000 Hz each length is
    // about 48000 / 44100 = 1.088 times as long: 1116 becomes 1214.
    const Case cases[] = {
        { 44100.0f,
          { 1116, 1139, 1211, 1188, 1277, 1300, 1379, 1356, 1422, 1445, 1514, 1491, 1557, 1579, 1640, 1616 },
          { 556, 579, 463, 441, 341, 364, 248, 225 } },
        { 48000.0f,
          { 1214, 1239, 1318, 1293, 1389, 1414, 1500, 1475, 1547, 1572, 1647, 1622, 1694, 1719, 1785, 1759 },
          { 605, 630, 505, 480, 371, 396, 269, 244 } },
    };
    for (const auto& c : cases)
    {
        ReverbNetwork network;
        network.Prepare(c.rate);
        for (std::size_t k = 0; k < 8; ++k)
        {
            EXPECT_EQ(network.GetComb(k).leftLength, c.combs[2 * k]) << c.rate << " comb " << k;
            EXPECT_EQ(network.GetComb(k).rightLength, c.combs[2 * k + 1]) << c.rate << " comb " << k;
        }
        for (std::size_t k = 0; k < 4; ++k)
        {
            EXPECT_EQ(network.GetAllpass(k).leftLength, c.allpasses[2 * k]) << c.rate << " all-pass " << k;
            EXPECT_EQ(network.GetAllpass(k).rightLength, c.allpasses[2 * k + 1]) << c.rate << " all-pass " << k;
        }
        EXPECT_EQ(network.GetPreDelayLength(), static_cast<std::size_t>(2 * c.rate));
    }
}

// Comb 0 is the shortest on both sides, so the impulse first comes out at frame 1116 on the left
// and 1139 on the right. The all-passes must let it through at height 1 without delaying it.
TEST(ReverbNetwork, FirstEchoIsExactAndResetLeavesExactSilence)
{
    ReverbNetwork network;
    network.Prepare(44100.0f);
    network.SetCoefficients(2.0f, 0.0f);
    const auto out = NetworkImpulse(network, 1200);
    for (std::size_t i = 0; i < 1116; ++i)
        ASSERT_EQ(out[0][i], 0.0f) << i;
    EXPECT_EQ(out[0][1116], 1.0f);
    for (std::size_t i = 0; i < 1139; ++i)
        ASSERT_EQ(out[1][i], 0.0f) << i;
    EXPECT_EQ(out[1][1139], 1.0f);

    network.Reset();
    // The longest comb at this rate holds 1,640 frames, so 20,000 steps go round it twelve times
    // and bring out whatever Reset left behind.
    for (int i = 0; i < 20000; ++i)
    {
        const auto [l, r] = network.Step(0.0f);
        ASSERT_EQ(l, 0.0f) << i;
        ASSERT_EQ(r, 0.0f) << i;
    }
}

TEST(ReverbNetwork, FeedbackStaysWithinItsRangeForEveryDecayTime)
{
    // The values follow 0.7 + 0.28 x sqrt(decay / 10) with the decay held between 0 and 10: a
    // decay of 2 gives about 0.825. Above 10 the feedback stays at 0.98, since a value of 1 would
    // keep the tail from dying away; negative and NaN input gives 0.7.
    const std::pair<float, float> cases[] = { { 0.0f, 0.7f },    { 10.0f, 0.98f }, { 2.0f, 0.7f + 0.28f * std::sqrt(0.2f) },
                                              { 18.5f, 0.98f },  { 100.0f, 0.98f }, { -1.0f, 0.7f },
                                              { std::numeric_limits<float>::quiet_NaN(), 0.7f } };
    for (const auto& [decay, feedback] : cases)
        EXPECT_FLOAT_EQ(ReverbNetwork::FeedbackFor(decay), feedback) << decay;
    ReverbNetwork network;
    network.Prepare(48000.0f);
    network.SetCoefficients(0.0f, 1.0f);
    EXPECT_FLOAT_EQ(network.GetComb(3).feedback, 0.7f);
    EXPECT_FLOAT_EQ(network.GetComb(3).damp1, 0.4f);
    EXPECT_FLOAT_EQ(network.GetComb(3).damp2, 0.6f);
}

TEST(ReverbNetwork, PrepareAtALowerRateStartsEveryPositionAtZero)
{
    ReverbNetwork network;
    network.Prepare(96000.0f);
    network.SetCoefficients(2.0f, 0.0f);
    // After 3,000 steps the longest comb has moved far into a buffer of about 3,570 frames; at
    // 32,000 Hz the same comb holds about 1,190. A position carried over would point past the end
    // of the shorter buffer.
    for (int i = 0; i < 3000; ++i)
        (void)network.Step(0.1f);
    network.Prepare(32000.0f);
    for (std::size_t k = 0; k < 8; ++k)
        EXPECT_EQ(network.GetComb(k).leftPosition + network.GetComb(k).rightPosition, 0) << k;
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_EQ(network.GetAllpass(k).leftPosition + network.GetAllpass(k).rightPosition, 0) << k;
    network.SetCoefficients(2.0f, 0.0f);
    const auto out = NetworkImpulse(network, 2000);
    EXPECT_EQ(out[0][ReverbNetwork::LengthFor(32000.0f, ReverbNetwork::kCombSeconds[0][0])], 1.0f);
}

TEST(ReverbNetwork, IntegerPreDelayIsAnExactDelay)
{
    ReverbNetwork network;
    network.Prepare(48000.0f);
    const auto x = WhiteNoise(20000, 17);
    for (const double d : { 1.0, 37.0, 12345.0, 96000.0 })
    {
        // Each delay starts from an empty line. Noise left by the run before could otherwise turn
        // up in the first d frames, where silence is expected.
        network.Clear();
        std::vector<float> y(x.size());
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            float l = x[i], r = -x[i];
            network.PreDelay(l, r, d);
            y[i] = l;
            if (d == 96000.0)
                continue;
            // With a delay of 37, frames 0 to 36 are silent and frame 37 returns x[0] bit for bit;
            // a whole-number delay must not be altered by interpolation.
            const float expected = i >= d ? x[i - static_cast<std::size_t>(d)] : 0.0f;
            ASSERT_EQ(l, expected) << "delay " << d << " frame " << i;
            ASSERT_EQ(r, -expected) << "delay " << d << " frame " << i;
        }
    }
}

//==================================================================================================

template <typename T>
std::shared_ptr<T> Make()
{
    return std::make_shared<T>();
}

/** Output of a stereo bus for an impulse of the given height on channel 0 only (Mix 1). */
ChannelSignals Impulse(EffectRig& rig, std::size_t frames, float height = 1.0f)
{
    ChannelSignals io(rig.Channels(), std::vector<float>(frames, 0.0f));
    io[0][0] = height;
    rig.Render(io);
    return io;
}

// Half a second at 48,000 Hz is 24,000 frames, and 54,000 rendered frames leave 30,000 to compare.
// Mix 1 removes the dry impulse, which would otherwise break the silence check at frame 0. The
// match is exact, so the pre-delay may shift the wet signal but not change its values.
TEST(AlgorithmicReverb, DelayedReverbShiftsTheWetOnsetByThePreDelay)
{
    const auto& ids = GetReverbParameterIds();
    auto plain = Make<PlainReverb>();
    auto delayed = Make<DelayedReverb>();
    EffectRig plainRig(plain, 48000.0f), delayedRig(delayed, 48000.0f);
    plain->SetFloatParameter(ids.mix, 1.0f);
    delayed->SetFloatParameter(ids.mix, 1.0f);
    delayed->SetFloatParameter(ids.preDelay, 0.5f);
    const auto p = Impulse(plainRig, 30000);
    const auto d = Impulse(delayedRig, 54000);
    for (std::size_t i = 0; i < 24000; ++i)
        ASSERT_EQ(d[0][i], 0.0f) << i;
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < 30000; ++i)
            ASSERT_EQ(d[c][i + 24000], p[c][i]) << "channel " << c << " frame " << i;
}

TEST(AlgorithmicReverb, GateSequenceIsExact)
{
    const auto& ids = GetReverbParameterIds();
    constexpr float rate = 48000.0f;
    const std::size_t frames = 8000;
    // The ungated wet signal: the network on u = 2 x 0.015 x the pre-delayed channel 0.
    const std::size_t delay = 480; // 0.01 s
    // Builds the signal that the gate is applied to. The coefficients repeat the settings the
    // reverb under test is left with, among them its default decay time of 2, so that the ungated
    // case further down can be compared exactly.
    const auto reference = [&](float height) {
        ReverbNetwork network;
        network.Prepare(rate);
        network.SetCoefficients(2.0f, 0.0f);
        std::vector<float> wet(frames);
        for (std::size_t i = 0; i < frames; ++i)
        {
            const float d = i == delay ? height : 0.0f;
            wet[i] = network.Step((d + d) * 0.015f).first;
        }
        return wet;
    };

    auto gate = Make<GateReverb>();
    EffectRig rig(gate, rate);
    gate->SetFloatParameter(ids.mix, 1.0f);
    gate->SetFloatParameter(ids.preDelay, 0.01f);
    gate->SetFloatParameter(ids.gateTime, 0.05f);
    const auto out = Impulse(rig, frames, 0.2f);
    const auto wet = reference(0.2f);
    // The pre-delayed impulse triggers at frame 480, and the hold is 0.05 x 48000 = 2400 frames,
    // so gain 1 lasts from frame 480 to frame 2912.
    const std::size_t open = 32 + 2400 + 1; // N + trunc(H) + 1 frames at gain 1 from the trigger
    for (std::size_t i = 0; i < frames; ++i)
    {
        float g = 1.0f;
        if (i >= delay + open)
        {
            // Frame 2913 is k = 1 with gain 31/32, frame 2943 is k = 31 with gain 1/32, and from
            // frame 2944 the gate is shut.
            const std::size_t k = i - delay - open + 1; // 1 .. 31 on the ramp
            g = k < 32 ? static_cast<float>(32 - k) / 32.0f : 0.0f;
        }
        ASSERT_FLOAT_EQ(out[0][i], wet[i] * g) << "frame " << i;
    }
    EXPECT_NE(wet[delay + open - 1], 0.0f) << "the wet signal runs while the gate closes";

    // Exactly 0.1 never triggers: the gate stays open.
    auto quiet = Make<GateReverb>();
    EffectRig quietRig(quiet, rate);
    quiet->SetFloatParameter(ids.mix, 1.0f);
    quiet->SetFloatParameter(ids.preDelay, 0.01f);
    quiet->SetFloatParameter(ids.gateTime, 0.05f);
    // The comparison with the threshold is strict, so a height of 0.1 leaves the gain at 1
    // throughout and the output can be matched exactly instead of within rounding.
    const auto open01 = Impulse(quietRig, frames, 0.1f);
    const auto wet01 = reference(0.1f);
    for (std::size_t i = 0; i < frames; ++i)
        ASSERT_EQ(open01[0][i], wet01[i]) << i;

    // A signal on channel 1 only reaches no reverb; its dry part is scaled by 1 - Mix.
    auto side = Make<GateReverb>();
    EffectRig sideRig(side, rate);
    side->SetFloatParameter(ids.mix, 0.25f);
    // The gate type feeds its network from channel 0, so noise on channel 1 makes no wet signal:
    // channel 0 stays at exact zero and channel 1 keeps 1 - 0.25 = 0.75 of its level.
    const auto noise = WhiteNoise(6000, 8);
    ChannelSignals io { std::vector<float>(6000, 0.0f), noise };
    sideRig.Render(io);
    for (std::size_t i = 0; i < noise.size(); ++i)
    {
        ASSERT_EQ(io[0][i], 0.0f) << i;
        ASSERT_EQ(io[1][i], noise[i] * 0.75f) << i;
    }
}

TEST(AlgorithmicReverb, LayoutsTakeTheWetPairOrPassUnchanged)
{
    const auto& ids = GetReverbParameterIds();
    const std::size_t frames = 4000;
    const auto x = WhiteNoise(frames, 2);
    struct Case
    {
        std::uint32_t channels;
        std::vector<int> wet; // per channel: 0 dry only, 1 left, 2 right, 3 both (mono), -1 unchanged
    };
    // Wet sound goes to channels 0 and 1 and again to 4 and 5 (2 and 3 in the four-channel
    // layout), mono gets the sum of both sides, and the other channels of a supported layout hold
    // dry signal, which Mix 1 scales to 0. Layouts of 3, 5 and 9 channels pass through untouched
    // even at Mix 1.
    const Case cases[] = {
        { 1, { 3 } },
        { 2, { 1, 2 } },
        { 3, { -1, -1, -1 } },
        { 4, { 1, 2, 1, 2 } },
        { 5, { -1, -1, -1, -1, -1 } },
        { 6, { 1, 2, 0, 0, 1, 2 } },
        { 8, { 1, 2, 0, 0, 1, 2, 0, 0 } },
        { 9, std::vector<int>(9, -1) },
        { 12, { 1, 2, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.channels);
        auto reverb = Make<PlainReverb>();
        EffectRig rig(reverb, 48000.0f, c.channels);
        reverb->SetFloatParameter(ids.mix, 1.0f);
        // The wet pair for this input sum through a bare network.
        ReverbNetwork network;
        network.Prepare(48000.0f);
        network.SetCoefficients(2.0f, 0.0f);
        ChannelSignals io(c.channels, x);
        rig.Render(io);
        for (std::size_t i = 0; i < frames; ++i)
        {
            float sum = 0.0f;
            // The comparison below is exact, so rounding counts: adding channel by channel and
            // then scaling by 0.015 and by 1 / channels in this order can differ in the last bit
            // from a single multiplication.
            for (std::uint32_t ch = 0; ch < c.channels; ++ch)
                sum += x[i];
            const auto [l, r] = network.Step(sum * 0.015f * (1.0f / static_cast<float>(c.channels)));
            for (std::uint32_t ch = 0; ch < c.channels; ++ch)
            {
                const int kind = c.wet[ch];
                const float expected = kind < 0 ? x[i] : kind == 0 ? 0.0f : kind == 1 ? l : kind == 2 ? r : l + r;
                ASSERT_EQ(io[ch][i], expected) << "channel " << ch << " frame " << i;
            }
        }
    }
}

/** Energy of each 50 ms window of a wet impulse response. */
std::vector<double> WindowEnergies(const std::vector<float>& wet, std::size_t window)
{
    std::vector<double> energies;
    // Windows do not overlap, and a remainder shorter than a window is dropped; 96,000 frames in
    // windows of 2,400 give 40 energies.
    for (std::size_t at = 0; at + window <= wet.size(); at += window)
    {
        double e = 0.0;
        for (std::size_t i = at; i < at + window; ++i)
            e += static_cast<double>(wet[i]) * wet[i];
        energies.push_back(e);
    }
    return energies;
}

TEST(AlgorithmicReverb, DecayLengthensWithDecayTimeAndTheSidesAreDecorrelated)
{
    const auto& ids = GetReverbParameterIds();
    constexpr float rate = 48000.0f;
    const std::size_t window = 2400;
    std::vector<double> late;
    for (const float decay : { 0.5f, 2.0f, 5.0f })
    {
        SCOPED_TRACE(decay);
        auto reverb = Make<PlainReverb>();
        EffectRig rig(reverb, rate);
        reverb->SetFloatParameter(ids.mix, 1.0f);
        reverb->SetFloatParameter(ids.decayTime, decay);
        const auto out = Impulse(rig, 96000);
        const auto energies = WindowEnergies(out[0], window);
        // From 0.2 s on (the echo density has built up) every window holds less than the one
        // before.
        for (std::size_t w = 5; w < energies.size() && energies[w - 1] > 1e-12 * energies[4]; ++w)
            EXPECT_LT(energies[w], energies[w - 1]) << "window " << w;
        // Window 30 starts at 1.5 s and window 4 at 0.2 s. Taking their ratio leaves out the level
        // of the early echoes, so the three decay times can be compared.
        late.push_back(energies[30] / energies[4]);

        // Left/right normalised cross-correlation, peak over lags of +-10 ms.
        double peak = 0.0, el = 0.0, er = 0.0;
        for (std::size_t i = 0; i < out[0].size(); ++i)
            el += static_cast<double>(out[0][i]) * out[0][i], er += static_cast<double>(out[1][i]) * out[1][i];
        for (int lag = -480; lag <= 480; ++lag)
        {
            double s = 0.0;
            // Starting at 480 and stopping 480 short keeps i + lag between 0 and the last frame
            // for lags from -480 to 480.
            for (std::size_t i = 480; i + 480 < out[0].size(); ++i)
                s += static_cast<double>(out[0][i]) * out[1][static_cast<std::size_t>(static_cast<int>(i) + lag)];
            peak = std::max(peak, std::fabs(s) / std::sqrt(el * er));
        }
        EXPECT_LT(peak, 0.5);
    }
    EXPECT_LT(late[0], late[1]);
    EXPECT_LT(late[1], late[2]);
}

TEST(AlgorithmicReverb, TailFollowsDecayTimeAndIsCapped)
{
    const auto& ids = GetReverbParameterIds();
    auto reverb = Make<FilteredReverb>();
    EffectRig rig(reverb, 44100.0f);
    // Both expected tails are one and a half times the decay time: 2 s gives 3 x 44100 = 132,300
    // frames and 10 s gives 15 x 44100 = 661,500.
    const std::pair<float, std::uint32_t> cases[] = { { 2.0f, 132300u }, { 10.0f, 661500u } };
    for (const auto& [decay, tail] : cases)
    {
        reverb->SetFloatParameter(ids.decayTime, decay);
        EXPECT_EQ(reverb->GetTailSamples(), tail) << decay;
    }
    // DecayTime 0 still rings with feedback 0.7: the tail lasts until it has fallen 120 dB.
    reverb->SetFloatParameter(ids.decayTime, 0.0f);
    const std::uint32_t shortest = reverb->GetTailSamples();
    EXPECT_GT(shortest, 44100u);
    auto measured = Make<PlainReverb>();
    EffectRig measuredRig(measured, 44100.0f);
    measured->SetFloatParameter(ids.decayTime, 0.0f);
    measured->SetFloatParameter(ids.mix, 1.0f);
    // The peak of the last 4,410 frames (0.1 s) before the reported end is compared with the peak
    // of the first 4,410; a factor of 1e-6 in amplitude is 120 dB.
    const auto ring = Impulse(measuredRig, shortest + 4410);
    const float first = effect_test::Peak(std::span<const float>(ring[0]).first(4410));
    EXPECT_LT(effect_test::Peak(std::span<const float>(ring[0]).subspan(shortest - 4410, 4410)), first * 1e-6f)
        << "down 120 dB when the tail ends";
    // Beyond the range (modulation adds to the value): capped at 10 s, the feedback below 1.
    auto& shared = *static_cast<ReverbState*>(reverb->GetSharedState());
    // Storing straight into the shared state gets a value of 25 past the parameter's range. The
    // flag has to be raised by hand so that the next block works out the coefficients again.
    shared.decayTime.Store(25.0f);
    shared.coefficientsDirty.Raise();
    EXPECT_EQ(reverb->GetTailSamples(), 661500u);
    (void)Impulse(rig, 64);
    EXPECT_FLOAT_EQ(shared.GetDsp()->network.GetComb(0).feedback, 0.98f);
}

TEST(AlgorithmicReverb, ParameterMapsPerType)
{
    const auto& ids = GetReverbParameterIds();
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    // Consecutive ids from the generic base stand for a type's parameters in that type's own
    // order, so inserting one moves the rest: index 0 is the pre-delay for the gate type but the
    // decay time for the plain one.
    const auto check = [&](const BasicProcessingElement& e, std::vector<std::uint32_t> expected) {
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(e.MapParameterId(base + static_cast<std::uint32_t>(i)), expected[i]) << e.GetTypeName().CStr() << i;
        EXPECT_NE(e.MapParameterId(base + static_cast<std::uint32_t>(expected.size())), ids.mix);
    };
    check(PlainReverb(), { ids.decayTime, ids.highDamp, ids.mix });
    check(FilteredReverb(), { ids.cutoff, ids.decayTime, ids.highDamp, ids.mix });
    check(DelayedReverb(), { ids.preDelay, ids.decayTime, ids.highDamp, ids.mix });
    check(GateReverb(), { ids.preDelay, ids.decayTime, ids.gateTime, ids.highDamp, ids.mix });
    // Bound parameters per type.
    const auto bound = [&](const Element& e, std::uint32_t id) { return e.GetFloatParameterInfo(id) != nullptr; };
    EXPECT_FALSE(bound(PlainReverb(), ids.cutoff));
    EXPECT_TRUE(bound(FilteredReverb(), ids.cutoff));
    EXPECT_FALSE(bound(DelayedReverb(), ids.gateTime));
    EXPECT_TRUE(bound(GateReverb(), ids.gateTime));
    EXPECT_FALSE(bound(FilteredReverb(), ids.preDelay));
}

TEST(AlgorithmicReverb, LegacyAttributesAtVersionMinusOneOnly)
{
    const auto& ids = GetReverbParameterIds();
    const char* text = R"(<GateReverb WetMix="35" ReverbDecayTime="12" ReverbPreDelay="0.2" ReverbGateTime="0.3"/>)";
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(text), tinyxml2::XML_SUCCESS);
    GateReverb legacy;
    ASSERT_TRUE(legacy.ReadProperties(*document.RootElement(), ElementLoadContext::legacyLayout));
    // The old layout stored the mix in percent, so 35 becomes 0.35, and a decay time of 12 is cut
    // to the limit of 10.
    EXPECT_FLOAT_EQ(legacy.GetFloatParameter(ids.mix), 0.35f);
    EXPECT_FLOAT_EQ(legacy.GetFloatParameter(ids.decayTime), 10.0f);
    EXPECT_FLOAT_EQ(legacy.GetFloatParameter(ids.preDelay), 0.2f);
    EXPECT_FLOAT_EQ(legacy.GetFloatParameter(ids.gateTime), 0.3f);
    GateReverb current;
    // With the layout version at 1 the same attributes are ignored and the defaults, Mix 0.5 and
    // decay time 2, remain.
    ASSERT_TRUE(current.ReadProperties(*document.RootElement(), 1));
    EXPECT_FLOAT_EQ(current.GetFloatParameter(ids.mix), 0.5f);
    EXPECT_FLOAT_EQ(current.GetFloatParameter(ids.decayTime), 2.0f);
    // Without "WetMix" an old document was fully wet.
    ASSERT_EQ(document.Parse("<PlainReverb/>"), tinyxml2::XML_SUCCESS);
    PlainReverb plain;
    ASSERT_TRUE(plain.ReadProperties(*document.RootElement(), ElementLoadContext::legacyLayout));
    EXPECT_FLOAT_EQ(plain.GetFloatParameter(ids.mix), 1.0f);
}

// Both synced types convert PreDelay and GateTime in the state that renders and announce both,
// the delayed type too, although it binds no GateTime.
template <typename Synced>
void CheckSyncToHostConversion()
{
    const auto& ids = GetReverbParameterIds();
    auto reverb = Make<Synced>();
    EffectRig rig(reverb, 48000.0f);
    (void)Impulse(rig, 64); // the block stores the tempo, 120
    std::vector<unsigned> announced;
    reverb->GetSignals().parameterChanged.Connect(&announced,
                                                  [&](const Element&, unsigned id) { announced.push_back(id); });
    const std::uint32_t sync = ProcessingElement::GetSyncToHostParameterId();
    // The conversion has to reach the shared state and the template alike. Both are read directly,
    // because the parameter getter alone would not show that one of them had been missed.
    const auto& shared = *static_cast<const ReverbState*>(reverb->GetSharedState());
    const auto& voiceTemplate = *static_cast<const ReverbState*>(reverb->GetTemplateState());
    // Of the two, each switch reports PreDelay, then GateTime last.
    const auto endsWithBoth = [&] {
        // Other ids are filtered out and the last two that remain are checked, so earlier repeats
        // are allowed. Clearing the list lets the next switch be judged by its own announcements.
        std::vector<unsigned> converted;
        for (unsigned id : announced)
            if (id == ids.preDelay || id == ids.gateTime)
                converted.push_back(id);
        announced.clear();
        return converted.size() >= 2 && converted[converted.size() - 2] == ids.preDelay &&
               converted.back() == ids.gateTime;
    };
    reverb->SetBoolParameter(sync, true);
    EXPECT_TRUE(endsWithBoth());
    EXPECT_FLOAT_EQ(reverb->GetFloatParameter(ids.preDelay), 0.09375f);
    EXPECT_FLOAT_EQ(shared.preDelay.Load(), 0.09375f) << "the state that renders reads beats now";
    EXPECT_FLOAT_EQ(shared.gateTime.Load(), 0.75f); // 0.8 beats + 0.0001 snaps to 3/4
    EXPECT_FLOAT_EQ(voiceTemplate.gateTime.Load(), 0.75f);
    reverb->SetBoolParameter(sync, false);
    EXPECT_TRUE(endsWithBoth());
    // At tempo 120 a beat lasts half a second, so 0.09375 beats become 0.046875 s and 0.75 beats
    // become 0.375 s. Snapping is not undone on the way back: the gate time went in as 0.8 beats,
    // or 0.4 s, and returns shorter.
    EXPECT_NEAR(shared.preDelay.Load(), 0.046875f, 1e-7f);
    EXPECT_NEAR(shared.gateTime.Load(), 0.375f, 1e-7f);
    EXPECT_NEAR(voiceTemplate.gateTime.Load(), 0.375f, 1e-7f);
    // The slot refers to the local list, which is destroyed before the reverb, so it has to be
    // disconnected first.
    reverb->GetSignals().parameterChanged.Disconnect(&announced);
}

TEST(AlgorithmicReverb, SyncToHostConvertsAndAnnouncesPreDelayAndGateTime)
{
    {
        SCOPED_TRACE("GateReverb");
        CheckSyncToHostConversion<GateReverb>();
    }
    {
        SCOPED_TRACE("DelayedReverb");
        CheckSyncToHostConversion<DelayedReverb>();
    }
    EXPECT_FLOAT_EQ(SnapToBeatGrid(0.06f), 0.041666668f);
}

} // namespace qel::algorithmic_reverb_tests
