// The envelope editor canvas's mouse gestures, context menu, grid painting and file drops.

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include "engine/modulation/MultiPointEnvelope.h"
#include "engine/sample/SampleReader.h"
#include "ui/views/MenuRunner.h"
#include "ui/widgets/EditorModifiers.h"
#include "ui/widgets/AudioEnvelopeImport.h"
#include "ui/widgets/EnvelopeFileImport.h"
#include "ui/widgets/MultiEnvelopeView.h"
#include "ui/widgets/MultiEnvelopeViewContent.h"
#include "ui/widgets/MultiEnvelopeViewSegment.h"
#include "ui/widgets/QelLookAndFeel.h"

namespace qel
{
namespace
{

// Turns mouse gestures, menu choices and dropped files into envelope points, and paints the time
// grid behind them. Gestures and grid share one mapping: x minus the margin, times the time per
// pixel, is a time, and the height between the margins spans the level range. Without a positive
// scale they do nothing. Drawn curves, envelope files and extracted audio change the points inside
// EditStructure and then call Rebuild, so the mirrored points and child components are refreshed
// only once the envelope locks are free.
juce::Font GridFont(juce::Component& component)
{
    // A component may carry a look-and-feel of another class, so the cast can fail; the fallback
    // keeps the same 11-unit height.
    if (auto* lf = dynamic_cast<QelLookAndFeel*>(&component.getLookAndFeel()))
        return lf->getDefaultFont().withHeight(11.0f);
    return juce::Font(11.0f);
}

} // namespace

//==================================================================================================
// Mouse.

void MultiEnvelopeViewContent::mouseDown(const juce::MouseEvent& e)
{
    // Alt is tested before Shift, so Alt+Shift draws a curve instead of adding a point. When the
    // points are not editable, Alt is ignored and the click is handled like any other.
    if (e.mods.isAltDown() && pointsEditable)
    {
        polyLine.clear();
        polyLine[static_cast<float>(e.x)] = static_cast<float>(e.y);
        repaint();
        return;
    }
    if (! e.mods.isShiftDown())
    {
        if (IsEditorPopupClick(e.mods))
            ShowContextMenu();
        return;
    }
    BeforeMouseAdd();
    AddPointAtMouse(e);
    AfterMouseAdd();
}

void MultiEnvelopeViewContent::mouseDoubleClick(const juce::MouseEvent& e)
{
    BeforeMouseAdd();
    AddPointAtMouse(e);
    AfterMouseAdd();
}

void MultiEnvelopeViewContent::mouseDrag(const juce::MouseEvent& e)
{
    if (e.mods.isAltDown() && pointsEditable)
    {
        // The map is keyed by x, so going back over a column replaces its earlier y, and a stroke
        // drawn right to left still comes out sorted by time.
        polyLine[static_cast<float>(e.x)] = static_cast<float>(e.y);
        repaint();
    }
}

void MultiEnvelopeViewContent::mouseUp(const juce::MouseEvent& e)
{
    // Alt must still be held at release for the stroke to count; otherwise the clear below
    // discards it and the envelope stays untouched.
    if (e.mods.isAltDown() && pointsEditable && ! polyLine.empty())
        FinishPolyLine(e);
    polyLine.clear();
    repaint();
}

// Replaces the part of the envelope under the drawn stroke and keeps the points outside it. The
// whole point list is worked out first from the mirrored points, so the locks are held only while
// it is written.
void MultiEnvelopeViewContent::FinishPolyLine(const juce::MouseEvent& e)
{
    polyLine[static_cast<float>(e.x)] = static_cast<float>(e.y);
    const float tpp = GetTimePerPixel();
    const float drawable = static_cast<float>(getHeight() - 2 * margin);
    if (polyLine.size() < 2 || tpp <= 0.0f || drawable <= 0.0f)
        return;

    std::vector<AudioEnvelopeImport::CurvePoint> pairs;
    for (const auto& [x, y] : polyLine)
    {
        const float time = std::max((x - static_cast<float>(margin)) * tpp, 0.0f);
        // y grows downwards, hence the inversion. With height 106 and margin 3 the drawable part
        // is 100, so y = 28 gives -25 / 100 + 1 = 0.75, or 0.5 once mapped to bipolar. Strokes
        // into the margins clamp to the range ends.
        float level = std::clamp((static_cast<float>(margin) - y) / drawable + 1.0f, 0.0f, 1.0f);
        if (bipolar)
            level = 2.0f * level - 1.0f;
        pairs.push_back({ time, level });
    }
    const auto kept = AudioEnvelopeImport::SimplifyCurve(pairs, std::numeric_limits<std::uint64_t>::max(), 0.01f);
    const float first = kept.front().x;
    const float last = kept.back().x;

    struct Entry
    {
        float level, curve;
    };
    // Keyed by absolute time, so old and drawn points interleave in order. With old points at 0.5,
    // 1 and 2 and a stroke from 0.8 to 1.5, the point at 1 is dropped and the result is 0.5, 0.8,
    // 1.5, 2.
    std::map<float, Entry> merged;
    float absolute = 0.0f;
    for (const auto& point : points)
    {
        absolute += point.time;
        if (absolute < first || absolute > last)
            merged[absolute] = { point.level, point.curve };
    }
    for (const auto& pair : kept)
        merged[pair.x] = { pair.y, 0.0f };

    // Each envelope returned by GetEnvelopes receives the same list, so envelopes behind a proxy
    // end up with identical points.
    EditStructure([&](MultiPointEnvelope& envelope) {
        envelope.ClearPoints();
        float previous = 0.0f;
        for (const auto& [time, entry] : merged)
        {
            // A point stores the duration of its step, not its absolute time: 0.5, 0.8, 1.5, 2 is
            // written as 0.5, 0.3, 0.7, 0.5. The map's ascending order keeps these differences
            // from going negative.
            envelope.AddPoint(time - previous, entry.level, entry.curve);
            previous = time;
        }
    });
    Rebuild();
}

// Finds the segment under the pointer by walking the points from the left, then splits it; a click
// beyond the last point extends the envelope instead.
void MultiEnvelopeViewContent::AddPointAtMouse(const juce::MouseEvent& e)
{
    // The envelope may grow to 127 points through this gesture; with 127 present the click is
    // ignored. Popup clicks are left to the context menu.
    if (IsEditorPopupClick(e.mods) || ! pointsEditable || GetNumPoints() + 1 > 127)
        return;
    const float tpp = GetTimePerPixel();
    const float drawable = static_cast<float>(getHeight() - 2 * margin);
    if (tpp <= 0.0f || drawable <= 0.0f)
        return;
    const float t = std::max((static_cast<float>(e.x) - static_cast<float>(margin)) * tpp, 0.0f);
    float level = std::clamp((static_cast<float>(margin) - static_cast<float>(e.y)) / drawable + 1.0f, 0.0f, 1.0f);
    if (bipolar)
        level = 2.0f * level - 1.0f;

    float position = static_cast<float>(margin);
    float before = 0.0f;
    // With margin 3, 0.01 per pixel and two steps of 0.5, the segments cover x 3 to 53 and 53 to
    // 103. A click at 73 is time 0.7, so unsnapped it inserts into segment 1 at offset 0.2. A
    // shared edge goes to the earlier segment, and clicks left of the margin go to the first.
    for (int i = 0; i < GetNumPoints(); ++i)
    {
        const int left = static_cast<int>(std::floor(position + 0.5f));
        position += GetPointTime(i) / tpp;
        const int right = static_cast<int>(std::floor(position + 0.5f));
        if ((left <= e.x && e.x <= right) || e.x < margin)
        {
            // Snapping can carry the time over a neighbouring point. The offset would then fall
            // outside this segment, so nothing is inserted and the order of points holds.
            const float offset = SnapTime(t) - before;
            if (offset >= 0.0f && offset <= GetPointTime(i))
                InsertPointInSegment(i, offset, level);
            return;
        }
        before += GetPointTime(i);
    }
    // Here before is the envelope's full length, so the offset is the duration of the new last
    // step. It is negative when snapping pulls the time back before the last point, and then
    // nothing is added.
    const float offset = SnapTime(t) - before;
    if (offset >= 0.0f)
        AppendPoint(offset, level);
}

// Zooms exponentially around the pointer: a deltaY of 1 doubles the curve's width and -1 halves
// it. An envelope of zero length has no width to scale and is left alone.
void MultiEnvelopeViewContent::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    float total = 0.0f;
    for (const auto& point : points)
        total += point.time;
    if (total == 0.0f || ! timePerPixel || *timePerPixel <= 0.0f)
        return;
    auto* viewport = FindViewport();
    const float viewWidth = static_cast<float>(viewport != nullptr ? viewport->getWidth() : getWidth());
    const float oldScale = *timePerPixel;
    // total / oldScale is the present width in pixels. The limits, 0.05 and 200 times the visible
    // width, keep it above zero, so the division for the new scale below is defined.
    const float newWidth = std::clamp(std::pow(2.0f, wheel.deltaY) * total / oldScale, 0.05f * viewWidth, 200.0f * viewWidth);
    timePerPixel = total / newWidth;
    UpdateWidth();
    const float mouseX = viewport != nullptr ? static_cast<float>(viewport->getLocalPoint(this, e.getPosition()).x)
                                             : static_cast<float>(e.x);
    int newX = 0;
    // Moves the canvas so that the time under the pointer stays there. Going from 0.01 to 0.005
    // per pixel with the canvas at 0 and the pointer at 100 gives 0.01 * (0 - 100) / 0.005 + 100 =
    // -100. A curve narrower than the view goes back to 0.
    if (viewWidth <= newWidth)
        newX = static_cast<int>(oldScale * (static_cast<float>(getX()) - mouseX) / *timePerPixel + mouseX);
    // Capping at 0 prevents an empty strip to the left of the envelope's start.
    setTopLeftPosition(std::min(newX, 0), 0);
    repaint();
}

