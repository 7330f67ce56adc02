#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/element/AudioThreadMeterHold.h"
#include "engine/element/Element.h"
#include "engine/element/EventBuffer.h"
#include "engine/element/PendingEventRing.h"
#include "engine/element/ProcessingElementState.h"
#include "foundation/InternedString.h"
#include "foundation/SignalN.h"
#include "plugin/bus/ChannelSetType.h"
#include "plugin/bus/MonitoringHelper.h"

namespace qel
{

class Bus;
class ControlSignalSource;
class EventProcessor;

/** The element that takes part in rendering: the engine root, effects, modulation sources, the
    synth-tree containers and the audio-bus wrapper derive from it.

    Each audio block passes through two operations, parent before children:
    - ProcessEvents hands the block's events through the element's chain of event processors to
      the element itself (HandleEvents) and to its modulation sources that receive events; events
      posted from other threads (PushPendingEvent) join the block's list first;
    - Render takes pending and modulated parameter values, renders the element's shared
      modulation sources and processes the block (DoProcess): in one piece when no modulated value
      varies within the block, else in sub-blocks of at most 32 frames with the modulated values
      written before each.

    The event processors and modulation sources are children of the element (the child list owns
    them); the lists here only order them. Output buses belong to whoever hands them in
    (InitOutputBus); the element keeps a use count on output 0. Two optional level meters, one fed
    before and one after processing, live as long as their readers hold them.

    Parameters: "DisplayType" (read-only: the type name given to the constructor) and "Bypass"
    (saved, modulatable: a bypassed element handles no events, drops posted ones and is not
    processed).

    Thread safety: ProcessEvents, HandleEvents, HandleEvent, Render, DoProcess and ProcessBlock run
    on the audio thread under the tree lock; PushPendingEvent from any thread. Everything else
    changes the tree: message or loading thread, under the tree lock once the element is in a
    live tree; may allocate.
*/
class ProcessingElement : public Element
{
public:
    static constexpr std::uint32_t subBlockFrames = 32;

    /** The answer of GetExactVoiceCallFrames (and of a source's GetExactSignalFrames) that
        leaves a voice's next call any length. */
    static constexpr std::uint32_t anyCallFrames = 0xffffffffu;

    /** A processing element with two ProcessingElementState objects, no outputs and the two
        parameters. Message thread, may allocate. */
    ProcessingElement(const String& typeName, const String& instanceName);

    /** Releases the use count on output 0, announces the end (destroyed signal) and detaches the
        meters still alive. The children (sources and event processors among them) go with the
        element part. */
    ~ProcessingElement() override;

    /** The id of the bool description "SyncToHost" ("Synchronize to host tempo", default off),
        registered once per process by this class for the element types that offer tempo sync;
        the base class does not bind it. Any thread. */
    [[nodiscard]] static std::uint32_t GetSyncToHostParameterId();

    /** The type name given to the constructor: parameter "DisplayType". */
    [[nodiscard]] const String& GetDisplayType() const noexcept { return displayType.get(); }

    /** Replaces the display type (types whose shown name differs from their XML name, such as
        "Multi Envelope"). Constructor of the subclass. */
    void SetDisplayType(const String& name) { displayType = InternedString(name); }

    //==============================================================================================
    // Signals. Emitted on the thread that changes the element.

    /** (this element, processor) after a processor joined the chain. */
    SignalN<dummy_mutex, ProcessingElement*, EventProcessor*> eventProcessorAdded;
    /** (this element, processor) before a processor leaves the chain. */
    SignalN<dummy_mutex, ProcessingElement*, EventProcessor*> eventProcessorRemoved;
    /** (this element, source) after a source joined the list. */
    SignalN<dummy_mutex, ProcessingElement*, ControlSignalSource*> sourceAdded;
    /** (this element, source) before a source leaves the list. */
    SignalN<dummy_mutex, ProcessingElement*, ControlSignalSource*> sourceRemoved;
    /** (this element, output index) after an output bus was set. */
    SignalN<dummy_mutex, ProcessingElement*, unsigned int> outputSet;

    //==============================================================================================
    // Event processors and modulation sources. Message or loading thread; may allocate.

    /** Appends to the chain; nullptr appends an empty slot (kept through saving and loading). A
        processor without a name is named "EventProcessor0", "EventProcessor1", ...; it becomes a
        child and is prepared when this element is. */
    void AddEventProcessor(std::shared_ptr<EventProcessor> processor);

    /** Empties the chain from the front, each processor announced and removed as a child. */
    void RemoveAllEventProcessors();

