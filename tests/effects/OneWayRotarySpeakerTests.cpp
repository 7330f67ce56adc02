// The one-way rotary speaker: the delays the rotor sweeps, the unscaled wet sum and the dry mix,
// no half-second echo at the smallest depth, other layouts untouched, the old attributes.

#include "EffectTestKit.h"

#include "effects/modulation/OneWayRotarySpeaker.h"
#include "engine/element/ElementLoadContext.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace qel::one_way_rotary_tests
{

using namespace effect_test;

std::shared_ptr<OneWayRotarySpeaker> Make(float speed, float depth, float mix)
{
    auto e = std::make_shared<OneWayRotarySpeaker>();
    const auto& ids = OneWayRotarySpeaker::GetIds();
    e->SetFloatParameter(ids.speed, speed);
    e->SetFloatParameter(ids.depth, depth);
    e->SetFloatParameter(ids.mix, mix);
    return e;
}

/** Centroid and sum of io[channel] over [from, to). */
std::pair<double, double> Centroid(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double w = 0.0, m = 0.0;
    for (std::size_t i = from; i < to; ++i)
    {
        w += x[i];
        m += x[i] * static_cast<double>(i - from);
    }
    return {w != 0.0 ? m / w : 0.0, w};
}

TEST(OneWayRotarySpeaker, DelaysSwingBetweenTheNearAndFarMicrophoneDistances)
{
    // Clicks on the left input only: the left output is the left input delayed by the distance to
    // the left microphone, sqrt(1 + 1.1^2) -/+ 1 rotor radii at 0.27 x 44100 / 340 samples each.
    constexpr std::size_t period = 200;
    ChannelSignals io(2, std::vector<float>(44100, 0.0f));
    for (std::size_t i = 0; i < io[0].size(); i += period)
        io[0][i] = 1.0f;
    EffectRig rig(Make(1.57f, 0.27f, 1.0f), 44100.0f, 2);
    rig.Render(io);
    double nearest = 1e9, farthest = 0.0;
    for (std::size_t k = 0; (k + 1) * period <= io[0].size(); ++k)
    {
        const auto [delay, sum] = Centroid(io[0], k * period, (k + 1) * period);
        EXPECT_NEAR(sum, 1.0, 0.01); // a moving read stretches the click by the Doppler ratio
        nearest = std::min(nearest, delay);
        farthest = std::max(farthest, delay);
    }
    const double k = 44100.0 * 0.27 / 340.0;
    EXPECT_NEAR(nearest, (std::sqrt(2.21) - 1.0) * k, 0.3);
    EXPECT_NEAR(farthest, (std::sqrt(2.21) + 1.0) * k, 0.3);
    EXPECT_NEAR(nearest, 17.0, 0.3);
    EXPECT_NEAR(farthest, 87.1, 0.3);
}

TEST(OneWayRotarySpeaker, MixZeroIsDryAndMixOneTheUnscaledSumOfBothInputs)
{
    const auto noise = WhiteNoise(2048, 4, 0.5f);
    {
        EffectRig rig(Make(1.57f, 0.27f, 0.0f), 48000.0f, 2);
        EXPECT_EQ(rig.RenderMono(noise), noise);
    }
    // A stopped rotor: both inputs arrive on each side after the same delay, unscaled.
    EffectRig rig(Make(0.0f, 0.27f, 1.0f), 44100.0f, 2);
    ChannelSignals io(2, std::vector<float>(512, 0.0f));
    io[0][0] = 1.0f;
    io[1][0] = 0.5f;
    rig.Render(io);
    const double expected = std::sqrt(1.0 + 2.1 * 2.1) * 44100.0 * 0.27 / 340.0;
    for (int c = 0; c < 2; ++c)
    {
        const auto [delay, sum] = Centroid(io[static_cast<std::size_t>(c)], 0, 512);
        EXPECT_NEAR(sum, 1.5, 1e-4) << c;
        EXPECT_NEAR(delay, expected, 0.05) << c;
    }
}

TEST(OneWayRotarySpeaker, NoEchoHalfASecondLaterAtTheSmallestDepth)
{
    // At 32 kHz and Depth 0.01 the nearest path is under one sample: such a read must not reach
    // the sample written half a second earlier.
    ChannelSignals io(2, std::vector<float>(32000, 0.0f));
    const auto noise = WhiteNoise(8000, 2, 0.5f);
    std::copy(noise.begin(), noise.end(), io[0].begin());
    std::copy(noise.begin(), noise.end(), io[1].begin());
    EffectRig rig(Make(20.0f, 0.01f, 1.0f), 32000.0f, 2);
    rig.Render(io);
    double late = 0.0;
    for (int c = 0; c < 2; ++c)
        for (std::size_t i = 8100; i < 32000; ++i)
            late = std::max(late, static_cast<double>(std::abs(io[static_cast<std::size_t>(c)][i])));
    EXPECT_EQ(late, 0.0);
}

TEST(OneWayRotarySpeaker, OtherLayoutsPassUntouched)
{
    for (const std::uint32_t channels : {1u, 4u})
    {
        SCOPED_TRACE(channels);
        EffectRig rig(Make(1.57f, 0.27f, 1.0f), 44100.0f, channels);
        ChannelSignals io(channels, WhiteNoise(1024, 3, 0.5f));
        const auto before = io;
        rig.Render(io);
        EXPECT_EQ(io, before);
    }
}

TEST(OneWayRotarySpeaker, OldDocumentsImportWetMixAndTheRotorAttributes)
{
    struct Case
    {
        const char* xml;
        float mix, speed, distance;
    };
    const Case cases[] = {
        {R"(<OneWayRotarySpeaker WetMix="50" OneWayRotarySpeakerSpeed="6"/>)", 0.5f, 6.0f, 1.1f},
        {R"(<OneWayRotarySpeaker WetMix="0.4" OneWayRotarySpeakerDistance="3"/>)", 0.4f, 1.57f, 3.0f},
        {R"(<OneWayRotarySpeaker Mix="0.3"/>)", 1.0f, 1.57f, 1.1f},
    };
    const auto& ids = OneWayRotarySpeaker::GetIds();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.xml);
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(c.xml), tinyxml2::XML_SUCCESS);
        OneWayRotarySpeaker e;
        EXPECT_TRUE(e.ReadProperties(*document.RootElement(), ElementLoadContext::legacyLayout));
        EXPECT_EQ(e.GetFloatParameter(ids.mix), c.mix);
        EXPECT_EQ(e.GetFloatParameter(ids.speed), c.speed);
        EXPECT_EQ(e.GetFloatParameter(ids.micDistance), c.distance);
    }
}

} // namespace qel::one_way_rotary_tests