//==================================================================================================
// Context menu.

void MultiEnvelopeViewContent::ShowContextMenu()
{
    auto* envelope = GetEnvelope();
    const bool loop = HasLoop();
    juce::PopupMenu menu;
    menu.addItem(1, "Zoom to Fit");
    menu.addSeparator();
    menu.addItem(2, "Relative Segment Mode", true, segmentMode == 1);
    if (pointsEditable)
    {
        menu.addSeparator();
        menu.addItem(3, loop ? "Remove Loop" : "Add Loop");
        // The tick means that no release point is set, so the envelope keeps looping after
        // release; the entry is enabled only while there is a loop.
        menu.addItem(4, "Release looped", loop, envelope == nullptr || ! envelope->GetReleasePoint().has_value());
    }
    menu.addItem(5, "Snap to grid", true, snapToGrid.value_or(false));
    juce::PopupMenu grid;
    // Item ids are the resolution index plus 6, which HandleMenuResult subtracts again: index 10
    // travels as id 16. Resolutions below 10 are not offered here, and the submenu is enabled only
    // when synced to the host.
    for (int index = 10; index < EnvelopeGrid::resolutionCount; ++index)
        grid.addItem(index + 6, EnvelopeGrid::GetLabel(index), true, gridResolution && *gridResolution == index);
    menu.addSubMenu("Grid", grid, syncToHost);

    // The canvas may be destroyed while the menu is open, so it is checked before any member is
    // touched again.
    juce::Component::SafePointer<MultiEnvelopeViewContent> safe(this);
    const int result = RunMenu(menu, *this);
    if (result > 0 && safe != nullptr)
        HandleMenuResult(result);
}

