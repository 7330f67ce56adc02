#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel
{

/** What a press on an engine widget asks for, in desktop terms. The engine's widgets were
    designed for touch screens and modifier chords; on Linux every widget reads presses through
    this one map so that they agree:
    - ContextMenu: right button, or Ctrl with the left button (the toolkit's popup modifiers);
      with Alt also held it asks for the modulation form of the MIDI-learn panel;
    - Reset: Alt with the left button (a double click resets too);
    - Plain: anything else. Holding Shift while dragging adjusts finely. */
enum class WidgetGesture
{
    Plain,
    Reset,
    ContextMenu,
    ModulationMenu,
};

[[nodiscard]] inline bool IsSecondaryClick(const juce::ModifierKeys& mods) noexcept
{
    // The toolkit counts Ctrl-clicks as popup clicks only on macOS; desktop Linux habits agree.
    return mods.isRightButtonDown() || mods.isCtrlDown();
}

[[nodiscard]] inline WidgetGesture ClassifyPress(const juce::ModifierKeys& mods) noexcept
{
    if (IsSecondaryClick(mods))
        return mods.isAltDown() ? WidgetGesture::ModulationMenu : WidgetGesture::ContextMenu;
    if (mods.isAltDown())
        return WidgetGesture::Reset;
    return WidgetGesture::Plain;
}

/** Modifiers that suspend a drag in progress (the chord keys of the other gestures). */
[[nodiscard]] inline bool SuspendsDrag(const juce::ModifierKeys& mods) noexcept
{
    return mods.isAltDown() || mods.isCtrlDown() || mods.isRightButtonDown();
}

/** The key that switches a slider drag to fine adjustment (a tenth of the normal speed). */
inline constexpr juce::ModifierKeys::Flags fineAdjustModifier = juce::ModifierKeys::shiftModifier;
inline constexpr double fineAdjustSensitivity = 0.1;

} // namespace qel
