#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel
{

/** Shows a popup menu at a component and returns the chosen item id (0 when dismissed).

    Every engine widget opens its menus through this one function so that a test, or a host
    without modal loops, can install its own runner. The default runs the toolkit's modal loop.
    Message thread. */
using MenuRunner = std::function<int(const juce::PopupMenu& menu, juce::Component& target, int minimumWidth)>;

/** Runs the menu with the installed runner. */
int RunMenu(const juce::PopupMenu& menu, juce::Component& target, int minimumWidth = 0);

/** Installs a runner; an empty one restores the default. Returns the previous runner. */
MenuRunner SetMenuRunner(MenuRunner runner);

} // namespace qel