void MultiEnvelopeViewContent::HandleMenuResult(int result)
{
    auto* viewport = FindViewport();
    if (viewport == nullptr)
        return;
    const auto envelopes = GetEnvelopes();
    if ((result == 3 || result == 4) && envelopes.empty())
        return;
    switch (result)
    {
        case 1:
            FitToSize(viewport->getWidth(), viewport->getHeight());
            return;
        case 2: segmentMode = segmentMode == 1 ? 0 : 1; return;
        case 3:
            if (HasLoop())
                EditStructure([](MultiPointEnvelope& envelope) { envelope.ClearLoop(); });
            else
                EditStructure([](MultiPointEnvelope& envelope) {
                    // The limits keep the indices within short envelopes. With four points the
                    // loop runs from 1 to 2 and the release point is 3, one past the loop end.
                    const auto n = envelope.GetNumPoints();
                    envelope.SetLoopStart(std::min<std::uint32_t>(n, 1));
                    envelope.SetLoopEnd(std::min<std::uint32_t>(n, 2));
                    if (const auto end = envelope.GetLoopEnd())
                        envelope.SetReleasePoint(*end + 1, true);
                });
            Rebuild();
            return;
        case 4:
        {
            // Decided once, before the edit, so that several envelopes all get the same state
            // instead of each flipping its own. Envelopes without a loop end are skipped.
            const bool enabled = ! GetEnvelope()->GetReleasePoint().has_value();
            EditStructure([enabled](MultiPointEnvelope& envelope) {
                if (const auto end = envelope.GetLoopEnd())
                    envelope.SetReleasePoint(*end + 1, enabled);
            });
            return;
        }
        case 5:
            snapToGrid = ! snapToGrid.value_or(false);
            StoreGridSettings();
            return;
        default:
            if (result >= 6 && result <= 35)
                gridResolution = result - 6;
            StoreGridSettings();
            repaint();
            return;
    }
}

