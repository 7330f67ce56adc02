// The phase meter, spectrum analyzer and tuner: they leave the audio as it is, hold their display
// settings (defaults, ranges, value texts, generic ids) and keep them through saving and loading.

#include "EffectTestKit.h"

#include "effects/dynamics/AnalysisElements.h"
#include "effects/dynamics/DynamicsElementTypes.h"

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ParameterRegistry.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <string>

namespace qel::analysis_element_tests
{

using namespace effect_test;

// Factory names of the three elements. Only the audio test loops over this list; the other tests
// carry their own tables, so a new element has to be added there as well.
const char* const kTypes[] = { "PhaseMeter", "SpectrumAnalyzer", "Tuner" };

// Registers on every call, so no test depends on another having run first, and registration has to
// bear being repeated. The result is null when the created object isn't a BasicProcessingElement.
std::shared_ptr<BasicProcessingElement> Create(const char* type)
{
    RegisterBuiltInElementTypes({ &RegisterDynamicsElementTypes });
    return std::dynamic_pointer_cast<BasicProcessingElement>(ElementFactory::Instance().Create(type));
}

// Names are resolved through the element because the same name can stand for different parameters:
// RefreshRate runs from 20 to 100 on the phase meter but from 40 to 200 on the tuner.
std::uint32_t IdOf(const Element& element, const char* name)
{
    return element.GetParameterIdByName(name);
}

TEST(AnalysisElements, AudioPassesBitIdenticalAtAnySetting)
{
    auto& registry = ParameterRegistry::GetInstance();
    const auto input = WhiteNoise(3000, 5, 0.9f);
    for (const char* type : kTypes)
        for (const bool top : { false, true })
        {
            SCOPED_TRACE(testing::Message() << type << (top ? " at the top of every range" : " at the defaults"));
            const auto element = Create(type);
            ASSERT_NE(element, nullptr);
            EXPECT_EQ(element->GetTailSamples(), 0u);
            // Parameter kind 0 is a float and kind 1 an int, each set to the maximum in its
            // registry description. Other kinds keep their values.
            if (top)
                for (std::size_t k = 0; k < element->GetNumParameters(); ++k)
                {
                    const auto e = element->GetParameterEntry(k);
                    if (e.kind == 0)
                        element->SetFloatParameter(e.id, registry.FindFloat(e.id)->GetMax());
                    else if (e.kind == 1)
                        element->SetIntParameter(e.id, registry.FindInt(e.id)->GetMax());
                }
            // One rig serves all the block patterns, so state left by one pattern is still there
            // when the next begins.
            EffectRig rig(element, 48000.0f, 6);
            for (const auto& pattern : BlockPatterns())
            {
                ChannelSignals io(6, input);
                // Each channel gets its mark at a different sample, channel 0 at 0 and channel 5
                // at 500. The channels are otherwise identical, so without the marks a swapped or
                // duplicated channel would go unnoticed.
                for (std::size_t c = 0; c < io.size(); ++c)
                    io[c][c * 100] = -1.0f;
                // The copy is taken before rendering because Render overwrites io. The comparison
                // after it is exact, with no tolerance for rounding.
                ChannelSignals expected = io;
                EXPECT_EQ(rig.Render(io, pattern), 0u) << "allocations";
                ASSERT_EQ(io, expected);
            }
        }
}

TEST(AnalysisElements, DefaultsRangesAndDisplayNames)
{
    struct Case
    {
        const char* type;
        const char* name;
        const char* display;
        float value, min, max;
    };
    // Float and int parameters share one table. The int values are small whole numbers, which a
    // float holds exactly, so casting them back loses nothing.
    const Case cases[] = {
        { "PhaseMeter", "RefreshRate", "Refresh", 20, 20, 100 },
        { "PhaseMeter", "Decay", "Decay", 100, 0, 1000 },
        { "PhaseMeter", "AmpMode", "Amp Mode", 0, 0, 1 },
        { "SpectrumAnalyzer", "LogFFTSize", "FFT size", 11, 10, 15 },
        { "SpectrumAnalyzer", "GraphType", "Draw Type", 0, 0, 2 },
        { "SpectrumAnalyzer", "XScaleType", "X scale", 1, 0, 3 },
        { "SpectrumAnalyzer", "WindowType", "Window type", 1, 0, 2 },
        { "SpectrumAnalyzer", "RefreshRate", "Refresh", 100, 40, 200 },
        { "SpectrumAnalyzer", "MaxDecibels", "Max dB", 0, -200, 40 },
        { "SpectrumAnalyzer", "RangeDecibels", "dB range", 90, 10, 200 },
        { "Tuner", "RefreshRate", "Refresh", 100, 40, 200 },
        { "Tuner", "FreqMin", "Freq Min", 24, 0, 127 },
        { "Tuner", "FreqMax", "Freq Max", 127, 0, 127 },
    };
    auto& registry = ParameterRegistry::GetInstance();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.type << "." << c.name);
        const auto element = Create(c.type);
        const std::uint32_t id = IdOf(*element, c.name);
        // The registry decides whether the row is a float or an int. A name that is neither
        // reaches the assertion in the other branch and ends the test.
        if (const auto* f = registry.FindFloat(id))
        {
            EXPECT_EQ(element->GetFloatParameter(id), c.value);
            EXPECT_EQ(f->GetMin(), c.min);
            EXPECT_EQ(f->GetMax(), c.max);
            EXPECT_EQ(f->GetDisplayName(), c.display);
            EXPECT_TRUE(f->HasFlag(ParameterFlags::ElementLevel | ParameterFlags::Saved));
        }
        else
        {
            const auto* i = registry.FindInt(id);
            ASSERT_NE(i, nullptr);
            EXPECT_EQ(element->GetIntParameter(id), static_cast<int>(c.value));
            EXPECT_EQ(i->GetMin(), static_cast<int>(c.min));
            EXPECT_EQ(i->GetMax(), static_cast<int>(c.max));
            EXPECT_EQ(i->GetDisplayName(), c.display);
            EXPECT_TRUE(i->HasFlag(ParameterFlags::ElementLevel | ParameterFlags::Saved));
        }
    }
    EXPECT_EQ(Create("PhaseMeter")->GetDisplayType(), "Phase Meter");
    EXPECT_EQ(Create("SpectrumAnalyzer")->GetDisplayType(), "Spectrum Analyzer");
    EXPECT_EQ(Create("Tuner")->GetDisplayType(), "Tuner");
}

