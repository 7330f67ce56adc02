// The auto-wah: the frequency designed for a steady level and the resonant peak a probe finds
// there, finite output at 32 kHz with a loud input, and the old gain layouts.

#include "EffectTestKit.h"

#include "effects/modulation/AutoWah.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace qel::auto_wah_tests
{

using namespace effect_test;

std::shared_ptr<AutoWah> Make(float q, float sensitivity, float drive, float gain)
{
    auto w = std::make_shared<AutoWah>();
    const auto& ids = AutoWah::GetIds();
    w->SetFloatParameter(ids.q, q);
    w->SetFloatParameter(ids.sensitivity, sensitivity);
    w->SetFloatParameter(ids.drive, drive);
    w->SetFloatParameter(ids.gain, gain);
    return w;
}

TEST(AutoWah, SteadyLevelSetsTheFrequencyAndAProbeFindsThePeak)
{
    // A steady level A (with a probe 60 dB below it) gives the envelope 1.5 A and the design
    // (1.5 A (0.3 + 0.7 sensitivity))^2 x 20 kHz, held below 0.49 of the rate; the low-pass
    // at Q 1 peaks there by its quality 6.5 (16.3 dB).
    struct Case
    {
        float level, sensitivity;
    };
    for (const float rate : kRates)
        for (const Case c : {Case{0.2f, 0.69f}, Case{0.4f, 0.3f}, Case{0.35f, 0.9f}, Case{0.6f, 0.9f}})
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << " level " << c.level << " sensitivity "
                                            << c.sensitivity);
            const double e = 1.5 * c.level * (0.3 + 0.7 * c.sensitivity);
            const double expected = std::min(e * e * 20000.0, 0.49 * rate);
            const auto w = Make(1.0f, c.sensitivity, 0.0f, 1.0f);
            EffectRig rig(w, rate);
            const auto frames = static_cast<std::size_t>(rate);
            std::vector<float> input(frames);
            const double probe = 1.0e-3 * c.level;
            for (std::size_t i = 0; i < frames; ++i)
                input[i] = static_cast<float>(c.level + probe * std::sin(2.0 * std::numbers::pi * expected * i / rate));
            const auto out = rig.RenderMono(input);
            EXPECT_NEAR(static_cast<AutoWahState*>(w->GetSharedState())->frequency, expected, expected * 0.002);
            // The settled half without its DC, which would leak into the probe's bin.
            std::vector<float> settled(out.begin() + static_cast<std::ptrdiff_t>(frames / 2), out.end());
            double mean = 0.0;
            for (const float v : settled)
                mean += v;
            mean /= static_cast<double>(settled.size());
            for (float& v : settled)
                v = static_cast<float>(v - mean);
            const double peakDb = 20.0 * std::log10(ToneAmplitude(settled, expected, rate) / probe);
            if (expected < 0.3 * rate) // where the bilinear warp leaves the peak at the design
            {
                EXPECT_NEAR(peakDb, 20.0 * std::log10(6.5), 0.5);
            }
            EXPECT_TRUE(AllFinite(out));
        }
}

TEST(AutoWah, LoudInputAtThirtyTwoKilohertzStaysFinite)
{
    for (const float rate : kRates)
    {
        const auto w = Make(1.0f, 0.9f, 1.0f, 2.0f);
        EffectRig rig(w, rate);
        const auto out = rig.RenderAll(WhiteNoise(static_cast<std::size_t>(rate / 2), 8, 4.0f));
        for (const auto& channel : out)
        {
            ASSERT_TRUE(AllFinite(channel)) << RateName(rate);
            EXPECT_LT(Peak(channel), 100.0f) << RateName(rate);
        }
        EXPECT_LT(static_cast<AutoWahState*>(w->GetSharedState())->frequency, 0.5f * rate);
    }
}

TEST(AutoWah, TailLetsTheClosedFilterRingOut)
{
    // After the input stops the filter sits at 20 Hz and rings with its quality (6.5 at Q 1):
    // about 1.4 s to fall 120 dB, far beyond a 100 ms tail.
    for (const float q : {0.0f, 0.5f, 1.0f})
    {
        SCOPED_TRACE(q);
        const auto w = Make(q, 0.69f, 0.0f, 1.0f);
        EffectRig rig(w, 48000.0f, 1);
        const std::uint32_t tail = w->GetTailSamples();
        EXPECT_GE(tail, 4800u);
        EXPECT_LE(tail, 96000u);
        const auto ring = rig.RenderImpulseThroughTail(tail);
        EXPECT_LT(ring.atEnd, ring.start * 1.0e-4f) << "the ringing has died when the tail ends";
    }
}

TEST(AutoWah, OldGainLayoutsAndIds)
{
    struct Case
    {
        const char* xml;
        int version;
        float gain;
    };
    const Case cases[] = {
        {R"(<AutoWah Gain="2"/>)", 0, 0.5f},
        {R"(<AutoWah Gain="0"/>)", 0, 0.125f},
        {R"(<AutoWah Gain="0.25"/>)", 0, 2.0f},
        {R"(<AutoWah Gain="2"/>)", 1, 2.0f},
        {R"(<AutoWah AutoWahGain="4" AutoWahQ="0.2"/>)", ElementLoadContext::legacyLayout, 0.25f},
    };
    const auto& ids = AutoWah::GetIds();
    for (const Case& c : cases)
    {
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(c.xml), tinyxml2::XML_SUCCESS);
        AutoWah w;
        EXPECT_TRUE(w.ReadProperties(*document.RootElement(), c.version));
        EXPECT_EQ(w.GetFloatParameter(ids.gain), c.gain) << c.xml << " version " << c.version;
    }
    AutoWah w;
    const std::uint32_t generic = ElementParameterIds::Get().GenericBase();
    const std::uint32_t order[] = {ids.gain, ids.sensitivity, ids.q, ids.drive};
    for (std::uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(w.MapParameterId(generic + i), order[i]) << i;
}

} // namespace qel::auto_wah_tests