//==================================================================================================
// Grid.

void MultiEnvelopeViewContent::PaintGrid(juce::Graphics& g)
{
    const float tpp = GetTimePerPixel();
    // Written as a negated comparison so that a NaN scale is rejected along with zero and negative
    // ones.
    if (! (tpp > 0.0f))
        return;
    const auto c = findColour(MultiEnvelopeView::gridColourId);
    g.setFont(GridFont(*this));
    const float span = tpp * static_cast<float>(getWidth() - 2 * margin);
    const float m = static_cast<float>(margin);
    auto line = [&](float x, float alpha) {
        g.setColour(c.withAlpha(alpha));
        g.drawVerticalLine(static_cast<int>(x), 0.0f, static_cast<float>(getHeight()));
    };
    auto label = [&](float x, const juce::String& text) {
        g.setColour(c);
        g.drawText(text, static_cast<int>(x) + 3, 0, 60, getHeight(), juce::Justification::centredLeft, false);
    };
    constexpr long long maxLines = 20000; // a corrupt scale never draws forever

    if (! syncToHost)
    {
        const auto step = EnvelopeGrid::GetSecondsStep(tpp);
        const float p = step.power;
        if (! (p > 0.0f))
            return;
        const long long multiple = step.fiveTimes ? 5 : 1;
        const auto count = static_cast<long long>(std::floor(span / p + 0.5f));
        // l counts units of p even when only every fifth is drawn, so the modulo tests for labels
        // and line strength work for both step kinds.
        for (long long l = 0; l <= count && l / multiple < maxLines; l += multiple)
        {
            const float t = static_cast<float>(l) * p;
            const float x = t / tpp + m;
            bool labelled = false;
            // Picks the densest labelling that leaves more than 40 pixels between labels. With p =
            // 0.1 and 0.01 per pixel, units are 10 pixels apart and two make 20, but five make 50,
            // so every fifth unit is labelled.
            if (p / tpp > 40.0f)
                labelled = true;
            else if (2.0f * p / tpp > 40.0f)
                labelled = l % 2 == 0;
            else if (5.0f * p / tpp > 40.0f)
                labelled = l % 5 == 0;
            else
                labelled = l % 10 == 0;
            if (labelled)
                label(x, EnvelopeGrid::FormatTimeLabel(t, tpp, p));
            line(x, l % 10 == 0 ? 0.5f : (l % 5 == 0 ? 0.25f : 0.1f));
        }
    }
    else if (gridResolution)
    {
        const auto d = static_cast<float>(EnvelopeGrid::GetLength(*gridResolution));
        const auto count = std::min(static_cast<long long>(std::floor(span / d + 0.5f)), maxLines);
        // Lines per beat and per four-beat bar, rounded to whole numbers: a length of 0.25 gives 4
        // and 16. Lengths of several beats would round to 0, and the lower limit of 1 keeps the
        // modulo below defined.
        const long long perBeat = std::max(1LL, static_cast<long long>(std::floor(1.0f / d + 0.5f)));
        const long long perBar = std::max(1LL, static_cast<long long>(std::floor(4.0f / d + 0.5f)));
        for (long long i = 0; i <= count; ++i)
        {
            const float x = d * static_cast<float>(i) / tpp + m;
            if (i % perBeat == 0)
            {
                label(x, EnvelopeGrid::FormatBeatLabel(d * static_cast<float>(i)));
                line(x, i % perBar == 0 ? 0.5f : 0.25f);
            }
            else
                line(x, i % perBar == 0 ? 0.5f : 0.1f);
        }
    }
    else
    {
        // Without a chosen resolution, the spacing f doubles from 1/16 beat until lines are at
        // least 10 pixels apart or a full beat is reached, while e stays the number of lines per
        // beat. At 0.02 beats per pixel it stops at f = 0.25 and e = 4.
        float f = 1.0f / 16.0f;
        long long e = 16;
        if (10.0f * tpp > 1.0f / 16.0f)
            while (f < 10.0f * tpp && f < 1.0f)
            {
                f *= 2.0f;
                e /= 2;
            }
        // Labels get sparser by doubling until they are at least 40 pixels apart. With f = 0.25
        // and 0.02 beats per pixel, 40 pixels are 0.8 beats, so spacing goes 1, 2, 4 and each
        // whole beat is labelled.
        long long spacing = std::max(1LL, e / 4);
        while (f * static_cast<float>(spacing) < 40.0f * tpp && spacing < (1LL << 40))
            spacing *= 2;
        const auto count = std::min(static_cast<long long>(std::floor(span / f + 0.5f)), maxLines);
        const long long bar = std::max(1LL, 4 * e);
        for (long long h = 0; h <= count; ++h)
        {
            const float x = f * static_cast<float>(h) / tpp + m;
            if (h % spacing == 0)
                label(x, EnvelopeGrid::FormatBeatLabel(f * static_cast<float>(h)));
            line(x, h % bar == 0 ? 0.5f : (e > 0 && h % e != 0 ? 0.1f : 0.25f));
        }
    }

    if (bipolar)
    {
        g.setColour(c.withAlpha(0.7f));
        g.drawLine(0.0f, static_cast<float>(getHeight()) / 2.0f, static_cast<float>(getWidth()),
                   static_cast<float>(getHeight()) / 2.0f, 2.0f);
    }
}

