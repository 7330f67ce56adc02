/*
 * Edits a multi-point envelope graphically, with a local copy of the points and one segment and
 * one handle for each. A value edit changes the copy, then writes a deferred parameter inside a
 * gesture; an edit of points or loop marks goes through EditStructure and then rereads the
 * envelope. Changes from the engine set pending flags, and one async update rebuilds if needed,
 * rereads the values and lays them out. timePerPixel ties times to pixels; while it is empty, the
 * next resized picks a scale that fits the whole envelope.
 */
#include "ui/widgets/MultiEnvelopeViewContent.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "engine/element/Element.h"
#include "engine/element/ElementSignals.h"
#include "engine/modulation/MultiPointEnvelope.h"
#include "plugin/framework/ElementProxy.h"
#include "plugin/framework/EngineProxy.h"
#include "ui/widgets/EnvelopeFileImport.h"
#include "ui/widgets/MultiEnvelopeView.h"
#include "ui/widgets/MultiEnvelopeViewHandle.h"
#include "ui/widgets/MultiEnvelopeViewSegment.h"

namespace qel
{
namespace
{

const MultiPointEnvelope::ParameterIds& Ids()
{
    return MultiPointEnvelope::GetParameterIds();
}

bool ReadBool(const MultiPointEnvelope& envelope, const char* name)
{
    // An id of 0 means the envelope has no parameter of that name, which reads as false.
    const auto id = envelope.GetParameterIdByName(name);
    return id != 0 && envelope.GetBoolParameter(id);
}

} // namespace

MultiEnvelopeViewContent::MultiEnvelopeViewContent(MultiEnvelopeView* ownerView, EngineProxy& engineProxy, const String& path)
    : juce::Component("MultiEnvelopeViewContent"), SimpleElementView(&engineProxy), owner(ownerView), proxy(engineProxy)
{
    SetPath(path);
}

MultiEnvelopeViewContent::~MultiEnvelopeViewContent()
{
    // Gestures are ended while the element is still bound. Signals are disconnected before the
    // async update and the timer are cancelled, so a late notice cannot start them again.
    EndParameterEdits();
    Disconnect();
    DisconnectAll();
    cancelPendingUpdate();
    stopTimer();
    handles.clear();
    segments.clear();
    points.clear();
    ClearPath();
}

//==================================================================================================
// Envelopes behind the binding.

std::vector<MultiPointEnvelope*> MultiEnvelopeViewContent::GetEnvelopes() const
{
    std::vector<MultiPointEnvelope*> result;
    Element* element = GetElement();
    if (auto* single = dynamic_cast<MultiPointEnvelope*>(element))
        result.push_back(single);
    else if (auto* elementProxy = dynamic_cast<ElementProxy*>(element))
        for (auto* each : elementProxy->GetElements())
            if (auto* envelope = dynamic_cast<MultiPointEnvelope*>(each))
                result.push_back(envelope);
    return result;
}

// The envelope whose values are shown: the bound one, or the first element of a proxy. It is null
// when that first element has another type, even if GetEnvelopes finds envelopes further on.
MultiPointEnvelope* MultiEnvelopeViewContent::GetEnvelope() const
{
    Element* element = GetElement();
    if (auto* envelope = dynamic_cast<MultiPointEnvelope*>(element))
        return envelope;
    if (auto* elementProxy = dynamic_cast<ElementProxy*>(element); elementProxy != nullptr && ! elementProxy->GetElements().empty())
        return dynamic_cast<MultiPointEnvelope*>(*elementProxy->GetElements().begin());
    return nullptr;
}

//==================================================================================================
// Reads.

float MultiEnvelopeViewContent::GetPointTime(int i) const noexcept
{
    return i >= 0 && i < GetNumPoints() ? points[static_cast<std::size_t>(i)].time : 0.0f;
}

float MultiEnvelopeViewContent::GetPointLevel(int i) const noexcept
{
    return i >= 0 && i < GetNumPoints() ? points[static_cast<std::size_t>(i)].level : 0.0f;
}

float MultiEnvelopeViewContent::GetPointCurve(int i) const noexcept
{
    return i >= 0 && i < GetNumPoints() ? points[static_cast<std::size_t>(i)].curve : 0.0f;
}

bool MultiEnvelopeViewContent::IsLevelEditable(int i) const noexcept
{
    return i >= 0 && i < GetNumPoints() && points[static_cast<std::size_t>(i)].levelEditable;
}

bool MultiEnvelopeViewContent::IsCurveEditable(int i) const noexcept
{
    return i >= 0 && i < GetNumPoints() && points[static_cast<std::size_t>(i)].curveEditable;
}

// Adds the times up to and including point i, so the result is where the step after i begins.
// Times 0.1, 0.2 and 0.3 give 0.1 for index 0 and 0.3 for index 1; the last index gives the
// largest float, as no step follows.
float MultiEnvelopeViewContent::GetPointStartTime(int i) const noexcept
{
    if (i < 0)
        return 0.0f;
    if (i + 1 >= GetNumPoints())
        return std::numeric_limits<float>::max();
    float sum = 0.0f;
    for (int k = 0; k <= i; ++k)
        sum += points[static_cast<std::size_t>(k)].time;
    return sum;
}

// Puts high levels at the top, between the margins. At height 100 and margin 3 the span is 94, so
// level 1 lies at 3 and level 0 at 97. A bipolar envelope maps -1 to 1 onto the same span, with
// level 0 at 50.
float MultiEnvelopeViewContent::LevelToY(float level) const noexcept
{
    const float m = static_cast<float>(margin);
    const float span = static_cast<float>(getHeight()) - 2.0f * m;
    const float v = bipolar ? 0.5f * level + 0.5f : level;
    return m + span - v * span;
}

EnvelopeGrid::SnapSettings MultiEnvelopeViewContent::GetSnapSettings() const noexcept
{
    return { snapToGrid, gridResolution, syncToHost, GetTimePerPixel() };
}

float MultiEnvelopeViewContent::SnapTime(float time) const noexcept
{
    return EnvelopeGrid::SnapTime(GetSnapSettings(), time);
}

bool MultiEnvelopeViewContent::HasLoop() const
{
    auto* envelope = GetEnvelope();
    return envelope != nullptr && envelope->HasLoop();
}

MultiEnvelopeViewHandle* MultiEnvelopeViewContent::GetHandle(int i) const
{
    return i >= 0 && i < static_cast<int>(handles.size()) ? handles[static_cast<std::size_t>(i)].get() : nullptr;
}

MultiEnvelopeViewSegment* MultiEnvelopeViewContent::GetSegment(int i) const
{
    return i >= 0 && i < static_cast<int>(segments.size()) ? segments[static_cast<std::size_t>(i)].get() : nullptr;
}

//==================================================================================================
// Binding.

void MultiEnvelopeViewContent::Disconnect()
{
    // Uses the remembered pointer and not GetEnvelope, because the binding may by now lead to
    // another element than the one these slots were connected to.
    if (followedEnvelope != nullptr)
    {
        auto& signals = followedEnvelope->GetSignals();
        signals.parameterChangedAsync.Disconnect(this, &MultiEnvelopeViewContent::OnParameterChanged);
        signals.propertyChanged.Disconnect(this, &MultiEnvelopeViewContent::OnPropertyChanged);
        followedEnvelope->pointsChanged.Disconnect(this, &MultiEnvelopeViewContent::OnPointsChanged);
        followedEnvelope->loopChanged.Disconnect(this, &MultiEnvelopeViewContent::OnLoopChanged);
        followedEnvelope->loaded.Disconnect(this, &MultiEnvelopeViewContent::OnEnvelopeLoaded);
    }
    for (auto* envelope : connectedEnvelopes)
        envelope->positionChanged.Disconnect(this, &MultiEnvelopeViewContent::OnPlayPosition);
    connectedEnvelopes.clear();
    followedEnvelope = nullptr;
}

// Moves the view to a newly bound element. Gestures and signals of the old one are closed before
// the base class handles the change; without an envelope the canvas stays empty.
void MultiEnvelopeViewContent::ElementChanged(const ElementChange& change)
{
    EndParameterEdits();
    Disconnect();
    SimpleElementView::ElementChanged(change);
    points.clear();
    RemoveLastChildren();
    handles.clear();
    segments.clear();
    removeAllChildren();

    if (auto* envelope = GetEnvelope())
    {
        fitPending = true;
        DetectEnvelopeKind();
        followedEnvelope = envelope;
        auto& signals = envelope->GetSignals();
        signals.parameterChangedAsync.Connect(this, &MultiEnvelopeViewContent::OnParameterChanged);
        signals.propertyChanged.Connect(this, &MultiEnvelopeViewContent::OnPropertyChanged);
        envelope->pointsChanged.Connect(this, &MultiEnvelopeViewContent::OnPointsChanged);
        envelope->loopChanged.Connect(this, &MultiEnvelopeViewContent::OnLoopChanged);
        envelope->loaded.Connect(this, &MultiEnvelopeViewContent::OnEnvelopeLoaded);
        syncToHost = ReadBool(*envelope, "SyncToHost");
        bipolar = ReadBool(*envelope, "Bipolar");
        timePerPixel.reset();
        Rebuild();
    }
    else
    {
        DetectEnvelopeKind();
    }

    gridResolution.reset();
    snapToGrid.reset();
    for (auto* envelope : GetEnvelopes())
    {
        // Play positions come from each bound envelope, while values are followed on one only. If
        // several envelopes hold a grid property, the last one decides.
        envelope->positionChanged.Connect(this, &MultiEnvelopeViewContent::OnPlayPosition);
        connectedEnvelopes.push_back(envelope);
        for (const char* key : { "GridResolution", "SnapToGrid" })
            if (envelope->HasProperty(key))
                OnPropertyChanged(key, envelope->GetProperty(key));
    }
    setTooltip(pointsEditable ? "Double click/shift+click to add point, Alt + mouse drag to draw poly line. More options in right click menu"
                              : "");
}

// The flags are cleared first, so a missing envelope counts as neither kind and as not editable.
// For DAHDSR and AHD, Rebuild marks which levels and curves may still be changed.
void MultiEnvelopeViewContent::DetectEnvelopeKind()
{
    pointsEditable = isAHD = isDAHDSR = false;
    auto* envelope = GetEnvelope();
    if (envelope == nullptr)
        return;
    pointsEditable = true;
    if (envelope->GetTypeName() == "DAHDSR")
    {
        pointsEditable = false;
        isDAHDSR = true;
    }
    else if (envelope->GetTypeName() == "AHD")
    {
        pointsEditable = false;
        isAHD = true;
    }
}

void MultiEnvelopeViewContent::CopyLoop()
{
    auto* envelope = GetEnvelope();
    if (envelope == nullptr)
        return;
    const auto start = envelope->GetLoopStart();
    const auto end = envelope->GetLoopEnd();
    loopStart = start ? std::optional<int>(static_cast<int>(*start)) : std::nullopt;
    loopEnd = end ? std::optional<int>(static_cast<int>(*end)) : std::nullopt;
}

void MultiEnvelopeViewContent::AddChildrenFor(int index)
{
    auto segment = std::make_shared<MultiEnvelopeViewSegment>(index);
    addAndMakeVisible(*segment);
    segments.push_back(segment);
    auto handle = std::make_shared<MultiEnvelopeViewHandle>(index);
    addAndMakeVisible(*handle);
    handles.push_back(handle);
    for (auto& each : handles)
        each->toFront(false);
}

void MultiEnvelopeViewContent::RemoveLastChildren()
{
    if (! handles.empty())
    {
        removeChildComponent(handles.back().get());
        handles.pop_back();
    }
    if (! segments.empty())
    {
        removeChildComponent(segments.back().get());
        segments.pop_back();
    }
}

// Drops all points and children and makes them again from the envelope, so a raw pointer from
// GetHandle or GetSegment must not be kept across a call.
void MultiEnvelopeViewContent::Rebuild()
{
    rebuildPending = false;
    points.clear();
    while (! handles.empty() || ! segments.empty())
        RemoveLastChildren();
    auto* envelope = GetEnvelope();
    if (envelope == nullptr)
        return;
    CopyLoop();
    const auto& ids = Ids();
    const auto count = std::min<std::uint32_t>(envelope->GetNumPoints(), MultiPointEnvelope::maxPoints);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        PointRecord record;
        record.time = envelope->GetFloatParameter(ids.stepTime[i]);
        record.level = envelope->GetFloatParameter(ids.stepLevel[i]);
        record.curve = envelope->GetFloatParameter(ids.stepCurve[i]);
        // AHD points have no editable level and bend in steps 0 and 2. DAHDSR points allow a level
        // edit on point 3 and bend in steps 1, 3 and 4. Other kinds keep the defaults of
        // PointRecord.
        if (isAHD)
        {
            record.levelEditable = false;
            record.curveEditable = i == 0 || i == 2;
        }
        else if (isDAHDSR)
        {
            record.levelEditable = i == 3;
            record.curveEditable = i == 1 || i == 3 || i == 4;
        }
        points.push_back(record);
    }
    // All segments are added before the first handle, because JUCE draws later children on top and
    // offers them the mouse first.
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        auto segment = std::make_shared<MultiEnvelopeViewSegment>(static_cast<int>(i));
        addAndMakeVisible(*segment);
        segments.push_back(segment);
    }
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        auto handle = std::make_shared<MultiEnvelopeViewHandle>(static_cast<int>(i));
        addAndMakeVisible(*handle);
        handles.push_back(handle);
    }
    Layout();
    repaint();
}

