/*
 * Draws the curve between two neighbouring envelope points and bends it by dragging. CurveValue
 * holds the curve's formula, and drawing, CurveYAt and point insertion all go through it, so they
 * agree on its shape. BuildPaths caches the visible line and a wider outline for the mouse;
 * hitTest and paint build them on demand, and ResetPath drops them. The paths do not record the
 * levels or curve they came from, so ResetPath has to follow a change to either.
 */
#include "ui/widgets/MultiEnvelopeViewSegment.h"

#include <algorithm>
#include <cmath>

#include "ui/widgets/MultiEnvelopeView.h"
#include "ui/widgets/EditorModifiers.h"
#include "ui/widgets/MultiEnvelopeViewContent.h"
#include "ui/widgets/QelLookAndFeel.h"

namespace qel
{

MultiEnvelopeViewSegment::MultiEnvelopeViewSegment(int index) : juce::Component("MultiEnvelopeViewSegment"), segmentIndex(index)
{
    setTooltip("Drag up and down to change the curve / Click + option key to reset to linear curve");
    setRepaintsOnMouseActivity(true);
}

MultiEnvelopeViewContent* MultiEnvelopeViewSegment::GetCanvas() const
{
    return findParentComponentOfClass<MultiEnvelopeViewContent>();
}

// Blends the two levels with weight (b^p - 1) / (b - 1). For k = 1/3 the ratio is 2 and b is 4, so
// from 0 to 1 the middle lies at (2 - 1) / 3 = 0.33; k = -1/3 gives 0.67. Positive k therefore
// lingers near the start level and negative k hurries to the end level.
double MultiEnvelopeViewSegment::CurveValue(double startLevel, double endLevel, double k, double p) noexcept
{
    // The ends are settled before k is looked at, so even the extreme curves below start and
    // finish on their points.
    if (p <= 0.0)
        return startLevel;
    if (p >= 1.0)
        return endLevel;
    if (endLevel == startLevel)
        return startLevel;
    if (k == 0.0)
        return startLevel + p * (endLevel - startLevel);
    if (k <= -1.0)
        return endLevel;
    if (k >= 1.0)
        return startLevel;
    const double ratio = (1.0 + k) / (1.0 - k);
    const double b = ratio * ratio;
    const double a = endLevel - b * startLevel;
    // A k close enough to 0 rounds b to 1, which would make the division below 0 / 0; a is then
    // the level difference, so the result is the straight line.
    if (b == 0.0 || b == 1.0)
        return startLevel + a * p;
    const double bp = std::pow(b, p);
    return bp * startLevel + a * (bp - 1.0) / (b - 1.0);
}

void MultiEnvelopeViewSegment::ResetPath()
{
    curvePath.clear();
    hitOutline.clear();
    repaint();
}

void MultiEnvelopeViewSegment::BuildPaths(int clipX, int clipWidth)
{
    curvePath.clear();
    hitOutline.clear();
    auto* canvas = GetCanvas();
    if (canvas == nullptr)
        return;
    // Segment 0 reads its start level from index -1, so GetPointLevel has to accept that index.
    // The curve itself runs from r to getWidth() - r, leaving the margin free on both sides.
    const int r = canvas->GetMargin();
    const double startLevel = canvas->GetPointLevel(segmentIndex - 1);
    const double endLevel = canvas->GetPointLevel(segmentIndex);
    const double k = canvas->GetPointCurve(segmentIndex);
    const auto yStart = std::trunc(canvas->LevelToY(static_cast<float>(startLevel)));
    const auto yEnd = std::trunc(canvas->LevelToY(static_cast<float>(endLevel)));
    const int span = getWidth() - 2 * r;
    const int xs = std::max(clipX, r);
    const int xe = std::min(clipX + clipWidth, getWidth() - r);

    // A straight line needs two points only and ignores the clip. This branch also keeps a zero
    // span out of the division below and covers a clip one position wide, which would give a path
    // without any line.
    if (startLevel == endLevel || k == 0.0 || span == 0 || xs == xe)
    {
        curvePath.startNewSubPath(static_cast<float>(r), yStart);
        curvePath.lineTo(static_cast<float>(getWidth() - r), yEnd);
    }
    else if (xs <= xe)
    {
        // One sample per pixel, and only inside the clip; a clip lying wholly in a margin leaves
        // both paths empty.
        for (int x = xs; x <= xe; ++x)
        {
            const double p = static_cast<double>(x - r) / span;
            const float y = canvas->LevelToY(static_cast<float>(CurveValue(startLevel, endLevel, k, p)));
            if (x == xs)
                curvePath.startNewSubPath(static_cast<float>(x), y);
            else
                curvePath.lineTo(static_cast<float>(x), y);
        }
    }
    // The mouse target is at least 24 pixels thick and grows in steps of 8 with the width: 350
    // pixels give 24, 550 give 40.
    const float thickness = std::max(std::floor(static_cast<float>(getWidth()) * 0.01f) * 8.0f, 24.0f);
    juce::PathStrokeType(thickness).createStrokedPath(hitOutline, curvePath, {}, 1.0f);
}

float MultiEnvelopeViewSegment::CurveYAt(float x) const
{
    auto* canvas = GetCanvas();
    if (canvas == nullptr)
        return 0.0f;
    const int r = canvas->GetMargin();
    const float startLevel = canvas->GetPointLevel(segmentIndex - 1);
    const float endLevel = canvas->GetPointLevel(segmentIndex);
    const float local = x - static_cast<float>(r);
    const int span = getWidth() - 2 * r;
    if (local <= 0.0f || span <= 0)
        return canvas->LevelToY(startLevel);
    if (local >= static_cast<float>(span))
        return canvas->LevelToY(endLevel);
    // Truncated to a whole pixel so that p matches the samples BuildPaths takes.
    const double p = std::trunc(local) / span;
    return canvas->LevelToY(static_cast<float>(CurveValue(startLevel, endLevel, canvas->GetPointCurve(segmentIndex), p)));
}

bool MultiEnvelopeViewSegment::hitTest(int x, int y)
{
    if (curvePath.isEmpty())
        BuildPaths(0, getWidth());
    return hitOutline.contains(static_cast<float>(x), static_cast<float>(y), 1.0f);
}

void MultiEnvelopeViewSegment::paint(juce::Graphics& g)
{
    const auto clip = g.getClipBounds();
    const auto bounds = curvePath.getBounds();
    // A path built for a smaller clip would leave part of this one undrawn. As the curve stops
    // short of the edges, a clip reaching into the margin also causes a rebuild.
    if (curvePath.isEmpty() || bounds.getX() > static_cast<float>(clip.getX())
        || bounds.getRight() < static_cast<float>(clip.getRight()))
        BuildPaths(clip.getX(), clip.getWidth());

    auto colour = findColour(MultiEnvelopeView::lineColourId);
    if (auto* lf = dynamic_cast<QelLookAndFeel*>(&getLookAndFeel()))
        colour = lf->createBaseColour(colour, isEnabled(), isMouseOver(), isMouseButtonDown());
    g.setColour(colour);
    // A height of 150 gives 3 pixels under the mouse and 2.25 otherwise.
    float thickness = std::clamp(static_cast<float>(getHeight()) * 0.02f, 2.0f, 4.0f);
    if (! isMouseOver())
        thickness *= 0.75f;
    g.strokePath(curvePath, juce::PathStrokeType(thickness));
}

void MultiEnvelopeViewSegment::mouseDown(const juce::MouseEvent& e)
{
    lastAmount = 0.0f;
    auto* canvas = GetCanvas();
    if (canvas == nullptr)
        return;
    if (e.mods.isAltDown() && canvas->IsCurveEditable(segmentIndex))
        canvas->SetPointCurve(segmentIndex, true, 0.0f);
    // Read after the Alt reset, so a drag that follows starts from the linear curve instead of
    // bringing the old one back.
    curveAtDown = canvas->GetPointCurve(segmentIndex);
}

void MultiEnvelopeViewSegment::mouseDrag(const juce::MouseEvent& e)
{
    auto* canvas = GetCanvas();
    if (canvas == nullptr || ! curveAtDown || ! canvas->IsCurveEditable(segmentIndex) || getHeight() <= 0)
        return;
    float amount = static_cast<float>(e.getDistanceFromDragStartY()) / static_cast<float>(getHeight());
    // Shift scales only the movement since the last event without it, so pressing it mid-drag
    // causes no jump: from 0.4, a pointer at 0.6 yields 0.42.
    if (e.mods.isShiftDown())
        amount = lastAmount + (amount - lastAmount) * 0.1f;
    else
        lastAmount = amount;

    const float startLevel = canvas->GetPointLevel(segmentIndex - 1);
    const float endLevel = canvas->GetPointLevel(segmentIndex);
    if (startLevel == endLevel)
        return;
    // atanh is infinite at -1 and 1, so k is held just inside them.
    const float k0 = std::clamp(*curveAtDown, -0.9999f, 0.9999f);
    // The sign depends on the slope so that the curve follows the pointer: dragging down raises k
    // on a rising segment and lowers it on a falling one. Half the height down from a linear
    // rising segment gives tanh(0.5) = 0.46.
    float k = startLevel > endLevel ? std::tanh(std::atanh(k0) - amount) : std::tanh(std::atanh(k0) + amount);
    k = std::clamp(k, -0.9999f, 0.9999f);
    canvas->SetPointCurve(segmentIndex, true, k);
}

void MultiEnvelopeViewSegment::mouseUp(const juce::MouseEvent&)
{
    if (auto* canvas = GetCanvas())
        canvas->ClearStatus();
}

void MultiEnvelopeViewSegment::mouseDoubleClick(const juce::MouseEvent& e)
{
    auto* canvas = GetCanvas();
    if (canvas == nullptr || ! canvas->ArePointsEditable() || IsEditorPopupClick(e.mods) || e.x < 0 || getWidth() <= 0)
        return;
    const double p = static_cast<double>(e.x) / getWidth();
    // The offset counts from the segment's start: a click at x 50 of 200 in a segment lasting 2.0
    // gives 0.5. The level comes from the curve at the same fraction, and the click's y is
    // ignored.
    const float offset = canvas->GetPointTime(segmentIndex) * static_cast<float>(e.x) / static_cast<float>(getWidth());
    const double level = CurveValue(canvas->GetPointLevel(segmentIndex - 1), canvas->GetPointLevel(segmentIndex),
                                    canvas->GetPointCurve(segmentIndex), p);
    canvas->InsertPointInSegment(segmentIndex, offset, static_cast<float>(level));
}

} // namespace qel
