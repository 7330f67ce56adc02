#pragma once

// Mouse events through the peer of a window on the desktop, as the windowing system sends them:
// the toolkit finds the component under the pointer, tracks the buttons, counts clicks and calls
// mouse listeners after the component's own handler.

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/UiTestSupport.h"

namespace qel::test
{

class PeerMouse
{
public:
    /** Puts the window on the desktop when it is not there yet. */
    explicit PeerMouse(juce::Component& topLevel) : window(topLevel)
    {
        if (! window.isOnDesktop())
            PutOnDesktop(window);
    }

    // Positions in the window's coordinates. Events follow each other closely, so two clicks at
    // one place make a double click; Click leaves a pause after itself.
    void Move(juce::Point<float> at, juce::ModifierKeys mods = {}) { Send(at, mods, 40); }
    void Press(juce::Point<float> at, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        Send(at, mods, 40);
    }
    void Release(juce::Point<float> at) { Send(at, {}, 40); }
    void Click(juce::Point<float> at, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        Press(at, mods);
        Release(at);
        clock += 1000;
    }
    void DoubleClick(juce::Point<float> at)
    {
        Press(at);
        Release(at);
        Press(at);
        Release(at);
        clock += 1000;
    }
    /** The centre of a component, in the window's coordinates. */
    [[nodiscard]] juce::Point<float> CentreOf(juce::Component& component) const
    {
        return window.getLocalArea(&component, component.getLocalBounds()).getCentre().toFloat();
    }

    // Positions in target's coordinates; every event a second after the last, so no two presses
    // make a double click.
    void Move(juce::Component& target, juce::Point<float> at) { Send(target, at, {}); }
    void Press(juce::Component& target, juce::Point<float> at,
               juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        Send(target, at, mods);
    }
    void Drag(juce::Component& target, juce::Point<float> to,
              juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        Send(target, to, mods);
    }
    void Release(juce::Component& target, juce::Point<float> at,
                 juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        Send(target, at, mods.withoutMouseButtons());
    }
    void Click(juce::Component& target, juce::Point<float> at,
               juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
    {
        Press(target, at, mods);
        Release(target, at, mods);
    }

private:
    void Send(juce::Component& target, juce::Point<float> at, juce::ModifierKeys mods)
    {
        Send(window.getLocalPoint(&target, at), mods, 1000);
    }

    void Send(juce::Point<float> atInWindow, juce::ModifierKeys mods, int millisecondsSinceLast)
    {
        clock += millisecondsSinceLast;
        juce::ModifierKeys::currentModifiers = mods;
        // "Is the mouse over" asks the windowing system where the pointer is: put it there, but
        // only while no button is held. Moving the real pointer makes the windowing system send a
        // motion event of its own, without buttons, which would end a press this mouse holds.
        if (! mods.isAnyMouseButtonDown())
            juce::Desktop::setMousePosition(window.localPointToGlobal(atInWindow).roundToInt());
        window.getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, atInWindow, mods,
                                           juce::MouseInputSource::defaultPressure,
                                           juce::MouseInputSource::defaultOrientation, clock);
    }

    juce::Component& window;
    juce::int64 clock = juce::Time::currentTimeMillis();
};

} // namespace qel::test
