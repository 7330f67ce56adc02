// The auto-pan: each law at the LFO's ends and centre with and without depth, constant power in
// "Equal-power", the LFO's rate read from a tremolo and its phase kept across an idle gap, and
// the version rule for "Mode".

#include "EffectTestKit.h"

#include "effects/modulation/Autopan.h"
#include "effects/modulation/SyncToHost.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace qel::autopan_tests
{

using namespace effect_test;

// Speed is in Hz as set here. Once SetSyncToHost(true) has converted it, the same parameter holds
// beats per cycle, as the last test checks.
std::shared_ptr<Autopan> Make(int mode, float depth, float speed)
{
    auto a = std::make_shared<Autopan>();
    const auto& ids = Autopan::GetIds();
    a->SetIntParameter(ids.mode, mode);
    a->SetFloatParameter(ids.depth, depth);
    a->SetFloatParameter(ids.speed, speed);
    return a;
}

TEST(Autopan, LawsAtTheEndsAndCentre)
{
    // L = 0.6, R = 0.2.
    struct Case
    {
        int mode;
        // p is the LFO's position from 0 to 1, with 0.5 as the centre; left and right are the
        // expected outputs.
        float depth, p, left, right;
    };
    constexpr float h = 0.70710677f;
    // Modes 0 and 1 pan the sum 0.8, mode 2 only turns down one side at a time, and mode 3 rotates
    // the stereo image by up to 45 degrees: at p 0 left is (L + R) h = 0.8 h and right is (R - L)
    // h = -0.4 h. Depth 0 must give the same result at both ends.
    const Case cases[] = {
        {0, 1, 0, 0.8f, 0.0f},         {0, 1, 0.5f, 0.4f, 0.4f},      {0, 1, 1, 0.0f, 0.8f},
        {0, 0, 0, 0.8f, 0.8f},         {0, 0, 1, 0.8f, 0.8f},
        {1, 1, 0, 0.8f * h, 0.0f},     {1, 1, 0.5f, 0.4f, 0.4f},      {1, 1, 1, 0.0f, 0.8f * h},
        {1, 0, 0, 0.4f, 0.4f},         {1, 0, 1, 0.4f, 0.4f},
        {2, 1, 0, 0.0f, 0.2f},         {2, 1, 0.5f, 0.6f, 0.2f},      {2, 1, 1, 0.6f, 0.0f},
        {2, 0, 0, 0.6f, 0.2f},         {2, 0, 1, 0.6f, 0.2f},
        {3, 1, 0, 0.8f * h, -0.4f * h}, {3, 1, 0.5f, 0.6f, 0.2f},     {3, 1, 1, 0.4f * h, 0.8f * h},
        {3, 0, 0, 0.6f, 0.2f},         {3, 0, 1, 0.6f, 0.2f},
    };
    for (const Case& c : cases)
    {
        // PanFrame overwrites both samples in place, so every case starts from fresh ones.
        float left = 0.6f;
        float right = 0.2f;
        Autopan::PanFrame(c.mode, c.depth, c.p, left, right);
        EXPECT_NEAR(left, c.left, 1.0e-6f) << "mode " << c.mode << " depth " << c.depth << " p " << c.p;
        EXPECT_NEAR(right, c.right, 1.0e-6f) << "mode " << c.mode << " depth " << c.depth << " p " << c.p;
    }
}

TEST(Autopan, EqualPowerKeepsThePowerOfTheSum)
{
    // Half a second at 5 Hz takes the LFO through two and a half cycles, so both ends and the
    // centre are met at each depth.
    for (const float depth : {0.3f, 1.0f})
    {
        const auto a = Make(1, depth, 5.0f);
        EffectRig rig(a, 48000.0f);
        ChannelSignals io(2, std::vector<float>(24000, 0.5f));
        io[1].assign(24000, 0.25f);
        rig.Render(io);
        // The squared gains add up to one half wherever the LFO stands, so the power is half the
        // square of the sum 0.5 + 0.25, which is 0.28125.
        const float s2 = 0.5f * 0.75f * 0.75f;
        for (std::size_t i = 0; i < io[0].size(); ++i)
            ASSERT_NEAR(io[0][i] * io[0][i] + io[1][i] * io[1][i], s2, 1.0e-5f) << i;
    }
}

TEST(Autopan, TremoloRateAndPhaseAcrossAnIdleGap)
{
    // Mono, depth 1: a constant 1 comes out as 1 - (0.5 + 0.5 sin 2 pi f t). Silence in between
    // makes the effect idle; the LFO runs on as if the frames had been processed.
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        constexpr float speed = 2.5f;
        const auto a = Make(2, 1.0f, speed);
        EffectRig rig(a, rate, 1);
        const auto frames = static_cast<std::size_t>(rate);
        const auto first = rig.RenderMono(std::vector<float>(frames, 1.0f));
        rig.RenderSilence(frames / 2, 256);
        EXPECT_TRUE(a->IsIdle());
        const auto second = rig.RenderMono(std::vector<float>(frames, 1.0f));
        // The expected phase is a 32-bit counter that wraps once per cycle, with its step cut to a
        // whole number: 2.5 Hz at 48 kHz gives 223696.
        const double increment = std::trunc(speed * 4294967296.0 / rate);
        const auto expected = [&](std::size_t n)
        {
            const double cycles = std::fmod(n * increment, 4294967296.0) / 4294967296.0;
            return 0.5 - 0.5 * std::sin(2.0 * std::numbers::pi * cycles);
        };
        for (std::size_t n = 0; n < frames; ++n)
        {
            ASSERT_NEAR(first[n], expected(n), 2.0e-4) << n;
            // The second render starts 1.5 s in, which is 3.75 cycles at 2.5 Hz, so its first
            // sample is about 1. An LFO restarted or frozen during the silence would give about
            // 0.5 there.
            ASSERT_NEAR(second[n], expected(n + frames + frames / 2), 2.0e-4) << "after the gap, " << n;
        }
    }
}