    /** The chain in order; empty slots are nullptr. */
    [[nodiscard]] const std::vector<EventProcessor*>& GetEventProcessors() const noexcept { return eventProcessors; }

    /** Appends a modulation source; one without a name is named from its display type ("LFO 1",
        "LFO 2", ...), which also becomes its display name. It becomes a child and is prepared
        when this element is. */
    void AddControlSignalSource(std::shared_ptr<ControlSignalSource> source);

    /** Removes every source that is not implicit, each announced and removed as a child. */
    void ClearControlSignalSources();

    [[nodiscard]] const std::vector<ControlSignalSource*>& GetControlSignalSources() const noexcept { return sources; }

    //==============================================================================================
    // Posted events.

    /** Posts one event for the next ProcessEvents. False when it was dropped: the element is
        bypassed, its ring is full (capacity - 1 events wait) or it has no ring. Any thread;
        lock-free, no allocation. */
    bool PushPendingEvent(const RenderEvent& event) noexcept;

    /** The ring of posted events (its capacity is the subclass's choice; 0 by default). */
    [[nodiscard]] const PendingEventRing& GetPendingEvents() const noexcept { return pendingEvents; }

    //==============================================================================================
    // Outputs. Message thread, under the tree lock.

    /** Sets output index to bus (nullptr clears it), growing the list as needed. Output 0 holds a
        use count on its bus. The meters stop capturing that index until a reader enables it
        again. A bus prepares both states with the element's block size and rate. */
    virtual void InitOutputBus(std::uint32_t index, Bus* bus);

    /** Grows the list with empty entries or cuts it to count entries; the meters follow. */
    void SetOutputCount(std::uint32_t count);

    /** Erases the first entry holding the bus; nothing when none does. */
    void RemoveOutput(const Bus* bus);

    /** Erases the first set entry whose bus carries the name. */
    void RemoveOutputByName(const String& name);

    [[nodiscard]] Bus* FindOutputByName(const String& name) const noexcept;
    [[nodiscard]] bool HasOutput(std::uint32_t index) const noexcept;

    /** The bus at index, or nullptr for an empty entry or an index past the list. Any thread
        under the tree lock. */
    [[nodiscard]] Bus* GetOutput(std::uint32_t index) const noexcept
    {
        return index < outputs.size() ? outputs[index] : nullptr;
    }

    [[nodiscard]] std::uint32_t GetNumOutputs() const noexcept { return static_cast<std::uint32_t>(outputs.size()); }

    /** The layout of the bus at index; Empty for an empty entry or an index past the list. */
    [[nodiscard]] ChannelSetType GetOutputFormat(std::uint32_t index) const noexcept;

    /** Channels of that layout (4 for LCRS and B-Format); 0 without a bus. */
    [[nodiscard]] std::uint32_t GetOutputChannelCount(std::uint32_t index) const noexcept;

    //==============================================================================================
    // Meters. Message thread, may allocate.

    /** The meter fed before processing (input tap), created on first request and kept only while
        a caller holds it. */
    [[nodiscard]] std::shared_ptr<MonitoringHelper> GetMonitoringHelper();

    /** The meter fed after processing (output tap), created like the input meter. */
    [[nodiscard]] std::shared_ptr<MonitoringHelper> GetOutputMonitoringHelper();

    //==============================================================================================
    // Processing flags.

    /** Incoming events are offered to AcceptsEvent and only accepted ones are handled. */
    [[nodiscard]] bool HasEventFilter() const noexcept { return TestProcessingFlag(filterEvents); }

    /** As a modulation source, the owner hands it the block's events; as a child of the engine,
        the engine does. */
    [[nodiscard]] bool ReceivesEvents() const noexcept { return TestProcessingFlag(receivesEvents); }

    /** Render does not feed the output meter; the subclass does. */
    [[nodiscard]] bool MetersItself() const noexcept { return TestProcessingFlag(metersItself); }

    /** The shared state is prepared only while output 0 is set. */
    [[nodiscard]] bool NeedsOutput0() const noexcept { return TestProcessingFlag(needsOutput0); }

    /** With static parameters the element's output does not depend on how a block is split into
        calls (one call, 32-frame sub-blocks, odd splits), so a voice may render it in calls of
        any length. Set by the types that make sure of it; false in the base. */
    [[nodiscard]] bool RendersAnyCallSplit() const noexcept { return TestProcessingFlag(anyCallSplit); }

