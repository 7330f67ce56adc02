#pragma once

// Helpers for driving real components in the UI tests: message pumping, synthetic mouse events,
// pixel probes, a recording graphics context, screenshots and a scripted menu runner.

#include <functional>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/views/MenuRunner.h"

namespace qel::test
{

/** Mounts the native root when it is not mounted: the UI reads device files through it, as in the
    program, which mounts it at start-up. */
void MountNativeRootOnce();

/** Delivers pending asynchronous signals and runs the message loop for a moment. */
void PumpMessages(int milliseconds = 5);

/** Puts a top-level component on the (virtual) desktop as the app's own window is, for the
    components that hit-test through their window before they take a press (the toolkit's
    keyboard). X errors that a bare virtual display raises for window properties are not fatal
    here, as in a toolkit application; without an application object the toolkit leaves Xlib's
    default handler, which ends the process. */
void PutOnDesktop(juce::Component& component);

/** Synthetic mouse events sent straight to one component, with increasing event times so that
    the toolkit never takes two events for one. */
class MouseDriver
{
public:
    explicit MouseDriver(juce::Component& target) : component(target) {}

    void Enter(juce::Point<float> at);
    void Exit(juce::Point<float> at);
    void Press(juce::Point<float> at, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier);
    void Drag(juce::Point<float> to, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier);
    void Release(juce::Point<float> at, juce::ModifierKeys mods = {});
    /** Presses at `from`, drags to `to` along a straight line in `steps` equal moves, and
        releases there: a knob turned by hand. */
    void DragAlong(juce::Point<float> from, juce::Point<float> to, int steps);
    void Click(juce::Point<float> at, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier);
    void DoubleClick(juce::Point<float> at);
    void Wheel(juce::Point<float> at, float deltaY);

private:
    [[nodiscard]] juce::MouseEvent Make(juce::Point<float> at, juce::ModifierKeys mods, int clicks, bool dragged);

    juce::Component& component;
    juce::Point<float> downAt;
    juce::Time downTime;
    juce::int64 clock = juce::Time::currentTimeMillis();
};

/** The images of a drawable, in the order it draws them. */
[[nodiscard]] std::vector<juce::Image> ImagesOf(const juce::Component& drawable);

/** The component drawn into an image at its own size. */
[[nodiscard]] juce::Image Snapshot(juce::Component& component);

/** The colour of one pixel of the component as drawn now. */
[[nodiscard]] juce::Colour ProbePixel(juce::Component& component, int x, int y);

/** Writes the component's snapshot as build/.../screenshots/<name>.png; returns the file. */
juce::File SaveScreenshot(juce::Component& component, const std::string& name);

/** A software renderer that records the colours it fills with, for asserting what was drawn. */
class RecordingContext : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    explicit RecordingContext(const juce::Image& target) : juce::LowLevelGraphicsSoftwareRenderer(target) {}

    void setFill(const juce::FillType& fill) override;
    void fillRect(const juce::Rectangle<int>& r, bool replace) override;
    void fillRect(const juce::Rectangle<float>& r) override;
    void fillPath(const juce::Path& path, const juce::AffineTransform& transform) override;

    /** Every solid colour that filled something, in order. */
    std::vector<juce::Colour> filledColours;
    int fillCount = 0;

private:
    void Record();
    juce::FillType currentFill;
};

/** Paints the component through a recording context. */
[[nodiscard]] std::vector<juce::Colour> RecordPaint(juce::Component& component);

/** Installs a menu runner that records each menu and answers with the next scripted id. */
class ScopedMenuScript
{
public:
    explicit ScopedMenuScript(std::vector<int> answers);
    ~ScopedMenuScript();

    std::vector<int> itemCounts; ///< number of items of each menu shown

private:
    std::vector<int> answers;
    MenuRunner previous;
};

} // namespace qel::test