TEST(Autopan, ModeFollowsTheVersionAndTheSwitchConverts)
{
    const auto& ids = Autopan::GetIds();
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(R"(<Autopan Mode="3" Speed="4" AutopanDepth="0.25"/>)"), tinyxml2::XML_SUCCESS);
    struct Case
    {
        int version, mode;
        float depth;
    };
    // The same XML is read under three versions. Only the legacy layout takes AutopanDepth, and
    // the others leave the depth at 1; only version 1 honours Mode, and the older ones fall back
    // to mode 0.
    for (const Case c : {Case{ElementLoadContext::legacyLayout, 0, 0.25f}, Case{0, 0, 1.0f}, Case{1, 3, 1.0f}})
    {
        Autopan a;
        EXPECT_TRUE(a.ReadProperties(*document.RootElement(), c.version));
        EXPECT_EQ(a.GetIntParameter(ids.mode), c.mode) << c.version;
        EXPECT_EQ(a.GetFloatParameter(ids.depth), c.depth) << c.version;
    }
    const auto a = Make(1, 0.5f, 3.0f);
    tinyxml2::XMLDocument saved;
    ElementSaveContext context;
    a->SaveToXml(saved, context);
    ASSERT_NE(saved.RootElement(), nullptr);
    // A missing attribute reads as 0 here and fails the check; 0 is also the version at which the
    // cases above ignore Mode.
    EXPECT_EQ(saved.RootElement()->IntAttribute("AutopanVersion", 0), 1);

    EffectRig rig(a, 48000.0f);
    rig.Feed(WhiteNoise(64, 1));
    a->SetSyncToHost(true);
    EXPECT_FLOAT_EQ(a->GetFloatParameter(ids.speed), 0.6666667f) << "3 Hz at 120 BPM: two thirds of a beat";
}

} // namespace qel::autopan_tests
