#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <memory>

namespace qel
{

class AUv3PluginProcessor;

/** The plug-in's editor: the plugin's editor root (see ExtensionEditorRoot) over its whole area,
    on an opaque blue background that shows wherever the root leaves a gap. It starts at the
    product's editor size and can be resized by the host, down to the product's minimum editor
    size (and never below minimumWidth x minimumHeight).

    Thread safety: message thread, as every component.
*/
class AUv3PluginEditor final : public juce::AudioProcessorEditor
{
public:
    static constexpr int minimumWidth = 320;
    static constexpr int minimumHeight = 200;

    explicit AUv3PluginEditor(AUv3PluginProcessor& processor);
    ~AUv3PluginEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    [[nodiscard]] juce::Component* GetMainWindow() const noexcept { return mainWindow.get(); }

private:
    std::unique_ptr<juce::Component> mainWindow;
};

} // namespace qel
