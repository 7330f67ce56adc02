/*
 * Shows the plug-in's root component and keeps it stretched over the whole editor area.
 */
#include "AUv3PluginEditor.h"

#include "extension/AUv3PluginProcessor.h"
#include "extension/ExtensionEditorRoot.h"

namespace qel
{

AUv3PluginEditor::AUv3PluginEditor(AUv3PluginProcessor& processor)
    : juce::AudioProcessorEditor(processor), mainWindow(CreateExtensionEditorRoot(*processor.GetPlugin()))
{
    addAndMakeVisible(*mainWindow);
    setResizable(true, false);
    const auto& definition = Plugin::GetPluginDefinition();
    const int minWidth = std::max(definition.GetMinimumEditorWidth(), minimumWidth);
    const int minHeight = std::max(definition.GetMinimumEditorHeight(), minimumHeight);
    setResizeLimits(minWidth, minHeight, 8192, 8192);
    // Comes after the root is added, since setting the size leads to resized, which lays the root
    // out. A product width of 300 with a minimum of 320 opens at 320.
    setSize(std::max(definition.GetEditorWidth(), minWidth), std::max(definition.GetEditorHeight(), minHeight));
}

AUv3PluginEditor::~AUv3PluginEditor()
{
    mainWindow.reset();
}

void AUv3PluginEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff0000ffu));
}

void AUv3PluginEditor::resized()
{
    if (mainWindow != nullptr)
        mainWindow->setBounds(getLocalBounds());
}

} // namespace qel