juce::Viewport* MultiEnvelopeViewContent::FindViewport() const
{
    return findParentComponentOfClass<juce::Viewport>();
}

// Places the children, refitting the canvas to the viewport when fitPending asks for it. Each call
// uses up the flag, even when there is no viewport.
void MultiEnvelopeViewContent::Layout()
{
    if (auto* viewport = FindViewport(); viewport != nullptr && fitPending)
    {
        timePerPixel.reset();
        const juce::Rectangle<int> bounds(0, 0, viewport->getWidth(), viewport->getHeight());
        // JUCE does not call resized for unchanged bounds, yet the scale just dropped has to be
        // computed again.
        if (getBounds() == bounds)
            resized();
        else
            setBounds(bounds);
    }
    fitPending = false;
    resized();
}

// Copies changed values from the envelope and refreshes just what depends on them; a value that
// already matches costs no layout. It adds and removes no points, so a pending Rebuild has to come
// first.
void MultiEnvelopeViewContent::ReadValuesFromElement()
{
    auto* envelope = GetEnvelope();
    if (envelope == nullptr)
        return;
    syncToHost = ReadBool(*envelope, "SyncToHost");
    bipolar = ReadBool(*envelope, "Bipolar");
    const auto& ids = Ids();
    const bool wasEditing = editing;
    // While this flag is set, OnParameterChanged asks for no refit. The former value is restored
    // at the end, so an outer edit keeps it set.
    editing = true;
    for (std::size_t i = 0; i < points.size() && i < MultiPointEnvelope::maxPoints; ++i)
    {
        auto& point = points[i];
        if (const float time = envelope->GetFloatParameter(ids.stepTime[i]); time != point.time)
        {
            point.time = time;
            UpdateWidth();
        }
        if (const float level = envelope->GetFloatParameter(ids.stepLevel[i]); level != point.level)
        {
            point.level = level;
            RefreshLevel(static_cast<int>(i));
        }
        if (const float curve = envelope->GetFloatParameter(ids.stepCurve[i]); curve != point.curve)
        {
            point.curve = curve;
            if (auto* segment = GetSegment(static_cast<int>(i)))
                segment->ResetPath();
        }
    }
    editing = wasEditing;
}

