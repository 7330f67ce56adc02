// The filter effect frame: the shared "Freq" texts and their parse back, the type table against
// the element type table and the factory, generic ids, the idle path and key tracking.

#include "EffectTestKit.h"

#include "effects/filters/BiquadFilter.h"
#include "effects/filters/BrickwallFilter.h"
#include "effects/filters/CombFilter.h"
#include "effects/filters/DigitalFilter.h"
#include "effects/filters/FilterEffect.h"
#include "effects/filters/FilterElementTypes.h"
#include "effects/filters/FilterParameters.h"
#include "effects/filters/FilterTypeTable.h"
#include "effects/filters/FxFilter.h"
#include "effects/filters/MS20DualFilter.h"
#include "effects/filters/MS20Filter.h"
#include "effects/filters/OnePole.h"
#include "effects/filters/RetroFilter.h"
#include "effects/filters/SallenKeyFilter.h"
#include "effects/filters/SVFFilter.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ElementTypeTable.h"
#include "engine/parameters/ParameterRegistry.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qel::filter_frame_tests
{

const ParameterDescription<float>& FreqDescription()
{
    return *ParameterRegistry::GetInstance().FindFloat(RegisterFilterParameters().freq);
}

TEST(FilterFrame, FreqValueTexts)
{
    const std::pair<float, const char*> cases[] = {
        { 20.0f, "20.0 Hz (D#-1)" },     { 440.0f, "440.0 Hz (A3)" },     { 999.9f, "999.9 Hz (B4)" },
        { 1000.0f, "1.00 kHz (B4)" },    { 1500.0f, "1.50 kHz (F#5)" },   { 12000.0f, "12.00 kHz (F#8)" },
        // From about 12,911 Hz the nearest note is 128, which has no name: no note is shown.
        { 12950.0f, "12.95 kHz" },       { 13000.0f, "13.00 kHz" },       { 13500.0f, "13.50 kHz" },
        { 20000.0f, "20.00 kHz" },
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(FreqDescription().ValueToText(nullptr, value), String(text)) << value;
}

TEST(FilterFrame, FreqTextsParseBack)
{
    struct Case
    {
        const char* text;
        bool ok;
        float value;
    };
    const Case cases[] = {
        { "1.5kHz", true, 1500.0f },   { "1.5khz", true, 1500.0f },       { "1.5KHZ", true, 1500.0f },
        { "2k", true, 2000.0f },       { "2K", true, 2000.0f },           { "440Hz", true, 440.0f },
        { "440", true, 440.0f },       { "A3", true, 440.0f },            { "a3", true, 440.0f },
        { "A", true, 440.0f },         { "C3", true, 261.6256f },         { "C4", true, 523.2511f },
        // Blanks before the unit and the note a value text adds are read past.
        { "1.5 kHz", true, 1500.0f },  { "440 Hz", true, 440.0f },        { "440.0 Hz (A3)", true, 440.0f },
        { " 1.00 kHz (B4) ", true, 1000.0f },
        { "loud", false, 0.0f },       { "", false, 0.0f },               { "Hz", false, 0.0f },
        { "1.5 kHz extra", false, 0.0f },
    };
    for (const auto& c : cases)
    {
        float value = -1.0f;
        EXPECT_EQ(FreqDescription().TextToValue(nullptr, c.text, value), c.ok) << c.text;
        if (c.ok)
            EXPECT_NEAR(value, c.value, 0.01f) << c.text;
        else
            EXPECT_EQ(value, -1.0f) << c.text;
    }
    // Every value text reads back to its value (within its shown decimals).
    for (const float v : { 20.0f, 99.5f, 440.0f, 1234.0f, 13000.0f, 20000.0f })
    {
        float back = 0.0f;
        const String text = FreqDescription().ValueToText(nullptr, v);
        ASSERT_TRUE(FreqDescription().TextToValue(nullptr, text, back)) << text.CStr();
        EXPECT_NEAR(back, v, v >= 1000.0f ? 5.0f : 0.05f) << text.CStr();
    }
}

TEST(FilterFrame, SharedParameterDescriptions)
{
    const auto& ids = RegisterFilterParameters();
    auto& registry = ParameterRegistry::GetInstance();
    const auto& q = *registry.FindFloat(ids.q);
    const auto& tracking = *registry.FindFloat(ids.keyTracking);
    EXPECT_EQ(q.GetDisplayName(), String("Resonance"));
    EXPECT_EQ(tracking.GetDisplayName(), String("Key Tracking"));
    EXPECT_EQ(q.ValueToText(nullptr, 0.5f), String("50.00%"));
    EXPECT_FALSE(tracking.GetDescriptionText().IsEmpty());
    EXPECT_EQ(FreqDescription().GetDefault(), 1000.0f);
    EXPECT_TRUE(FreqDescription().NeedsModulationEnvelope());
}

//==================================================================================================
// The type table: one row per type, agreeing with the element type table; the factory creates
// the built types (and their old names) and nothing for the others.

TEST(FilterFrame, TypeTableAgreesWithTheElementTypeTable)
{
    const auto findType = [](const char* name) -> const ElementTypeTable::Type* {
        for (const auto& type : ElementTypeTable::GetTypes())
            if (std::strcmp(type.typeName, name) == 0)
                return &type;
        return nullptr;
    };
    ASSERT_EQ(GetFilterTypes().size(), 28u);
    for (const auto& row : GetFilterTypes())
    {
        const auto* type = findType(row.typeName);
        ASSERT_NE(type, nullptr) << row.typeName;
        EXPECT_STREQ(type->displayName, row.displayName) << row.typeName;
        EXPECT_EQ(type->category, row.category) << row.typeName;
        EXPECT_EQ(type->kind, row.kind) << row.typeName;
        EXPECT_EQ(type->flags, 0x100) << row.typeName;
        if (row.registration != nullptr)
        {
            EXPECT_STREQ(row.registration->GetTypeName(), row.typeName);
        }
    }
    ASSERT_EQ(GetFilterTypeAliases().size(), 7u);
    for (const auto& alias : GetFilterTypeAliases())
    {
        bool found = false;
        for (const auto& known : ElementTypeTable::GetAliases())
            found = found || (std::strcmp(known.oldName, alias.oldName) == 0 && std::strcmp(known.currentName, alias.typeName) == 0);
        EXPECT_TRUE(found) << alias.oldName;
    }
}

TEST(FilterFrame, FactoryCreatesTheBuiltTypesOnly)
{
    RegisterBuiltInElementTypes({ &RegisterFilterElementTypes });
    auto& factory = ElementFactory::Instance();
    for (const auto& row : GetFilterTypes())
    {
        const auto element = factory.Create(row.typeName);
        if (row.registration == nullptr)
        {
            EXPECT_EQ(element, nullptr) << row.typeName;
            continue;
        }
        ASSERT_NE(element, nullptr) << row.typeName;
        EXPECT_EQ(element->GetTypeName(), String(row.typeName));
    }
    for (const auto& alias : GetFilterTypeAliases())
    {
        const auto element = factory.Create(alias.oldName);
        if (factory.CanCreate(alias.typeName))
        {
            ASSERT_NE(element, nullptr) << alias.oldName;
        }
        if (element != nullptr)
        {
            EXPECT_EQ(element->GetTypeName(), String(alias.typeName)) << alias.oldName;
        }
    }
}

TEST(FilterFrame, EveryBuiltTypeRendersAnyCallSplit)
{
    // Voices take such inserts in long calls; the rules' call-split check covers each of them.
    RegisterBuiltInElementTypes({ &RegisterFilterElementTypes });
    for (const auto& row : GetFilterTypes())
    {
        if (row.registration == nullptr)
            continue;
        const auto element = std::dynamic_pointer_cast<ProcessingElement>(ElementFactory::Instance().Create(row.typeName));
        ASSERT_NE(element, nullptr) << row.typeName;
        EXPECT_TRUE(element->RendersAnyCallSplit()) << row.typeName;
    }
}

TEST(FilterFrame, GenericIdsMapInEachTypesOrder)
{
    const auto& f = RegisterFilterParameters();
    const auto& brickwall = BrickwallFilter::Ids();
    const auto& digital = DigitalFilter::Ids();
    const auto& fx = FxFilter::Ids();
    struct Case
    {
        const char* type;
        std::vector<std::uint32_t> order;
    };
    const Case cases[] = {
        { "BiquadFilter", { BiquadFilter::ModeId(), f.freq, f.q } },
        { "CombFilter", { CombFilter::ModeId(), f.freq, f.q, f.keyTracking } },
        { "IIRLFOFilter", { f.freq, f.q, f.keyTracking } },
        { "MoogFilter", { f.freq, f.q, f.keyTracking } },
        { "BrickwallFilter", { f.freq, brickwall.type, brickwall.slope, brickwall.softBypass } },
        { "OnePole", { f.freq, f.keyTracking, OnePole::ModeId() } },
        { "DigitalFilter",
          { digital.type, digital.slope, digital.freq, digital.keyTracking, digital.spread, digital.q, digital.gain,
            digital.bandwidth } },
        { "FxFilter", { fx.lowFreq, fx.lowQ, fx.highFreq, fx.highQ } },
        { "SVF", { f.freq, f.q, f.keyTracking, SVFFilter::FilterModeId(), SVFFilter::DriveModeId() } },
        { "MS20",
          { f.freq, f.q, MS20Filter::Ids().referenceVoltage, MS20Filter::Ids().morph, f.keyTracking,
            MS20Filter::Ids().trim } },
        { "MS20Dual",
          { f.freq, f.q, MS20DualFilter::Ids().freqHighPass, MS20DualFilter::Ids().qHighPass,
            MS20DualFilter::Ids().referenceVoltage, f.keyTracking, MS20DualFilter::Ids().trim } },
        { "SKF",
          { f.freq, f.q, f.keyTracking, SallenKeyFilter::Ids().range, SallenKeyFilter::Ids().bias,
            SallenKeyFilter::Ids().output } },
        { "Retro", { RetroFilter::ModeId(), f.freq, f.q, f.keyTracking } },
    };
    RegisterBuiltInElementTypes({ &RegisterFilterElementTypes });
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    for (const auto& c : cases)
    {
        const auto element = ElementFactory::Instance().Create(c.type);
        ASSERT_NE(element, nullptr) << c.type;
        for (std::size_t i = 0; i < c.order.size(); ++i)
            EXPECT_EQ(element->MapParameterId(base + static_cast<std::uint32_t>(i)), c.order[i]) << c.type << " " << i;
        const auto past = base + static_cast<std::uint32_t>(c.order.size());
        EXPECT_EQ(element->MapParameterId(past), past) << c.type;
    }
}

//==================================================================================================
// The idle path, through a filter that counts its calls.

class CountingState : public FilterEffectState
{
public:
    using FilterEffectState::FilterEffectState;
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

protected:
    friend class ElementState;
    CountingState(const CountingState&) = default;
};

class CountingFilter : public FilterEffect
{
public:
    explicit CountingFilter(std::uint32_t tailFrames)
        : FilterEffect("CountingFilter", String(), KeyTracking::followsNote, LegacyFreq::asRead), tail(tailFrames)
    {
        SetStates(std::make_unique<CountingState>(*this), std::make_unique<CountingState>(*this));
        ParameterInfoList<float> floats;
        floats.push_back(MakeFreqInfo());
        floats.push_back(MakeKeyTrackingInfo());
        AddParameters("CountingFilter", std::move(floats));
    }

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override { return tail; }

    int audioCalls = 0;
    int idleCalls = 0;

protected:
    void ProcessAudio(RenderContext&, ProcessingElementState&, std::uint32_t, float* const*, std::uint8_t*) noexcept override
    {
        ++audioCalls;
    }
    void ProcessIdle(RenderContext&, ProcessingElementState&, std::uint32_t) noexcept override { ++idleCalls; }

private:
    std::uint32_t tail;
};

TEST(FilterFrame, IdlePathFollowsTheTail)
{
    struct Case
    {
        std::uint32_t tail;
        int audioBlocksOfSilence; // silent 64-frame blocks still processed
    };
    const Case cases[] = { { 0, 0 }, { 200, 4 }, { 0xFFFFFFFFu, 10 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.tail);
        auto filter = std::make_shared<CountingFilter>(c.tail);
        effect_test::EffectRig rig(filter, 48000.0f);
        const std::uint32_t blocks[] = { 64 };
        effect_test::ChannelSignals sound(2, std::vector<float>(64, 0.5f));
        rig.Render(sound, blocks);
        ASSERT_EQ(filter->audioCalls, 1);
        filter->audioCalls = 0;
        rig.RenderSilence(640, 64);
        EXPECT_EQ(filter->audioCalls, c.audioBlocksOfSilence);
        EXPECT_EQ(filter->idleCalls, 10 - c.audioBlocksOfSilence);
        // Sound wakes it at once.
        filter->audioCalls = 0;
        rig.Render(sound, blocks);
        EXPECT_EQ(filter->audioCalls, 1);
        EXPECT_FALSE(filter->IsIdle());
    }
}

TEST(FilterFrame, KeyTrackingFollowsTheNoteFromC3)
{
    const auto& ids = RegisterFilterParameters();
    struct Case
    {
        float tracking;
        int note;
        float factor;
    };
    const Case cases[] = { { 1.0f, 72, 2.0f }, { 1.0f, 48, 0.5f }, { 1.0f, 84, 4.0f }, { 0.0f, 72, 1.0f },
                           { 0.5f, 84, 2.0f }, { 1.0f, 60, 1.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.tracking << " " << c.note);
        auto filter = std::make_shared<CountingFilter>(0);
        filter->SetFloatParameter(ids.freq, 500.0f);
        filter->SetFloatParameter(ids.keyTracking, c.tracking);
        effect_test::EffectRig rig(filter, 48000.0f);
        const auto* shared = static_cast<const FilterEffectState*>(filter->GetSharedState());
        EXPECT_FLOAT_EQ(shared->GetTrackedFrequency(), 500.0f) << "before any voice: C3";
        rig.StartSharedNote(c.note);
        EXPECT_FLOAT_EQ(shared->GetTrackedFrequency(), 500.0f * c.factor);
        // Per voice, the voice's own state tracks; the shared state keeps the last shared note.
        rig.StartVoice(60);
        rig.RetriggerVoice(c.note);
        const auto* voiceState = static_cast<const FilterEffectState*>(rig.voice.FindElementState(*filter));
        ASSERT_NE(voiceState, nullptr);
        EXPECT_FLOAT_EQ(voiceState->GetTrackedFrequency(), 500.0f * c.factor);
    }
}

} // namespace qel::filter_frame_tests
