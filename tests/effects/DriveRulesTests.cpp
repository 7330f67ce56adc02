// The rules every drive effect follows, over each drive type: noise at every parameter corner
// stays finite and bounded at each rate, a NaN recovers with and without oversampling, call
// splits give identical output, voices and processing allocate nothing, setters on another
// thread race with nothing, and the XML saves and loads the same values.

#include "EffectRuleHelpers.h"
#include "EffectTestKit.h"

#include "effects/drive/DriveElementTypes.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ParameterRegistry.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <limits>
#include <string>

namespace qel::drive_rules_tests
{

using namespace effect_test;

const std::vector<std::string> driveTypes{"Drive",        "GarageFuzz", "SmoothOverdrive",
                                          "StraightFuzz", "WaveShaper", "Exciter"};

std::shared_ptr<BasicProcessingElement> Create(const std::string& type)
{
    RegisterBuiltInElementTypes({&RegisterDriveElementTypes});
    return std::dynamic_pointer_cast<BasicProcessingElement>(ElementFactory::Instance().Create(type.c_str()));
}

/** Every float at 37 % of its range, every int at its top: a setting that shapes audibly. */
void SetAudible(Element& element, const std::vector<Element::ParameterEntry>& entries)
{
    auto& registry = ParameterRegistry::GetInstance();
    for (const auto& e : entries)
        if (e.kind == 0)
        {
            const auto* d = registry.FindFloat(e.id);
            element.SetFloatParameter(e.id, d->GetMin() + 0.37f * (d->GetMax() - d->GetMin()));
        }
        else if (e.kind == 1)
            element.SetIntParameter(e.id, registry.FindInt(e.id)->GetMax());
        else
            element.SetBoolParameter(e.id, ! registry.FindBool(e.id)->GetDefault());
}

void SetOversampling(Element& element, int value)
{
    for (const auto& e : RuleParameters(element))
        if (e.name == "Oversampling")
            element.SetIntParameter(e.id, value);
}

class DriveRules : public testing::TestWithParam<std::string>
{
};

TEST_P(DriveRules, NoiseAtEveryCornerStaysFiniteAndBounded)
{
    const auto probe = Create(GetParam());
    ASSERT_NE(probe, nullptr);
    const auto entries = RuleParameters(*probe);
    const auto noise = WhiteNoise(4096, 7);
    for (const float rate : kRates)
        for (const std::uint32_t corner : RuleCorners(entries.size()))
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << " corner " << corner);
            const auto effect = Create(GetParam());
            SetRuleCorner(*effect, entries, corner);
            EffectRig rig(effect, rate);
            const auto out = rig.RenderAll(noise);
            // The Overdrive at "Trash" 0 is a clean boost: up to 64 dB at the top of its gains.
            for (const auto& channel : out)
            {
                ASSERT_TRUE(AllFinite(channel));
                ASSERT_LT(Peak(channel), 1.0e4f);
            }
            effect->Reset();
        }
}

TEST_P(DriveRules, NaNSampleIsForgotten)
{
    for (const int oversampling : {0, 4})
        for (const float rate : kRates)
        {
            SCOPED_TRACE(testing::Message() << RateName(rate) << " oversampling " << oversampling);
            const auto clean = Create(GetParam());
            const auto hit = Create(GetParam());
            for (auto* e : {clean.get(), hit.get()})
            {
                SetAudible(*e, RuleParameters(*e));
                SetOversampling(*e, oversampling);
            }
            EffectRig cleanRig(clean, rate);
            EffectRig hitRig(hit, rate);
            auto input = Sine(440.0, rate, static_cast<std::size_t>(rate / 4));
            const auto reference = cleanRig.RenderMono(input);
            input[100] = std::numeric_limits<float>::quiet_NaN();
            const auto output = hitRig.RenderMono(input);
            // The second half is finite and as loud as without the NaN.
            const std::span<const float> tail(output.data() + output.size() / 2, output.size() / 2);
            const std::span<const float> referenceTail(reference.data() + reference.size() / 2, reference.size() / 2);
            ASSERT_TRUE(AllFinite(tail));
            EXPECT_NEAR(20.0 * std::log10(Rms(tail) / Rms(referenceTail)), 0.0, 0.1);
        }
}

TEST_P(DriveRules, CallSplitsGiveTheSameOutput)
{
    const auto noise = WhiteNoise(4096, 11);
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        std::vector<float> whole;
        for (const auto& pattern : BlockPatterns())
        {
            const auto effect = Create(GetParam());
            SetAudible(*effect, RuleParameters(*effect));
            EffectRig rig(effect, rate);
            const auto out = rig.RenderMono(noise, pattern);
            if (whole.empty())
                whole = out;
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ(out[i], whole[i]) << "pattern of " << pattern.size() << " sizes, frame " << i;
        }
    }
}

TEST_P(DriveRules, VoicesAndProcessingAllocateNothing)
{
    const auto noise = WhiteNoise(2048, 3);
    const auto effect = Create(GetParam());
    SetAudible(*effect, RuleParameters(*effect));
    EffectRig rig(effect, 48000.0f);
    ChannelSignals io(2, noise);
    EXPECT_EQ(rig.Render(io), 0u) << "shared";
    EXPECT_EQ(rig.StartVoice(72), 0u) << "voice start";
    io.assign(2, noise);
    EXPECT_EQ(rig.Render(io), 0u) << "per voice";
    ASSERT_NE(rig.voice.FindElementState(*effect), nullptr);
    EXPECT_TRUE(AllFinite(io[0]));
}

TEST_P(DriveRules, SettersOnAnotherThreadWhileRendering)
{
    const auto effect = Create(GetParam());
    const auto entries = RuleParameters(*effect);
    EffectRig rig(effect, 48000.0f);
    auto* shared = effect->GetSharedState();
    {
        SetterThread setter([&](std::uint64_t call) { SetThroughInfo(*effect, shared, entries, call); });
        const auto noise = WhiteNoise(512, 5);
        for (int block = 0; block < 200 || setter.GetCalls() < 50; ++block)
        {
            ChannelSignals io(2, noise);
            rig.Render(io);
            ASSERT_TRUE(AllFinite(io[0]));
            ASSERT_LT(block, 1000000) << "the setter thread never ran";
        }
    }
}

TEST_P(DriveRules, XmlSavesAndLoadsTheSameValues)
{
    const auto saved = Create(GetParam());
    const auto entries = RuleParameters(*saved);
    SetAudible(*saved, entries);
    tinyxml2::XMLDocument document;
    ElementSaveContext saveContext;
    saved->SaveToXml(document, saveContext);
    ASSERT_NE(document.RootElement(), nullptr);
    const auto loaded = Create(GetParam());
    ElementLoadContext loadContext;
    ASSERT_TRUE(loaded->LoadAndResolve(*document.RootElement(), loadContext, ElementLoadContext::currentLayout));
    for (const auto& e : entries)
    {
        if (e.kind == 0)
            EXPECT_FLOAT_EQ(loaded->GetFloatParameter(e.id), saved->GetFloatParameter(e.id)) << e.name.CStr();
        else if (e.kind == 1)
            EXPECT_EQ(loaded->GetIntParameter(e.id), saved->GetIntParameter(e.id)) << e.name.CStr();
        else
            EXPECT_EQ(loaded->GetBoolParameter(e.id), saved->GetBoolParameter(e.id)) << e.name.CStr();
    }
}

INSTANTIATE_TEST_SUITE_P(EveryDriveType, DriveRules, testing::ValuesIn(driveTypes),
                         [](const auto& row) { return row.param; });

} // namespace qel::drive_rules_tests
