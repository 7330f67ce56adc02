// The formant crusher: the capture rhythm at the sum of the two formants (vowel, morph and
// shift), staircase and ramp, vowel indexes held to the table, the mix, names and ids.

#include "EffectTestKit.h"

#include "effects/drive/DriveElementTypes.h"
#include "effects/drive/FormantCrusher.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ParameterRegistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qel::formant_crusher_tests
{

using namespace effect_test;

std::shared_ptr<FormantCrusher> MakeCrusher(int a, int b, float morph, float formant, float bite)
{
    auto crusher = std::make_shared<FormantCrusher>(String());
    const auto& ids = FormantCrusher::GetIds();
    crusher->SetIntParameter(ids.filterA, a);
    crusher->SetIntParameter(ids.filterB, b);
    crusher->SetFloatParameter(ids.morph, morph);
    crusher->SetFloatParameter(ids.formant, formant);
    crusher->SetFloatParameter(ids.bite, bite);
    return crusher;
}

/** Frames at which a staircase output takes a new value (after frame 0). The held value is
    current + bite (target - current) with the ramp moving underneath, so it wanders by rounding
    between captures. */
std::vector<std::size_t> Steps(const std::vector<float>& out)
{
    std::vector<std::size_t> steps;
    for (std::size_t i = 1; i < out.size(); ++i)
        if (std::fabs(out[i] - out[i - 1]) > 1.0e-5f)
            steps.push_back(i);
    return steps;
}

/** A rising input that keeps rising through the filter. */
std::vector<float> Ramp(std::size_t frames)
{
    std::vector<float> ramp(frames);
    for (std::size_t i = 0; i < frames; ++i)
        ramp[i] = 0.001f + static_cast<float>(i) * 1.0e-4f;
    return ramp;
}

TEST(FormantCrusher, CapturesFollowTheVowelsFormants)
{
    // "A" at 44.1 kHz: F1 + F2 = 1800 Hz, a period of 24.5000005 frames.
    EffectRig rig(MakeCrusher(0, 1, 0.0f, 0.0f, 1.0f), 44100.0f);
    const auto steps = Steps(rig.RenderMono(Ramp(160)));
    const std::vector<std::size_t> expected{25, 50, 74, 99, 123, 148};
    EXPECT_EQ(steps, expected);

    struct Case
    {
        int a;
        int b;
        float morph;
        float formant;
        double period;
    };
    // The morph is geometric (0.5 between "A" and "I": 418.3 + 1367.5 Hz); the shift moves both
    // formants by up to an octave.
    for (const Case c : {Case{0, 2, 0.5f, 0.0f, 44100.0 / (418.33 + 1367.48)}, Case{0, 2, 1.0f, 0.0f, 44100.0 / 1950.0},
                         Case{0, 1, 0.0f, 1.0f, 12.25}, Case{0, 1, 0.0f, -1.0f, 49.0},
                         Case{10, 3, 0.3f, 0.2f, 0.0}})
    {
        SCOPED_TRACE(testing::Message() << "A " << c.a << " B " << c.b << " morph " << c.morph << " formant " << c.formant);
        double period = c.period;
        if (period == 0.0)
        {
            const auto& va = FormantCrusher::VowelAt(c.a);
            const auto& vb = FormantCrusher::VowelAt(c.b);
            const double shift = std::exp2(double(c.formant));
            period = 44100.0 / (shift * (va.f1 * std::pow(vb.f1 / va.f1, double(c.morph)) +
                                         va.f2 * std::pow(vb.f2 / va.f2, double(c.morph))));
        }
        EffectRig crushed(MakeCrusher(c.a, c.b, c.morph, c.formant, 1.0f), 44100.0f);
        const auto s = Steps(crushed.RenderMono(Ramp(8820)));
        ASSERT_GT(s.size(), 10u);

        EXPECT_NEAR(double(s.back() - s.front()) / double(s.size() - 1), period, 0.01);
    }
}

TEST(FormantCrusher, BiteBlendsStaircaseAndRamp)
{
    // Bite 1 holds each capture; bite 0 moves in straight lines, so no sample repeats.
    const auto input = Sine(300.0, 44100.0, 4096, 0.4);
    EffectRig stairs(MakeCrusher(0, 1, 0.0f, 0.0f, 1.0f), 44100.0f);
    EffectRig ramps(MakeCrusher(0, 1, 0.0f, 0.0f, 0.0f), 44100.0f);
    const auto held = stairs.RenderMono(input);
    const auto lines = ramps.RenderMono(input);
    std::size_t repeats = 0;
    for (std::size_t i = 2048; i + 1 < 4096; ++i)
    {
        const bool capture = std::fabs(held[i] - held[i - 1]) > 1.0e-5f || std::fabs(held[i + 1] - held[i]) > 1.0e-5f;
        repeats += capture ? 0u : 1u;
        // Between captures the ramp's second difference is 0.
        if (! capture)
        {
            EXPECT_NEAR(lines[i + 1] - 2.0f * lines[i] + lines[i - 1], 0.0f, 1.0e-5f) << i;
        }
    }
    EXPECT_GT(repeats, 1800u); // all but about two frames of every 24.5
}

TEST(FormantCrusher, VowelIndexesBeyondTheTableAreItsEnds)
{
    const auto noise = WhiteNoise(4096, 13);
    struct Case
    {
        int a;
        int b;
        int sameA;
        int sameB;
    };
    for (const Case c : {Case{11, 2, 10, 2}, Case{-3, 2, 0, 2}, Case{4, 1000, 4, 10}, Case{4, -1, 4, 0}})
    {
        EffectRig beyond(MakeCrusher(c.a, c.b, 0.4f, 0.0f, 0.5f), 48000.0f);
        EffectRig ends(MakeCrusher(c.sameA, c.sameB, 0.4f, 0.0f, 0.5f), 48000.0f);
        EXPECT_EQ(beyond.RenderMono(noise), ends.RenderMono(noise)) << c.a << " " << c.b;
    }
}

TEST(FormantCrusher, MixZeroIsTheDryInput)
{
    auto crusher = MakeCrusher(3, 7, 0.6f, 0.5f, 0.3f);
    crusher->SetFloatParameter(FormantCrusher::GetIds().mix, 0.0f);
    EffectRig rig(crusher, 96000.0f);
    const auto input = WhiteNoise(2048, 5);
    EXPECT_EQ(rig.RenderMono(input), input);
}

TEST(FormantCrusher, StartValuesTextsAndGenericIds)
{
    RegisterBuiltInElementTypes({&RegisterDriveElementTypes});
    const auto created = ElementFactory::Instance().Create("FormantCrusher");
    ASSERT_NE(std::dynamic_pointer_cast<FormantCrusher>(created), nullptr);
    const auto& ids = FormantCrusher::GetIds();
    // A new element starts at Bite 0.2 and "E (/er/)", while the declared defaults are 0 and "I".
    EXPECT_FLOAT_EQ(created->GetFloatParameter(ids.bite), 0.2f);
    EXPECT_EQ(created->GetIntParameter(ids.filterB), 1);
    auto& registry = ParameterRegistry::GetInstance();
    EXPECT_EQ(registry.FindInt(ids.filterB)->GetDefault(), 2);
    EXPECT_EQ(registry.FindInt(ids.filterA)->ValueToText(created.get(), 1), "E (/er/)");
    EXPECT_EQ(registry.FindInt(ids.filterA)->ValueToText(created.get(), 10), "/iy/");
    EXPECT_EQ(created->MapParameterId(ElementParameterIds::Get().GenericBase() + 6), ids.q);
    EXPECT_EQ(created->MapParameterId(ElementParameterIds::Get().GenericBase() + 3), ids.filterA);
}

} // namespace qel::formant_crusher_tests
