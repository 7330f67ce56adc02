// The diode clipper: its Newton solve against a double-precision bisection of the same network
// equation (with the steps it takes), the design's voltages, a NaN that does not latch, silence,
// the output gain and the generic ids.

#include "EffectTestKit.h"

#include "effects/drive/DiodeClipper.h"
#include "engine/element/ElementParameterIds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace qel::diode_clipper_tests
{

using namespace effect_test;

struct Setting
{
    float drive = 0.0f;
    float tone = 20000.0f;
    float highPass = 1.0f;
    float asymmetry = 0.0f;
    float outputGain = 0.0f;
};

std::shared_ptr<DiodeClipper> Make(const Setting& s)
{
    auto clipper = std::make_shared<DiodeClipper>(String());
    const auto& ids = DiodeClipper::GetIds();
    clipper->SetFloatParameter(ids.drive, s.drive);
    clipper->SetFloatParameter(ids.tone, s.tone);
    clipper->SetFloatParameter(ids.highPass, s.highPass);
    clipper->SetFloatParameter(ids.asymmetry, s.asymmetry);
    clipper->SetFloatParameter(ids.outputGain, s.outputGain);
    return clipper;
}

/** The network written out: from a channel's state, the node voltage v that solves
    (1 + wH + wT) v - B + wT (1 + wH) Is (exp(a v) - exp(-A a v)) = 0, found by bisection. */
double ReferenceNode(const Setting& s, double rate, const DiodeClipperChannel& channel, double x)
{
    const double a = 1.0 / 0.0453, is = 5.5462e-06;
    const double g = std::pow(10.0, s.drive / 20.0), A = std::pow(10.0, s.asymmetry);
    const double wT = 2.0 * std::numbers::pi * s.tone / rate, wH = 2.0 * std::numbers::pi * s.highPass / rate;
    const double u = 4.5 * std::tanh(g * 2.0 / 9.0 * x);
    const double b = channel.output + (u - channel.coupling) * wT + channel.output * wH;
    const auto h = [&](double v)
    { return (1.0 + wH + wT) * v - b + wT * (1.0 + wH) * is * (std::exp(a * v) - std::exp(-A * a * v)); };
    double lo = -1.5, hi = 1.5;
    for (int i = 0; i < 200; ++i)
    {
        const double mid = 0.5 * (lo + hi);
        (h(mid) > 0.0 ? hi : lo) = mid;
    }
    return 0.5 * (lo + hi);
}

// Every sample of program material at each rate, also at full drive and asymmetry, converges
// within the ten steps to within 2e-4 of the root of the network equation (the steps stop below
// 0.001; Newton's quadratic convergence on the steepest diode branch does the rest).
TEST(DiodeClipper, NewtonSolveMatchesTheBisectedNetwork)
{
    const Setting rows[] = {
        {}, {30.0f}, {12.0f, 3000.0f, 200.0f, 0.5f}, {0.0f, 100.0f, 1.0f, 1.0f}, {30.0f, 20000.0f, 20000.0f, 1.0f},
        {6.0f, 800.0f, 40.0f, 0.2f}, {0.0f, 20000.0f, 2000.0f, 1.0f},
    };
    for (const float rate : kRates)
        for (std::size_t row = 0; row < std::size(rows); ++row)
        {
            const Setting& s = rows[row];
            SCOPED_TRACE(testing::Message() << RateName(rate) << " row " << row);
            const auto network = DiodeClipperNetwork::For(s.drive, s.tone, s.highPass, s.asymmetry, rate);
            DiodeClipperChannel channel;
            // Program material: a low sine at full scale, a chord with a bright top, a step.
            auto input = Sine(110.0, rate, 4000, 1.0);
            const auto low = Sine(196.0, rate, 4000, 0.4);
            const auto mid = Sine(1244.5, rate, 4000, 0.3);
            const auto top = Sine(5274.0, rate, 4000, 0.3);
            for (std::size_t i = 0; i < low.size(); ++i)
                input.push_back(low[i] + mid[i] + top[i]);
            input.insert(input.end(), 500, 0.8f);
            for (std::size_t i = 0; i < input.size(); ++i)
            {
                const double expected = ReferenceNode(s, rate, channel, input[i]);
                int steps = 0;
                const double v = network.Step(channel, input[i], &steps);
                ASSERT_LT(steps, DiodeClipperNetwork::maxIterations) << "sample " << i;
                ASSERT_NEAR(v, expected, 2.0e-4) << "sample " << i;
            }
        }
}

TEST(DiodeClipper, PartVoltages)
{
    // A constant 0.5 from rest at 48 kHz: the node charges through the tone network.
    EffectRig rig(Make({}), 48000.0f);
    const auto step = rig.RenderMono(std::vector<float>(3, 0.5f));
    EXPECT_NEAR(step[0], 0.351f, 1.0e-3f);
    EXPECT_NEAR(step[1], 0.417f, 1.0e-3f);
    EXPECT_NEAR(step[2], 0.426f, 1.0e-3f);

    // A full-scale 100 Hz sine: the node voltages (before the DC blocker) over the last two cycles
    // of a second. Asymmetry steepens the reverse diode: the negative peaks fall to a tenth.
    struct Case
    {
        Setting s;
        double positive, negative;
    };
    for (const Case& c : {Case{{}, 0.514, -0.514}, Case{{30.0f}, 0.61, -0.61}, Case{{0.0f, 20000.0f, 1.0f, 1.0f}, 0.52, -0.054}})
    {
        SCOPED_TRACE(testing::Message() << "drive " << c.s.drive << " asymmetry " << c.s.asymmetry);
        const auto network = DiodeClipperNetwork::For(c.s.drive, c.s.tone, c.s.highPass, c.s.asymmetry, 48000.0f);
        DiodeClipperChannel channel;
        const auto input = Sine(100.0, 48000.0, 48000, 1.0);
        double high = -2.0, low = 2.0;
        for (std::size_t i = 0; i < input.size(); ++i)
        {
            const double v = network.Step(channel, input[i]);
            if (i >= input.size() - 960)
            {
                high = std::max(high, v);
                low = std::min(low, v);
            }
        }
        EXPECT_NEAR(high, c.positive, 0.015);
        EXPECT_NEAR(low, c.negative, 0.003);
    }
    // The 1 Hz blocker removes the DC that the asymmetry makes.
    EffectRig blocked(Make({0.0f, 20000.0f, 1.0f, 1.0f}), 48000.0f);
    const auto out = blocked.RenderMono(Sine(100.0, 48000.0, 5 * 48000, 1.0));
    const std::span<const float> last(out.data() + out.size() - 4800, 4800);
    double sum = 0.0;
    for (const float y : last)
        sum += y;
    EXPECT_NEAR(sum / 4800.0, 0.0, 0.01);
}

TEST(DiodeClipper, ANaNStartsTheChannelAgain)
{
    const auto network = DiodeClipperNetwork::For(20.0f, 5000.0f, 100.0f, 0.3f, 44100.0f);
    DiodeClipperChannel hit;
    DiodeClipperChannel fresh;
    const auto tone = Sine(300.0, 44100.0, 600, 0.9);
    for (std::size_t i = 0; i < 300; ++i)
        (void)network.Step(hit, tone[i]);
    EXPECT_EQ(network.Step(hit, std::numeric_limits<double>::quiet_NaN()), 0.0);
    for (std::size_t i = 300; i < tone.size(); ++i)
        ASSERT_EQ(network.Step(hit, tone[i]), network.Step(fresh, tone[i])) << i;
}

TEST(DiodeClipper, ValuesBeyondTheirRangesAreHeldToThem)
{
    // Asymmetry 5 would make the reverse exponent 10^5 a v; a negative "HighPass" or "Tone" a
    // negative network conductance.
    const auto noise = WhiteNoise(2048, 4, 0.9f);
    const std::pair<Setting, Setting> cases[] = {
        {{60.0f}, {30.0f}},
        {{0.0f, 20000.0f, 1.0f, 5.0f}, {0.0f, 20000.0f, 1.0f, 1.0f}},
        {{0.0f, -100.0f, -5.0f}, {0.0f, 100.0f, 1.0f}},
        {{6.0f, 50000.0f, 40000.0f, -1.0f, 40.0f}, {6.0f, 20000.0f, 20000.0f, 0.0f, 10.0f}},
    };
    for (const auto& [outside, inside] : cases)
    {
        EffectRig a(Make(outside), 32000.0f);
        EffectRig b(Make(inside), 32000.0f);
        EXPECT_EQ(a.RenderMono(noise), b.RenderMono(noise)) << outside.drive << " " << outside.asymmetry;
    }
}

TEST(DiodeClipper, SilenceOutputGainAndGenericIds)
{
    for (const float rate : kRates)
    {
        EffectRig rig(Make({30.0f, 3000.0f, 50.0f, 1.0f}), rate);
        ChannelSignals io(2, std::vector<float>(1024, 0.0f));
        io[0][0] = 1.0e-30f; // not flagged silent: the zeros are processed
        rig.Render(io);
        EXPECT_EQ(Peak(std::span<const float>(io[1])), 0.0f) << RateName(rate);
    }
    const auto noise = WhiteNoise(2048, 5, 0.8f);
    EffectRig loud(Make({10.0f, 6000.0f, 20.0f, 0.4f}), 48000.0f);
    EffectRig quiet(Make({10.0f, 6000.0f, 20.0f, 0.4f, -40.0f}), 48000.0f);
    const auto a = loud.RenderMono(noise);
    const auto b = quiet.RenderMono(noise);
    for (std::size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR(b[i], a[i] * 0.01f, 1.0e-7f) << i;

    DiodeClipper clipper;
    const auto& ids = DiodeClipper::GetIds();
    const std::uint32_t generic = ElementParameterIds::Get().GenericBase();
    const std::uint32_t order[] = {ids.drive, ids.tone, ids.highPass, ids.asymmetry, ids.outputGain};
    for (std::uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(clipper.MapParameterId(generic + i), order[i]) << i;
    EXPECT_EQ(clipper.MapParameterId(generic + 5), generic + 5);
}

} // namespace qel::diode_clipper_tests
