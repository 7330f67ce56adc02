#pragma once

#include <functional>
#include <utility>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/OptionValues.h"
#include "app/ui/DrawnButton.h"
#include "app/ui/OptionRows.h"
#include "foundation/Trackable.h"

namespace qel
{

class EngineProxy;
class MyPlugin;

/** The app's options panel: tabs "Global" (global tuning, the script's polyphony and pedal noise,
    the version) and "MIDI/Audio" (the audio and MIDI preferences button, background audio, the
    MIDI channels received), with "Reset" and "Close".

    Every change is written to the settings at once; "Global Tuning" drives the engine's GlobalTune
    and building the panel applies the stored tuning to the engine. "Reset" puts every setting of
    the panel back to its default. "Close" returns to the previous view and hands the panel to
    its owner's close callback, which deletes it later (never inside its own click).

    Phones (device types from 530) get the channels in two rows and scrolling tab contents.
    Message thread only.
*/
class MenuOptions : public juce::Component, public juce::Button::Listener, public juce::Slider::Listener, public Trackable
{
public:
    static constexpr const char* resetTitle = "Reset Options";
    static constexpr const char* resetMessage = "Put every option back to its default?";
    /** The entries of the question "Reset" asks. */
    enum ResetAnswer
    {
        resetConfirmed = 1,
        resetCancelled = 2,
    };

    /** A row of the property panels: its label at the left, the control in a container. */
    class ParamProperty : public juce::PropertyComponent
    {
    public:
        ParamProperty(const juce::String& label, std::unique_ptr<juce::Component> container);
        void refresh() override {}

    private:
        std::unique_ptr<juce::Component> container;
    };

    /** Puts its control 35 points in, vertically centred, at the control's size; a trailing
        component (a slider's value text) follows the control at the width it needs, and the
        control gives up width so that the text keeps it and a margin to the row's right end (the
        panel gives every slider row the widest of its texts' widths, so the sliders end alike). */
    class ComponentContainer : public juce::Component
    {
    public:
        static constexpr int rightMargin = 12;

        ComponentContainer(juce::Component& content, int contentWidth, int contentHeight,
                           std::unique_ptr<juce::Component> owned = {}, std::unique_ptr<juce::Component> trailing = {},
                           int trailingWidth = 0);
        void resized() override;
        [[nodiscard]] int GetTrailingWidth() const noexcept { return trailingWidth; }
        void SetTrailingWidth(int width);

    private:
        juce::Component& content;
        int contentWidth;
        int contentHeight;
        std::unique_ptr<juce::Component> owned;
        std::unique_ptr<juce::Component> trailing;
        int trailingWidth;
    };

    /** A slider's value as the slider writes it ("440.00 Hz", "60 voices", "-6.0 dB"), shown
        beside it at all times and following every change of its value, whoever made it. */
    class SliderValueText : public juce::Label
    {
    public:
        SliderValueText(juce::Slider& slider, float fontHeight);
        ~SliderValueText() override;
        void Refresh();

    private:
        struct Follower final : juce::Value::Listener
        {
            explicit Follower(SliderValueText& text) : owner(text) {}
            void valueChanged(juce::Value&) override { owner.Refresh(); }
            SliderValueText& owner;
        };

        juce::Component::SafePointer<juce::Slider> slider;
        juce::Value value;
        Follower follower { *this };
    };

    struct Entry
    {
        std::unique_ptr<juce::Component> component;
        int settingId = -1;
    };

    using CloseCallback = std::function<void(MenuOptions&)>;

    /** The panel for the device, with the settings of the proxy's plugin; null when the plugin is
        not the piano's. onClose is called after "Close" restored the previous view. */
    [[nodiscard]] static std::unique_ptr<MenuOptions> newInstance(EngineProxy& proxy, CloseCallback onClose = {});

    MenuOptions(EngineProxy& proxy, OptionValues& values, bool phone, bool extension, CloseCallback onClose = {});
    ~MenuOptions() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void buttonStateChanged(juce::Button* button) override;
    void sliderValueChanged(juce::Slider* slider) override;

    /** Puts every setting of the panel back to its default (the answer "Reset" to the question). */
    void ResetAll();
    /** The question "Reset" opened, while it is open (it owns itself). */
    [[nodiscard]] juce::Component* GetResetQuestion() const noexcept { return resetQuestion; }

    /** The control of a setting (the first one), or null. */
    [[nodiscard]] juce::Component* FindControl(int settingId) const;
    [[nodiscard]] juce::TabbedComponent& GetTabs() noexcept { return tabs; }
    [[nodiscard]] juce::PropertyPanel& GetGlobalPanel() noexcept { return globalPanel; }
    [[nodiscard]] juce::PropertyPanel& GetMidiAudioPanel() noexcept { return midiAudioPanel; }
    [[nodiscard]] DrawnButton& GetCloseButton() noexcept { return *closeButton; }
    [[nodiscard]] DrawnButton& GetResetButton() noexcept { return *resetButton; }
    [[nodiscard]] DrawnButton* GetOpenButton() const noexcept { return openButton; }
    [[nodiscard]] juce::Label* GetVersionLabel() const noexcept { return versionLabel; }
    /** The value text beside the slider of a setting, or null. */
    [[nodiscard]] SliderValueText* GetValueText(int settingId) const;
    [[nodiscard]] const std::vector<Entry>& GetEntries() const noexcept { return entries; }

private:
    void OnResetAnswer(int entry);
    void addAllEntries();
    void addEntry(std::unique_ptr<juce::Component> component, int settingId);
    [[nodiscard]] std::unique_ptr<ParamProperty> MakeRow(const OptionRows::Row& row);
    [[nodiscard]] std::unique_ptr<ParamProperty> SliderRow(const OptionRows::Row& row, juce::Slider& control);
    [[nodiscard]] MyPlugin* Plugin() const;
    void SetGlobalTune(float value);

    EngineProxy& proxy;
    OptionValues& values;
    const bool phone;
    const bool extension;
    CloseCallback onClose;
    int entryWidth;
    int entryHeight;
    juce::TabbedComponent tabs { juce::TabbedButtonBar::TabsAtTop };
    juce::PropertyPanel globalPanel;
    juce::PropertyPanel midiAudioPanel;
    juce::Viewport globalViewport;
    juce::Viewport midiAudioViewport;
    std::shared_ptr<DrawnButton> closeButton;
    std::shared_ptr<DrawnButton> resetButton;
    DrawnButton* openButton = nullptr;
    juce::Label* versionLabel = nullptr;
    juce::Component::SafePointer<juce::Component> resetQuestion;
    std::vector<std::pair<int, SliderValueText*>> valueTexts; // owned by their rows
    std::vector<ComponentContainer*> valueRows;                 // the slider rows' containers, owned by their rows
    // Released before the property panels that hold their rows.
    std::vector<Entry> entries;
};

} // namespace qel
