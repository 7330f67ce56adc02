// The drive: its three curves against a double-precision reference, the amount glide (also down
// to 0), the amount held to 0..1, oversampling as less aliasing, names, texts and ids.

#include "EffectTestKit.h"

#include "effects/drive/Drive.h"
#include "effects/drive/DriveElementTypes.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ParameterRegistry.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qel::drive_tests
{

using namespace effect_test;

std::shared_ptr<Drive> MakeDrive(int mode, float amount, int oversampling = 0)
{
    auto drive = std::make_shared<Drive>(String());
    drive->SetIntParameter(Drive::ModeId(), mode);
    drive->SetFloatParameter(Drive::AmountId(), amount);
    drive->SetIntParameter(Drive::OversamplingId(), oversampling);
    return drive;
}

/** The curves in double precision, amount used as 0..1. */
double Reference(int mode, double amount, double x)
{
    const double a = std::isnan(amount) ? 0.0 : std::clamp(amount, 0.0, 1.0);
    switch (mode)
    {
        case 0:
        {
            const double k = 1.9 * a / (1.0 - 0.95 * a);
            return (1.0 + k) * x / (1.0 + k * std::fabs(x));
        }
        case 1:
            return x * (1.0 + 2.0 * a - 4.0 * a * x * x);
        case 2:
            return std::clamp((1.0 + 32.0 * a) * x, -1.0, 1.0);
        default:
            return x;
    }
}

TEST(Drive, CurvesMatchTheReference)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const int mode : {0, 1, 2, 3})
        for (const float amount : {0.0f, 0.1f, 0.5f, 0.9f, 1.0f, 1.0f / 0.95f, 2.0f, -1.0f, nan})
            for (const float x : {-2.0f, -1.0f, -0.5f, -0.01f, 0.0f, 0.1f, 0.3f, 0.5f, 0.75f, 1.0f, 1.5f})
            {
                SCOPED_TRACE(testing::Message() << "mode " << mode << " amount " << amount << " x " << x);
                EffectRig rig(MakeDrive(mode, amount), 48000.0f);
                const auto out = rig.RenderMono(std::vector<float>(64, x));
                const double expected = Reference(mode, amount, x);
                for (const float y : out)
                    ASSERT_NEAR(y, expected, 2.0e-6 * std::max(1.0, std::fabs(expected)));
            }
}

TEST(Drive, CurveFacts)
{
    struct Case
    {
        int mode;
        float amount;
        float x;
        float y;
    };
    // Mild is a cubic that is not clipped: beyond its peak it folds back and keeps growing as x^3.
    for (const Case c : {Case{0, 1.0f, 0.5f, 0.975f}, Case{0, 1.0f, 1.0f, 1.0f}, Case{1, 1.0f, 0.5f, 1.0f},
                         Case{1, 1.0f, 1.0f, -1.0f}, Case{1, 1.0f, 2.0f, -26.0f}, Case{2, 0.5f, 0.1f, 1.0f},
                         Case{2, 0.0f, 1.5f, 1.0f}, Case{2, 0.0f, 0.25f, 0.25f}})
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " amount " << c.amount << " x " << c.x);
        EffectRig rig(MakeDrive(c.mode, c.amount), 44100.0f);
        EXPECT_NEAR(rig.RenderMono(std::vector<float>(32, c.x)).back(), c.y, 1.0e-5f);
    }
}

TEST(Drive, AmountZeroLeavesAnalogAndMildBitIdentical)
{
    const auto noise = WhiteNoise(1000, 2, 2.0f);
    for (const int mode : {0, 1})
    {
        EffectRig rig(MakeDrive(mode, 0.0f), 48000.0f);
        EXPECT_EQ(rig.RenderMono(noise), noise) << "mode " << mode;
    }
}

TEST(Drive, AmountGlidesOverTenMillisecondsBothWays)
{
    // Strong at 48 kHz: the gain 1 + 32 a glides over 480 frames; a small input shows it.
    const auto drive = MakeDrive(2, 0.0f);
    EffectRig rig(drive, 48000.0f);
    const std::vector<float> input(1000, 0.01f);
    rig.Feed(input);
    drive->SetFloatParameter(Drive::AmountId(), 1.0f);
    auto up = rig.RenderMono(input);
    EXPECT_NEAR(up[0], 0.01f, 0.002f);
    EXPECT_NEAR(up[240], 0.01f * 17.0f, 0.002f);
    EXPECT_FLOAT_EQ(up[480], 0.33f);
    EXPECT_FLOAT_EQ(up[999], 0.33f);

    // Analog down to 0: the glide plays out instead of the first block passing dry.
    const auto analog = MakeDrive(0, 1.0f);
    EffectRig analogRig(analog, 48000.0f);
    const std::vector<float> half(1000, 0.5f);
    EXPECT_NEAR(analogRig.RenderMono(half).back(), 0.975f, 1.0e-5f);
    analog->SetFloatParameter(Drive::AmountId(), 0.0f);
    const auto down = analogRig.RenderMono(half);
    EXPECT_GT(down[0], 0.97f);
    EXPECT_GT(down[240], 0.55f);
    EXPECT_LT(down[240], 0.97f);
    EXPECT_EQ(down[480], 0.5f);
    EXPECT_EQ(down[999], 0.5f);
}

