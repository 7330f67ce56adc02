/*
 * Shows a scrolling, zooming keyboard inside a viewport and sends touches either to the keys or to
 * the view's own gestures. While the viewport is closed to the mouse, presses land on this
 * component: mouseDown records the starting state, mouseDrag chooses between pinch and scroll, and
 * mouseUp saves the result and may start a glide that the timer runs. KeyboardGesture does the
 * arithmetic. The fields zoom and posX hold the state that resized() turns into bounds, so they
 * are set before it is called.
 */
#include "app/ui/KeyboardView.h"

#include <cmath>

#include "app/ui/KeyboardGesture.h"

namespace qel
{

KeyboardView::KeyboardView(EngineProxy& proxy, const juce::String& name, KeyboardViewSettings& store, int keyWidth)
    : juce::Component(name), settings(store), second(name == "KB2"), baseKeyWidth(keyWidth)
{
    keyboard = std::make_unique<MidiKeyboardView>(proxy, "/qel/Part", 0);
    keyboard->GetKeyboard().setScrollButtonsVisible(false);
    keyboard->setShowKeyColours(true);
    keyboard->setShowMappedRange(true);
    keyboard->setShowBaseNote(true);
    viewport.setViewedComponent(keyboard.get(), false);
    viewport.setScrollBarsShown(false, false, false, false);
    viewport.setScrollOnDragMode(juce::Viewport::ScrollOnDragMode::never);
    addAndMakeVisible(viewport);
    // Zoom and position are read before the first layout. While the component has no width
    // resized() returns early, and posX keeps the stored position until real bounds arrive.
    zoom = settings.GetValue(ZoomId());
    posX = static_cast<int>(settings.GetValue(PosId()));
    resized();
    keyboard->GetKeyboard().setBlackNoteLengthProportion(0.6f);
}

KeyboardView::~KeyboardView()
{
    stopTimer();
    viewport.setViewedComponent(nullptr, false);
}

void KeyboardView::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff000000));
}

void KeyboardView::resized()
{
    if (getWidth() < 1)
        return;
    const auto layout = KeyboardGesture::LayoutFor(zoom, baseKeyWidth, getWidth());
    keyboard->setKeyWidth(layout.keyWidth);
    keyboard->setAvailableRange(KeyboardGesture::lowestNote, KeyboardGesture::highestNote);
    // The keyboard gets its new width before the position is applied, because a Viewport limits
    // its position to the size of the component it shows.
    keyboard->setBounds(0, 0, layout.keyboardWidth, getHeight());
    viewport.setBounds(layout.viewportX, 0, layout.viewportWidth, getHeight());
    if (posX != viewport.getViewPositionX())
        viewport.setViewPosition(posX, 0);
}

void KeyboardView::StorePosition()
{
    settings.SetValue(PosId(), viewport.getViewPositionX());
}

void KeyboardView::setKeyboardViewLock(bool lock)
{
    // A running glide is stopped first, so the position stored below is its final one. When
    // unlocked, the viewport and its keys let clicks through to this component's mouse handlers.
    stopTimer();
    viewport.setInterceptsMouseClicks(lock, lock);
    StorePosition();
    settings.SetValue(ZoomId(), zoom);
}

std::pair<int, int> KeyboardView::FirstTwoTouches() const
{
    auto it = currentX.begin();
    const int a = it != currentX.end() ? (it++)->first : -1;
    const int b = it != currentX.end() ? it->first : -1;
    return { a, b };
}