void MultiEnvelopeViewContent::UpdateLoopAndLayout()
{
    CopyLoop();
    Layout();
    if (repaintPending)
        repaint();
}

// A level ends its own segment and starts the next one, so both curves are reset. After the last
// point GetSegment gives null.
void MultiEnvelopeViewContent::RefreshLevel(int i)
{
    if (auto* segment = GetSegment(i))
        segment->ResetPath();
    if (auto* handle = GetHandle(i))
        handle->resized();
    if (auto* segment = GetSegment(i + 1))
        segment->ResetPath();
}

void MultiEnvelopeViewContent::resized()
{
    if (getWidth() < 1 || getHeight() < 1)
        return;
    margin = static_cast<int>(std::max(static_cast<float>(getHeight()) * 0.01f, 3.0f));
    float total = 0.0f;
    for (const auto& point : points)
        total += point.time;
    // A missing scale is chosen so that the steps fill the width between the margins: a total of
    // 1.97 at width 400 and margin 3 gives 1.97 / 394 = 0.005 per pixel. The floor of 0.01 keeps
    // the scale above zero when all times are 0.
    if (! timePerPixel)
        timePerPixel = std::max(total, 0.01f) / static_cast<float>(std::max(getWidth() - 2 * margin, 1));
    float position = static_cast<float>(margin);
    // Rounds the running position, not each width, so errors do not add up and a step ends on the
    // pixel where the next begins. At 0.005 per pixel and margin 3, a first step of 0.5 runs from
    // 3 to 103; its segment covers 0 to 106 and its handle 97 to 109, centred on the point.
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        const int left = static_cast<int>(std::floor(position + 0.5f));
        position += points[i].time / *timePerPixel;
        const int right = static_cast<int>(std::floor(position + 0.5f));
        if (i < segments.size())
            segments[i]->setBounds(left - margin, 0, right - left + 2 * margin, getHeight());
        if (i < handles.size())
        {
            handles[i]->setBounds(right - 2 * margin, 0, 4 * margin, getHeight());
            handles[i]->resized();
        }
    }
}

