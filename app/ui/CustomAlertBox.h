#pragma once

#include <memory>
#include <utility>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "app/ui/DrawnButton.h"
#include "foundation/SignalN.h"
#include "foundation/Trackable.h"

namespace qel
{

class EngineProxy;
class MyPluginUI;

/** A titled panel with an optional message and a column of entries that slides in over the
    editor; tapping an entry emits its number through mResultSignal and closes the panel.

    The panel owns itself: Display adds it (and a darkening behind it) to the editor root, and it
    deletes itself after its closing slide. Callers connect to the signal and call Display only.

    Thread safety: message thread only.
*/
class CustomAlertBox : public juce::Component, public juce::Button::Listener, public juce::ChangeListener, public Trackable
{
public:
    static constexpr int slideMs = 200;

    CustomAlertBox(EngineProxy& proxy, const juce::String& title, juce::String message);
    ~CustomAlertBox() override;

    void addEntry(int number, const juce::String& text, bool bold);
    virtual void Display();
    void Close();
    void OnPluginViewChanged();

    [[nodiscard]] bool IsClosing() const noexcept { return closing; }
    [[nodiscard]] juce::Rectangle<float> GetPanel() const noexcept { return panel; }
    [[nodiscard]] DrawnButton* GetEntryButton(int number) const;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;

    SignalN<dummy_mutex, int> mResultSignal;

protected:
    /** The darkening behind the panel. */
    class BackgroundFill final : public juce::Component
    {
    public:
        void paint(juce::Graphics& g) override;
    };

    [[nodiscard]] MyPluginUI* EditorRoot() const;
    /** The area the panel and its darkening cover: the editor's view area. */
    [[nodiscard]] juce::Rectangle<int> ViewBounds() const;
    void PaintPanel(juce::Graphics& g, const char* titleStyle) const;

    juce::String title;
    juce::String message;
    std::vector<std::pair<int, std::shared_ptr<DrawnButton>>> entries;
    juce::Rectangle<float> panel;
    juce::ComponentAnimator animator;
    BackgroundFill background;
    bool closing = false;
    EngineProxy& proxy;

private:
    void Finish();
};

} // namespace qel