TEST(Drive, GlideCountsOversampledSamples)
{
    // 2x at 48 kHz: 960 oversampled samples, still 480 frames.
    const auto drive = MakeDrive(2, 0.0f, 1);
    EffectRig rig(drive, 48000.0f);
    const std::vector<float> input(2000, 0.01f);
    rig.Feed(input);
    drive->SetFloatParameter(Drive::AmountId(), 1.0f);
    const auto out = rig.RenderMono(input);
    EXPECT_NEAR(out[240], 0.01f * 17.0f, 0.01f);
    EXPECT_NEAR(out[600], 0.33f, 1.0e-4f);
}

/** Energy at the folded harmonics below the tone, over the tone's: a 15 kHz tone at 48 kHz repeats
    every 16 frames, so every product lands on a multiple of 3 kHz. */
double AliasBelowTone(std::span<const float> out, double rate)
{
    double aliases = 0.0;
    for (const double f : {3000.0, 6000.0, 9000.0, 12000.0})
        aliases += std::pow(ToneAmplitude(out, f, rate), 2.0);
    return aliases / std::pow(ToneAmplitude(out, 15000.0, rate), 2.0);
}

TEST(Drive, OversamplingLowersAliasesBelowTheTone)
{
    const double rate = 48000.0;
    std::vector<double> alias;
    for (const int oversampling : {0, 3})
    {
        EffectRig rig(MakeDrive(2, 0.5f, oversampling), static_cast<float>(rate));
        const auto out = rig.RenderMono(Sine(15000.0, rate, 24000, 0.5));
        alias.push_back(AliasBelowTone(std::span<const float>(out).subspan(8000), rate));
    }
    EXPECT_LT(10.0 * std::log10(alias[1] / alias[0]), -40.0)
        << "1x " << 10.0 * std::log10(alias[0]) << " dB, 8x " << 10.0 * std::log10(alias[1]) << " dB";
}

TEST(Drive, OversamplingAboveSixteenIsSixteen)
{
    // The same samples and the same glide length (10 ms of samples at 16 times the rate).
    const auto noise = WhiteNoise(2000, 4);
    std::vector<std::vector<float>> outputs;
    for (const int oversampling : {4, 9})
    {
        const auto drive = MakeDrive(0, 0.7f, oversampling);
        EffectRig rig(drive, 44100.0f);
        auto out = rig.RenderMono(noise);
        drive->SetFloatParameter(Drive::AmountId(), 0.2f);
        const auto glide = rig.RenderMono(noise);
        out.insert(out.end(), glide.begin(), glide.end());
        outputs.push_back(out);
    }
    EXPECT_EQ(outputs[1], outputs[0]);
}

TEST(Drive, NamesTextsAndIds)
{
    RegisterBuiltInElementTypes({&RegisterDriveElementTypes});
    auto& factory = ElementFactory::Instance();
    for (const auto& [name, mode] :
         {std::pair{"Drive", 0}, std::pair{"AnalogDrive", 0}, std::pair{"MildDrive", 1}, std::pair{"StrongDrive", 2}})
    {
        const auto element = factory.Create(name);
        ASSERT_NE(element, nullptr) << name;
        EXPECT_EQ(element->GetIntParameter(Drive::ModeId()), mode) << name;
    }

    auto& registry = ParameterRegistry::GetInstance();
    const auto* oversampling = registry.FindInt(Drive::OversamplingId());
    EXPECT_EQ(oversampling->ValueToText(nullptr, 0), "None");
    EXPECT_EQ(oversampling->ValueToText(nullptr, 1), "2x");
    EXPECT_EQ(oversampling->ValueToText(nullptr, 3), "8x");
    EXPECT_EQ(oversampling->ValueToText(nullptr, 4), "16x");
    EXPECT_EQ(registry.FindInt(Drive::ModeId())->ValueToText(nullptr, 1), "Mild");
    EXPECT_EQ(registry.FindFloat(Drive::AmountId())->GetDisplayName(), "Drive amount");

    Drive drive;
    const std::uint32_t generic = ElementParameterIds::Get().GenericBase();
    EXPECT_EQ(drive.MapParameterId(generic), Drive::ModeId());
    EXPECT_EQ(drive.MapParameterId(generic + 1), Drive::AmountId());
    EXPECT_EQ(drive.MapParameterId(generic + 2), Drive::OversamplingId());
    EXPECT_EQ(drive.MapParameterId(generic + 3), generic + 3);
}

TEST(Drive, FlatLayoutSavesTheOldTypeNames)
{
    for (const auto& [mode, name] :
         {std::pair{0, "AnalogDrive"}, std::pair{1, "MildDrive"}, std::pair{2, "StrongDrive"}, std::pair{3, "Drive"}})
    {
        for (const bool flat : {false, true})
        {
            Drive drive;
            drive.SetIntParameter(Drive::ModeId(), mode);
            tinyxml2::XMLDocument document;
            ElementSaveContext context;
            context.flatLayout = flat;
            drive.SaveToXml(document, context);
            ASSERT_NE(document.RootElement(), nullptr);
            EXPECT_STREQ(document.RootElement()->Name(), flat ? name : "Drive") << mode;
        }
    }
}

} // namespace qel::drive_tests
