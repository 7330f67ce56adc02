#pragma once

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/ui/AboutView.h"
#include "app/ui/CpuLoadUI.h"
#include "app/ui/CustomParamSlider.h"
#include "app/ui/DrawnButton.h"
#include "app/ui/HeaderView.h"
#include "app/ui/MainViewSlots.h"
#include "app/ui/ProgramLoaderView.h"
#include "app/ui/ScriptDisplay.h"
#include "app/ui/VolumeControl.h"
#include "foundation/Trackable.h"
#include "script/ScriptProcessor.h"
#include "ui/views/AudioMeter.h"

namespace qel
{

class MyPlugin;
class MyPluginUI;

/** The piano's main screen: background picture, script page, header (preferences button, preset
    bar, level meter, volume, CPU strip) and the keyboard dock or panel. Follows program loads
    (loader view while a program loads, the script page refreshed after a load or a preset) and
    reports the page size and device to the script.

    The device report reaches the plugin on every layout that changes it, but the script load is
    requested once per view: a resize never reloads the program's script.

    MainViewIpad and MainViewIphone lay it out. Message thread only.
*/
class MainView : public juce::Component, public juce::Button::Listener, public Trackable
{
public:
    enum MenuId
    {
        audioMidiPreferences = 1,
        options = 4,
        about = 5,
    };

    explicit MainView(EngineProxy& proxy);
    ~MainView() override;

    void paint(juce::Graphics& g) override;
    void buttonClicked(juce::Button* button) override;
    void mouseDown(const juce::MouseEvent& event) override;

    void OnProgramWillChange();
    void OnProgramChanged(bool success);
    void OnScriptRefreshed();

    /** Runs the preferences menu's choice (0 = dismissed). */
    void HandleMenuChoice(int id);
    /** Opens a new keyboard panel in the editor, below the header. */
    void OpenKeyboardPanel();

    /** The extension's form of the view (UiVariant): a menu with "Options..." alone; on phones no
        background picture or keyboard dock. */
    [[nodiscard]] bool IsExtension() const noexcept;
    [[nodiscard]] ScriptDisplay& GetScriptDisplay() noexcept { return *scriptDisplay; }
    [[nodiscard]] ProgramLoaderView& GetLoaderView() noexcept { return *loaderView; }
    [[nodiscard]] DrawnButton& GetPreferencesButton() noexcept { return *preferencesButton; }
    [[nodiscard]] DrawnButton& GetKeyboardToggle() noexcept { return *keyboardToggle; }
    [[nodiscard]] juce::Component& GetHeader() noexcept { return *header; }
    [[nodiscard]] VolumeControl& GetVolumeControl() noexcept { return *volumeControl; }
    /** The background picture's component (laid out in both forms, shown in the standalone's). */
    [[nodiscard]] juce::ImageComponent& GetBackground() noexcept { return *background; }
    [[nodiscard]] juce::Component* GetKeyboardPanel() const noexcept { return keyboardPanel.component.get(); }
    [[nodiscard]] AboutView* GetAboutView() const noexcept { return aboutView.get(); }
    [[nodiscard]] juce::Component* GetOptionsPanel() const noexcept { return optionsPanel.get(); }
    [[nodiscard]] int GetScriptLoadRequests() const noexcept { return scriptLoadRequests; }

protected:
    [[nodiscard]] MyPlugin* Plugin() const;
    [[nodiscard]] MyPluginUI* EditorRoot() const;
    /** Publishes the script page's size and the device to the script (see the class comment). */
    void ReportDevice();
    /** Places the volume control and the level meter behind its slider (the meter keeps its
        right end and starts no further left than the slider, right of the volume's texts). */
    void LayOutVolume(juce::Rectangle<int> volume, juce::Rectangle<int> meter);
    /** The menu ids of the preferences menu, in order. */
    [[nodiscard]] juce::PopupMenu BuildPreferencesMenu() const;

    EngineProxy& proxy;
    std::shared_ptr<juce::ImageComponent> background;
    std::shared_ptr<ScriptDisplay> scriptDisplay;
    std::shared_ptr<HeaderView> header;
    std::shared_ptr<DrawnButton> preferencesButton;
    std::shared_ptr<juce::Component> presetBar;
    std::shared_ptr<AudioMeter> levelMeter;
    std::shared_ptr<VolumeControl> volumeControl;
    std::shared_ptr<CpuLoadUI> cpuDisplay;
    std::shared_ptr<juce::Component> keyboardDock;
    std::shared_ptr<DrawnButton> keyboardToggle;
    std::shared_ptr<ProgramLoaderView> loaderView;
    MainViewSlots::KeyboardPanel keyboardPanel;
    std::unique_ptr<AboutView> aboutView;
    std::unique_ptr<juce::Component> optionsPanel;

private:
    ScriptProcessor::GlobalDeviceInfo lastReport;
    bool reported = false;
    int scriptLoadRequests = 0;
};

} // namespace qel
