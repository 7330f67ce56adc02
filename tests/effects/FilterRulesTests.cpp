// The rules every filter effect follows, checked over every built row of the filter type table:
// create, prepare at each rate, noise at every parameter corner stays finite and bounded, a NaN
// recovers, call splits give identical output, voices and processing allocate nothing, setters on
// another thread race with nothing, and the XML saves and loads the same values.

#include "EffectTestKit.h"

#include "effects/filters/FilterElementTypes.h"
#include "effects/filters/FilterTypeTable.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ParameterRegistry.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace qel::filter_rules_tests
{

using namespace effect_test;

std::vector<std::string> BuiltFilterTypes()
{
    std::vector<std::string> names;
    for (const auto& row : GetFilterTypes())
        if (row.registration != nullptr)
            names.emplace_back(row.typeName);
    return names;
}

std::shared_ptr<BasicProcessingElement> Create(const std::string& type)
{
    RegisterBuiltInElementTypes({ &RegisterFilterElementTypes });
    return std::dynamic_pointer_cast<BasicProcessingElement>(ElementFactory::Instance().Create(type.c_str()));
}

/** The element's saved parameters with their kinds. */
std::vector<Element::ParameterEntry> Parameters(const Element& element)
{
    std::vector<Element::ParameterEntry> entries;
    for (std::size_t i = 0; i < element.GetNumParameters(); ++i)
    {
        const auto entry = element.GetParameterEntry(i);
        if (entry.name != "Bypass" && (entry.kind == 0 || entry.kind == 1 || entry.kind == 2))
            entries.push_back(entry);
    }
    return entries;
}

/** Sets every parameter to its low (corner bit clear) or high end. */
void SetCorner(Element& element, const std::vector<Element::ParameterEntry>& entries, std::uint32_t corner)
{
    auto& registry = ParameterRegistry::GetInstance();
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        // The word has 32 bits: later parameters of a larger effect stay at their low end.
        const bool high = i < 32 && ((corner >> i) & 1u) != 0;
        const auto& e = entries[i];
        if (e.kind == 0)
        {
            const auto* d = registry.FindFloat(e.id);
            element.SetFloatParameter(e.id, high ? d->GetMax() : d->GetMin());
        }
        else if (e.kind == 1)
        {
            const auto* d = registry.FindInt(e.id);
            element.SetIntParameter(e.id, high ? d->GetMax() : d->GetMin());
        }
        else
        {
            element.SetBoolParameter(e.id, high);
        }
    }
}

/** Corner words to try: every one for a few parameters; for more, all low, all high, each
    parameter alone at either end and a seeded handful of mixtures (printed with the failure). */
std::vector<std::uint32_t> Corners(std::size_t parameters)
{
    std::vector<std::uint32_t> corners;
    const std::uint32_t all = parameters >= 32 ? ~0u : (1u << parameters) - 1u;
    if (parameters <= 6)
    {
        for (std::uint32_t c = 0; c <= all; ++c)
            corners.push_back(c);
        return corners;
    }
    corners = { 0u, all };
    for (std::size_t i = 0; i < parameters && i < 32; ++i)
    {
        corners.push_back(1u << i);
        corners.push_back(all & ~(1u << i));
    }
    std::mt19937 generator(1234);
    for (int i = 0; i < 24; ++i)
        corners.push_back(static_cast<std::uint32_t>(generator()) & all);
    return corners;
}

class FilterRules : public testing::TestWithParam<std::string>
{
};

TEST_P(FilterRules, NoiseAtEveryCornerStaysFiniteAndBounded)
{
    const auto probe = Create(GetParam());
    ASSERT_NE(probe, nullptr);
    const auto entries = Parameters(*probe);
    const auto noise = WhiteNoise(8192, 7);
    for (const float rate : kRates)
        for (const std::uint32_t corner : Corners(entries.size()))
            for (const int note : { 0, 127 })
            {
                SCOPED_TRACE(testing::Message() << RateName(rate) << " corner " << corner << " note " << note);
                const auto effect = Create(GetParam());
                SetCorner(*effect, entries, corner);
                EffectRig rig(effect, rate);
                rig.StartSharedNote(note);
                const auto out = rig.RenderAll(noise);
                for (const auto& channel : out)
                {
                    ASSERT_TRUE(AllFinite(channel));
                    // Bounded: below 1000, or, for an equaliser whose every band boosts at once
                    // (the 8-band EQ's corners reach +140 dB), no louder at the end than at the
                    // start, where an unstable recursion keeps growing.
                    const std::span<const float> all(channel);
                    const float start = Peak(all.first(all.size() / 4));
                    const float end = Peak(all.last(all.size() / 4));
                    if (Peak(all) >= 1000.0f)
                    {
                        ASSERT_LT(end, 2.0f * start);
                    }
                }
                effect->Reset();
            }
}