TEST(AnalysisElements, ValueTexts)
{
    struct Case
    {
        const char* type;
        const char* name;
        int value;
        const char* text;
    };
    // FFT sizes are stored as powers of two: 10 reads 2^10 = 1024 and 15 reads 32768. Notes count
    // octaves from C0 at 24, so 60 is three octaves up at C3, and 127 = 10 x 12 + 7 is G8. Values
    // outside a list, such as GraphType 3 or XScaleType -1, give an empty text.
    const Case cases[] = {
        { "SpectrumAnalyzer", "LogFFTSize", 10, "1024" },
        { "SpectrumAnalyzer", "LogFFTSize", 11, "2048" },
        { "SpectrumAnalyzer", "LogFFTSize", 15, "32768" },
        { "SpectrumAnalyzer", "GraphType", 0, "Line" },
        { "SpectrumAnalyzer", "GraphType", 1, "Bin" },
        { "SpectrumAnalyzer", "GraphType", 2, "Bands" },
        { "SpectrumAnalyzer", "GraphType", 3, "" },
        { "SpectrumAnalyzer", "XScaleType", 0, "Linear" },
        { "SpectrumAnalyzer", "XScaleType", 2, "Semitones" },
        { "SpectrumAnalyzer", "XScaleType", 3, "3rd Octave" },
        { "SpectrumAnalyzer", "XScaleType", -1, "" },
        { "SpectrumAnalyzer", "WindowType", 0, "Hanning" },
        { "SpectrumAnalyzer", "WindowType", 1, "Blackman-Harris" },
        { "SpectrumAnalyzer", "WindowType", 2, "Blackman" },
        { "PhaseMeter", "AmpMode", 0, "Linear" },
        { "PhaseMeter", "AmpMode", 1, "dB" },
        { "PhaseMeter", "AmpMode", 2, "" },
        { "Tuner", "FreqMin", 24, "C0" },
        { "Tuner", "FreqMax", 127, "G8" },
        { "Tuner", "FreqMin", 60, "C3" },
    };
    auto& registry = ParameterRegistry::GetInstance();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.type << "." << c.name << " " << c.value);
        const auto element = Create(c.type);
        const auto* description = registry.FindInt(IdOf(*element, c.name));
        ASSERT_NE(description, nullptr);
        // The value goes straight to the description and is never set on the element, so
        // out-of-range rows reach the text lookup as they are.
        EXPECT_EQ(description->ValueToText(element.get(), c.value), c.text);
    }
}