// Adapts the canvas to a new total time at the same zoom. At 0.005 per pixel and margin 3, a total
// of 3 needs 606 pixels, so in a 400 pixel viewport the canvas scrolls and gives up the scroll
// bar's height. A total of 1 needs 206, and the canvas takes the full viewport size.
void MultiEnvelopeViewContent::UpdateWidth()
{
    if (! timePerPixel || *timePerPixel <= 0.0f)
        return;
    float total = 0.0f;
    for (const auto& point : points)
        total += point.time;
    const int needed = static_cast<int>(std::floor(total / *timePerPixel + 0.5f)) + 2 * margin;
    int width = needed, height = getHeight();
    if (auto* viewport = FindViewport())
    {
        if (needed <= viewport->getWidth())
        {
            width = viewport->getWidth();
            height = viewport->getHeight();
        }
        else
        {
            height = std::max(0, viewport->getHeight() - viewport->getScrollBarThickness());
        }
    }
    // The steps may have moved even if the canvas size has not, and setSize would then skip
    // resized.
    if (getWidth() == width && getHeight() == height)
        resized();
    else
        setSize(width, height);
}

void MultiEnvelopeViewContent::FitToSize(int width, int height)
{
    timePerPixel.reset();
    const juce::Rectangle<int> bounds(0, 0, width, height);
    if (getBounds() == bounds)
        resized();
    else
        setBounds(bounds);
}

