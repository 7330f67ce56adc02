#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/element/ConnectionRequest.h"
#include "engine/element/Element.h"
#include "engine/element/ElementState.h"
#include "engine/element/ParameterConnection.h"

namespace qel
{

class ParameterInfoBase;
class ParameterMapper;

/** A modulation holder's state: the parameter's effective value, block by block.

    The change counter of the ElementState part says which change of the owner's parameter values
    the state has taken.
*/
class ElementParamEnvelopeState : public ElementState
{
public:
    using ElementState::ElementState;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** The current block's values in parameter units: one per 32-frame sub-block plus one for the
        end of the block (one per frame for per-frame parameters). Lives in the render context's bus
        buffer arena: valid only while the owner renders the block. */
    float* valueBuffer = nullptr;

    /** The effective value last produced, in parameter units. */
    float lastValue = 0.0f;

    /** The current base value (stored value combined with the target), normalised. */
    float smoothedValue = 0.0f;

    /** The per-voice target and whether one is set. */
    float targetValue = 0.0f;
    bool hasTarget = false;

    /** One value (valueBuffer[0]) holds for the whole block. */
    bool constant = true;

    /** The effective value must be written to the parameter again. */
    bool changed = false;

    /** A glide towards a new base value is under way. */
    bool smoothing = false;

    /** The next new base value is taken without glide. */
    bool jump = false;

    /** A steady state (below) whose routes all found their ratio held under the edit count
        heldEdits, recorded with the voice's input serial heldInputs: while both counts, the
        owner's values and every route's and source's settings stay as they were, the holder
        keeps its value without visiting its routes at all (ElementParamEnvelope::HoldsUnvisited). */
    bool held = false;
    /** The routes and sources were last found with the settings recorded under the process-wide
        parameter set count heldSets (Element::GetParameterSetCount): while it stays, no change
        counter of theirs can have moved, and an unvisited holder does not look at them. Cleared
        by every new record. */
    bool heldSetsChecked = false;
    /** Whether a route's source had finished when the record was made (HasFinishedSource): while
        the record stands, no source state is started or released, and a source at rest
        (ControlSignalSource::RestsUnrendered) does not finish even where another route renders
        it, so the answer stands. */
    bool heldSourceFinished = false;
    std::uint32_t heldEdits = 0;
    std::uint32_t heldInputs = 0;
    std::uint32_t heldSets = 0;

    /** Frames of the block the value buffer covers (ComputeBlock's frame count). */
    std::uint32_t blockFrames = 0;

    /** A voice's state whose last evaluation ended on one unchanged value from routes that all
        recorded their inputs (SteadyRouteInputs): while the base value, the last value and every
        route's inputs stay the same, the next evaluation would give that value again unchanged,
        and the holder keeps it without evaluating (ElementParamEnvelope::ComputeBlock). */
    static constexpr std::size_t maxSteadyRoutes = 2;
    // Before the map-back memory: a holder left unvisited reads only the first two cache lines.
    bool steady = false;
    std::uint8_t steadyRouteCount = 0;
    std::uint32_t steadyBase = 0;   // smoothedValue's bits
    std::uint32_t steadyResult = 0; // lastValue's bits
    std::array<SteadyRouteInputs, maxSteadyRoutes> steadyRoutes {};

    /** The last normalised value mapped back and its result, for a mapper whose result depends
        on the value alone: a value that comes again (a constant route, the end of one sub-block
        being the start of the next) is not mapped twice. */
    const ParameterMapper* mappedBy = nullptr;
    std::uint32_t mappedInput = 0; // the value's bits
    float mappedOutput = 0.0f;
};

/** The holder of the modulation routes aimed at one modulatable parameter, and the element that
    turns the parameter's stored value into its effective value, block by block and voice by voice.

    One exists for every float, int or bool parameter whose description is modulatable and not
    read-only. It is a child of the element that owns the parameter, named ">" followed by the
    parameter's name; its routes (ParameterConnection) are its own children.

    Per block and state: the stored value is combined with a per-voice target, normalised (float
    through the description's modulation mapper, int linearly over the range, bool as 0 or 1),
    a changed float glides towards its new value (the remaining distance halves about every
    6.25 ms), the modulation routes add their contribution, the result is clamped to 0..1 when the
    holder clamps, and mapped back to parameter units.

    Thread safety: as any element. ComputeBlock and the voice calls run on the audio thread under
    the tree lock; routes are added and removed by the thread changing the tree.
*/
class ElementParamEnvelope : public Element
{
public:
    /** The parameter kind of the holder; None answers id 0 and the empty name. */
    enum class Kind : std::uint8_t
    {
        Float = 0,
        Int = 1,
        Bool = 2,
        None = 3,
    };

