// The fuzz and overdrive family: the three shapers and their Trash and Mix laws against a
// double-precision reference, the Fuzz's channel link, the design's numbers, the tail, old
// attributes, generic ids and oversampling as less aliasing.

#include "EffectTestKit.h"

#include "effects/drive/GarageFuzz.h"
#include "effects/drive/SmoothOverdrive.h"
#include "effects/drive/StraightFuzz.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/parameters/ParameterRegistry.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>

namespace qel::fuzz_family_tests
{

using namespace effect_test;

// The traces print these as numbers: 0 crunch, 1 overdrive, 2 fuzz.
enum class Member
{
    crunch,
    overdrive,
    fuzz
};

// The tables below fill this by position, so moving a field would silently change the meaning of
// their rows. An empty {} is unity gain, no drive, fully wet and no oversampling.
struct Setting
{
    float inputDb = 0.0f;
    // Runs to 10 in these tests, for 40 dB: 5 gives a drive of 10, 10 gives 100.
    float overdrive = 0.0f;
    float trash = 0.0f;
    // In percent, unlike trash, which goes from 0 to 1.
    float mix = 100.0f;
    float outputDb = 0.0f;
    // An index, not a factor: 0 is none, 1 is 2x, 3 is 8x.
    int oversampling = 0;
};

// The settings go in through the base class, with ids taken from the created object because each
// member registers its own. A new Member needs a case here, or effect is still null when its ids
// are read.
std::shared_ptr<FuzzFamilyEffect> Make(Member member, const Setting& s)
{
    std::shared_ptr<FuzzFamilyEffect> effect;
    switch (member)
    {
        case Member::crunch:
            effect = std::make_shared<GarageFuzz>(String());
            break;
        case Member::overdrive:
            effect = std::make_shared<SmoothOverdrive>(String());
            break;
        case Member::fuzz:
            effect = std::make_shared<StraightFuzz>(String());
            break;
    }
    const auto& ids = effect->GetIds();
    effect->SetFloatParameter(ids.inputGain, s.inputDb);
    effect->SetFloatParameter(ids.overdrive, s.overdrive);
    effect->SetFloatParameter(ids.trash, s.trash);
    effect->SetFloatParameter(ids.mix, s.mix);
    effect->SetFloatParameter(ids.outputGain, s.outputDb);
    effect->SetIntParameter(ids.oversampling, s.oversampling);
    return effect;
}

// Amplitude, not power: 20 dB is 10, -6 dB is 0.501187.
double Db(double db)
{
    return std::pow(10.0, db / 20.0);
}

/** One channel (or every channel alike) in double precision. */
double Reference(Member member, const Setting& s, double x)
{
    const double in = Db(s.inputDb), out = Db(s.outputDb), drive = Db(40.0 * s.overdrive / 10.0);
    const double dry = 1.0 - s.mix * 0.01;
    // Crunch and overdrive use the input after its gain for both the wet and the dry part; the
    // fuzz differs below.
    const double u = x * in;
    switch (member)
    {
        case Member::crunch:
            // Trash raises the slope from 0.5 to 5 times the drive, so Overdrive 10 and Trash 1
            // give 100 x 0.5 x 10 = 500.
            return (u * dry + std::tanh(drive * 0.5 * (1.0 + 9.0 * s.trash) * u) * s.mix * 0.01) * out;
        case Member::overdrive:
        {
            // The law jumps here. Input 1 gives 0.501187 at trash 0, but at trash 0.001 v is about
            // 1.0035 and v / (1 + v) halves it to 0.251026.
            if (s.trash == 0.0f) // the linear path of a trash gain of exactly 1
                return u * (s.mix * 0.01 * Db(-6.0) * drive + dry) * out;
            const double v = u * drive * Db(30.0 * s.trash);
            return (s.mix * 0.01 * Db(-6.0) * v / (1.0 + std::fabs(v)) + dry * u) * out;
        }
        case Member::fuzz:
        {
            // Trash lowers the clip level and the 35 dB make-up gain returns part of the loss. At
            // trash 0.5 the threshold is 0.0630957 and the make-up 7.49894.
            const double threshold = Db(-48.0 * s.trash);
            double v = x * drive * in;
            if (std::fabs(v) > threshold)
                v = v > 0.0 ? threshold : -threshold;
            // The dry part is the raw x, without the input gain: with 12 dB in, mix 0 and 6 dB
            // out, 0.5 comes out as 0.5 x 1.99526.
            return (s.mix * 0.01 * Db(-3.0) * v * Db(35.0 * s.trash) + dry * x) * out;
        }
    }
    // Reached just by a value outside the enum, since each case returns.
    return 0.0;
}

TEST(FuzzFamily, ShapersMatchTheReference)
{
    const Setting settings[] = {
        {},
        {0.0f, 10.0f, 1.0f, 100.0f, 0.0f},
        {6.0f, 3.0f, 0.25f, 50.0f, -6.0f},
        {-30.0f, 5.0f, 0.5f, 0.0f, 10.0f},
        {20.0f, 0.0f, 0.0f, 70.0f, -40.0f},
        {0.0f, 7.5f, 0.75f, 100.0f, 3.0f},
        {0.0f, 2.0f, 0.001f, 100.0f, 0.0f},
    };
    // Every combination gets a new effect and rig, so no state carries over from one input level
    // to the next.
    for (const Member member : {Member::crunch, Member::overdrive, Member::fuzz})
        for (std::size_t row = 0; row < std::size(settings); ++row)
            for (const float x : {-1.5f, -0.5f, -0.05f, 0.0f, 0.003f, 0.09f, 0.11f, 0.5f, 1.0f, 2.0f})
            {
                SCOPED_TRACE(testing::Message() << "member " << int(member) << " row " << row << " x " << x);
                EffectRig rig(Make(member, settings[row]), 48000.0f);
                const double expected = Reference(member, settings[row], x);
                // A constant input makes the expected output constant, and checking from the first
                // of the 40 frames also rules out a fade-in or delay. The tolerance is absolute up
                // to an expected value of 1 and relative above it.
                for (const float y : rig.RenderMono(std::vector<float>(40, x)))
                    ASSERT_NEAR(y, expected, 1.0e-5 * std::max(1.0, std::fabs(expected)));
            }
}

// Literal results, which do not go through Reference, so a mistake shared by the effect and that
// formula would still show. The first row is tanh(0.5) = 0.462117.
TEST(FuzzFamily, ReferenceNumbers)
{
    struct Case
    {
        Member member;
        Setting setting;
        float x;
        float y;
    };
    const Case cases[] = {
        {Member::crunch, {}, 1.0f, 0.462117f},
        {Member::overdrive, {}, 1.0f, 0.501187f},
        {Member::overdrive, {0.0f, 0.0f, 0.001f}, 1.0f, 0.251026f},
        {Member::fuzz, {}, 0.5f, 0.353973f},
        {Member::fuzz, {}, -2.0f, -0.707946f},
        {Member::fuzz, {0.0f, 0.0f, 1.0f}, 0.5f, 0.158489f},
        {Member::fuzz, {0.0f, 0.0f, 0.5f}, -0.5f, -0.0630957f * 7.49894f * 0.707946f},
        {Member::crunch, {0.0f, 0.0f, 0.0f, 0.0f, 6.0f}, 0.5f, 0.5f * 1.99526f},
        {Member::fuzz, {12.0f, 0.0f, 0.0f, 0.0f, 6.0f}, 0.5f, 0.5f * 1.99526f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "member " << int(c.member) << " x " << c.x);
        EffectRig rig(Make(c.member, c.setting), 44100.0f);
        // Tighter than the table test, and at 44.1 kHz instead of 48 kHz; the last of 8 equal
        // frames is compared.
        EXPECT_NEAR(rig.RenderMono(std::vector<float>(8, c.x)).back(), c.y, 2.0e-6f);
    }
}

TEST(FuzzFamily, FuzzClipIsLinkedAcrossTheFrameAndSilenceStaysSilent)
{
    struct Frame
    {
        float left, right, outLeft, outRight;
    };
    // A zero channel in a clipped frame stays 0 (the design's law takes it to minus the threshold).
    for (const Frame f : {Frame{2.0f, 0.25f, 0.707946f, 0.707946f}, Frame{2.0f, -0.25f, 0.707946f, -0.707946f},
                          Frame{2.0f, 0.0f, 0.707946f, 0.0f}, Frame{0.5f, 0.25f, 0.353973f, 0.176986f}})
    {
        SCOPED_TRACE(testing::Message() << f.left << ", " << f.right);
        EffectRig rig(Make(Member::fuzz, {}), 48000.0f);
        ChannelSignals io{std::vector<float>(4, f.left), std::vector<float>(4, f.right)};
        rig.Render(io);
        EXPECT_NEAR(io[0][3], f.outLeft, 1.0e-6f);
        EXPECT_NEAR(io[1][3], f.outRight, 1.0e-6f);
    }
}

TEST(FuzzFamily, TailIsOneMillisecond)
{
    for (const auto& [rate, samples] :
         {std::pair{44100.0f, 44u}, std::pair{48000.0f, 48u}, std::pair{96000.0f, 96u}, std::pair{32000.0f, 32u}})
    {
        // The tail is asked for after the rig has been built at the rate, because it is counted in
        // frames: 1 ms at 44.1 kHz is 44.1 frames and gives 44.
        const auto effect = Make(Member::crunch, {});
        EffectRig rig(effect, rate);
        EXPECT_EQ(effect->GetTailSamples(), samples) << RateName(rate);
    }
}

TEST(FuzzFamily, OldAttributesOfVersionMinusOneWinOverTheNewOnes)
{
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.Parse(R"(<GarageFuzz Mix="40" GarageFuzzMix="25" GarageFuzzTrash="0.5" GarageFuzzOverdrive="x"
                                 GarageFuzzOutputGain="-3" GarageFuzzInputGain="99"/>)"),
              tinyxml2::XML_SUCCESS);
    for (const int version : {ElementLoadContext::legacyLayout, 0, ElementLoadContext::currentLayout})
    {
        GarageFuzz fuzz;
        // Reading succeeds although the overdrive attribute holds no number.
        EXPECT_TRUE(fuzz.ReadProperties(*document.RootElement(), version));
        const auto& ids = fuzz.GetIds();
        const bool legacy = version == ElementLoadContext::legacyLayout;
        // Both names are present: the old one gives 25 in the legacy layout, and the other two
        // versions take 40 from the new one.
        EXPECT_EQ(fuzz.GetFloatParameter(ids.mix), legacy ? 25.0f : 40.0f) << version;
        EXPECT_EQ(fuzz.GetFloatParameter(ids.trash), legacy ? 0.5f : 0.0f) << version;
        EXPECT_EQ(fuzz.GetFloatParameter(ids.overdrive), 0.0f) << version; // unreadable: skipped
        EXPECT_EQ(fuzz.GetFloatParameter(ids.outputGain), legacy ? -3.0f : 0.0f) << version;
        EXPECT_EQ(fuzz.GetFloatParameter(ids.inputGain), legacy ? 99.0f : 0.0f) << version; // unchanged
    }
}

