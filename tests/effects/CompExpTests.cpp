// The compressor-expander: the look-ahead delay at every rate with the defaults, static gains
// of the compressor and the expander on steady sines, an attack of 0 acting in the same frame,
// Mix 0, old attributes read whatever the locale, and the generic ids.

#include "EffectTestKit.h"

#include "effects/dynamics/CompExp.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <string>

namespace qel::comp_exp_tests
{

using namespace effect_test;

// Builds an effect with its parameters already set, hands it to a rig at a chosen rate, renders a
// known signal and compares the output with figures worked out by hand. The setter callback runs
// before the rig exists, so the first rendered frame already meets the wanted settings. Output
// runs behind input by the look-ahead, so the sample comparisons shift by that latency: 43 frames
// at 44.1 kHz. Tests build their own effects and rigs and share no audio state; the attribute test
// does change the process-wide numeric locale and puts it back.
std::shared_ptr<CompExp> MakeCompExp(const std::function<void(CompExp&, const CompExpParameterIds&)>& set = {})
{
    auto effect = std::make_shared<CompExp>(String());
    // An empty std::function throws when called, so the default argument has to be skipped.
    if (set)
        set(*effect, CompExp::Ids());
    return effect;
}

TEST(CompExp, DefaultsDelayTheInputExactly)
{
    // Threshold 0 dB, ratio 10, expander ratio 1: noise below full scale comes out untouched,
    // N - 1 frames late with N = round(fs / 1000).
    for (const auto& [rate, latency] : { std::pair { 32000.0f, 31u }, std::pair { 44100.0f, 43u },
                                         std::pair { 48000.0f, 47u }, std::pair { 96000.0f, 95u } })
    {
        // No setter: this test pins the default values, and a changed default threshold or ratio
        // would show up here as altered samples.
        const auto effect = MakeCompExp();
        EffectRig rig(effect, rate);
        EXPECT_EQ(effect->GetLatencySamples(), latency) << RateName(rate);
        const auto noise = WhiteNoise(4000, 3, 0.9f);
        const auto out = rig.RenderAll(noise);
        // The comparison is exact, so the gain must be 1 to the last bit, not merely close. At
        // 44.1 kHz, 44.1 rounds to 44, so frames 0 to 42 are silent and frame 43 carries input
        // sample 0.
        for (const auto& channel : out)
            for (std::size_t i = 0; i < channel.size(); ++i)
                ASSERT_EQ(channel[i], i < latency ? 0.0f : noise[i - latency]) << RateName(rate) << " frame " << i;
    }
}

TEST(CompExp, SteadyGainsOfCompressorAndExpander)
{
    struct Case
    {
        const char* name;
        std::function<void(CompExp&, const CompExpParameterIds&)> set;
        double inputRmsDb;
        double gainDb;
        // In dB. Cases where a compressor or expander slope sets the gain get 0.2; those whose
        // gain comes from make-up and mix alone, or that expect no change, get 0.01.
        double tolerance;
    };
    const Case cases[] = {
        { "compressor -20 dB 4:1", [](CompExp& e, const auto& ids) {
              // The input lies 10 dB over the threshold; at 4:1, 2.5 dB of that remain, a gain of
              // -7.5 dB.
              e.SetFloatParameter(ids.compThreshold, -20.0f);
              e.SetFloatParameter(ids.compRatio, 4.0f); }, -10.0, -7.5, 0.2 },
        { "with automatic make-up", [](CompExp& e, const auto& ids) {
              e.SetFloatParameter(ids.compThreshold, -20.0f);
              e.SetFloatParameter(ids.compRatio, 4.0f);
              // The expected +7.5 dB is the -7.5 dB of the case before plus 15 dB of make-up,
              // which equals 20 x (1 - 1/4).
              e.SetBoolParameter(ids.autoMakeUp, true); }, -10.0, 7.5, 0.2 },
        { "make-up 6 dB below the threshold", [](CompExp& e, const auto& ids) {
              e.SetFloatParameter(ids.makeUpGain, 6.0f); }, -10.0, 6.0, 0.01 },
        { "mix 0.5 applies half of the linear change", [](CompExp& e, const auto& ids) {
              // 6.0206 dB doubles the amplitude, so half dry and half wet gives 0.5 + 0.5 x 2 =
              // 1.5, about 3.52 dB. Mixing in dB would give 3.01 instead.
              e.SetFloatParameter(ids.makeUpGain, 6.0206f);
              e.SetFloatParameter(ids.mix, 0.5f); }, -10.0, 20.0 * std::log10(1.5), 0.01 },
        { "expander -40 dB 1:2 at -60 dB", [](CompExp& e, const auto& ids) {
              // The input lies 20 dB under the threshold and 1:2 doubles that distance, so the
              // tone lands at -80 dB.
              e.SetFloatParameter(ids.gateThreshold, -40.0f);
              e.SetFloatParameter(ids.gateRatio, 2.0f); }, -60.0, -20.0, 0.2 },
        { "expander -40 dB 1:2 at -100 dB", [](CompExp& e, const auto& ids) {
              // At -106 dB the slope alone would take off another 66 dB. The expected gain of 0 dB
              // pins that the expander leaves so faint an input alone.
              e.SetFloatParameter(ids.gateThreshold, -40.0f);
              e.SetFloatParameter(ids.gateRatio, 2.0f); }, -106.0, 0.0, 0.01 },
    };
    const double rate = 44100.0;
    for (const auto& c : cases)
    {
        const auto effect = MakeCompExp(c.set);
        EffectRig rig(effect, static_cast<float>(rate));
        // A 1 kHz tone of the given RMS level for 1 s, sine on the left and cosine on the right,
        // so that the detector (the power over both channels) reads a steady level; measured over
        // the last 0.25 s.
        const double amplitude = std::sqrt(2.0) * std::pow(10.0, c.inputRmsDb / 20.0);
        ChannelSignals io(2, std::vector<float>(44100));
        for (std::size_t i = 0; i < io[0].size(); ++i)
        {
            const double phase = 2.0 * M_PI * 1000.0 * double(i) / rate;
            io[0][i] = float(amplitude * std::sin(phase));
            io[1][i] = float(amplitude * std::cos(phase));
        }
        // Render writes its result over io, so the input is copied first for the ratio below.
        const auto input = io[0];
        rig.Render(io);
        // Frames 33075 to 44099 hold 250 whole cycles of the tone. Both spans cover the same
        // frames despite the latency, because a delay shifts the phase of a steady tone and not
        // its amplitude.
        const std::span<const float> in(input.data() + 33075, 11025);
        const std::span<const float> out(io[0].data() + 33075, 11025);
        EXPECT_NEAR(20.0 * std::log10(ToneAmplitude(out, 1000.0, rate) / ToneAmplitude(in, 1000.0, rate)), c.gainDb,
                    c.tolerance)
            << c.name;
    }
}

TEST(CompExp, AttackZeroReducesInTheSameFrame)
{
    const auto effect = MakeCompExp([](CompExp& e, const auto& ids) {
        e.SetFloatParameter(ids.compThreshold, -20.0f);
        e.SetFloatParameter(ids.compRatio, 4.0f);
        e.SetFloatParameter(ids.compAttack, 0.0f);
    });
    EffectRig rig(effect, 44100.0f);
    ChannelSignals io(2, std::vector<float>(100, 0.0f));
    for (auto& channel : io)
        std::fill(channel.begin() + 10, channel.end(), 1.0f);
    rig.Render(io);
    // Full scale, 20 dB over the threshold at 4:1: -15 dB from the first loud frame on, which
    // leaves the look-ahead 43 frames later.
    const float reduced = std::pow(10.0f, -15.0f / 20.0f);
    // Frame 52 is the last silent input frame, 9, delayed by 43; frame 53 is the first loud one,
    // already at about 0.178.
    EXPECT_EQ(io[0][52], 0.0f);
    EXPECT_NEAR(io[0][53], reduced, 1e-5f);
    EXPECT_NEAR(io[1][99], reduced, 1e-5f);
    auto* core = static_cast<CompExpState*>(effect->GetSharedState())->GetCore();
    ASSERT_NE(core, nullptr);
    // A single frame never gets out of the look-ahead, so the gain is read from the core instead.
    // It must have reached its final value within that one frame.
    ChannelSignals one(2, std::vector<float>(1, 0.0f));
    const auto fresh = MakeCompExp([](CompExp& e, const auto& ids) {
        e.SetFloatParameter(ids.compThreshold, -20.0f);
        e.SetFloatParameter(ids.compRatio, 4.0f);
        e.SetFloatParameter(ids.compAttack, 0.0f);
    });
    EffectRig freshRig(fresh, 44100.0f);
    one[0][0] = one[1][0] = 1.0f;
    freshRig.Render(one);
    EXPECT_NEAR(static_cast<CompExpState*>(fresh->GetSharedState())->GetCore()->GetLastGain(), reduced, 1e-5f);
}

TEST(CompExp, MixZeroIsTheDelayedDrySignal)
{
    const auto effect = MakeCompExp([](CompExp& e, const auto& ids) {
        // Compressor, expander and make-up are all set to act strongly on this noise, so any wet
        // signal leaking in at Mix 0 would break the exact match.
        e.SetFloatParameter(ids.compThreshold, -40.0f);
        e.SetFloatParameter(ids.compRatio, 30.0f);
        e.SetFloatParameter(ids.gateThreshold, -10.0f);
        e.SetFloatParameter(ids.gateRatio, 4.0f);
        e.SetFloatParameter(ids.makeUpGain, 12.0f);
        e.SetFloatParameter(ids.mix, 0.0f);
    });
    EffectRig rig(effect, 44100.0f);
    const auto noise = WhiteNoise(3000, 8, 1.0f);
    const auto out = rig.RenderMono(noise);
    for (std::size_t i = 43; i < out.size(); ++i)
        ASSERT_EQ(out[i], noise[i - 43]) << i;
}

TEST(CompExp, OldAttributesAndGenericIds)
{
    const auto& ids = CompExp::Ids();
    struct Case
    {
        // The remaining fields are the values expected from the legacy layout; version 0 must
        // ignore these old names and keep 10, 10 and -130.
        const char* xml;
        float compRatio;
        float compAttack;
        float gateThreshold;
    };
    // A leading space, a plus sign, a trailing unit and an exponent are accepted: " +2.25dB" reads
    // 2.25 and "-0.5e1" reads -5. Text with no number in it, "abc" or "--3", leaves the default of
    // 10. A missing gate threshold becomes 0 in the legacy layout, not the usual -130.
    const Case cases[] = {
        { R"(<CompExp CompExpCompRatio="4.5" CompExpGateThreshold="-50"/>)", 4.5f, 10.0f, -50.0f },
        { R"(<CompExp CompExpCompRatio=" +2.25dB" CompExpCompAttack="abc"/>)", 2.25f, 10.0f, 0.0f },
        { R"(<CompExp CompExpCompAttack="-0.5e1" CompExpCompRatio="--3"/>)", 10.0f, -5.0f, 0.0f },
    };
    // A locale whose decimal mark is a comma must not change how "4.5" reads.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // setlocale returns null and changes nothing when the locale is not installed; the cases then
    // still run, and the note below reports it.
    const bool commaLocale = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    for (const auto& c : cases)
        for (const int version : { ElementLoadContext::legacyLayout, 0 })
        {
            tinyxml2::XMLDocument document;
            ASSERT_EQ(document.Parse(c.xml), tinyxml2::XML_SUCCESS);
            CompExp effect;
            EXPECT_TRUE(effect.ReadProperties(*document.RootElement(), version));
            const bool legacy = version == ElementLoadContext::legacyLayout;
            EXPECT_EQ(effect.GetFloatParameter(ids.compRatio), legacy ? c.compRatio : 10.0f) << c.xml;
            EXPECT_EQ(effect.GetFloatParameter(ids.compAttack), legacy ? c.compAttack : 10.0f) << c.xml;
            EXPECT_EQ(effect.GetFloatParameter(ids.gateThreshold), legacy ? c.gateThreshold : -130.0f) << c.xml;
        }
    std::setlocale(LC_NUMERIC, previous.c_str());
    if (! commaLocale)
        std::cout << "[   NOTE   ] no de_DE locale here: the comma-locale read ran in the C locale\n";

    CompExp effect;
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    EXPECT_EQ(effect.MapParameterId(base), ids.autoMakeUp);
    EXPECT_EQ(effect.MapParameterId(base + 3), ids.compRatio);
    // Offsets 0 to 10 are the generic range, with Mix last. Offset 11 and an id that is already
    // specific come back unchanged.
    EXPECT_EQ(effect.MapParameterId(base + 10), ids.mix);
    EXPECT_EQ(effect.MapParameterId(base + 11), base + 11);
    EXPECT_EQ(effect.MapParameterId(ids.mix), ids.mix);
}

TEST(CompExp, TailIsOneSecond)
{
    const auto effect = MakeCompExp();
    // The tail is counted in samples, and the rig is what brings the rate, so it is built before
    // the question is asked.
    EffectRig rig(effect, 44100.0f);
    EXPECT_EQ(effect->GetTailSamples(), 44100u);
}

} // namespace qel::comp_exp_tests