    /** Makes a route for a holder. Installed once, at start-up, by the code of the route class. */
    using ConnectionCreator = std::unique_ptr<ParameterConnection> (*)(ElementParamEnvelope& holder,
                                                                      const ConnectionRequest& request);

    /** A holder for the record's parameter, with both states filled from the owner's current
        value and its flags taken from the description. Message thread, may allocate. */
    ElementParamEnvelope(ParameterInfoBase& parameter, Element& owner);

    /** Removes every route, each detached from its source. */
    ~ElementParamEnvelope() override;

    [[nodiscard]] Kind GetKind() const noexcept { return kind; }
    [[nodiscard]] ParameterInfoBase& GetParameterInfo() const noexcept { return parameter; }

    [[nodiscard]] std::uint32_t GetParameterId() const;
    [[nodiscard]] const String& GetParameterName() const;

    /** The element whose parameter this is (the parent); nullptr once detached from it. */
    [[nodiscard]] Element* GetOwner() const noexcept { return GetParent(); }

    /** At least one modulation route exists. */
    [[nodiscard]] bool IsModulated() const noexcept { return modulated; }
    /** The normalised value is clamped to 0..1 after modulation. */
    [[nodiscard]] bool IsClamped() const noexcept { return clamped; }
    /** Targets and routes combine by addition (else by multiplication). */
    [[nodiscard]] bool IsAdditive() const noexcept { return additive; }
    /** The value buffer holds one value per frame. */
    [[nodiscard]] bool IsPerFrame() const noexcept { return perFrame; }

    /** Copies the parameter's current value (a pending value when one waits) into the state, raw
        and normalised, and the owner's change counter into the state. A String parameter leaves
        the state untouched. Thread of the parameter write. */
    void UpdateFromParameter(ElementParamEnvelopeState& state, const Element& owner) const;

    /** UpdateFromParameter on the template and the shared state: an immediate change takes effect
        without glide. */
    void UpdateStatesFromParameter(const Element& owner);

    [[nodiscard]] ElementParamEnvelopeState& GetTemplateEnvelopeState() const;
    [[nodiscard]] ElementParamEnvelopeState& GetSharedEnvelopeState() const;

    //==============================================================================================
    // Voices and blocks. Audio thread, under the tree lock.

    /** A voice starts: the holder's own voice state, which starts exactly at the stored value (no
        glide, no target), then every modulation route, in order. */
    void TriggerVoice(RenderContext& context, const RenderEvent& noteEvent, std::uint32_t startOffset);

    /** Forwarded to every modulation route, in order. */
    void RetriggerVoice(RenderContext& context, const RenderEvent& noteEvent) override;
    void ReleaseVoice(RenderContext& context, const RenderEvent& noteEvent) override;

    /** The element's behaviour, then the same flag on every route. */
    void SetPerVoice(bool perVoice) override;

    /** Computes the state's values for a block of numFrames (at most the block size); ownerState
        is the owner's state being rendered. Fills the state's value buffer from the render
        context's bus buffer arena and sets its constant and changed bytes. When the arena has no
        room the block keeps the last value, unchanged. No allocation. */
    void ComputeBlock(RenderContext& context, std::uint32_t numFrames, ElementParamEnvelopeState& state,
                      ElementState& ownerState) noexcept;

    /** For a voice's state recorded as held (ElementParamEnvelopeState::held): true, with the
        state as a held call of ComputeBlock leaves it, when nothing the record covers has moved:
        the holder edit count, the voice's input serial (VoiceContext::GetInputSerial), the
        owner's values, and each route's and its source's settings (pending values are taken
        here, as the routes would take them). Each source that writes its steady value outside
        its state gets it written again. False, having taken at most pending values, otherwise;
        ComputeBlock then runs as usual. */
    [[nodiscard]] inline bool HoldsUnvisited(RenderContext& context, std::uint32_t numFrames, ElementParamEnvelopeState& state,
                                      const ElementState& ownerState) noexcept;

