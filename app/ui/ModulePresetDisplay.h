#pragma once

#include <map>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/ui/DrawnButton.h"
#include "app/ui/PresetNavigator.h"
#include "engine/element/ElementProperty.h"
#include "foundation/Trackable.h"
#include "ui/views/ElementView.h"
#include "vfs/Path.h"

namespace qel
{

class EngineProxy;
class FileSaverUI;
class MyPlugin;

/** The header's preset bar, bound to the piano's script module: a label with the current preset's
    name (pressing it opens the preset menu, like the menu button), "Prev" and "Next", which step
    through the preset files around the current one, and "Save", which saves the module as a user
    preset through the save dialog.

    The label follows the module's "PresetPath" property and ends in " *" once a knob turned for
    the user changed one of the module's values; loading or saving a preset clears the mark. The
    current preset follows the plugin's preset-file-loaded signal and successful saves, and the
    menu ticks it. Names typed in the save dialog stay inside the user preset folder, and an
    existing preset is replaced only when the dialog offered "Override" for it.

    Nothing happens while no element is bound. Message thread only.
*/
class ModulePresetDisplay : public juce::Component,
                            public juce::Button::Listener,
                            public SimpleElementView,
                            public Trackable
{
public:
    static constexpr const char* saveTitle = "Save Preset As...";
    static constexpr const char* defaultSaveName = "MyPreset";

    /** extensions: the preset files' extensions with their dots, ";"-separated; withSave: whether
        the bar has a "Save" button. */
    ModulePresetDisplay(EngineProxy& proxy, const String& extensions, bool withSave);
    ~ModulePresetDisplay() override;

    static constexpr const char* modifiedMark = " *";

    void OnPropertyChanged(const String& key, const ElementProperty& value);
    void OnPresetFileLoaded(const Path& path);

    void buttonClicked(juce::Button* button) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void resized() override;
    void paint(juce::Graphics&) override {}

    /** The factory and user presets as a menu; a chosen preset that still exists is loaded. */
    void openMenu();
    /** Loads the preset before (previous) or after from, walking its preset folder's tree. */
    void doPrevNext(const Path& from, bool previous);
    /** The save dialog's full path text: saved as a user preset when it names one. */
    void OnSave(juce::String text);

    [[nodiscard]] juce::Label& GetLabel() noexcept { return label; }
    [[nodiscard]] DrawnButton& GetMenuButton() noexcept { return *menuButton; }
    [[nodiscard]] DrawnButton& GetPrevButton() noexcept { return *prevButton; }
    [[nodiscard]] DrawnButton& GetNextButton() noexcept { return *nextButton; }
    [[nodiscard]] DrawnButton* GetSaveButton() const noexcept { return saveButton.get(); }
    [[nodiscard]] const Path& GetCurrentPreset() const noexcept { return currentPreset; }
    /** Whether the module's values changed for the user since the last load or save. */
    [[nodiscard]] bool IsModified() const noexcept { return modified; }
    /** The preset the menu ticks: the current one, else the factory preset the label names. */
    [[nodiscard]] Path GetPresetToTick() const;
    [[nodiscard]] const PresetNavigator& GetNavigator() const noexcept { return navigator; }
    /** The open save dialog, or null. */
    [[nodiscard]] FileSaverUI* GetSaveDialog() const noexcept;

protected:
    void ElementChanged(const ElementChange& change) override;

private:
    [[nodiscard]] MyPlugin* Plugin() const;
    void Load(const Path& path);
    /** The module when element is it or a proxy of it, else null. */
    [[nodiscard]] const Element* ModuleOf(const Element& element) const;
    void OnGestureStarted(const Element& element, unsigned parameterId);
    void OnModuleParameterChanged(const Element& element, unsigned parameterId);
    void SetModified(bool on);

    EngineProxy& proxy;
    String extensions;
    PresetNavigator navigator;
    juce::Label label { "PresetDisplay", "PRESET: Default" };
    std::shared_ptr<DrawnButton> menuButton;
    std::shared_ptr<DrawnButton> prevButton;
    std::shared_ptr<DrawnButton> nextButton;
    std::shared_ptr<DrawnButton> saveButton;
    Path currentPreset;
    String presetPath; // the module's "PresetPath" as last seen
    bool modified = false;
    // The module's parameters a gesture began on since the last load or save, with their values
    // then: notices of other parameters (a load's, arriving late) and a click that leaves the
    // value where it was mark nothing.
    std::map<unsigned, double> valuesAtGesture;
    juce::Component::SafePointer<juce::Component> saveDialog;
};

} // namespace qel
