#pragma once

#include <atomic>
#include <limits>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/element/CheckedValue.h"
#include "engine/modulation/MultiPointEnvelope.h"
#include "foundation/Trackable.h"
#include "foundation/String.h"
#include "ui/views/ElementView.h"
#include "ui/views/PathDragAndDropTarget.h"
#include "ui/widgets/AudioEnvelopeImport.h"
#include "ui/widgets/EnvelopeGrid.h"
#include "vfs/Path.h"

namespace qel
{

class EngineProxy;
class MultiEnvelopeView;
class MultiEnvelopeViewHandle;
class MultiEnvelopeViewSegment;
class MultiPointEnvelope;
struct ElementProperty;

/** The editing canvas of the envelope editor, bound by path to a multi-point envelope element (or
    an element proxy standing for several). It mirrors the envelope's points as one curve segment
    and one point handle per point over a time grid, writes the edits of its handles, segments,
    mouse gestures and context menu back to the element, shows the play position, zooms with the
    wheel and imports dropped envelope, shape, MIDI and sound files.

    Point i's time is the duration of the step that ends at it (seconds, or beats with
    "SyncToHost"); its level runs 0..1, or -1..1 when bipolar.

    Engine access: value edits use the deferred parameter setters; structural edits (insert,
    append, remove, loop, release, imports) take each envelope's lock only for the change itself.
    The change signals the envelope emits inside the lock only mark a rebuild; the child
    components are rebuilt after the lock is released. The play position arrives on the message
    thread and is kept in an atomic that a 20 ms timer polls to repaint the playback dot.

    Thread safety: message thread only. */
class MultiEnvelopeViewContent : public juce::Component,
                                 public SimpleElementView,
                                 public PathDragAndDropTarget,
                                 public Trackable,
                                 public juce::AsyncUpdater,
                                 public juce::SettableTooltipClient,
                                 public juce::Timer
{
public:
    struct PointRecord
    {
        float time = 0.0f;
        float level = 0.0f;
        float curve = 0.0f;
        bool levelEditable = true;
        bool curveEditable = true;
    };

    MultiEnvelopeViewContent(MultiEnvelopeView* owner, EngineProxy& engineProxy, const String& path);
    ~MultiEnvelopeViewContent() override;

    //==============================================================================================
    // Reads for the handles and segments.

    [[nodiscard]] int GetNumPoints() const noexcept { return static_cast<int>(points.size()); }
    [[nodiscard]] float GetPointTime(int i) const noexcept;
    [[nodiscard]] float GetPointLevel(int i) const noexcept;
    [[nodiscard]] float GetPointCurve(int i) const noexcept;
    [[nodiscard]] bool IsLevelEditable(int i) const noexcept;
    [[nodiscard]] bool IsCurveEditable(int i) const noexcept;
    /** Sum of the times of points 0..i; 0 for i < 0; the largest float for the last point. */
    [[nodiscard]] float GetPointStartTime(int i) const noexcept;
    [[nodiscard]] float LevelToY(float level) const noexcept;
    [[nodiscard]] float GetTimePerPixel() const noexcept { return timePerPixel.value_or(0.0f); }
    [[nodiscard]] float SnapTime(float time) const noexcept;
    [[nodiscard]] bool HasLoop() const;
    [[nodiscard]] std::optional<int> GetLoopStart() const noexcept { return loopStart; }
    [[nodiscard]] std::optional<int> GetLoopEnd() const noexcept { return loopEnd; }
    [[nodiscard]] bool IsLoopStart(int i) const noexcept { return loopStart && *loopStart == i; }
    [[nodiscard]] bool IsLoopEnd(int i) const noexcept { return loopEnd && *loopEnd == i; }
    [[nodiscard]] int GetMargin() const noexcept { return margin; }
    [[nodiscard]] int GetSegmentMode() const noexcept { return segmentMode; }
    [[nodiscard]] bool ArePointsEditable() const noexcept { return pointsEditable; }
    [[nodiscard]] bool IsBipolar() const noexcept { return bipolar; }
    [[nodiscard]] bool IsSyncedToHost() const noexcept { return syncToHost; }
    [[nodiscard]] std::optional<int> GetGridResolution() const noexcept { return gridResolution; }
    [[nodiscard]] std::optional<bool> GetSnapToGrid() const noexcept { return snapToGrid; }
    [[nodiscard]] MultiEnvelopeViewHandle* GetHandle(int i) const;
    [[nodiscard]] MultiEnvelopeViewSegment* GetSegment(int i) const;

    /** Set while the canvas itself writes (handles set it during drags). */
    bool editing = false;

    //==============================================================================================
    // Edits.

    void SetPointTime(int i, bool notify, bool showStatus, float time);
    void SetPointLevel(int i, bool notify, float level);
    void SetPointCurve(int i, bool notify, float curve);
    void ClearStatus();
    void InsertPointInSegment(int i, float time, float level);
    void AppendPoint(float time, float level);
    void RemovePoint(int i, bool keepFollowingTimes);
    void SetLoopStart(int i);
    void SetLoopEnd(int i);
    void FitToSize(int width, int height);

    /** Menu results of the context menu (1 zoom to fit ... 6-35 grid resolution). */
    void HandleMenuResult(int result);

    //==============================================================================================
    // Drops.

    [[nodiscard]] bool IsInterestedInPaths(const std::vector<Path>& paths) const override;
    void PathDropped(const std::vector<Path>& paths, int x, int y) override;
    /** Imports an envelope file and returns the error text (empty on success). */
    String ImportEnvelopeFile(const Path& path);

    void PathDragEnter(const std::vector<Path>& paths, int x, int y) override;
    void PathDragExit(const std::vector<Path>& paths) override;

    /** Analyses a sound file on a worker thread and replaces the envelope's points with the result
        (a warning box tells why when it fails). */
    void ExtractFromAudio(const Path& path, AudioEnvelopeImport::Method method);

    /** Clears the zoom and fits the canvas into its viewport. */
    void ZoomToFit();

    /** Every envelope the canvas edits: the bound element, or each envelope of a bound proxy. */
    [[nodiscard]] std::vector<MultiPointEnvelope*> GetEnvelopes() const;
    /** The envelope whose signals the canvas follows. */
    [[nodiscard]] MultiPointEnvelope* GetEnvelope() const;

    /** The last play position polled (segment index + fraction); empty when none. */
    [[nodiscard]] std::optional<double> GetPlayPosition() const noexcept { return shownPlayPosition; }

    //==============================================================================================
    // juce::Component.

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;

    void timerCallback() override;
    void handleAsyncUpdate() override;

protected:
    void ElementChanged(const ElementChange& change) override;

    virtual void BeforeMouseAdd() {}
    virtual void AfterMouseAdd() {}

private:
    void OnParameterChanged(const Element& element, unsigned id);
    void OnPointsChanged();
    void OnLoopChanged();
    void OnEnvelopeLoaded();
    void OnPropertyChanged(const String& key, const ElementProperty& value);
    void OnPlayPosition(const MultiPointEnvelope* envelope, CheckedValue<double> position);

    void Rebuild();
    void ReadValuesFromElement();
    void UpdateLoopAndLayout();
    void UpdateWidth();
    void Layout();
    void DetectEnvelopeKind();
    void CopyLoop();
    void AddChildrenFor(int index);
    void RemoveLastChildren();
    void RefreshLevel(int i);
    void BeginParameterEdit(unsigned id);
    void EndParameterEdits();
    void WriteParameter(unsigned id, float value);
    void StoreGridSettings();
    void Disconnect();
    /** Runs a structural change with each envelope locked, then rebuilds outside the locks. */
    template <typename Change> void EditStructure(Change&& change)
    {
        ++structuralEdits;
        for (auto* envelope : GetEnvelopes())
        {
            std::lock_guard lock(envelope->GetLock());
            change(*envelope);
        }
        --structuralEdits;
    }

    void AddPointAtMouse(const juce::MouseEvent& e);
    void ShowContextMenu();
    void FinishPolyLine(const juce::MouseEvent& e);
    [[nodiscard]] juce::Viewport* FindViewport() const;
    /** The "Extract Audio Envelope" dialog; shown even when the canvas went meanwhile. */
    static void AskExtractionMethod(juce::Component::SafePointer<MultiEnvelopeViewContent> canvas, const Path& path);
    [[nodiscard]] EnvelopeGrid::SnapSettings GetSnapSettings() const noexcept;
    void PaintGrid(juce::Graphics& g);

    MultiEnvelopeView* owner;
    EngineProxy& proxy;
    std::vector<PointRecord> points;
    std::vector<std::shared_ptr<MultiEnvelopeViewSegment>> segments;
    std::vector<std::shared_ptr<MultiEnvelopeViewHandle>> handles;
    bool syncToHost = false;
    std::optional<int> loopStart;
    std::optional<int> loopEnd;
    std::optional<float> timePerPixel;
    int margin = 3;
    int segmentMode = 0;
    std::optional<int> gridResolution;
    std::optional<bool> snapToGrid;
    bool pointsEditable = false;
    bool isAHD = false;
    bool isDAHDSR = false;
    bool bipolar = false;
    std::map<float, float> polyLine;
    bool fitPending = false;
    bool repaintPending = false;
    bool rebuildPending = false;
    int structuralEdits = 0;
    bool dragHighlight = false;
    std::vector<unsigned> openGestures;
    std::vector<MultiPointEnvelope*> connectedEnvelopes;
    MultiPointEnvelope* followedEnvelope = nullptr;

    /** The play position as delivered: NaN when none. Polled by the timer. */
    std::atomic<double> playPosition{ std::numeric_limits<double>::quiet_NaN() };
    std::optional<double> shownPlayPosition;

    JUCE_DECLARE_WEAK_REFERENCEABLE(MultiEnvelopeViewContent)
    JUCE_DECLARE_NON_COPYABLE(MultiEnvelopeViewContent)
};

} // namespace qel