    /** Writes a block value into the owner's state through the parameter's setter: a bool is on
        from 0.5, an int takes floor(value + 0.5) (in double precision when asked), a float the
        value. */
    void WriteValue(ElementState& ownerState, float value, bool roundInDouble) const noexcept;

    /** Per-voice target (the keygroup at voice start, the layer for voice-addressed parameter
        events): combined with the stored value from the next block on, gliding unless
        immediate. */
    void SetModulationTarget(ElementParamEnvelopeState& state, bool accumulate, bool immediate,
                             ElementState& ownerState, float value) noexcept;

    /** True when a modulation route that is not bypassed, whose source is bound and whose source
        state in this render context is not bypassed has reached the end of its signal (phase
        finished); the keygroup ends the voice then. Audio thread. */
    [[nodiscard]] bool HasFinishedSource(RenderContext& context) noexcept
    {
        bool fromRecord = false;
        return HasFinishedSource(context, fromRecord);
    }

    /** HasFinishedSource, telling whether the answer came from the voice's held record
        (fromRecord): such an answer stands while the record does. Audio thread. */
    [[nodiscard]] bool HasFinishedSource(RenderContext& context, bool& fromRecord) noexcept
    {
        // The keygroup asks its gain holder every voice call: a held record answers without the
        // sources' states, which nothing else of the call touches.
        fromRecord = false;
        if (const ElementParamEnvelopeState* const state = FindHeldState(context))
        {
            fromRecord = true;
            return state->heldSourceFinished;
        }
        return AnyRouteSourceFinished(context);
    }

    /** A process-wide count of the changes that can alter a voice's value of a holder other than
        through the owner's change counter or the holder's own evaluation: routes added or removed
        (on any holder), the per-voice switch, voice targets and immediate writes of the stored
        value. A value found held under one count is still held while the count stays (routes keep
        their ratio so, SteadyRouteInputs). Any thread. */
    [[nodiscard]] static std::uint32_t GetEditCount() noexcept { return editCount.load(std::memory_order_acquire); }

    /** Counts a change of the kind GetEditCount counts. The routes and sources count their own:
        a route's bypass, inversion, source or mapper binding; a source's polarity, per-voice
        switch and route lists. Any thread. */
    static void CountEdit() noexcept { editCount.fetch_add(1, std::memory_order_acq_rel); }

    /** Smoothing coefficients of one frame and of one 32-frame sub-block, set by Prepare. */
    [[nodiscard]] float GetFrameCoefficient() const noexcept { return frameCoefficient; }
    [[nodiscard]] float GetSubBlockCoefficient() const noexcept { return subBlockCoefficient; }

    //==============================================================================================
    // Routes. Message thread (or loading), under the tree lock once the tree is live.

    /** Installs the route creator; null puts back the default, which makes SignalConnection
        routes. Any thread. */
    static void SetConnectionCreator(ConnectionCreator creator) noexcept;

    /** The installed route creator, or nullptr. Any thread. */
    [[nodiscard]] static ConnectionCreator GetConnectionCreator() noexcept;

    /** Makes a route with the request's settings (its parameter id is ignored), resolves it,
        prepares it when the holder is prepared and adds it. nullptr when the installed creator
        made nothing. */
    ParameterConnection* CreateConnection(const ConnectionRequest& request, bool lockSource);

    /** Adopts a route as a child and lists it by its mode; it takes the holder's per-voice flag. */
    void AddConnection(std::unique_ptr<ParameterConnection> connection);

    /** Unlists and drops the route as a child (which destroys it unless someone else holds it).
        When no modulation route is left, the owner's next block applies the stored value again. */
    void RemoveConnection(ParameterConnection& connection);

    /** Detaches the route from its source, then RemoveConnection. */
    void DeleteConnection(ParameterConnection& connection);

    /** Deletes every persistent route, or every route when all is true: modulation routes first,
        each list in order. */
    void RemoveConnections(bool all);

    /** Removes the routes whose source is not resolved, then asks the remaining children. */
    void RemoveDanglingConnections() override;

    /** The edition routes when edition is true, else the modulation routes, in insertion order. */
    [[nodiscard]] const std::vector<ParameterConnection*>& GetConnectionList(bool edition) const noexcept
    {
        return edition ? editionConnections : modulationConnections;
    }

    //==============================================================================================
    // XML: the holder writes its routes into its owner's "Connections" and reads them back.

