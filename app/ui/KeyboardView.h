#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>

#include "ui/widgets/MidiKeyboardView.h"

namespace qel
{

class EngineProxy;

/** Where a keyboard view keeps its zoom and scroll position: the app's settings (ids 1 and 3 for
    "KB1", 2 and 4 for "KB2"). Message thread. */
class KeyboardViewSettings
{
public:
    virtual ~KeyboardViewSettings() = default;
    [[nodiscard]] virtual double GetValue(int id) const = 0;
    virtual void SetValue(int id, double value) = 0;
};

/** One playing keyboard of the keyboard panel: the engine's keyboard view of "/qel/Part", A0 to C8,
    inside a viewport with its own zoom and scroll position. While locked the keys play; while
    unlocked one finger scrolls (with inertia) and two pinch-zoom, and nothing plays.
    Message thread. */
class KeyboardView : public juce::Component, private juce::Timer
{
public:
    enum class Gesture
    {
        idle,
        touched,
        pinching,
        scrolling,
    };

    static constexpr int inertiaIntervalMs = 16;
    static constexpr double inertiaDecay = 0.92;
    static constexpr double inertiaMinSpeed = 3.0;
    static constexpr double inertiaStartFactor = 0.9;

    /** name "KB2" uses settings 2 and 4, any other name 1 and 3. */
    KeyboardView(EngineProxy& proxy, const juce::String& name, KeyboardViewSettings& settings, int baseKeyWidth = 45);
    ~KeyboardView() override;

    /** true: the keys play; false: touches scroll and zoom. Writes the position and zoom. */
    void setKeyboardViewLock(bool lock);

    [[nodiscard]] MidiKeyboardView& GetKeyboard() noexcept { return *keyboard; }
    [[nodiscard]] juce::Viewport& GetViewport() noexcept { return viewport; }
    [[nodiscard]] double GetZoom() const noexcept { return zoom; }
    [[nodiscard]] Gesture GetGesture() const noexcept { return gesture; }
    [[nodiscard]] bool IsGliding() const noexcept { return isTimerRunning(); }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

private:
    void timerCallback() override;
    [[nodiscard]] int ZoomId() const noexcept { return second ? 2 : 1; }
    [[nodiscard]] int PosId() const noexcept { return second ? 4 : 3; }
    void PinchStep();
    void ScrollStep(int touch);
    void StorePosition();
    // The two smallest touch indices (-1 when missing).
    [[nodiscard]] std::pair<int, int> FirstTwoTouches() const;

    KeyboardViewSettings& settings;
    const bool second;
    std::unique_ptr<MidiKeyboardView> keyboard;
    juce::Viewport viewport;
    int baseKeyWidth;
    double zoom = 1.0;
    int posX = 0;
    int pinchCentreX = 0;
    Gesture gesture = Gesture::idle;
    int touchCount = 0;
    int lastOffset = 0;
    int velocity = 0;
    double inertiaFactor = inertiaStartFactor;
    double startRatio = 0.0;
    std::map<int, double> currentX;
    std::map<int, double> startX;
    double zoomAtStart = 1.0;
    double startDistance = 0.0;
};

} // namespace qel
