/*
 * Draws one envelope point as a round handle and turns mouse gestures on it into edits of the
 * canvas found among its parents. mouseDown records the point's level and times, and mouseDrag
 * derives each new position from those records plus the whole drag distance, so errors do not pile
 * up between events. A double click opens a text editor whose listener callbacks write the level
 * and close it. The drawn circle is a cached path that only resized rebuilds, so resized has to
 * run again after a level change for the circle to move.
 */
#include "ui/widgets/MultiEnvelopeViewHandle.h"

#include <algorithm>

#include "ui/views/MenuRunner.h"
#include "ui/widgets/EditorModifiers.h"
#include "ui/widgets/MultiEnvelopeView.h"
#include "ui/widgets/MultiEnvelopeViewContent.h"
#include "ui/widgets/QelLookAndFeel.h"

namespace qel
{
namespace
{

/** A text editor that asks touch devices for the numeric keypad. */
class NumericalTextEditor : public juce::TextEditor
{
public:
    using juce::TextEditor::TextEditor;
    VirtualKeyboardType getKeyboardType() override { return numericKeyboard; }
};

/** Sets the canvas's editing flag for the life of a drag handler, exceptions included. */
class ScopedEditing
{
public:
    // The flag is cleared at the end rather than restored to its former value, so these scopes
    // must not nest: the inner one would clear it while the outer one still runs.
    explicit ScopedEditing(MultiEnvelopeViewContent& c) : canvas(c) { canvas.editing = true; }
    ~ScopedEditing() { canvas.editing = false; }
    ScopedEditing(const ScopedEditing&) = delete;
    ScopedEditing& operator=(const ScopedEditing&) = delete;

private:
    MultiEnvelopeViewContent& canvas;
};

} // namespace

// The index is fixed for the handle's lifetime, so the handle addresses whichever point holds that
// position in the canvas, even after points are inserted or removed.
MultiEnvelopeViewHandle::MultiEnvelopeViewHandle(int index) : juce::Component("MultiEnvelopeViewHandle"), pointIndex(index)
{
    setTooltip(juce::String("Drag handle to move point, Shift = Fine, ") + "Command"
               + " = Vertical lock, Alt = Horizontal lock, Shift + " + "Command" + " = Invert absolute/relative edition");
    setRepaintsOnMouseActivity(true);
}

// The editor is a child of another component and has this handle as its listener, so it is
// unhooked and deleted before the handle goes.
MultiEnvelopeViewHandle::~MultiEnvelopeViewHandle()
{
    CloseEditor();
}

// Searched for on every call, so the result is null while the handle is not under a canvas, and
// callers must check it.
MultiEnvelopeViewContent* MultiEnvelopeViewHandle::GetCanvas() const
{
    return findParentComponentOfClass<MultiEnvelopeViewContent>();
}

// The canvas's y for the level is used without conversion, so the handle's top has to line up with
// the canvas's top.
juce::Point<float> MultiEnvelopeViewHandle::GetPointPosition() const
{
    auto* canvas = GetCanvas();
    const float y = canvas != nullptr ? canvas->LevelToY(canvas->GetPointLevel(pointIndex)) : 0.0f;
    return { static_cast<float>(getWidth()) / 2.0f, y };
}

void MultiEnvelopeViewHandle::resized()
{
    ellipse.clear();
    hitPath.clear();
    if (auto* canvas = GetCanvas())
    {
        const float r = static_cast<float>(canvas->GetMargin());
        const auto centre = GetPointPosition();
        ellipse.addEllipse(centre.x - r, centre.y - r, 2 * r, 2 * r);
        // The grab circle has twice the radius of the drawn one: a margin of 5 gives a disc 10
        // pixels wide inside a target 20 pixels wide.
        hitPath.addEllipse(centre.x - 2 * r, centre.y - 2 * r, 4 * r, 4 * r);
    }
    repaint();
}

// Only the grab circle takes the mouse; elsewhere the event goes to whatever lies behind the
// handle.
bool MultiEnvelopeViewHandle::hitTest(int x, int y)
{
    return hitPath.contains(static_cast<float>(x), static_cast<float>(y), 1.0f);
}

void MultiEnvelopeViewHandle::paint(juce::Graphics& g)
{
    auto* canvas = GetCanvas();
    if (canvas == nullptr)
        return;
    int colourId = MultiEnvelopeView::handleColourId;
    // A point that is both loop start and loop end gets the loop start colour.
    if (canvas->IsLoopStart(pointIndex))
        colourId = MultiEnvelopeView::loopStartHandleColourId;
    else if (canvas->IsLoopEnd(pointIndex))
        colourId = MultiEnvelopeView::loopEndHandleColourId;
    auto c = findColour(colourId);
    if (auto* lf = dynamic_cast<QelLookAndFeel*>(&getLookAndFeel()))
        c = lf->createBaseColour(c, true, isMouseOver(), isMouseButtonDown());

    const float r = static_cast<float>(canvas->GetMargin());
    const auto centre = GetPointPosition();
    g.setGradientFill(juce::ColourGradient(c, 0.0f, centre.y - r, c.darker(0.4f), 0.0f, centre.y + r, false));
    g.fillPath(ellipse);
    g.setColour(juce::Colours::black.withAlpha(0.25f));
    g.strokePath(ellipse, juce::PathStrokeType(1.0f));
    if (isMouseOver())
    {
        g.setColour(c);
        // The hover ring lies one pixel inside the grab circle, so it shows how far out the point
        // can be grabbed.
        g.drawEllipse(centre.x - 2 * r + 1, centre.y - 2 * r + 1, 4 * r - 2, 4 * r - 2, 1.5f);
    }
}

void MultiEnvelopeViewHandle::mouseDown(const juce::MouseEvent& e)
{
    auto* canvas = GetCanvas();
    if (canvas == nullptr)
        return;
    const bool shift = e.mods.isShiftDown();
    const bool command = e.mods.isCommandDown();
    if (! IsEditorPopupClick(e.mods))
    {
        time0 = canvas->GetPointTime(pointIndex);
        const bool inverted = shift && command;
        // The mode is treated as 0 or 1, so 1 - mode flips it. In mode 0 the next segment's
        // duration is kept for mouseDrag to trade against; in mode 1, or at the last point, next0
        // stays empty and the following durations are left alone.
        const int mode = inverted ? 1 - canvas->GetSegmentMode() : canvas->GetSegmentMode();
        next0.reset();
        if (mode == 0 && pointIndex + 1 < canvas->GetNumPoints())
            next0 = canvas->GetPointTime(pointIndex + 1);
        // Point 0 asks for index -1 here, so GetPointStartTime has to accept it.
        prevStart = canvas->GetPointStartTime(pointIndex - 1);
        level0 = canvas->GetPointLevel(pointIndex);
        timePerPixel0 = canvas->GetTimePerPixel();
    }
    else if (shift)
    {
        if (canvas->ArePointsEditable())
        {
            canvas->RemovePoint(pointIndex, true);
            return;
        }
    }
    else
    {
        juce::PopupMenu menu;
        if (canvas->ArePointsEditable())
        {
            menu.addItem(1, "Remove point (shift + right click)");
            menu.addSeparator();
            // Each end is offered only where the loop stays in order: with the loop end at point
            // 3, points 0 to 3 can become the start.
            if (canvas->HasLoop() && canvas->GetLoopEnd() && pointIndex <= *canvas->GetLoopEnd())
                menu.addItem(2, "Set as loop start");
            if (canvas->HasLoop() && canvas->GetLoopStart() && pointIndex >= *canvas->GetLoopStart())
                menu.addItem(3, "Set as loop end");
        }
        const int index = pointIndex;
        switch (RunMenu(menu, *this))
        {
            case 1: canvas->RemovePoint(index, true); return; // this handle may be gone now
            case 2: canvas->SetLoopStart(index); return;
            case 3: canvas->SetLoopEnd(index); return;
            default: break;
        }
    }

    // The cursor follows the modifiers held at the press and stays until mouseUp, whereas
    // mouseDrag reads the modifiers afresh on every event.
    if (shift && ! command)
        setMouseCursor(juce::MouseCursor::NoCursor);
    else if (command && canvas->IsLevelEditable(pointIndex) && ! shift)
        setMouseCursor(juce::MouseCursor::UpDownResizeCursor);
    else if (e.mods.isAltDown())
        setMouseCursor(juce::MouseCursor::LeftRightResizeCursor);
}

void MultiEnvelopeViewHandle::mouseDrag(const juce::MouseEvent& e)
{
    auto* canvas = GetCanvas();
    if (canvas == nullptr || IsEditorPopupClick(e.mods))
        return;
    ScopedEditing editing(*canvas);
    const bool shift = e.mods.isShiftDown();
    const bool command = e.mods.isCommandDown();
    // Shift together with Command inverts the segment mode, so only Shift without Command slows
    // the drag.
    const float factor = shift && ! command ? 0.1f : 1.0f;

    if (canvas->IsLevelEditable(pointIndex) && ! e.mods.isAltDown() && level0)
    {
        const float r = static_cast<float>(canvas->GetMargin());
        const float dy = static_cast<float>(e.getDistanceFromDragStartY());
        // Negative in normal use, because y grows downwards: height 220 and margin 10 give -200,
        // so a drag 50 pixels up adds -50 / -200 = 0.25 to the level, or 0.025 with Shift.
        const float drawable = 2.0f * r - static_cast<float>(canvas->getHeight());
        float level = *level0 + (drawable != 0.0f ? factor * dy / drawable : 0.0f);
        level = canvas->IsBipolar() ? std::clamp(level, -1.0f, 1.0f) : std::clamp(level, 0.0f, 1.0f);
        canvas->SetPointLevel(pointIndex, true, level);
    }

    if ((command && ! shift) || ! time0)
        return;
    const float dx = static_cast<float>(e.getDistanceFromDragStartX());
    // Snapping works on the absolute time, so the segment's start is added here and subtracted
    // again below to get a duration.
    const float t = canvas->SnapTime(prevStart.value_or(0.0f) + *time0 + factor * dx * timePerPixel0.value_or(0.0f));
    const float start = prevStart.value_or(0.0f);
    if (next0)
    {
        // The two durations keep their sum, so the next point stays where it is. With 0.5 and 0.3,
        // a drag asking for 1.0 is held at 0.8 and leaves the next segment 0.
        const float total = *time0 + *next0;
        float d = t - start;
        d = d < 0.0f ? 0.0f : std::min(d, total);
        canvas->SetPointTime(pointIndex, true, true, d);
        canvas->SetPointTime(pointIndex + 1, true, false, total - d);
    }
    else
    {
        // Only this duration changes, so later points shift along with this one.
        canvas->SetPointTime(pointIndex, true, true, std::max(t - start, 0.0f));
    }
}

void MultiEnvelopeViewHandle::mouseUp(const juce::MouseEvent&)
{
    setMouseCursor(juce::MouseCursor::NormalCursor);
    if (auto* canvas = GetCanvas())
        canvas->ClearStatus();
}

void MultiEnvelopeViewHandle::mouseDoubleClick(const juce::MouseEvent& e)
{
    auto* canvas = GetCanvas();
    if (canvas == nullptr)
        return;
    CloseEditor();
    textEditor = std::make_unique<NumericalTextEditor>("EditTextBox");
    textEditor->addListener(this);
    textEditor->setMultiLine(false, true);
    textEditor->setSelectAllWhenFocused(true);
    // A modal component blocks input to components outside it, so the editor has to sit inside the
    // modal one when there is one.
    auto* parent = juce::Component::getCurrentlyModalComponent();
    if (parent == nullptr)
        parent = getTopLevelComponent();
    parent->addAndMakeVisible(*textEditor);
    const juce::String text(canvas->GetPointLevel(pointIndex));
    textEditor->setText(text, false);
    const auto font = textEditor->getFont();
    const int width = std::max(font.getStringWidth(text), 80);
    const int height = juce::roundToInt(font.getHeight());
    const auto at = parent->getLocalPoint(this, e.getPosition());
    textEditor->setBounds(at.x - width / 2, at.y - height / 2, width, height);
    textEditor->grabKeyboardFocus();
}

void MultiEnvelopeViewHandle::textEditorReturnKeyPressed(juce::TextEditor& editor)
{
    if (auto* canvas = GetCanvas())
    {
        // Text that is not a number reads as 0. The clamp turns 1.7 into 1, and -0.3 into 0 unless
        // the canvas is bipolar.
        float level = editor.getText().getFloatValue();
        level = canvas->IsBipolar() ? std::clamp(level, -1.0f, 1.0f) : std::clamp(level, 0.0f, 1.0f);
        canvas->SetPointLevel(pointIndex, true, level);
    }
    // The editor is still running this callback, so its deletion waits for a later message; the
    // SafePointer covers a handle destroyed before that message arrives.
    juce::MessageManager::callAsync([safe = juce::Component::SafePointer<MultiEnvelopeViewHandle>(this)] {
        if (safe != nullptr)
            safe->CloseEditor();
    });
}

void MultiEnvelopeViewHandle::textEditorEscapeKeyPressed(juce::TextEditor&)
{
    juce::MessageManager::callAsync([safe = juce::Component::SafePointer<MultiEnvelopeViewHandle>(this)] {
        if (safe != nullptr)
            safe->CloseEditor();
    });
}

// Losing focus discards the text just as Escape does; only Return writes a level.
void MultiEnvelopeViewHandle::textEditorFocusLost(juce::TextEditor& editor)
{
    textEditorEscapeKeyPressed(editor);
}

void MultiEnvelopeViewHandle::inputAttemptWhenModal()
{
    CloseEditor();
}

void MultiEnvelopeViewHandle::CloseEditor()
{
    if (textEditor == nullptr)
        return;
    // Unhooked first, so that a focus loss during the editor's deletion cannot call back into the
    // handle.
    textEditor->removeListener(this);
    textEditor.reset();
}

} // namespace qel