void MultiEnvelopeViewContent::ZoomToFit()
{
    timePerPixel.reset();
    if (auto* viewport = FindViewport())
        FitToSize(viewport->getWidth(), viewport->getHeight());
    else
        resized();
}

//==================================================================================================
// Edits.

void MultiEnvelopeViewContent::BeginParameterEdit(unsigned id)
{
    Element* element = GetElement();
    if (element == nullptr)
        return;
    // Gestures are listed under the mapped id, so a drag that writes one parameter many times
    // starts a single gesture, which EndParameterEdits closes.
    const unsigned mapped = element->MapParameterId(id);
    if (std::find(openGestures.begin(), openGestures.end(), mapped) != openGestures.end())
        return;
    proxy.gestureStarted(*element, mapped);
    openGestures.push_back(mapped);
}

void MultiEnvelopeViewContent::EndParameterEdits()
{
    Element* element = GetElement();
    // The list is emptied before the first gestureEnded, so a call back into this method finds
    // nothing to end twice. Without an element the ids are just dropped.
    auto ids = std::move(openGestures);
    openGestures.clear();
    if (element != nullptr)
        for (const unsigned id : ids)
            proxy.gestureEnded(*element, id);
}

void MultiEnvelopeViewContent::WriteParameter(unsigned id, float value)
{
    if (Element* element = GetElement())
    {
        BeginParameterEdit(id);
        element->SetFloatParameterDeferred(id, value, true);
    }
}

// Changes one step and lets UpdateWidth move the later points, as a time is the distance from the
// point before. With notify false only the view changes; an equal value or a bad index returns
// before any write or status.
void MultiEnvelopeViewContent::SetPointTime(int i, bool notify, bool showStatus, float time)
{
    if (i < 0 || i >= GetNumPoints() || points[static_cast<std::size_t>(i)].time == time)
        return;
    const bool wasEditing = editing;
    editing = true;
    points[static_cast<std::size_t>(i)].time = time;
    UpdateWidth();
    if (notify)
    {
        WriteParameter(Ids().stepTime[static_cast<std::size_t>(i)], time);
        if (showStatus && owner != nullptr)
            owner->ShowStatus(String(EnvelopeGrid::FormatStepTime(time, syncToHost)), true);
    }
    editing = wasEditing;
}

