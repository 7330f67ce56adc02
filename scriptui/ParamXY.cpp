/*
 * Links a two-axis pad with two element parameters. Mouse moves go through MoveTo to onMove, which
 * writes both values; engine changes come back through an asynchronous update that calls
 * SetPosition, which does not call onMove, so no loop arises.
 */
#include "scriptui/ParamXY.h"

#include <algorithm>

namespace qel::ScriptUI
{

void XYPad::SetPosition(float x, float y)
{
    position = { std::clamp(x, 0.0f, 1.0f), std::clamp(y, 0.0f, 1.0f) };
    repaint();
}

void XYPad::SetHandleImage(const juce::Image& image)
{
    handle = image;
    repaint();
}

void XYPad::paint(juce::Graphics& g)
{
    g.fillAll(findColour(kBackgroundColourId, true));
    const float cx = position.x * static_cast<float>(getWidth());
    // Screen y grows downward, so y is flipped: (0.25, 0.75) on a 200 x 200 pad is drawn at (50,
    // 50). MoveTo reverses this.
    const float cy = (1.0f - position.y) * static_cast<float>(getHeight());
    if (handle.isValid())
    {
        g.drawImageAt(handle, static_cast<int>(cx) - handle.getWidth() / 2, static_cast<int>(cy) - handle.getHeight() / 2);
        return;
    }
    g.setColour(findColour(kHandleColourId, true));
    g.fillEllipse(cx - kHandleRadius, cy - kHandleRadius, 2.0f * kHandleRadius, 2.0f * kHandleRadius);
}

void XYPad::MoveTo(juce::Point<float> at)
{
    // Avoids dividing by zero while the pad has no size.
    const float w = std::max(1.0f, static_cast<float>(getWidth()));
    const float h = std::max(1.0f, static_cast<float>(getHeight()));
    SetPosition(at.x / w, 1.0f - at.y / h);
    // Passes the clamped position, so a drag beyond the edge reports 0 or 1.
    if (onMove)
        onMove(position.x, position.y);
}

void XYPad::mouseDown(const juce::MouseEvent& e)
{
    MoveTo(e.position);
}

void XYPad::mouseDrag(const juce::MouseEvent& e)
{
    MoveTo(e.position);
}

ParamXY::ParamXY(EngineProxy& proxy, const String& path, unsigned idX, unsigned idY)
{
    valueX = std::make_unique<ElementParameterValue>(proxy, path, idX, [this](float) { OnEngineChange(); });
    valueY = std::make_unique<ElementParameterValue>(proxy, path, idY, [this](float) { OnEngineChange(); });
    addAndMakeVisible(pad);
    pad.onMove = [this](float x, float y) {
        valueX->SetNormalisedValue(x);
        valueY->SetNormalisedValue(y);
    };
    // The pad receives the mouse events itself; listening to it lets this class keep its dragging
    // flag.
    pad.addMouseListener(this, false);
    handleAsyncUpdate();
}

ParamXY::~ParamXY()
{
    pad.removeMouseListener(this);
    cancelPendingUpdate();
}

void ParamXY::OnEngineChange()
{
    // During a drag the handle follows the mouse, not values returning from the engine.
    if (! dragging)
        triggerAsyncUpdate();
}

void ParamXY::handleAsyncUpdate()
{
    // Reads both values afresh, so several changes can share one update.
    pad.SetPosition(valueX->GetNormalisedValue(), valueY->GetNormalisedValue());
}

} // namespace qel::ScriptUI