    /** Writes every persistent route (modulation routes, then edition routes) into parent. With a
        source filter, only routes whose resolved source's path contains it. */
    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;

    /** Reads one route element (current layout, or legacy with ElementLoadContext::legacyLayout)
        and creates the route with its own routes, bypass and offset. An entry that lacks what a
        route needs is skipped. Always true. */
    virtual bool LoadConnectionFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version);

protected:
    /** Prepares the smoothing coefficients for the sample rate, then every route. */
    void DoInit() override;

    /** Lets every modulation route add its contribution to the state's numValues values. The
        base also records, for a voice's state, what each route brought when all can tell
        (ParameterConnection::ApplyModulationRecorded), and sets the state's steady flag then. */
    virtual void ApplyConnections(RenderContext& context, ElementParamEnvelopeState& state, std::uint32_t numFrames,
                                  std::uint32_t numValues) noexcept;

private:
    // The inline ones serve the block computation alone, in this class's own file.
    [[nodiscard]] float ReadStoredValue(const Element& owner) const;
    [[nodiscard]] float Normalise(float value, const Element* owner) const noexcept;
    void MapBackBlock(float* values, std::uint32_t count, const Element* owner) const noexcept;
    /** MapBackBlock, skipping the first value when the state mapped it last time (see
        ElementParamEnvelopeState::mappedBy). */
    inline void MapBackRemembered(ElementParamEnvelopeState& state, float* values, std::uint32_t count) const noexcept;
    /** Moves the state's base value towards goal over the call's sub-blocks. arriveEachSubBlock:
        the glide may arrive after any sub-block, as in calls of one sub-block each (a voice's
        state); otherwise only at the end of the call. */
    void Glide(ElementParamEnvelopeState& state, float goal, std::uint32_t numFrames, std::uint32_t numSubBlocks,
               bool arriveEachSubBlock) const noexcept;
    inline void Finish(ElementParamEnvelopeState& state, std::uint32_t numFrames, std::uint32_t numSubBlocks) const noexcept;
    /** The value is mapped back from the normalised one alone (not from the owner's state). */
    [[nodiscard]] bool MapsPurely() const noexcept;
    /** For a steady voice state: keeps its value for the call when every route brings its
        recorded inputs again (see ElementParamEnvelopeState::steady). */
    [[nodiscard]] inline bool HoldSteady(RenderContext& context, std::uint32_t numFrames, ElementParamEnvelopeState& state,
                                         const ElementState& ownerState) noexcept;
    bool LoadCurrentConnection(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version);
    bool LoadLegacyConnection(const tinyxml2::XMLElement& xml, ElementLoadContext& context);
    /** After a held or steady call: records the state as held when every route's ratio was
        held under edits (the count read before the call) and inputs (the voice's serial, read
        likewise), and every route's source may rest unrendered (SteadyRouteInputs::restsUnrendered). */
    static void RecordHeld(ElementParamEnvelopeState& state, std::uint32_t edits, std::uint32_t inputs) noexcept;
    /** The voice's own state when its held record stands as ComputeHolders last found it this
        call (held, its settings checked under the current parameter set count, the edit count and
        the voice's input serial unchanged); nullptr otherwise. */
    [[nodiscard]] const ElementParamEnvelopeState* FindHeldState(RenderContext& context) noexcept;
    [[nodiscard]] bool AnyRouteSourceFinished(RenderContext& context) noexcept;

    static inline std::atomic<std::uint32_t> editCount { 0 };

    // What every block computation reads first, side by side: few cache lines per holder and call.
    Kind kind;
    bool clamped = true;
    bool additive = true;
    bool modulated = false;
    bool perFrame = false;
    std::vector<ParameterConnection*> modulationConnections; // children, in insertion order
    ParameterInfoBase& parameter; // owned by the owner's parameter list, which outlives the holder

    float frameCoefficient = 0.0f;
    float subBlockCoefficient = 0.0f;
    std::vector<ParameterConnection*> editionConnections; // children, in insertion order
};

/** Makes the holder of a modulatable float, int or bool record. The element's parameter binding
    calls only this, so richer holders replace it in one place. Message thread, may allocate. */
[[nodiscard]] std::unique_ptr<ElementParamEnvelope> CreateParamEnvelope(ParameterInfoBase& parameter, Element& owner);

} // namespace qel