void MultiEnvelopeViewContent::SetPointLevel(int i, bool notify, float level)
{
    if (i < 0 || i >= GetNumPoints() || points[static_cast<std::size_t>(i)].level == level)
        return;
    const bool wasEditing = editing;
    editing = true;
    points[static_cast<std::size_t>(i)].level = level;
    RefreshLevel(i);
    if (notify)
    {
        WriteParameter(Ids().stepLevel[static_cast<std::size_t>(i)], level);
        // Loop start and end are given one level: with a loop from 2 to 5, dragging point 2 also
        // writes the level of point 5, and the reverse. The partner's record is not touched here;
        // ReadValuesFromElement takes it from the envelope later.
        if (loopStart && loopEnd)
        {
            if (i == *loopStart && *loopEnd >= 0 && *loopEnd < static_cast<int>(MultiPointEnvelope::maxPoints))
                WriteParameter(Ids().stepLevel[static_cast<std::size_t>(*loopEnd)], level);
            else if (i == *loopEnd && *loopStart >= 0 && *loopStart < static_cast<int>(MultiPointEnvelope::maxPoints))
                WriteParameter(Ids().stepLevel[static_cast<std::size_t>(*loopStart)], level);
        }
        if (owner != nullptr)
            owner->ShowStatus(String(juce::String(level * 100.0f, 2) + "%"), true);
    }
    editing = wasEditing;
}

void MultiEnvelopeViewContent::SetPointCurve(int i, bool notify, float curve)
{
    if (i < 0 || i >= GetNumPoints() || points[static_cast<std::size_t>(i)].curve == curve)
        return;
    const bool wasEditing = editing;
    editing = true;
    points[static_cast<std::size_t>(i)].curve = curve;
    if (auto* segment = GetSegment(i))
        segment->ResetPath();
    if (notify)
    {
        WriteParameter(Ids().stepCurve[static_cast<std::size_t>(i)], curve);
        if (owner != nullptr)
            owner->ShowStatus(String(juce::String(curve * 100.0f, 2) + "%"), true);
    }
    editing = wasEditing;
}

// Ends an edit: besides hiding the status line it closes the gestures that the writes opened,
// which otherwise stay open.
void MultiEnvelopeViewContent::ClearStatus()
{
    if (owner != nullptr)
        owner->ShowStatus(String(), false);
    EndParameterEdits();
}

// Splits step i at a time counted from its start, at least 0 and below its length; the negated
// test also turns away NaN. The result may have at most 127 points.
void MultiEnvelopeViewContent::InsertPointInSegment(int i, float time, float level)
{
    if (GetNumPoints() + 1 > 127 || i < 0 || i >= GetNumPoints() || ! (time < GetPointTime(i)) || time < 0.0f)
        return;
    const bool wasEditing = editing;
    editing = true;
    const float oldTime = GetPointTime(i);
    const float curve = GetPointCurve(i);
    const auto index = static_cast<std::uint32_t>(i);
    // The old point is shortened before the insert, because afterwards its index belongs to the
    // new one. Splitting a step of 1.0 at 0.3 gives steps of 0.3 and 0.7, so later points keep
    // their place.
    EditStructure([&](MultiPointEnvelope& envelope) {
        envelope.SetFloatParameter(Ids().stepTime[index], oldTime - time);
        envelope.InsertPoint(index, time, level, curve);
    });
    Rebuild();
    editing = wasEditing;
}

void MultiEnvelopeViewContent::AppendPoint(float time, float level)
{
    const bool wasEditing = editing;
    editing = true;
    EditStructure([&](MultiPointEnvelope& envelope) { envelope.AddPoint(time, level, 0.0f); });
    Rebuild();
    editing = wasEditing;
}

