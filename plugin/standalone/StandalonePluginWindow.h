#pragma once

#include <memory>
#include <vector>

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "foundation/Trackable.h"
#include "plugin/framework/Plugin.h"
#include "plugin/standalone/MidiKeyboardDialog.h"
#include "plugin/standalone/StandaloneAudioCallback.h"
#include "plugin/standalone/StandaloneTestNote.h"
#include "plugin/standalone/StandaloneDeviceManager.h"
#include "plugin/standalone/StandaloneWindowContent.h"

namespace qel
{

/** The standalone program's one window: it creates the plugin through the plugin factory, shows
    its editor, owns the audio device manager, the MIDI ports and the device callback, keeps the
    device settings in the properties file ("audioDeviceState"), loads and saves sessions (the
    plugin's state bytes as a file) and opens the virtual keyboard.

    Without a plugin (the factory gave none or threw) the window runs on and says why; without a
    sound card it runs the silent device, says so, and switches to a real device when one appears.

    Thread safety: message thread; the device callback runs on the device's thread and only tries
    the window lock, which LoadSession holds around the plugin's state call.
*/
class StandalonePluginWindow : public juce::DocumentWindow,
                               public juce::MenuBarModel,
                               public juce::MidiKeyboardState::Listener,
                               public Trackable,
                               private juce::Timer
{
public:
    static constexpr juce::uint32 defaultBackground = 0xFFD3D3D3;
    static constexpr const char* deviceStateKey = "audioDeviceState";

    /** Creates the plugin, its editor, the MIDI ports and opens the device. */
    StandalonePluginWindow(const juce::String& title, juce::Colour background);
    /** Stops the device, then deletes the editor before the plugin. */
    ~StandalonePluginWindow() override;

    //==============================================================================================
    // Sessions. Message thread.

    /** Hands the file's bytes and full path to the plugin under the window lock; nothing when the
        file cannot be read or there is no plugin. */
    void LoadSession(const juce::File& file);
    /** Writes the plugin's state bytes, replacing the file's content; false when it could not. */
    bool SaveSession(const juce::File& file);
    void ChooseAndLoadSession();
    void ChooseAndSaveSession();

    /** Lets the plugin's editor show the device settings (or shows them itself when nobody
        listens), then stores the device state. */
    void ShowAudioSettings();
    /** Opens the virtual keyboard, or raises it when open. */
    void ShowMidiKeyboard();
    /** Deletes the keyboard dialog; called by the dialog when it is closed. */
    void CloseMidiKeyboard();

    /** The plugin is going away: its editor is removed and deleted; the window keeps its size. */
    void OnPluginDestroyed();
    void memoryWarningReceived();

    [[nodiscard]] Plugin* GetPlugin() const noexcept { return plugin.get(); }
    /** Why there is no plugin; empty when there is one. */
    [[nodiscard]] const juce::String& GetPluginError() const noexcept { return pluginError; }
    [[nodiscard]] StandaloneAudioCallback& GetAudioCallback() noexcept { return audioCallback; }
    [[nodiscard]] StandaloneDeviceManager& GetDeviceManager() noexcept { return deviceManager; }
    [[nodiscard]] juce::ApplicationProperties& GetApplicationProperties() noexcept { return properties; }
    [[nodiscard]] MidiKeyboardDialog* GetMidiKeyboardDialog() const noexcept { return keyboardDialog.get(); }
    [[nodiscard]] StandaloneWindowContent* GetWindowContent() const noexcept { return content; }

    /** Refreshes the status line from the plugin and the running device. */
    void UpdateStatus();

    //==============================================================================================
    // Menus.

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex(int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected(int menuItemID, int topLevelMenuIndex) override;

    // The virtual keyboard's notes go nowhere.
    void handleNoteOn(juce::MidiKeyboardState*, int, int, float) override {}
    void handleNoteOff(juce::MidiKeyboardState*, int, int, float) override {}

    void closeButtonPressed() override;
    void parentHierarchyChanged() override;

private:
    void CreatePlugin();
    void OpenDevice();
    void OnStateLoaded();
    void timerCallback() override;

    std::unique_ptr<Plugin> plugin;
    juce::String pluginError;
    juce::MidiKeyboardState keyboardState;
    std::unique_ptr<MidiKeyboardDialog> keyboardDialog;
    StandaloneDeviceManager deviceManager;
    StandaloneAudioCallback audioCallback { &deviceManager };
    std::unique_ptr<juce::MidiInput> virtualMidiInput;
    std::unique_ptr<juce::MidiOutput> virtualMidiOutput;
    juce::ApplicationProperties properties;
    StandaloneWindowContent* content = nullptr; // owned by the window base
    std::unique_ptr<juce::FileChooser> fileChooser;
    std::unique_ptr<StandaloneTestNote> testNote; // the test switch, when it is set
};

} // namespace qel
