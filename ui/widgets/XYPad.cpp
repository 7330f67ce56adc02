/*
 * Turns mouse presses and drags into a position from 0 to 1 on each axis and draws the handle
 * there. Both mouse handlers go through MoveTo, which stores the position, reports it and asks for
 * a repaint; paint then maps it back to pixels. The two mappings share getMargins and must stay
 * inverses, or the handle leaves the pointer.
 */
#include "ui/widgets/XYPad.h"

#include <algorithm>
#include <cmath>

#include "ui/widgets/UiResources.h"

namespace qel
{

namespace xy_pad
{
/** A proportion limited to [0, 1]; not a number (a usable area of no size) gives 0. */
float Proportion(float value)
{
    // The test comes first because std::clamp would hand a NaN straight back.
    return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
}
} // namespace xy_pad

XYPad::XYPad(const juce::String& componentName) : juce::Component(componentName) {}

void XYPad::setHandleImage(const juce::Image& image)
{
    handleImage = image;
    repaint();
}

juce::Point<int> XYPad::HandleSize() const
{
    const int scale = GetImageScaleFactor(handleImage);
    return { handleImage.getWidth() / scale, handleImage.getHeight() / scale };
}

juce::Point<int> XYPad::getMargins() const
{
    if (! handleImage.isValid())
        return { handleRadius, handleRadius };
    // Rounded up so an odd size still fits: a handle 21 wide needs 10.5 and gets 11.
    const juce::Point<int> size = HandleSize();
    return { static_cast<int>(std::ceil(size.x * 0.5)), static_cast<int>(std::ceil(size.y * 0.5)) };
}

void XYPad::MoveTo(const juce::MouseEvent& e)
{
    if (e.mods.isAltDown() && e.mods.isLeftButtonDown())
        return;
    const juce::Point<int> margin = getMargins();
    const auto mx = static_cast<float>(margin.x), my = static_cast<float>(margin.y);
    const float w = static_cast<float>(getWidth()) - 2.0f * mx;
    const float h = static_cast<float>(getHeight()) - 2.0f * my;
    // Clamped by hand: the usable area may be empty or inverted, which std::clamp does not allow.
    const float x = std::min(std::max(e.position.x, mx), mx + w);
    const float y = std::min(std::max(e.position.y, my), my + h);
    // With height 106 and margin 3, h is 100, so y = 28 gives (103 - 28) / 100 = 0.75.
    position = { xy_pad::Proportion((x - mx) / w), xy_pad::Proportion((my + h - y) / h) };
    // The position is stored before the call, so a callback reading the member sees the new value;
    // a change it makes there is drawn by the repaint below.
    if (onMove)
        onMove(position);
    repaint();
}

void XYPad::mouseDown(const juce::MouseEvent& e)
{
    MoveTo(e);
}

void XYPad::mouseDrag(const juce::MouseEvent& e)
{
    MoveTo(e);
}

void XYPad::paint(juce::Graphics& g)
{
    if (getWidth() < 1 || getHeight() < 1)
        return;
    {
        const juce::Graphics::ScopedSaveState state(g);
        g.fillAll(findColour(backgroundColourId, true));
    }
    const juce::Point<int> margin = getMargins();
    const auto mx = static_cast<float>(margin.x), my = static_cast<float>(margin.y);
    const float cx = mx + position.x * (static_cast<float>(getWidth()) - 2.0f * mx);
    // Undoes the flip in MoveTo: 0.75 at height 106 and margin 3 gives 103 - 75 = 28.
    const float cy = (static_cast<float>(getHeight()) - my) - position.y * (static_cast<float>(getHeight()) - 2.0f * my);
    if (handleImage.isValid())
    {
        const juce::Point<int> size = HandleSize();
        const auto w = static_cast<float>(size.x), h = static_cast<float>(size.y);
        g.drawImage(handleImage, { cx - w / 2.0f, cy - h / 2.0f, w, h }, juce::RectanglePlacement::stretchToFit);
        return;
    }
    const auto r = static_cast<float>(handleRadius);
    g.setColour(findColour(handleColourId, true));
    g.fillEllipse(cx - r, cy - r, 2.0f * r, 2.0f * r);
}

} // namespace qel
