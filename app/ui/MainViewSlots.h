#pragma once

// The main view's places for the components other parts of the app UI build: the preset bar,
// the keyboard dock and panel, the options panel and the script page. Each slot is one factory
// here, so the main view and the script display do not change when a component arrives; until
// then a slot gives an empty placeholder of the component's size and role.

#include <functional>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/String.h"

namespace qel
{

class EngineProxy;

namespace ScriptUI
{
class ScriptUIContent;
} // namespace ScriptUI

namespace MainViewSlots
{

/** The preset bar of the header (bound to the piano's script module). */
[[nodiscard]] std::unique_ptr<juce::Component> MakePresetBar(EngineProxy& proxy, const String& extension, const String& modulePath);

/** The strip that opens the keyboard panel when pressed. */
[[nodiscard]] std::unique_ptr<juce::Component> MakeKeyboardDock(EngineProxy& proxy);

/** The on-screen keyboard panel and its settings reload (after a preset was applied). */
struct KeyboardPanel
{
    std::unique_ptr<juce::Component> component;
    std::function<void()> reloadSettings;
};
[[nodiscard]] KeyboardPanel MakeKeyboardPanel(EngineProxy& proxy);

/** The options panel pushed on the editor's view stack; closed is called when its "Close" has
    restored the previous view (the owner then deletes the panel, later than the click). */
[[nodiscard]] std::unique_ptr<juce::Component> MakeOptionsPanel(EngineProxy& proxy, std::function<void(juce::Component&)> closed);

/** The page of a script processor's widgets and the size it would like. */
class ScriptPage : public juce::Component
{
public:
    [[nodiscard]] virtual int GetPreferredWidth() const = 0;
    [[nodiscard]] virtual int GetPreferredHeight() const = 0;
    /** The script page's own component, when the slot shows one. */
    [[nodiscard]] virtual ScriptUI::ScriptUIContent* GetContent() { return nullptr; }
};
[[nodiscard]] std::unique_ptr<ScriptPage> MakeScriptPage(EngineProxy& proxy, const String& scriptPath);

} // namespace MainViewSlots

} // namespace qel