    //==============================================================================================
    // Per block. Audio thread, under the tree lock; noexcept and no allocation beyond the render
    // context's arenas.

    /** Hands the block's events (sorted by time) through the chain to this element and its
        modulation sources; see the class comment. events is the caller's list, left unchanged
        unless there are neither posted events, event processors nor a filter, in which case it
        is handled as it is. */
    virtual void ProcessEvents(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept;

    /** Renders the block into the outputs; whatever the call takes from the bus buffer arena is
        given back when it returns. */
    virtual void Render(RenderContext& context, std::uint32_t numFrames) noexcept;

    /** HandleEvent for each event, in list order. */
    virtual void HandleEvents(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept;

    /** Float, int and bool parameter events (267, 268, 269) addressed to this element or to none,
        and not to a voice, set the parameter at once in the voice-template state; Render of the
        same block then brings it in. Other events are ignored. */
    virtual void HandleEvent(const RenderEvent& event) noexcept;

    /** Whether the event filter lets an event through; true in the base. */
    [[nodiscard]] virtual bool AcceptsEvent(const RenderEvent& event) const noexcept;

    /** The element keeps processing while bypassed; false in the base. */
    [[nodiscard]] virtual bool RunsWhenInactive() const noexcept { return false; }

    /** Frames the element keeps sounding after its input stops; endless in the base. */
    [[nodiscard]] virtual std::uint32_t GetTailSamples() const noexcept { return 0xFFFFFFFFu; }

    /** Restarts the tail count; nothing in the base. */
    virtual void ResetTail() noexcept {}

    /** The shared state, then every event processor of the chain (each drops the notes it holds
        or plays). As Element::Reset: also the audio thread, under the tree lock. */
    void Reset() override;

    //==============================================================================================
    // Element XML. Message or loading thread, may allocate.

    /** Saves the element, then its non-implicit sources ("ControlSignalSources") and its chain
        ("EventProcessors", empty slots as "EmptyEventProcessor"). */
    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;

    /** Clears the non-implicit sources, loads the element, then its sources and chain (from the
        sections, or from the direct children in the legacy layout). False when the element or one
        of them failed; the others are still added. */
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;

protected:
    /** Prepares the shared state (unless output 0 is needed and missing), gives the meters the
        rate, prepares every source and event processor and sets every output's frame count to
        the block size. */
    void DoInit() override;

    /** Processes the block: ProcessBlock once when the state's parameters are constant, else per
        sub-block of at most 32 frames after UpdateControlSignals, with the state's sub-block
        position at 0, 32, 64, ... Audio thread. */
    virtual void DoProcess(RenderContext& context, std::uint32_t numFrames, ProcessingElementState& state) noexcept;

    /** Rendered in a voice's call: how many frames the voice's next call may cover while this
        element sounds exactly as it would sub-block by sub-block (VoiceContext::LimitNextCall).
        One sub-block in the base: a type says more only where it has made sure of it. Audio
        thread, after the element rendered. */
    [[nodiscard]] virtual std::uint32_t GetExactVoiceCallFrames(RenderContext& context,
                                                                const ProcessingElementState& state) const noexcept;

    /** Render's steps after the state lookup, on state (this element's state in the context's
        voice, or its shared state without one), with process and exactFrames standing for
        DoProcess and GetExactVoiceCallFrames: a subclass that knows its state and type renders
        without the lookup and the virtual steps. The caller keeps the bus buffer arena's position
        (Render does). Defined in ProcessingElementRender.h. Audio thread. */
    template <typename Process, typename ExactFrames>
    void RenderStateWith(RenderContext& context, std::uint32_t numFrames, ProcessingElementState& state,
                         Process&& process, ExactFrames&& exactFrames) noexcept;

    /** RenderStateWith on the state a lookup found; without one (nullptr) nothing renders and the
        voice takes its next call in one sub-block. Defined in ProcessingElementRender.h. */
    template <typename Process, typename ExactFrames>
    void RenderFoundStateWith(RenderContext& context, std::uint32_t numFrames, ElementState* found,
                              Process&& process, ExactFrames&& exactFrames) noexcept;

    /** The element's audio work on numFrames frames starting at state.subBlockPosition; nothing in
        the base. Audio thread. */
    virtual void ProcessBlock(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept;

    /** Called by subclasses after they changed the event filter; nothing in the base. */
    virtual void OnEventFilterChanged() {}

    /** Gives the ring of posted events its capacity (the engine root 64, layers 10). Constructor
        of the subclass, before any event is posted; allocates. */
    void SetPendingEventCapacity(std::size_t capacity) { pendingEvents.SetCapacity(capacity); }

    void SetEventFilter(bool on) noexcept { SetProcessingFlag(filterEvents, on); }
    void SetReceivesEvents(bool on) noexcept { SetProcessingFlag(receivesEvents, on); }
    void SetMetersItself(bool on) noexcept { SetProcessingFlag(metersItself, on); }
    void SetNeedsOutput0(bool on) noexcept { SetProcessingFlag(needsOutput0, on); }
    void SetRendersAnyCallSplit(bool on) noexcept { SetProcessingFlag(anyCallSplit, on); }

    /** The shared state as the processing state it is. */
    [[nodiscard]] ProcessingElementState& GetSharedProcessingState() const noexcept;

    /** The output meter while a reader holds it, else nullptr. An audio-thread caller must not
        drop the last reference there (the meter would be destroyed on the audio thread); see
        AuxEffect, which hands it to the message thread. */
    [[nodiscard]] std::shared_ptr<MonitoringHelper> LockOutputMeter() const noexcept { return outputMeter.lock(); }

    /** False while no reader holds an output meter: nothing to promote, so a feed can be skipped
        without touching the meter. A plain check, cheap enough for every voice call. Audio thread. */
    [[nodiscard]] bool HasOutputMeterReader() const noexcept
    {
        return (meterSlots & outputMeterSlot) != 0 && ! outputMeter.expired();
    }

    /** True when RenderStateWith has nothing to do around the state's block start and DoProcess
        but set the next call's length: no meter reference was ever set and the element holds no
        modulation source of its own. Audio thread. */
    [[nodiscard]] bool RendersWithoutFraming() const noexcept { return meterSlots == 0 && sources.empty(); }

    /** Feeds a meter with every enabled output: silent buses as silence. Audio thread. */
    void CaptureOutputs(MonitoringHelper& meter, std::uint32_t numFrames) const noexcept;

    /** "Bypass" accessors of a state. */
    [[nodiscard]] bool GetBypass(const ProcessingElementState& state) const noexcept { return state.IsBypassed(); }
    void SetBypass(ProcessingElementState& state, bool bypass) noexcept { state.SetBypassed(bypass); }

private:
    static constexpr std::uint8_t filterEvents = 0x01;
    static constexpr std::uint8_t receivesEvents = 0x02;
    static constexpr std::uint8_t metersItself = 0x04;
    static constexpr std::uint8_t needsOutput0 = 0x08;
    static constexpr std::uint8_t anyCallSplit = 0x10;
    static constexpr std::uint8_t inputMeterSlot = 0x01;
    static constexpr std::uint8_t outputMeterSlot = 0x02;

    [[nodiscard]] bool TestProcessingFlag(std::uint8_t mask) const noexcept { return (processingFlags & mask) != 0; }
    void SetProcessingFlag(std::uint8_t mask, bool on) noexcept
    {
        processingFlags = static_cast<std::uint8_t>(on ? (processingFlags | mask) : (processingFlags & ~mask));
    }

    [[nodiscard]] std::shared_ptr<MonitoringHelper> GetMeter(std::weak_ptr<MonitoringHelper>& meter, MonitoringTap tap,
                                                             std::uint8_t slotBit);
    void MergeAndDispatch(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept;
    void ForEachMeter(void (*action)(MonitoringHelper&, std::uint32_t), std::uint32_t argument) const;

    // What every render reads comes first, side by side: a voice renders many elements per call
    // and each line of theirs it touches costs a cache miss.
    std::uint8_t processingFlags = needsOutput0;
    // The meter references ever set (input/outputMeterSlot; set under the tree lock, never
    // cleared): a render asks the references only then, and touches nothing else while none was.
    std::uint8_t meterSlots = 0;
    std::vector<ControlSignalSource*> sources; // children, in list order
    std::vector<Bus*> outputs;                 // not owned; nullptr = empty entry
    // Written by the message thread under the tree lock; upgraded by the audio thread, which
    // holds that lock while it renders.
    std::weak_ptr<MonitoringHelper> inputMeter;
    std::weak_ptr<MonitoringHelper> outputMeter;
    InternedString displayType;
    PendingEventRing pendingEvents;
    std::vector<EventProcessor*> eventProcessors; // children, in chain order; nullptr = empty slot
    // The audio thread's promoted references, so it never drops a meter's last one.
    AudioThreadMeterHold inputMeterHold;
    AudioThreadMeterHold outputMeterHold;
};

} // namespace qel