//==================================================================================================
// Drops.

void MultiEnvelopeViewContent::AskExtractionMethod(juce::Component::SafePointer<MultiEnvelopeViewContent> canvas,
                                                   const Path& path)
{
    auto window = std::make_shared<juce::AlertWindow>("Extract Audio Envelope",
                                                      "Extract an audio envelope from a given sound file",
                                                      juce::MessageBoxIconType::QuestionIcon, nullptr);
    window->addComboBox("Method", juce::StringArray::fromTokens("RMS Peak Brightness Transients", false), "Method");
    window->addButton("Ok", 1, juce::KeyPress(juce::KeyPress::returnKey));
    window->addButton("Cancel", 0);
    auto* raw = window.get();
    // The callback's copy of the shared pointer keeps the window alive after this function
    // returns. The window is therefore not deleted by the modal manager, which is what the final
    // false asks for.
    raw->enterModalState(true, juce::ModalCallbackFunction::create([canvas, path, window](int result) mutable {
                             if (result != 1 || canvas == nullptr)
                                 return;
                             const int index = window->getComboBoxComponent("Method")->getSelectedItemIndex();
                             window.reset();
                             if (index < 0 || index > 3)
                                 return;
                             // The selected index is cast straight to the method, so the order of
                             // the combo box entries has to match the enum's values.
                             canvas->ExtractFromAudio(path, static_cast<AudioEnvelopeImport::Method>(index));
                         }),
                         false);
}

