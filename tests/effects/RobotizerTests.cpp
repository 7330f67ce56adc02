// The robotizer: the plain amplitude modulation without wobble, its sidebands, the wobble moving
// the carrier, the knob filter on the wet path, a voice copy's own filter, Mix 0 and the older
// attribute names.

#include "EffectTestKit.h"

#include "effects/modulation/Robotizer.h"
#include "engine/element/BlockArena.h"
#include "engine/element/ElementLoadContext.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace qel::robotizer_tests
{

using namespace effect_test;

// Compares the robotizer's output with the formula of its carrier, with an unfiltered twin or with
// the dry input. Each effect gets its carrier frequency, wobble depth, filter knob and mix before
// a rig prepares it, and paired rigs differ in just the setting under test. The voice test looks
// past the audio into the shared state and its clone, and the XML test reads documents straight
// into new effects.
std::shared_ptr<Robotizer> Make(float freq, float depth, float cutoff, float mix)
{
    auto r = std::make_shared<Robotizer>();
    const auto& ids = Robotizer::GetIds();
    r->SetFloatParameter(ids.freq, freq);
    r->SetFloatParameter(ids.depth, depth);
    r->SetFloatParameter(ids.cutoff, cutoff);
    r->SetFloatParameter(ids.mix, mix);
    return r;
}

TEST(Robotizer, PlainAmplitudeModulationWithoutWobble)
{
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        EffectRig rig(Make(1000.0f, 0.0f, 0.0f, 1.0f), rate, 1);
        // A constant 1 makes the output equal to the gain, which swings between 0 and 1 around
        // 0.5.
        const auto out = rig.RenderMono(std::vector<float>(static_cast<std::size_t>(rate / 4), 1.0f));
        const double increment = std::trunc(1000.0 * 4294967296.0 / rate);
        for (std::size_t n = 0; n < out.size(); ++n)
        {
            const double cycles = std::fmod(n * increment, 4294967296.0) / 4294967296.0;
            ASSERT_NEAR(out[n], 0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * cycles), 1.0e-4) << n;
        }
        EffectRig tone(Make(1000.0f, 0.0f, 0.0f, 1.0f), rate, 1);
        // The gain 0.5 + 0.5 sin keeps half of the 3000 Hz input and puts 0.5 x 0.5 = 0.25 into
        // each sideband, so unlike a ring modulator it leaves the input tone audible.
        const auto am = tone.RenderMono(Sine(3000.0, rate, static_cast<std::size_t>(rate), 1.0));
        EXPECT_NEAR(ToneAmplitude(am, 3000.0, rate), 0.5, 0.005);
        EXPECT_NEAR(ToneAmplitude(am, 2000.0, rate), 0.25, 0.005);
        EXPECT_NEAR(ToneAmplitude(am, 4000.0, rate), 0.25, 0.005);
    }
}

TEST(Robotizer, WobbleSpreadsTheSidebands)
{
    // Depth 1, FM 2: the carrier swings by up to pi x 2, about 6.3 Hz: the 1 kHz sideband of a DC
    // input loses most of its energy at exactly 1 kHz.
    constexpr float rate = 48000.0f;
    EffectRig still(Make(1000.0f, 0.0f, 0.0f, 1.0f), rate, 1);
    EffectRig wobbly(Make(1000.0f, 1.0f, 0.0f, 1.0f), rate, 1);
    // FM is not among Make's arguments, so it is set through the rig, before the first render.
    wobbly.Effect().SetFloatParameter(Robotizer::GetIds().fm, 2.0f);
    const std::vector<float> dc(48000, 1.0f);
    const auto a = still.RenderMono(dc);
    const auto b = wobbly.RenderMono(dc);
    EXPECT_NEAR(ToneAmplitude(a, 1000.0, rate), 0.5, 0.005);
    EXPECT_LT(ToneAmplitude(b, 1000.0, rate), 0.25);
    // Energy must also appear 4 Hz to either side, so that a carrier which merely got quieter does
    // not pass.
    EXPECT_GT(ToneAmplitude(b, 1004.0, rate) + ToneAmplitude(b, 996.0, rate), 0.05);
}

