#pragma once

#include <cmath>
#include <cstdlib>

namespace qel
{

/** The arithmetic of the on-screen keyboard's touch gestures: layout of the 52 white keys A0 to
    C8 in a view, pinch zoom that snaps to a whole number of white keys, and scrolling with
    inertia. Pure functions of plain numbers, any thread; KeyboardView holds the state. */
struct KeyboardGesture
{
    static constexpr int whiteKeys = 52;
    static constexpr int lowestNote = 21;
    static constexpr int highestNote = 108;
    static constexpr int minVisibleKeys = 8;
    static constexpr int maxVisibleKeys = 53;

    struct Layout
    {
        float keyWidth = 0.0f;
        int keyboardWidth = 0;
        int viewportX = 0;
        int viewportWidth = 0;
    };

    /** Keyboard and viewport for a view width: a keyboard narrower than the view is centred. */
    [[nodiscard]] static Layout LayoutFor(double zoom, int baseKeyWidth, int viewWidth) noexcept
    {
        Layout layout;
        layout.keyWidth = static_cast<float>(zoom * baseKeyWidth);
        const float total = layout.keyWidth * whiteKeys;
        layout.keyboardWidth = static_cast<int>(total);
        const float margin = std::fmax(static_cast<float>(viewWidth) - total, 0.0f);
        layout.viewportX = static_cast<int>(margin * 0.5f);
        layout.viewportWidth = static_cast<int>(static_cast<float>(viewWidth) - margin);
        return layout;
    }

    /** The zoom a pinch step gives: the finger distance ratio rounded to hundredths scales the key
        width, which then snaps so that whole white keys fill the view; a zoom showing fewer than 8
        or more than 53 keys keeps currentZoom. */
    [[nodiscard]] static double PinchZoom(double startDistance, double distance, double zoomAtStart,
                                          int baseKeyWidth, int viewWidth, double currentZoom) noexcept
    {
        if (distance <= 0.0 || startDistance <= 0.0 || zoomAtStart <= 0.0 || baseKeyWidth <= 0 || viewWidth <= 0)
            return currentZoom; // fingers on one spot: no ratio to scale by
        const double k = baseKeyWidth;
        const double w = viewWidth;
        const double ratio = std::floor(startDistance * 100.0 / distance + 0.5) * 0.01;
        if (ratio <= 0.0)
            return currentZoom;
        const double keyWidth = std::ceil(zoomAtStart * k / ratio);
        const double keys = std::floor(w / keyWidth + 0.5);
        if (keys < 1.0)
            return currentZoom;
        const double zoom = w / (keys * k);
        const double shown = std::floor(w / std::ceil(zoom * k));
        return shown >= minVisibleKeys && shown <= maxVisibleKeys ? zoom : currentZoom;
    }

    /** The scroll position that keeps the keyboard point under the viewport's centre. */
    [[nodiscard]] static int PinchScroll(double zoom, int pinchCentreX, double zoomAtStart, int viewportWidth) noexcept
    {
        return static_cast<int>(zoom * pinchCentreX / zoomAtStart) -
               static_cast<int>(std::floor(viewportWidth * 0.5 + 0.5));
    }

    /** One inertia tick: the new finger offset, or the same offset when the glide is over. */
    [[nodiscard]] static int InertiaOffset(int lastOffset, double factor, int velocity) noexcept
    {
        return static_cast<int>(lastOffset + factor * velocity);
    }

    /** The scroll position for a finger offset from the gesture's start. */
    [[nodiscard]] static int ScrollFor(int offset, double startRatio, int viewWidth) noexcept
    {
        if (viewWidth <= 0)
            return 0;
        return static_cast<int>((-static_cast<double>(offset) / viewWidth + startRatio) * viewWidth);
    }
};

} // namespace qel