TEST_P(FilterRules, SilenceInSilenceOut)
{
    for (const float rate : kRates)
    {
        const auto effect = Create(GetParam());
        EffectRig rig(effect, rate);
        ChannelSignals io(2, std::vector<float>(2048, 0.0f));
        rig.Render(io);
        for (const auto& channel : io)
            ASSERT_EQ(Peak(channel), 0.0f) << RateName(rate);
    }
}

TEST_P(FilterRules, NaNSampleIsForgotten)
{
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        const auto clean = Create(GetParam());
        const auto hit = Create(GetParam());
        EffectRig cleanRig(clean, rate);
        EffectRig hitRig(hit, rate);
        auto input = Sine(440.0, rate, static_cast<std::size_t>(rate));
        const auto reference = cleanRig.RenderMono(input);
        input[100] = std::numeric_limits<float>::quiet_NaN();
        const auto output = hitRig.RenderMono(input);
        // The last quarter second is finite and as loud as without the NaN.
        const std::span<const float> tail(output.data() + output.size() * 3 / 4, output.size() / 4);
        const std::span<const float> referenceTail(reference.data() + reference.size() * 3 / 4, reference.size() / 4);
        ASSERT_TRUE(AllFinite(tail));
        EXPECT_NEAR(20.0 * std::log10(Rms(tail) / Rms(referenceTail)), 0.0, 0.5);
    }
}

TEST_P(FilterRules, CallSplitsGiveTheSameOutput)
{
    const auto noise = WhiteNoise(4096, 11);
    for (const float rate : kRates)
    {
        SCOPED_TRACE(RateName(rate));
        std::vector<float> whole;
        for (const auto& pattern : BlockPatterns())
        {
            const auto effect = Create(GetParam());
            EffectRig rig(effect, rate);
            rig.StartSharedNote(67);
            const auto out = rig.RenderMono(noise, pattern);
            if (whole.empty())
                whole = out;
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ(out[i], whole[i]) << "pattern of " << pattern.size() << " sizes, frame " << i;
        }
    }
}

TEST_P(FilterRules, VoicesAndProcessingAllocateNothing)
{
    const auto noise = WhiteNoise(2048, 3);
    const auto effect = Create(GetParam());
    EffectRig rig(effect, 48000.0f);
    ChannelSignals io(2, noise);
    EXPECT_EQ(rig.Render(io), 0u) << "shared";
    EXPECT_EQ(rig.StartVoice(72), 0u) << "voice start";
    io.assign(2, noise);
    EXPECT_EQ(rig.Render(io), 0u) << "per voice";
    ASSERT_NE(rig.voice.FindElementState(*effect), nullptr);
    EXPECT_TRUE(AllFinite(io[0]));
}

TEST_P(FilterRules, SettersOnAnotherThreadWhileRendering)
{
    const auto effect = Create(GetParam());
    const auto entries = Parameters(*effect);
    EffectRig rig(effect, 48000.0f);
    auto* shared = effect->GetSharedState();
    {
        // The parameter side writes through the bound setters, as the parameter system does.
        SetterThread setter([&](std::uint64_t call) {
            const auto& e = entries[call % entries.size()];
            const bool high = (call / entries.size()) % 2 == 1;
            if (e.kind == 0)
            {
                auto* info = effect->GetFloatParameterInfo(e.id);
                const auto& d = info->GetTypedDescription();
                info->SetValue(*effect, shared, high ? d.GetMax() : d.GetMin());
            }
            else if (e.kind == 1)
            {
                auto* info = effect->GetIntParameterInfo(e.id);
                const auto& d = info->GetTypedDescription();
                info->SetValue(*effect, shared, high ? d.GetMax() : d.GetMin());
            }
            else
            {
                effect->GetBoolParameterInfo(e.id)->SetValue(*effect, shared, high);
            }
        });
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

TEST_P(FilterRules, XmlSavesAndLoadsTheSameValues)
{
    auto& registry = ParameterRegistry::GetInstance();
    const auto saved = Create(GetParam());
    const auto entries = Parameters(*saved);
    for (const auto& e : entries)
    {
        if (e.kind == 0)
        {
            const auto* d = registry.FindFloat(e.id);
            saved->SetFloatParameter(e.id, d->GetMin() + 0.37f * (d->GetMax() - d->GetMin()));
        }
        else if (e.kind == 1)
            saved->SetIntParameter(e.id, registry.FindInt(e.id)->GetMax());
        else
            saved->SetBoolParameter(e.id, ! registry.FindBool(e.id)->GetDefault());
    }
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

INSTANTIATE_TEST_SUITE_P(EveryFilterType, FilterRules, testing::ValuesIn(BuiltFilterTypes()),
                         [](const auto& row) { return row.param; });

} // namespace qel::filter_rules_tests
