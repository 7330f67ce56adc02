// The ring modulator: sum and difference tones at half amplitude with no carrier left, the mix
// law, the phase running through silence within the tail, and the older attribute names.

#include "EffectTestKit.h"

#include "effects/modulation/RingModulator.h"
#include "engine/element/ElementLoadContext.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <memory>

namespace qel::ring_modulator_tests
{

using namespace effect_test;

// Renders signals whose ring-modulated result can be worked out by hand and compares the output
// with it. Parameters go onto the effect first, then an EffectRig takes it with a sample rate and
// renders. The tests read tone levels, extremes or single samples from the result. One rig keeps
// the carrier phase from call to call, which the silence test relies on; the XML test needs no
// rig.
std::shared_ptr<RingModulator> Make(float freq, float mix)
{
    auto r = std::make_shared<RingModulator>();
    r->SetFloatParameter(RingModulator::GetIds().freq, freq);
    r->SetFloatParameter(RingModulator::GetIds().mix, mix);
    return r;
}

TEST(RingModulator, SidebandsAtHalfAmplitudeAndNoCarrier)
{
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        EffectRig rig(Make(1000.0f, 1.0f), rate, 1);
        // A product of sines is half the difference tone minus half the sum tone: 3000 Hz against
        // the 1000 Hz carrier gives 2000 and 4000 Hz at 0.5 each.
        const auto out = rig.RenderMono(Sine(3000.0, rate, static_cast<std::size_t>(rate), 1.0));
        EXPECT_NEAR(ToneAmplitude(out, 2000.0, rate), 0.5, 0.005);
        EXPECT_NEAR(ToneAmplitude(out, 4000.0, rate), 0.5, 0.005);
        // The 1e-12 keeps the logarithm finite if a tone is wholly absent; -80 dB is an amplitude
        // of 1e-4.
        EXPECT_LT(20.0 * std::log10(ToneAmplitude(out, 1000.0, rate) + 1e-12), -80.0) << "carrier";
        EXPECT_LT(20.0 * std::log10(ToneAmplitude(out, 3000.0, rate) + 1e-12), -80.0) << "input";
    }
}

TEST(RingModulator, MixLaw)
{
    // On a constant 1 the output is the gain itself: Mix sin + (1 - Mix).
    struct Case
    {
        float mix, low, high;
    };
    for (const Case c : {Case{0.0f, 1.0f, 1.0f}, Case{0.5f, 0.0f, 1.0f}, Case{1.0f, -1.0f, 1.0f}})
    {
        EffectRig rig(Make(440.0f, c.mix), 48000.0f, 1);
        // 4800 frames hold 44 carrier periods, enough for samples to land close to both extremes.
        const auto out = rig.RenderMono(std::vector<float>(4800, 1.0f));
        const auto [lo, hi] = std::minmax_element(out.begin(), out.end());
        EXPECT_NEAR(*lo, c.low, 1.0e-3) << c.mix;
        EXPECT_NEAR(*hi, c.high, 1.0e-3) << c.mix;
    }
    const auto noise = WhiteNoise(4096, 9);
    EffectRig dry(Make(440.0f, 0.0f), 48000.0f, 1);
    EXPECT_EQ(dry.RenderMono(noise), noise) << "Mix 0 leaves the input untouched";
}

TEST(RingModulator, TailAndPhaseThroughSilence)
{
    for (const float rate : {44100.0f, 48000.0f})
    {
        const auto r = Make(1000.0f, 1.0f);
        EffectRig rig(r, rate, 1);
        EXPECT_EQ(r->GetTailSamples(), static_cast<std::uint32_t>(rate * 0.1f));
        rig.Feed(std::vector<float>(100, 1.0f));
        rig.RenderSilence(1000, 100);
        const auto out = rig.RenderMono(std::vector<float>(64, 1.0f));
        // The expected phase counts 2^32 steps per cycle with a whole-number increment: at 48 kHz
        // 89478485.33 becomes 89478485.
        const double increment = std::trunc(1000.0 * 4294967296.0 / rate);
        for (std::size_t n = 0; n < out.size(); ++n)
        {
            // The 100 fed and 1000 silent frames have already moved the phase, so frame n is step
            // 1100 + n.
            const double cycles = std::fmod((1100 + n) * increment, 4294967296.0) / 4294967296.0;
            ASSERT_NEAR(out[n], std::sin(2.0 * 3.141592653589793 * cycles), 2.0e-4) << n;
        }
    }
}

TEST(RingModulator, OlderMixAndSpeed)
{
    const auto& ids = RingModulator::GetIds();
    struct Case
    {
        const char* xml;
        float mix, freq;
    };
    // WetMix 50 is read as a percentage, 0.3 as a fraction; Mix is not read in this layout and
    // leaves 1.
    const Case cases[] = {{R"(<RingModulator WetMix="50" RingModulatorSpeed="300"/>)", 0.5f, 300.0f},
                          {R"(<RingModulator WetMix="0.3"/>)", 0.3f, 1000.0f},
                          {R"(<RingModulator Mix="0.2"/>)", 1.0f, 1000.0f}};
    for (const Case& c : cases)
    {
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(c.xml), tinyxml2::XML_SUCCESS);
        RingModulator r;
        EXPECT_TRUE(r.ReadProperties(*document.RootElement(), ElementLoadContext::legacyLayout));
        EXPECT_FLOAT_EQ(r.GetFloatParameter(ids.mix), c.mix) << c.xml;
        EXPECT_FLOAT_EQ(r.GetFloatParameter(ids.freq), c.freq) << c.xml;
    }
}

} // namespace qel::ring_modulator_tests
