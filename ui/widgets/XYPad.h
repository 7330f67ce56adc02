#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace qel
{

/** A touch area with one handle: pressing or dragging moves the handle and reports its position,
    0 to 1 on each axis with y growing upwards. The handle is drawn as a filled circle of
    handleRadius, or as the handle image at its "__ScaleFactor" size; half of it (or the radius)
    is kept as a margin so that the handle stays inside. Alt with the left button does not move
    the handle (the owner resets). Message thread. */
class XYPad : public juce::Component
{
public:
    enum ColourIds
    {
        backgroundColourId = 0x20021000,
        handleColourId = 0x20021001,
    };

    explicit XYPad(const juce::String& componentName = "XYPad");

    void setHandleImage(const juce::Image& image);
    [[nodiscard]] const juce::Image& getHandleImage() const noexcept { return handleImage; }

    /** The horizontal and vertical margins around the usable area. */
    [[nodiscard]] juce::Point<int> getMargins() const;

    /** Called with the new position after every move by the user. */
    std::function<void(const juce::Point<float>&)> onMove;
    /** Radius of the drawn handle without an image, and the margin then. */
    int handleRadius = 3;
    /** The handle position, each axis 0 to 1, y upwards; the owner sets it and repaints. */
    juce::Point<float> position { 0.5f, 0.5f };

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override {}
    void paint(juce::Graphics&) override;

private:
    void MoveTo(const juce::MouseEvent& e);
    /** The image's size in layout pixels. */
    [[nodiscard]] juce::Point<int> HandleSize() const;

    juce::Image handleImage;
};

} // namespace qel