TEST(FuzzFamily, GenericIdsAndTexts)
{
    StraightFuzz fuzz;
    GarageFuzz crunch;
    const auto& ids = fuzz.GetIds();
    EXPECT_NE(ids.mix, crunch.GetIds().mix) << "each member registers its own";
    const std::uint32_t generic = ElementParameterIds::Get().GenericBase();
    const std::uint32_t order[] = {ids.inputGain, ids.overdrive, ids.trash, ids.mix, ids.outputGain, ids.oversampling};
    // Generic ids count up from the base in this order, so reordering the list would point them at
    // different parameters.
    for (std::uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(fuzz.MapParameterId(generic + i), order[i]) << i;
    EXPECT_EQ(fuzz.MapParameterId(generic + 6), generic + 6);
    const auto* oversampling = ParameterRegistry::GetInstance().FindInt(ids.oversampling);
    // The texts must come without an element, hence the null pointer.
    for (const auto& [value, text] :
         {std::pair{0, "None"}, std::pair{1, "2x"}, std::pair{2, "4x"}, std::pair{3, "8x"}, std::pair{4, "16x"}})
        EXPECT_EQ(oversampling->ValueToText(nullptr, value), text);
}

TEST(FuzzFamily, OversamplingLowersTheCrunchAliasesBelowTheTone)
{
    // Overdrive 10 and Trash 1: k = 500 on a 7 kHz tone at 48 kHz, which repeats every 48 frames,
    // so every product lands on a multiple of 1 kHz (measured over whole periods). The tone peaks
    // at k x = 5, deep in the tanh's saturation; a tone of 0.5 (k x = 250) is a square wave whose
    // harmonics beyond 192 kHz fold back even at 8x, which then gains only about 17 dB.
    const double rate = 48000.0;
    // Holds the result without oversampling first and the 8x result second; the comparison at the
    // end relies on that order.
    std::vector<double> alias;
    for (const int oversampling : {0, 3})
    {
        EffectRig rig(Make(Member::crunch, {0.0f, 10.0f, 1.0f, 100.0f, 0.0f, oversampling}), static_cast<float>(rate));
        const auto out = rig.RenderMono(Sine(7000.0, rate, 24000, 0.01));
        // Skips the first 8000 frames so that the start is not measured. 14400 frames are 300
        // periods of 48, so each multiple of 1 kHz completes whole cycles and does not leak into
        // its neighbours.
        const std::span<const float> steady = std::span<const float>(out).subspan(8000, 14400);
        double energy = 0.0;
        // Harmonics of 7 kHz lie at or above the tone, so anything found from 1 to 6 kHz has
        // folded back. Without oversampling the 7th, at 49 kHz, lands on 1 kHz.
        for (int f = 1000; f < 7000; f += 1000)
            energy += std::pow(ToneAmplitude(steady, f, rate), 2.0);
        // Relative to the tone itself, so a level difference between the two settings cancels out.
        alias.push_back(energy / std::pow(ToneAmplitude(steady, 7000.0, rate), 2.0));
    }
    // These are power ratios, hence 10 log10: -40 dB means the 8x aliases carry less than a
    // ten-thousandth of the energy.
    EXPECT_LT(10.0 * std::log10(alias[1] / alias[0]), -40.0)
        << "1x " << 10.0 * std::log10(alias[0]) << " dB, 8x " << 10.0 * std::log10(alias[1]) << " dB";
}

} // namespace qel::fuzz_family_tests