// The only remaining point cannot be removed. With keepFollowingTimes the next step takes over the
// removed time: removing index 1 from 0.2, 0.3, 0.4 leaves 0.2 and 0.7. Otherwise the later points
// move left.
void MultiEnvelopeViewContent::RemovePoint(int i, bool keepFollowingTimes)
{
    if (GetNumPoints() < 2 || i < 0 || i >= GetNumPoints())
        return;
    const bool wasEditing = editing;
    editing = true;
    const auto index = static_cast<std::uint32_t>(i);
    std::optional<float> merged;
    if (keepFollowingTimes && i + 1 < GetNumPoints())
        merged = GetPointTime(i + 1) + GetPointTime(i);
    EditStructure([&](MultiPointEnvelope& envelope) {
        // Written at once, under the lock, so the merged time lands on the point that follows.
        if (merged)
            envelope.SetFloatParameter(Ids().stepTime[index + 1], *merged);
        envelope.RemovePoint(index);
    });
    Rebuild();
    editing = wasEditing;
}

void MultiEnvelopeViewContent::SetLoopStart(int i)
{
    if (i < 0)
        return;
    EditStructure([&](MultiPointEnvelope& envelope) { envelope.SetLoopStart(static_cast<std::uint32_t>(i)); });
    CopyLoop();
    repaint();
}

void MultiEnvelopeViewContent::SetLoopEnd(int i)
{
    if (i < 0)
        return;
    EditStructure([&](MultiPointEnvelope& envelope) {
        // Read before the loop end moves, then passed on with the release point, which goes one
        // past the loop end: end 4 puts it at 5.
        const bool hadRelease = envelope.GetReleasePoint().has_value();
        envelope.SetLoopEnd(static_cast<std::uint32_t>(i));
        envelope.SetReleasePoint(static_cast<std::uint32_t>(i + 1), hadRelease);
    });
    CopyLoop();
    repaint();
}

//==================================================================================================
// Notifications.

void MultiEnvelopeViewContent::OnParameterChanged(const Element&, unsigned id)
{
    auto* envelope = GetEnvelope();
    if (envelope != nullptr)
    {
        const auto syncId = envelope->GetParameterIdByName("SyncToHost");
        if (syncId != 0 && id == syncId)
        {
            syncToHost = envelope->GetBoolParameter(syncId);
            repaintPending = true;
        }
        else if (id == Ids().bipolar)
        {
            bipolar = envelope->GetBoolParameter(id);
            // The bipolar switch changes how levels map to heights, so all segments and handles
            // are made anew.
            repaintPending = rebuildPending = true;
        }
    }
    // A change that arrives outside an edit refits the zoom; during an edit the scale stays, so
    // the points do not jump under the mouse.
    if (! editing)
        fitPending = true;
    triggerAsyncUpdate();
}

void MultiEnvelopeViewContent::handleAsyncUpdate()
{
    // The rebuild goes first, so that values are read into the current set of points, and the
    // layout last, when the times are known. Several triggers before this runs lead to a single
    // call.
    if (rebuildPending)
        Rebuild();
    ReadValuesFromElement();
    UpdateLoopAndLayout();
}

void MultiEnvelopeViewContent::OnPointsChanged()
{
    // Inside the envelope's lock: only mark; the rebuild runs once the lock is released.
    rebuildPending = true;
    if (structuralEdits == 0)
        triggerAsyncUpdate();
}

void MultiEnvelopeViewContent::OnLoopChanged()
{
    // SetLoopStart and SetLoopEnd copy the marks themselves once their edit is done.
    if (structuralEdits > 0)
        return;
    CopyLoop();
    repaint();
}

void MultiEnvelopeViewContent::OnEnvelopeLoaded()
{
    fitPending = true;
    rebuildPending = true;
    if (structuralEdits == 0)
        triggerAsyncUpdate();
}

void MultiEnvelopeViewContent::OnPlayPosition(const MultiPointEnvelope*, CheckedValue<double> position)
{
    // NaN stands for no position, so one atomic double carries both cases to timerCallback. The
    // timer works as a one-shot: further positions within its 20 ms only replace the value, which
    // limits the repaints.
    playPosition.store(position.IsValid() ? position.Get() : std::numeric_limits<double>::quiet_NaN(),
                       std::memory_order_relaxed);
    if (! isTimerRunning())
        startTimer(20);
}

void MultiEnvelopeViewContent::timerCallback()
{
    // Stopped before the value is read, so a position that comes in from here on starts the timer
    // again and is not lost.
    stopTimer();
    const double value = playPosition.load(std::memory_order_relaxed);
    // NaN never equals itself, so it becomes an empty optional before the comparison; otherwise an
    // idle envelope would repaint each time.
    const std::optional<double> polled = std::isnan(value) ? std::nullopt : std::optional<double>(value);
    if (polled != shownPlayPosition)
    {
        shownPlayPosition = polled;
        repaint();
    }
}