void KeyboardView::mouseDown(const juce::MouseEvent& e)
{
    const int before = touchCount++;
    const int index = e.source.getIndex();
    const double x = e.position.x;
    startRatio = getWidth() > 0 ? static_cast<double>(viewport.getViewPositionX()) / getWidth() : 0.0;
    zoomAtStart = zoom;
    if (before <= 1)
    {
        currentX[index] = x;
        startX[index] = x;
    }
    if (touchCount == 2)
    {
        const auto [a, b] = FirstTwoTouches();
        startDistance = (a >= 0 && b >= 0) ? std::abs(currentX[a] - currentX[b]) : 0.0;
        // The zoom is centred on the middle of the visible part, not between the fingers: view
        // position 300 and viewport width 801 give 300 + 401 = 701.
        pinchCentreX = viewport.getViewPositionX() + static_cast<int>(std::floor(viewport.getWidth() * 0.5 + 0.5));
    }
    // Offsets count from this touch, which also catches a glide that is still running.
    lastOffset = 0;
    inertiaFactor = inertiaStartFactor;
    stopTimer();
    gesture = Gesture::touched;
}

void KeyboardView::mouseDrag(const juce::MouseEvent& e)
{
    const int index = e.source.getIndex();
    currentX[index] = e.position.x;
    if (touchCount == 2)
    {
        gesture = Gesture::pinching;
        PinchStep();
    }
    else if (touchCount >= 3)
    {
        if (gesture == Gesture::scrolling)
            ScrollStep(index);
        else if (gesture == Gesture::pinching)
            PinchStep();
    }
    else
    {
        if (gesture != Gesture::scrolling)
            startX[index] = e.position.x; // a scroll is measured from its first move
        gesture = Gesture::scrolling;
        ScrollStep(index);
    }
}

void KeyboardView::PinchStep()
{
    const auto [a, b] = FirstTwoTouches();
    if (a < 0 || b < 0)
        return;
    const double distance = std::abs(currentX[a] - currentX[b]);
    zoom = KeyboardGesture::PinchZoom(startDistance, distance, zoomAtStart, baseKeyWidth, getWidth(), zoom);
    // Needs the new zoom, and must come before resized(), which applies posX once the keyboard has
    // its new width.
    posX = KeyboardGesture::PinchScroll(zoom, pinchCentreX, zoomAtStart, viewport.getWidth());
    resized();
    viewport.setViewPosition(posX, 0);
}

void KeyboardView::ScrollStep(int touch)
{
    const double delta = currentX[touch] - startX[touch];
    // Velocity is the movement since the previous drag event. With width 1024, a start at 256 and
    // delta 64 the view goes to (0.25 - 0.0625) * 1024 = 192; if lastOffset was 56, velocity is 8.
    velocity = static_cast<int>(delta - lastOffset);
    const int w = juce::jmax(1, getWidth());
    viewport.setViewPosition(static_cast<int>((startRatio - delta / w) * w), 0);
    lastOffset = static_cast<int>(delta);
}

void KeyboardView::mouseUp(const juce::MouseEvent&)
{
    startX = currentX;
    touchCount = juce::jmax(0, touchCount - 1);
    if (gesture == Gesture::scrolling)
    {
        // Velocity is a whole number, so a glide needs at least 4 pixels in the last drag step.
        if (std::abs(velocity) > inertiaMinSpeed)
            startTimer(inertiaIntervalMs);
        StorePosition();
        posX = viewport.getViewPositionX();
    }
    else if (gesture == Gesture::pinching)
    {
        // Taken again so that a finger left down after a pinch scrolls on from the pinched
        // position.
        startRatio = getWidth() > 0 ? static_cast<double>(viewport.getViewPositionX()) / getWidth() : 0.0;
        settings.SetValue(ZoomId(), zoom);
    }
    gesture = Gesture::idle;
}

void KeyboardView::timerCallback()
{
    // The glide carries on from the offset of the last ScrollStep, still measured from startRatio.
    // The factor shrinks with each tick (0.9, 0.828, about 0.762), and the first tick that leaves
    // the offset unchanged ends the glide.
    const int next = KeyboardGesture::InertiaOffset(lastOffset, inertiaFactor, velocity);
    if (next == lastOffset)
    {
        stopTimer();
        return;
    }
    posX = KeyboardGesture::ScrollFor(next, startRatio, getWidth());
    viewport.setViewPosition(posX, 0);
    lastOffset = next;
    inertiaFactor *= inertiaDecay;
}

} // namespace qel
