#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace qel
{

class Plugin;

/** The component the plug-in's editor shows over its whole area: the plugin's own main window
    when it has one, otherwise a plain view naming the product. The one place that decides what
    the host sees. Message thread. */
[[nodiscard]] std::unique_ptr<juce::Component> CreateExtensionEditorRoot(Plugin& plugin);

} // namespace qel
