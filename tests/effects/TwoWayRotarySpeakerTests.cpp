// The two-way rotary speaker: the bands recombine flat through the crossover, no half-second echo
// at the smallest depth, other layouts untouched, the old attributes.

#include "EffectTestKit.h"

#include "effects/modulation/TwoWayRotarySpeaker.h"
#include "engine/element/ElementLoadContext.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace qel::two_way_rotary_tests
{

using namespace effect_test;

// Both rotors get the same speed, so a speed of zero stops the low and the high one together.
std::shared_ptr<TwoWayRotarySpeaker> Make(float speed, float depth, float crossover)
{
    auto e = std::make_shared<TwoWayRotarySpeaker>();
    const auto& ids = TwoWayRotarySpeaker::GetIds();
    e->SetFloatParameter(ids.lowSpeed, speed);
    e->SetFloatParameter(ids.highSpeed, speed);
    e->SetFloatParameter(ids.depth, depth);
    e->SetFloatParameter(ids.crossFrequency, crossover);
    return e;
}

// Averages only the samples from index from onwards, which lets callers skip the onset. The index
// must be below the size, or the division is by zero.
double Rms(const std::vector<float>& x, std::size_t from)
{
    double s = 0.0;
    for (std::size_t i = from; i < x.size(); ++i)
        s += static_cast<double>(x[i]) * x[i];
    return std::sqrt(s / static_cast<double>(x.size() - from));
}

TEST(TwoWayRotarySpeaker, BandsRecombineFlatThroughTheCrossover)
{
    // Stopped rotors and short paths: each side hears both inputs, +6 dB, at every frequency.
    // Low-pass plus high-pass would null at the crossover; the high band is subtracted.
    for (const float rate : {32000.0f, 48000.0f})
        for (const double hz : {100.0, 1000.0, 3000.0})
        {
            SCOPED_TRACE(RateName(rate) + " " + std::to_string(hz));
            EffectRig rig(Make(0.0f, 0.01f, 1000.0f), rate, 2);
            std::vector<float> sine(static_cast<std::size_t>(rate * 0.25f));
            for (std::size_t i = 0; i < sine.size(); ++i)
                sine[i] = 0.25f * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / rate));
            const auto out = rig.RenderAll(sine);
            // A sine of amplitude 0.25 has an RMS of about 0.177. Hearing both equal inputs
            // doubles that, and 20 log10(2) is the 6.02 dB expected below. Only the second half is
            // measured: at 48 kHz that is frames 6000 to 11999 of 12000.
            const double inputRms = 0.25 / std::sqrt(2.0);
            for (const auto& channel : out)
                EXPECT_NEAR(20.0 * std::log10(Rms(channel, sine.size() / 2) / inputRms), 6.02, 1.0);
        }
}

TEST(TwoWayRotarySpeaker, NoEchoHalfASecondLaterAtTheSmallestDepth)
{
    // One second at 32 kHz, with noise in the first 8000 frames only. An echo half a second later
    // would land in frames 16000 to 23999, inside the window searched below.
    ChannelSignals io(2, std::vector<float>(32000, 0.0f));
    const auto noise = WhiteNoise(8000, 2, 0.5f);
    std::copy(noise.begin(), noise.end(), io[0].begin());
    std::copy(noise.begin(), noise.end(), io[1].begin());
    EffectRig rig(Make(20.0f, 0.01f, 2601.0f), 32000.0f, 2);
    rig.Render(io);
    // The filters ring down within a few hundred frames; a half-second echo would be loud.
    double late = 0.0;
    for (const auto& channel : io)
        for (std::size_t i = 16000; i < 32000; ++i)
            late = std::max(late, static_cast<double>(std::abs(channel[i])));
    // The limit is -120 dB relative to full scale, so even a strongly attenuated echo fails.
    EXPECT_LT(late, 1e-6);
}

TEST(TwoWayRotarySpeaker, OtherLayoutsPassUntouched)
{
    // One channel and four channels lie on either side of the stereo layout; the comparison is
    // exact, so even a unity-gain pass through the filters would be noticed.
    for (const std::uint32_t channels : {1u, 4u})
    {
        SCOPED_TRACE(channels);
        EffectRig rig(Make(1.57f, 0.27f, 2601.0f), 44100.0f, channels);
        ChannelSignals io(channels, WhiteNoise(1024, 3, 0.5f));
        const auto before = io;
        rig.Render(io);
        EXPECT_EQ(io, before);
    }
}

TEST(TwoWayRotarySpeaker, OldDocumentsImportTheRotorAttributesUnchanged)
{
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(R"(<TwoWayRotarySpeaker TwoWayRotarySpeakerLowSpeed="0.5"
        TwoWayRotarySpeakerHighSpeed="7" TwoWayRotarySpeakerDepth="0.4" TwoWayRotarySpeakerDistance="2"
        TwoWayRotarySpeakerCutoff="800"/>)"),
              tinyxml2::XML_SUCCESS);
    TwoWayRotarySpeaker e;
    EXPECT_TRUE(e.ReadProperties(*document.RootElement(), ElementLoadContext::legacyLayout));
    const auto& ids = TwoWayRotarySpeaker::GetIds();
    // The values are compared exactly as written in the document, so an import that rescaled a
    // speed or a distance would fail here.
    const std::pair<std::uint32_t, float> expected[] = {
        {ids.lowSpeed, 0.5f}, {ids.highSpeed, 7.0f}, {ids.depth, 0.4f}, {ids.micDistance, 2.0f}, {ids.crossFrequency, 800.0f}};
    for (const auto& [id, value] : expected)
        EXPECT_EQ(e.GetFloatParameter(id), value);
    TwoWayRotarySpeaker current;
    // The same element read with version 1 still succeeds but ignores the prefixed attributes, so
    // the crossover keeps its default of 2601 instead of taking 800.
    EXPECT_TRUE(current.ReadProperties(*document.RootElement(), 1));
    EXPECT_EQ(current.GetFloatParameter(ids.crossFrequency), 2601.0f) << "only documents loaded without version";
}

} // namespace qel::two_way_rotary_tests
