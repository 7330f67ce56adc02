#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel
{

/** The popup click of the envelope editor and the multi-slider. Their gestures use the Command
    key as a chord (vertical lock, fine adjustment); where Command is the Ctrl key (Linux,
    Windows) a Ctrl-click is that chord, so only the right button asks for a menu there. Where
    Command is a key of its own, Ctrl-click is a popup click as everywhere else. */
[[nodiscard]] inline bool IsEditorPopupClick(const juce::ModifierKeys& mods) noexcept
{
    constexpr bool commandIsCtrl = juce::ModifierKeys::commandModifier == juce::ModifierKeys::ctrlModifier;
    return mods.isRightButtonDown() || (! commandIsCtrl && mods.isCtrlDown());
}

} // namespace qel
