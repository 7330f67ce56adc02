// What the modulation sources share across types: the display hints of their mode switches and
// the Legato restart that moves a shared state's render mark back to the note.

#include <gtest/gtest.h>

#include <memory>

#include "SourceDriver.h"
#include "engine/element/ControlSignalSource.h"
#include "engine/element/ParameterInfo.h"
#include "engine/modulation/ModulationElementTypes.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ParameterRegistry.h"

namespace qel::test
{
namespace
{

std::shared_ptr<ControlSignalSource> CreateSource(const char* type)
{
    RegisterBuiltInElementTypes({&RegisterModulationElementTypes});
    return std::dynamic_pointer_cast<ControlSignalSource>(ElementFactory::Instance().Create(type));
}

TEST(ModulationDescriptions, ModeSwitchesWithValueTextsCarryDisplayHint4)
{
    struct Case
    {
        const char* type;
        const char* parameter;
    };
    for (const Case& c : {Case{"AnalogADSR", "TriggerMode"}, Case{"LFO", "WaveFormType"}, Case{"ConstantModulation", "Style"},
                          Case{"LFO", "Retrigger"}, Case{"StepEnvelope", "InterpolationMode"}})
    {
        SCOPED_TRACE(std::string(c.type) + " " + c.parameter);
        const auto source = CreateSource(c.type);
        ASSERT_NE(source, nullptr);
        const std::uint32_t id = source->GetParameterIdByName(c.parameter);
        const auto* description = ParameterRegistry::GetInstance().FindInt(id);
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(description->GetHostAttribute(), 4);
    }
}

TEST(LegatoSources, TheFirstNoteMovesTheSharedRenderMarkBackToItsTime)
{
    struct Case
    {
        const char* type;
        const char* modeParameter;
    };
    for (const Case& c : {Case{"LFO", "Retrigger"}, Case{"MultiLFO", "Retrigger"}, Case{"ParametricLFO", "Retrigger"},
                          Case{"Drunk", "TriggerMode"}, Case{"StdRandom", "TriggerMode"}, Case{"StepEnvelope", "Retrigger"}})
    {
        SCOPED_TRACE(c.type);
        const auto source = CreateSource(c.type);
        ASSERT_NE(source, nullptr);
        source->SetIntParameter(source->GetParameterIdByName(c.modeParameter), 2); // Legato
        source->Prepare(512, 48000.0f);
        RenderContext context;
        context.SetSampleRate(48000.0f);
        auto& state = static_cast<ControlSignalSourceState&>(*source->GetSharedState());
        ASSERT_EQ(source->GetStateFor(context), &state) << "Legato shares one state";

        // The block was rendered whole before the note reached the source.
        state.renderedBlock = context.GetBlockCounter();
        state.renderedTo = 512;
        RenderEvent note = SourceDriver::Note(60);
        note.time = 100;
        source->TriggerVoice(context, note, 0);
        EXPECT_EQ(state.renderedTo, 100u) << "the block is computed again from the note on";

        // An overlapping note neither restarts nor moves the mark.
        state.renderedTo = 512;
        note.time = 200;
        source->TriggerVoice(context, note, 0);
        EXPECT_EQ(state.renderedTo, 512u);
    }
}

} // namespace
} // namespace qel::test
