// The piano's factory presets as the plug-in's programs: what a host lists (the LV2 bundle's
// presets are written from the same answers) and what choosing one does.

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>

#include "app/PianoFactoryPresets.h"
#include "extension/AUv3PluginProcessor.h"
#include "script/ScriptElementTypes.h"
#include "tests/app/PluginStartupSupport.h"

namespace factoryprogramtests
{

/** The piano's control script on the tone soundbank, with the factory presets in the resources. */
class FactoryPrograms : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(startup.soundbankWritten) << startup.soundbankError;
        const juce::File presets = juce::File(QEL_PIANO_RESOURCES).getChildFile("resource/presets");
        const juce::File target = startup.roots.root.getChildFile("resources/resource/presets");
        ASSERT_TRUE(target.createDirectory());
        for (const auto& preset : qel::GetPianoFactoryPresets())
            ASSERT_TRUE(presets.getChildFile(preset.fileName).copyFileTo(target.getChildFile(preset.fileName))) << preset.fileName;
        piano = startup.Start(qel::Plugin::PluginFormat::AudioUnitExtension);
        processor = std::make_unique<qel::AUv3PluginProcessor>(piano);
    }

    /** The script module's values are preset's, and the state a host saves is named after it. */
    void ExpectPresetApplied(const qel::PianoFactoryPreset& preset)
    {
        qel::Element* module = piano->FindScriptModule();
        ASSERT_NE(module, nullptr);
        const auto value = [module](const char* name) { return module->GetFloatParameter(module->GetParameterIdByName(name)); };
        EXPECT_EQ(module->GetIntParameter(module->GetParameterIdByName("Polyphony")), preset.polyphony);
        EXPECT_FLOAT_EQ(value("Pedal_Noise"), preset.pedalNoise);
        EXPECT_FLOAT_EQ(value("Touch"), preset.touch);
        EXPECT_FLOAT_EQ(value("Reverb"), preset.reverb);
        EXPECT_FLOAT_EQ(value("Room"), preset.room);
        juce::MemoryBlock state;
        processor->getStateInformation(state);
        const std::string name(qel::PianoFactoryPresetName(preset));
        EXPECT_NE(state.toString().indexOf("DisplayName=\"" + juce::String(name) + "\""), -1) << state.toString();
    }

    static bool Registered()
    {
        qel::RegisterBuiltInElementTypes({ &qel::RegisterScriptElementTypes });
        return true;
    }

    const bool registered = Registered();
    const std::string script = juce::File(QEL_PIANO_SCRIPT).loadFileAsString().toStdString();
    qel::test::PianoStartup startup { true, true, script.c_str() };
    std::shared_ptr<qel::MyPlugin> piano;
    std::unique_ptr<qel::AUv3PluginProcessor> processor;
};

TEST_F(FactoryPrograms, TheProgramsAreTheFactoryPresetsAndEachLoadsItsValues)
{
    const auto presets = qel::GetPianoFactoryPresets();
    ASSERT_EQ(processor->getNumPrograms(), 4);
    const char* names[] { "1-Classic", "2-Bright", "3-Soft", "4-Hall" };
    for (int index = 0; index < 4; ++index)
        EXPECT_EQ(processor->getProgramName(index), names[index]);
    // Before anything is loaded, and an index out of range is no program.
    EXPECT_EQ(processor->getCurrentProgram(), 0);
    EXPECT_EQ(processor->getProgramName(4), processor->getName());

    processor->prepareToPlay(48000.0, 256);
    ASSERT_TRUE(startup.LoadProgram(*piano));
    // The default preset is the first program.
    ExpectPresetApplied(presets[0]);
    EXPECT_EQ(processor->getCurrentProgram(), 0);

    // Backwards, so that every step changes values the one before set.
    for (int index = 3; index >= 0; --index)
    {
        SCOPED_TRACE(names[index]);
        processor->setCurrentProgram(index);
        ExpectPresetApplied(presets[static_cast<std::size_t>(index)]);
        EXPECT_EQ(processor->getCurrentProgram(), index);
    }
    processor->setCurrentProgram(7);
    processor->setCurrentProgram(-1);
    ExpectPresetApplied(presets[0]);
}

// A host restores a preset as the plug-in starts (an LV2 host loading a session or a preset
// given on its command line): the program loads afterwards and the chosen preset wins over the
// default. A restored state names its preset as the current program.
TEST_F(FactoryPrograms, AProgramChosenWhileTheProgramLoadsIsAppliedOnceItIsThereAndStateNamesItsProgram)
{
    const auto presets = qel::GetPianoFactoryPresets();
    processor->prepareToPlay(48000.0, 256);
    processor->setCurrentProgram(2);
    EXPECT_EQ(processor->getCurrentProgram(), 2);
    ASSERT_TRUE(startup.LoadProgram(*piano));
    ExpectPresetApplied(presets[2]);

    juce::MemoryBlock soft;
    processor->getStateInformation(soft);
    processor->setCurrentProgram(3);
    EXPECT_EQ(processor->getCurrentProgram(), 3);
    processor->setStateInformation(soft.getData(), static_cast<int>(soft.getSize()));
    EXPECT_EQ(processor->getCurrentProgram(), 2);
    ExpectPresetApplied(presets[2]);
}

} // namespace factoryprogramtests