TEST(Robotizer, KnobFilterOnTheWetPathAndMixZero)
{
    constexpr float rate = 44100.0f;
    struct Case
    {
        float cutoff;
        double tone, low, high; // level range in dB of the wet tone against the unfiltered one
    };
    // Negative knob values cut highs and positive ones cut lows: -1 takes at least 30 dB off 2000
    // Hz, while +1 does so at 500 Hz but passes 15 kHz. Values at or near 0 leave the tone almost
    // unchanged.
    const Case cases[] = {{0.0f, 2000.0, -0.1, 0.1}, {-1.0f, 2000.0, -200.0, -30.0}, {1.0f, 500.0, -200.0, -30.0},
                          {-0.0025f, 200.0, -0.5, 0.5}, {1.0f, 15000.0, -1.0, 0.5}};
    for (const Case& c : cases)
    {
        // Freq 0.1 Hz and no wobble: the carrier is about 0.5 over the first second.
        EffectRig plain(Make(0.1f, 0.0f, 0.0f, 1.0f), rate, 1);
        EffectRig filtered(Make(0.1f, 0.0f, c.cutoff, 1.0f), rate, 1);
        const auto input = Sine(c.tone, rate, 22050);
        const auto a = plain.RenderMono(input);
        const auto b = filtered.RenderMono(input);
        // Just the second half is measured, leaving the filter 11025 frames to settle. Both rigs
        // have the same carrier, so its gain cancels in the ratio.
        const std::span<const float> ta(a.data() + 11025, 11025);
        const std::span<const float> tb(b.data() + 11025, 11025);
        const double db = 20.0 * std::log10(Rms(tb) / Rms(ta));
        EXPECT_GE(db, c.low) << c.cutoff << " at " << c.tone;
        EXPECT_LE(db, c.high) << c.cutoff << " at " << c.tone;
    }
    // Wobble and filter are switched on here on purpose: at Mix 0 neither may alter a single bit
    // in either channel.
    EffectRig dry(Make(300.0f, 1.0f, -0.5f, 0.0f), rate, 2);
    const auto noise = WhiteNoise(4096, 3);
    const auto out = dry.RenderAll(noise);
    EXPECT_EQ(out[0], noise);
    EXPECT_EQ(out[1], noise);
}

TEST(Robotizer, VoiceCopyHasItsOwnFilter)
{
    const auto r = Make(300.0f, 0.5f, -0.5f, 1.0f);
    EffectRig rig(r, 48000.0f, 2);
    // Noise before the clone gives the filter a history, so the copy starts from a running state.
    rig.Feed(WhiteNoise(1024, 1));
    auto& shared = static_cast<RobotizerState&>(*r->GetSharedState());
    BlockArena arena(1 << 20);
    auto* copy = static_cast<RobotizerState*>(shared.CloneInto(arena));
    ASSERT_NE(copy, nullptr);
    const double before = copy->filter.GetLowpass().states[0].s2;
    rig.Feed(WhiteNoise(1024, 2));
    // The source must have moved on first; otherwise the unchanged value in the copy would prove
    // nothing.
    EXPECT_NE(shared.filter.GetLowpass().states[0].s2, before);
    EXPECT_EQ(copy->filter.GetLowpass().states[0].s2, before) << "the copy's filter is not the source's";
    // The copy lives in the arena's memory, so its destructor is called by hand while the arena
    // still exists; delete must not be used on it.
    copy->~RobotizerState();
}

TEST(Robotizer, OlderNamesOnlyWithoutVersionCheck)
{
    const auto& ids = Robotizer::GetIds();
    struct Case
    {
        const char* xml;
        int version;
        float cutoff, mix, freq;
    };
    // In the legacy layout WetMix 80 becomes 0.8, and without WetMix the mix is 1 even if Mix is
    // given. With version 0 the older names are ignored and the cutoff stays 0 and the mix 0.5.
    const Case cases[] = {
        {R"(<Robotizer RobotizerCutOff="-0.5" WetMix="80" RobotizerSpeed="200"/>)", ElementLoadContext::legacyLayout,
         -0.5f, 0.8f, 200.0f},
        {R"(<Robotizer Mix="0.3"/>)", ElementLoadContext::legacyLayout, 0.0f, 1.0f, 1000.0f},
        {R"(<Robotizer RobotizerCutOff="-0.5" WetMix="80"/>)", 0, 0.0f, 0.5f, 1000.0f},
    };
    for (const Case& c : cases)
    {
        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.Parse(c.xml), tinyxml2::XML_SUCCESS);
        Robotizer r;
        EXPECT_TRUE(r.ReadProperties(*document.RootElement(), c.version));
        EXPECT_FLOAT_EQ(r.GetFloatParameter(ids.cutoff), c.cutoff) << c.xml;
        EXPECT_FLOAT_EQ(r.GetFloatParameter(ids.mix), c.mix) << c.xml;
        EXPECT_FLOAT_EQ(r.GetFloatParameter(ids.freq), c.freq) << c.xml;
    }
}

} // namespace qel::robotizer_tests
