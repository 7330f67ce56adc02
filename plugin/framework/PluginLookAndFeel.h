#pragma once

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel
{

/** The engine look-and-feel that the first plugin window of the process installs as the toolkit's
    default for every component.

    The look-and-feel itself belongs to the widget layer, which sits above the plugin framework:
    that layer registers a factory for it at start-up. Without a registered factory the toolkit's
    own look-and-feel stays in place.

    The holder is a DeletedAtShutdown object, so the toolkit deletes it with its other shut-down
    objects; deleting it clears the process-wide pointer.

    Thread safety: message thread only.
*/
class PluginLookAndFeel : private juce::DeletedAtShutdown
{
public:
    using Factory = std::function<std::unique_ptr<juce::LookAndFeel>()>;

    /** The widget layer's factory of the engine look-and-feel; call before the first window. */
    static void SetFactory(Factory factory);

    /** Run by each plugin window's constructor: only the first window of the process installs the
        default look-and-feel; every later window changes nothing, also when the first one is gone. */
    static void InstallForFirstWindow();

    /** The holder's look-and-feel, or null when none was installed. */
    [[nodiscard]] static juce::LookAndFeel* GetInstalled() noexcept;

    ~PluginLookAndFeel() override;

private:
    explicit PluginLookAndFeel(std::unique_ptr<juce::LookAndFeel> lookAndFeel);

    std::unique_ptr<juce::LookAndFeel> lookAndFeel;
};

} // namespace qel