void MultiEnvelopeViewContent::ExtractFromAudio(const Path& path, AudioEnvelopeImport::Method method)
{
    juce::Component::SafePointer<MultiEnvelopeViewContent> safe(this);
    // The result arrives later, when the canvas may be gone, hence the check first. A failed
    // extraction returns before the edit and leaves the points as they were.
    AudioEnvelopeImport::ExtractAsync(path, method, [safe, method](EnvelopeFileImport::Result result) {
        if (safe == nullptr)
            return;
        if (! result.Ok())
        {
            juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon,
                                                   AudioEnvelopeImport::WarningTitle(method), result.error.ToJuce());
            return;
        }
        safe->EditStructure([&result](MultiPointEnvelope& envelope) { EnvelopeFileImport::Apply(envelope, result); });
        safe->Rebuild();
        safe->ZoomToFit();
    });
}

bool MultiEnvelopeViewContent::IsInterestedInPaths(const std::vector<Path>& paths) const
{
    if (! pointsEditable || paths.empty())
        return false;
    if (EnvelopeFileImport::IsEnvelopeFileExtension(paths.front().GetExtension().ToLower()))
        return true;
    // Opening a reader is the test for a sound file; the reader is discarded at once. Only the
    // first path counts, here and in PathDropped.
    std::unique_ptr<SampleReader> reader(paths.front().CreateSampleReader());
    return reader != nullptr;
}

String MultiEnvelopeViewContent::ImportEnvelopeFile(const Path& path)
{
    auto stream = path.CreateInputStream();
    if (stream == nullptr)
        return "The envelope file cannot be opened";
    // The limit bounds the buffer allocated below and also makes the casts of the length to 32
    // bits lossless.
    constexpr std::int64_t maxFileSize = 16 * 1024 * 1024;
    const auto length = stream->GetTotalLength();
    if (length < 0 || length > maxFileSize)
        return "The envelope file is too large";
    std::vector<char> bytes(static_cast<std::size_t>(length));
    if (length > 0 && stream->Read(bytes.data(), static_cast<std::int32_t>(length)) != static_cast<std::int32_t>(length))
        return "The envelope file cannot be read";
    // Parsing comes before EditStructure, so no lock is held during file work and a file that
    // fails to parse changes nothing.
    const auto result = EnvelopeFileImport::ReadByExtension(path.GetExtension().ToLower(), bytes.data(), bytes.size());
    if (! result.Ok())
        return result.error;
    EditStructure([&result](MultiPointEnvelope& envelope) { EnvelopeFileImport::Apply(envelope, result); });
    Rebuild();
    return {};
}

void MultiEnvelopeViewContent::PathDropped(const std::vector<Path>& paths, int, int)
{
    dragHighlight = false;
    repaint();
    if (paths.empty() || ! pointsEditable)
        return;
    const Path& path = paths.front();
    if (EnvelopeFileImport::IsEnvelopeFileExtension(path.GetExtension().ToLower()))
    {
        (void) ImportEnvelopeFile(path);
    }
    else if (std::unique_ptr<SampleReader>(path.CreateSampleReader()) != nullptr)
    {
        juce::Component::SafePointer<MultiEnvelopeViewContent> safe(this);
        // Posted to the message queue so that the dialog opens after the drop callback has
        // returned.
        juce::MessageManager::callAsync([safe, path] { AskExtractionMethod(safe, path); });
    }
    // Runs before any audio extraction has been chosen; ExtractFromAudio fits the view again once
    // its points are in place.
    ZoomToFit();
}

void MultiEnvelopeViewContent::PathDragEnter(const std::vector<Path>&, int, int)
{
    dragHighlight = true;
    repaint();
}

void MultiEnvelopeViewContent::PathDragExit(const std::vector<Path>&)
{
    dragHighlight = false;
    repaint();
}

} // namespace qel