// The position in each list is the generic parameter number, so reordering an element's table
// would make existing generic ids reach other settings.
TEST(AnalysisElements, GenericIdsFollowEachTable)
{
    struct Case
    {
        const char* type;
        std::vector<const char*> names; // Param0, Param1, ...
    };
    const Case cases[] = {
        { "PhaseMeter", { "RefreshRate", "Decay", "AmpMode" } },
        { "SpectrumAnalyzer",
          { "RefreshRate", "MaxDecibels", "RangeDecibels", "LogFFTSize", "GraphType", "XScaleType", "WindowType" } },
        { "Tuner", { "RefreshRate", "FreqMin", "FreqMax" } },
    };
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.type);
        const auto element = Create(c.type);
        for (std::uint32_t k = 0; k < c.names.size(); ++k)
            EXPECT_EQ(element->MapParameterId(base + k), IdOf(*element, c.names[k])) << "Param" << k;
        // The first id past the table, base + 3 for the tuner and base + 7 for the spectrum
        // analyzer, has to come back unchanged, and so does the bypass id, which isn't a generic
        // one.
        const std::uint32_t past = base + static_cast<std::uint32_t>(c.names.size());
        EXPECT_EQ(element->MapParameterId(past), past);
        EXPECT_EQ(element->MapParameterId(ElementParameterIds::Get().bypass), ElementParameterIds::Get().bypass);
    }
}

TEST(AnalysisElements, SavedSettingsComeBack)
{
    struct Setting
    {
        const char* name;
        float value; // ints are whole numbers
    };
    struct Case
    {
        const char* type;
        std::vector<Setting> settings;
    };
    // Every value differs from its default and lies within its range. A setting lost on the way
    // would come back as the default and fail, and clamping can't alter a value.
    const Case cases[] = {
        { "PhaseMeter", { { "RefreshRate", 55.5f }, { "Decay", 730.0f }, { "AmpMode", 1 } } },
        { "SpectrumAnalyzer",
          { { "LogFFTSize", 14 }, { "GraphType", 2 }, { "XScaleType", 3 }, { "WindowType", 0 },
            { "RefreshRate", 150.0f }, { "MaxDecibels", -12.5f }, { "RangeDecibels", 120.0f } } },
        { "Tuner", { { "RefreshRate", 60.0f }, { "FreqMin", 30 }, { "FreqMax", 90 } } },
    };
    auto& registry = ParameterRegistry::GetInstance();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.type);
        const auto saved = Create(c.type);
        // The registry picks the setter for each name, and the loop after loading picks the getter
        // in the same way, so the table needs no type column.
        for (const auto& s : c.settings)
            if (registry.FindFloat(IdOf(*saved, s.name)) != nullptr)
                saved->SetFloatParameter(IdOf(*saved, s.name), s.value);
            else
                saved->SetIntParameter(IdOf(*saved, s.name), static_cast<int>(s.value));

        tinyxml2::XMLDocument document;
        ElementSaveContext saveContext;
        saved->SaveToXml(document, saveContext);
        ASSERT_NE(document.RootElement(), nullptr);
        // The root tag must be the factory's type name, since that is the name an element is
        // created by.
        EXPECT_STREQ(document.RootElement()->Name(), c.type);

        // Loading goes into a new element that still has its defaults, so the values checked below
        // can only have come from the document. The document owns the root node and has to live
        // until loading is done.
        const auto loaded = Create(c.type);
        ElementLoadContext loadContext;
        ASSERT_TRUE(loaded->LoadAndResolve(*document.RootElement(), loadContext, ElementLoadContext::currentLayout));
        // Equality is exact even after the trip through text: the fractional values, 55.5 and
        // -12.5, have exact binary forms and the others are whole numbers.
        for (const auto& s : c.settings)
            if (registry.FindFloat(IdOf(*loaded, s.name)) != nullptr)
                EXPECT_EQ(loaded->GetFloatParameter(IdOf(*loaded, s.name)), s.value) << s.name;
            else
                EXPECT_EQ(loaded->GetIntParameter(IdOf(*loaded, s.name)), static_cast<int>(s.value)) << s.name;
    }
}

} // namespace qel::analysis_element_tests
