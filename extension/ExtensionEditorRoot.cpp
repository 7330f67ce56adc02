#include "ExtensionEditorRoot.h"

#include "plugin/framework/MainPluginWindowBase.h"
#include "plugin/framework/Plugin.h"

namespace qel
{

namespace
{

/** Shown while the plugin offers no main window: the product's name on a dark background. */
class PlainEditorView final : public juce::Component
{
public:
    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colour(0xff202428u));
        g.setColour(juce::Colours::white);
        g.setFont(juce::Font(22.0f));
        g.drawText(Plugin::GetPluginDefinition().GetProductName(), getLocalBounds(), juce::Justification::centred);
    }
};

} // namespace

std::unique_ptr<juce::Component> CreateExtensionEditorRoot(Plugin& plugin)
{
    if (std::unique_ptr<juce::Component> window { plugin.CreateMainPluginWindow() })
        return window;
    return std::make_unique<PlainEditorView>();
}

} // namespace qel