void MultiEnvelopeViewContent::OnPropertyChanged(const String& key, const ElementProperty& value)
{
    if (key == "GridResolution")
    {
        // An index outside the table, such as the fallback -1, leaves the resolution unset.
        const int v = value.ToInt(-1);
        gridResolution = v >= 0 && v < EnvelopeGrid::resolutionCount ? std::optional<int>(v) : std::nullopt;
        repaint();
    }
    else if (key == "SnapToGrid")
    {
        if (value.value.IsValid() && ! value.value.Get().IsEmpty())
            snapToGrid = value.value.Get().ToInt() > 0;
        else
            snapToGrid.reset();
    }
}

void MultiEnvelopeViewContent::StoreGridSettings()
{
    ElementProperty grid;
    if (gridResolution)
        grid = ElementProperty(String(juce::String(*gridResolution)), false);
    ElementProperty snap;
    if (snapToGrid)
        snap = ElementProperty(String(*snapToGrid ? "1" : "0"), false);
    // Both properties are built before this loop, because the followed envelope's propertyChanged
    // is connected to OnPropertyChanged, which rewrites the two fields.
    for (auto* envelope : GetEnvelopes())
    {
        envelope->SetProperty("GridResolution", grid);
        envelope->SetProperty("SnapToGrid", snap);
    }
}

//==================================================================================================
// Painting.

void MultiEnvelopeViewContent::paint(juce::Graphics& g)
{
    PaintGrid(g);
    if (! polyLine.empty())
    {
        juce::Path line;
        line.startNewSubPath(polyLine.begin()->first, polyLine.begin()->second);
        for (auto it = std::next(polyLine.begin()); it != polyLine.end(); ++it)
            line.lineTo(it->first, it->second);
        g.setColour(findColour(MultiEnvelopeView::lineColourId));
        g.strokePath(line, juce::PathStrokeType(1.0f));
    }
    const int count = static_cast<int>(segments.size());
    if (! isAHD && ! isDAHDSR && loopStart && loopEnd && *loopStart >= 0 && *loopEnd >= 0 && *loopStart < count
        && *loopEnd < count)
    {
        g.setColour(findColour(MultiEnvelopeView::loopRegionColourId));
        // A segment's right edge lies one margin past its point. With points at 103 and 203 and
        // margin 3, getRight gives 106 and 206, and the region covers 103 to 203. When both marks
        // share one place, a strip two margins wide, centred on the point, stays visible.
        const int a = segments[static_cast<std::size_t>(*loopStart)]->getRight();
        const int b = segments[static_cast<std::size_t>(*loopEnd)]->getRight();
        if (a != b)
            g.fillRect(a - margin, 0, b - a, getHeight());
        else
            g.fillRect(a - 2 * margin, 0, 2 * margin, getHeight());
    }
}

void MultiEnvelopeViewContent::paintOverChildren(juce::Graphics& g)
{
    if (dragHighlight)
        g.fillAll(juce::Colours::black.withAlpha(0.25f));
    if (! shownPlayPosition)
        return;
    const double value = *shownPlayPosition;
    // The whole part of the position is the step and the fraction the way through it: 2.25 is a
    // quarter into segment 2. A position past the last segment is not drawn.
    const int k = static_cast<int>(value);
    if (k < 0 || k >= static_cast<int>(segments.size()))
        return;
    auto& segment = *segments[static_cast<std::size_t>(k)];
    // Counted from the segment's left edge, which lies one margin before the step: width 106,
    // margin 3 and a fraction of 0.25 give 3 + 25 = 28. CurveYAt takes this local x; the segment's
    // own position is added only for drawing.
    const float x = static_cast<float>(margin) + static_cast<float>(value - k) * static_cast<float>(segment.getWidth() - 2 * margin);
    const float y = segment.CurveYAt(x);
    g.setColour(juce::Colour(0xffff0000));
    g.fillEllipse(static_cast<float>(segment.getX() - margin) + x, y - static_cast<float>(margin),
                  2.0f * static_cast<float>(margin), 2.0f * static_cast<float>(margin));
}

} // namespace qel
