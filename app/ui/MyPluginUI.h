#pragma once

#include <deque>
#include <vector>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/AudioBusHostTransport.h"
#include "app/platform/IAAHostTransport.h"
#include "foundation/SignalN.h"
#include "plugin/framework/DefaultPluginWindow.h"

namespace qel
{

class LoadMessageAlert;
class MainView;
class MyLookAndFeel;
class MyPlugin;

/** The root of the piano's editor: installs the app's look-and-feel, builds the main view for the
    device kind, shows one view at a time with a stack of views over the main view, and lets views
    add floating components (alerts, keyboards).

    The standalone window and the plug-in's host give the editor any size: the content area is
    laid out to it (ViewAreaFor), so the views, the panels and what floats over them always fill
    the editor, with no scroll bars and no margins. The extension form (UiVariant) only leaves out
    the host transport bar.

    Views pushed with SetView stay owned by their creators. Components added with AddComponent are
    dropped from the content at the next view switch; floating panels re-add themselves on
    viewChanged.

    Thread safety: message thread only.
*/
class MyPluginUI : public DefaultPluginWindow
{
public:
    /** The views' area for an editor of a size: its logical size and the scale that fits it to the
        editor. iPad layouts are drawn on at least 1024 x 768 points (the longer fitting side
        exactly, the other side longer) and scaled to the editor; the others at the editor's size. */
    struct ViewArea
    {
        juce::Rectangle<int> logical;
        float scale = 1.0f;
    };
    [[nodiscard]] static ViewArea ViewAreaFor(int width, int height, bool iPadLayout) noexcept;

    enum ColourIds
    {
        /** What the editor shows wherever no view draws (black). */
        backgroundColourId = 0x2f100001,
    };

    static constexpr const char* rateTitle = "Rate Us";
    static constexpr const char* rateMessage = "Enjoy using Kestrova Zell Zezud? \nIt would be helpful if you would rate us!";

    explicit MyPluginUI(MyPlugin& plugin);
    ~MyPluginUI() override;

    /** Makes MyPlugin create this editor for every plugin, and its programs' scripts bind the
        script UI whose pages the editor shows (start-up). */
    static void InstallAsEditor() noexcept;
    /** Whether the standalone counts down to and shows the rating prompt: off by default, as the
        desktop has no store page to rate in. */
    static void SetRatingPromptEnabled(bool enabled) noexcept;

    void Init();
    void SetView(juce::Component* view);
    void RestoreView();
    void AddComponent(juce::Component* component, int zOrder);
    void RemoveComponent(juce::Component* component);
    /** Takes an open panel that owns itself: the editor deletes it when it goes first, whether or
        not the panel is in the content at that moment (a view switch drops it). */
    void KeepOpenPanel(juce::Component& panel);
    void setModifiedKeyPressed(bool pressed) noexcept { modifiedKeyPressed = pressed; }
    void resetMainView();
    void SetViewInternal(juce::Component* view);
    /** Shows the standalone's audio and MIDI settings panel over the editor (the answer to the
        plugin's audio-settings signal); the panel saves the device state and deletes itself. */
    void OpenAudioMidiSettings(juce::AudioDeviceManager& deviceManager, juce::ApplicationProperties& properties);
    void popupShouldAskRateApp();
    void callbackAlertBoxAskRateApp(int entry);

    [[nodiscard]] MyPlugin& GetMyPlugin() const noexcept { return plugin; }
    [[nodiscard]] MainView* GetMainView() const noexcept { return mainView.get(); }
    [[nodiscard]] juce::Component* GetCurrentView() const noexcept { return currentView; }
    [[nodiscard]] juce::Component& GetContentHolder() noexcept { return contentHolder; }
    [[nodiscard]] juce::Viewport& GetViewport() noexcept { return viewport; }
    /** The area every view and floating panel fills, in the views' coordinates. */
    [[nodiscard]] juce::Rectangle<int> GetViewBounds() const noexcept { return contentHolder.getLocalBounds(); }
    [[nodiscard]] std::size_t GetViewStackSize() const noexcept { return viewStack.size(); }
    /** The host transport bar (standalone only; hidden while no host is connected). */
    [[nodiscard]] IAAHostTransport* GetTransportBar() const noexcept { return transportBar.get(); }

    void paint(juce::Graphics& g) override;
    void resized() override;

    SignalN<dummy_mutex> viewChanged;

private:
    MyPlugin& plugin;
    juce::Component contentHolder;
    juce::Viewport viewport;
    juce::Component* currentView = nullptr;
    std::unique_ptr<MainView> mainView;
    std::deque<juce::Component*> viewStack;
    std::shared_ptr<MyLookAndFeel> lookAndFeel;
    std::unique_ptr<AudioBusHostTransport> hostTransport; // the bar's view of "/AudioBus"
    // Audio settings panels own themselves while open; kept on top across view switches.
    std::vector<juce::Component::SafePointer<juce::Component>> settingsPanels;
    // Alert panels that own themselves (KeepOpenPanel), deleted with the editor.
    std::vector<juce::Component::SafePointer<juce::Component>> openPanels;
    std::shared_ptr<IAAHostTransport> transportBar;
    bool modifiedKeyPressed = false;
    std::unique_ptr<LoadMessageAlert> loadMessages; // the engine's errors shown over the editor
};

} // namespace qel
