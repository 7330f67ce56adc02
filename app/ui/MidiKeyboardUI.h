#pragma once

#include <cstdint>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/ui/DrawnButton.h"
#include "app/ui/KeyboardView.h"
#include "app/ui/OptionKeyboardSettings.h"
#include "app/ui/SustainPedal.h"
#include "foundation/Trackable.h"

namespace qel
{

class EngineProxy;
class MyPlugin;

/** The on-screen keyboard panel: one or two playing keyboards ("KB1", and "KB2" while "Split" is
    on) under a row of buttons: "UnLock" (the keyboards scroll and zoom instead of playing),
    "Split", "Sustain" (the sustain pedal) and, on phones, "Hide".

    "Sustain" posts controller 64 to the engine root and follows the part's pedal whatever its
    source. The part is polled from the message thread (its controller stamp), so no code of the
    panel runs on the audio thread; a pedal event the engine's ring turned away is posted again on
    the next tick.

    Lays itself out for the drawing utilities' device type. Message thread only.
*/
class MidiKeyboardUI : public juce::Component, public Trackable, public juce::Button::Listener, private juce::Timer
{
public:
    static constexpr int pollIntervalMs = 30;
    static constexpr int baseKeyWidth = 45;

    /** The panel for the device: phones get the "Hide" button. The caller owns it. */
    [[nodiscard]] static std::unique_ptr<MidiKeyboardUI> newInstance(EngineProxy& proxy);

    MidiKeyboardUI(EngineProxy& proxy, bool withHideButton);
    ~MidiKeyboardUI() override;

    /** After a preset was applied: Split from the settings, the keyboards rebuilt (locked). */
    void reloadSettings();

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void buttonStateChanged(juce::Button* button) override;

    /** Follows the part's sustain pedal and posts a waiting pedal event (the timer's work). */
    void PollPart();

    [[nodiscard]] KeyboardView* GetKeyboard1() const noexcept { return keyboard1.get(); }
    [[nodiscard]] KeyboardView* GetKeyboard2() const noexcept { return keyboard2.get(); }
    [[nodiscard]] DrawnButton& GetSustainButton() noexcept { return *sustainButton; }
    [[nodiscard]] DrawnButton& GetUnlockButton() noexcept { return *unlockButton; }
    [[nodiscard]] DrawnButton& GetSplitButton() noexcept { return *splitButton; }
    [[nodiscard]] DrawnButton* GetHideButton() const noexcept { return hideButton.get(); }
    [[nodiscard]] const SustainPedal& GetSustainPedal() const noexcept { return pedal; }

private:
    void timerCallback() override { PollPart(); }
    [[nodiscard]] MyPlugin* Plugin() const;
    [[nodiscard]] std::shared_ptr<KeyboardView> MakeKeyboard(const char* name);
    [[nodiscard]] std::shared_ptr<DrawnButton> MakeButton(const char* caption, const char* normal, const char* down);
    [[nodiscard]] std::uint32_t ReadPartStamp() const;
    bool PostToEngine(const RenderEvent& event);

    EngineProxy& proxy;
    OptionKeyboardSettings settings;
    std::shared_ptr<KeyboardView> keyboard1;
    std::shared_ptr<KeyboardView> keyboard2;
    std::shared_ptr<DrawnButton> sustainButton;
    std::shared_ptr<DrawnButton> hideButton;
    std::shared_ptr<DrawnButton> unlockButton;
    std::shared_ptr<DrawnButton> splitButton;
    SustainPedal pedal;
    std::uint32_t seenStamp = 0;
};

} // namespace qel
