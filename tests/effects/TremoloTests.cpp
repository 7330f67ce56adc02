// The tremolo: the gain curve 1 - D (0.5 + 0.5 sin 2 pi f t) at every rate, the sync grid at
// 120 BPM, the converted rate reaching the rendering state in the very next block, and the
// older attribute names.

#include "EffectTestKit.h"

#include "effects/modulation/Tremolo.h"
#include "engine/element/ElementLoadContext.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace qel::tremolo_tests
{

using namespace effect_test;

std::shared_ptr<Tremolo> Make(float depth, float freq)
{
    auto t = std::make_shared<Tremolo>();
    t->SetFloatParameter(Tremolo::GetIds().depth, depth);
    t->SetFloatParameter(Tremolo::GetIds().freq, freq);
    return t;
}

/** The gain of sample n of a fresh tremolo: the LFO steps by the truncated increment. */
double ExpectedGain(double depth, double freq, double rate, std::size_t n)
{
    const double increment = std::trunc(freq * 4294967296.0 / rate);
    const double cycles = std::fmod(n * increment, 4294967296.0) / 4294967296.0;
    return 1.0 - depth * (0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * cycles));
}

TEST(Tremolo, GainCurveAtEveryRate)
{
    struct Case
    {
        float depth, freq;
    };
    for (const float rate : kRates)
        for (const Case c : {Case{1.0f, 5.0f}, Case{0.4f, 20.0f}, Case{0.75f, 0.5f}})
        {
            SCOPED_TRACE(RateName(rate) + " depth " + std::to_string(c.depth) + " freq " + std::to_string(c.freq));
            EffectRig rig(Make(c.depth, c.freq), rate, 2);
            const auto frames = static_cast<std::size_t>(rate);
            const auto out = rig.RenderAll(std::vector<float>(frames, 1.0f));
            for (std::size_t n = 0; n < frames; ++n)
            {
                ASSERT_NEAR(out[0][n], ExpectedGain(c.depth, c.freq, rate, n), 1.0e-4) << n;
                ASSERT_EQ(out[1][n], out[0][n]) << "every channel sees one curve, " << n;
            }
        }
}

TEST(Tremolo, DepthZeroPassesBitForBitAndFreqZeroHoldsHalf)
{
    const auto noise = WhiteNoise(4096, 3);
    EffectRig pass(Make(0.0f, 7.0f), 48000.0f, 1);
    EXPECT_EQ(pass.RenderMono(noise), noise);
    EffectRig hold(Make(1.0f, 0.0f), 48000.0f, 1);
    for (const float g : hold.RenderMono(std::vector<float>(4096, 1.0f)))
        ASSERT_EQ(g, 0.5f);
}

TEST(Tremolo, SyncGridAt120Bpm)
{
    // Hz to beats snaps down to the grid; beats back to Hz is clamped to the range.
    struct Case
    {
        float from;
        bool on;
        float to;
    };
    const Case cases[] = {{5.0f, true, 0.375f}, {20.0f, true, 0.09375f}, {0.0f, true, 128.0f},
                          {1.0f, false, 2.0f},  {0.25f, false, 8.0f},    {0.0625f, false, 20.0f}};
    const auto freq = Tremolo::GetIds().freq;
    for (const Case& c : cases)
    {
        Tremolo t;
        if (! c.on)
            t.SetSyncToHost(true);
        t.SetFloatParameter(freq, c.from);
        t.SetSyncToHost(c.on);
        EXPECT_FLOAT_EQ(t.GetFloatParameter(freq), c.to) << c.from << (c.on ? " Hz on" : " beats off");
        t.SetSyncToHost(c.on); // the same value again changes nothing
        EXPECT_FLOAT_EQ(t.GetFloatParameter(freq), c.to) << c.from;
    }
}

TEST(Tremolo, RenderingStateTakesTheConvertedRateInTheNextBlock)
{
    // 5 Hz synced at 120 BPM becomes 0.375 beats: 5.333 Hz. Read as 5 beats (0.4 Hz) or as
    // 0.375 Hz, the curve would barely move over the block.
    constexpr float rate = 48000.0f;
    const auto t = Make(1.0f, 5.0f);
    EffectRig rig(t, rate, 1);
    t->SetSyncToHost(true);
    const auto out = rig.RenderMono(std::vector<float>(24000, 1.0f));
    const double hz = 120.0f * 0.016666668f / 0.375f;
    for (std::size_t n = 0; n < out.size(); n += 97)
        ASSERT_NEAR(out[n], ExpectedGain(1.0, hz, rate, n), 1.0e-4) << n;
}

TEST(Tremolo, OlderNamesOnlyWithoutVersionCheck)
{
    const auto& ids = Tremolo::GetIds();
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(R"(<Tremolo TremoloSpeed="3" TremoloDepth="0.5"/>)"), tinyxml2::XML_SUCCESS);
    struct Case
    {
        int version;
        float freq, depth;
    };
    for (const Case c : {Case{ElementLoadContext::legacyLayout, 3.0f, 0.5f}, Case{0, 5.0f, 1.0f}})
    {
        Tremolo t;
        EXPECT_TRUE(t.ReadProperties(*document.RootElement(), c.version));
        EXPECT_EQ(t.GetFloatParameter(ids.freq), c.freq) << c.version;
        EXPECT_EQ(t.GetFloatParameter(ids.depth), c.depth) << c.version;
    }
    Tremolo t;
    ASSERT_EQ(document.Parse(R"(<Tremolo SyncToHost="1" Freq="64"/>)"), tinyxml2::XML_SUCCESS);
    t.ReadProperties(*document.RootElement(), 1);
    EXPECT_EQ(t.GetFloatParameter(ids.freq), 64.0f) << "a synced length is taken as stored";
}

} // namespace qel::tremolo_tests
