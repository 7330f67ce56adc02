#pragma once

#include <cstdint>
#include <vector>

#include "engine/element/ProcessingElement.h"
#include "engine/element/ProcessingElementState.h"
#include "engine/element/RenderContext.h"
#include "foundation/SignalN.h"

namespace qel
{

class ControlSignalSource;
class RenderContext;
class SignalConnection;
struct RenderEvent;

/** The render state of a modulation source: its control values for the current block, how far
    they reach, and the phase of the voice it belongs to.

    The values of a block: with o the render context's sub-block offset and n the frames rendered,
    m + 1 floats where m = (o + n + 31) / 32; entry k is the value at frame 32k of the block, entry
    m the value at the end of the rendered frames. While the constant flag is set, entry 0 alone
    holds the value for the whole block. Bipolar sources store -1..1, unipolar ones 0..1.

    Every state, clones included, carries an id from one process-wide counter; the source uses it
    to tell which state its current value comes from.

    Thread safety: as ElementState. The id counter is atomic (clones are made on the audio thread
    while sources are built on other threads).
*/
class ControlSignalSourceState : public ProcessingElementState
{
public:
    /** Where the voice of the state stands. */
    enum Phase : std::int32_t
    {
        started = 0,
        retriggered = 1, ///< a new note reached the running voice
        released = 2,    ///< note-off
        finished = 3,    ///< the signal has ended
    };

    explicit ControlSignalSourceState(ControlSignalSource& owner) noexcept;

    /** When this state's values are the source's current value, the source falls back to its
        shared state's and marks the current value invalid. */
    ~ControlSignalSourceState() override;

    /** A copy in the arena with every field (the values pointer included) and a new id. Audio
        thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** Voice hooks, called by the source: phase 0, 1, 2 and 3. Concrete states override them; an
        override that does not call these leaves the phase as it was. Audio thread. */
    virtual void Start(const RenderEvent& noteEvent, std::uint32_t startOffset) noexcept;
    virtual void Retrigger(const RenderEvent& noteEvent) noexcept;
    virtual void Release(const RenderEvent& noteEvent) noexcept;
    virtual void Finish() noexcept;

    [[nodiscard]] std::uint32_t GetId() const noexcept { return id; }

    /** The value entry of the current sub-block: values + (sub-block offset + sub-block position)
        / 32. Audio thread. */
    [[nodiscard]] float* GetValuePointer(const RenderContext& context) const noexcept
    {
        return values + (context.GetSubBlockOffset() + subBlockPosition) / ProcessingElement::subBlockFrames;
    }

    /** Entry 0: the value of a constant block. */
    [[nodiscard]] float GetSingleValue() const noexcept { return values[0]; }
    void SetSingleValue(float value) noexcept { values[0] = value; }

    [[nodiscard]] bool IsConstant() const noexcept { return constant; }

    std::int32_t phase = started;

    /** The last ComputeSignal produced one value, held in entry 0. */
    bool constant = true;

    /** The constant flag before the last ComputeSignal; concrete sources copy it here before
        they compute. */
    bool previousConstant = true;

    /** The control values of the current block, in a render-context arena (not owned). */
    float* values = nullptr;

    /** The render context's block counter at the last render, and the frame offset within that
        block up to which values exist. */
    std::uint64_t renderedBlock = ~std::uint64_t { 0 };
    std::uint64_t renderedTo = 0;

    /** The value at the end of the last render; a block without arena memory holds it. */
    float heldValue = 0.0f;

protected:
    /** Copies every field and draws a new id. */
    ControlSignalSourceState(const ControlSignalSourceState& other) noexcept;

private:
    friend class ElementState; // CloneStateInto copy-constructs

    std::uint32_t id;
};

//==================================================================================================
/** The base of every modulation source (LFOs, envelopes, macros, random sources, MIDI and script
    modulation, portamento, the implicit per-voice sources): a processing element that produces a
    control signal at control rate, one value per 32 frames, and hands it to the parameters its
    routes (SignalConnection) aim at.

    Routes register themselves with their source and fall into two groups: modulation routes,
    whose parameters read the source's values per sub-block through their modulation holder, and
    edition routes, whose parameters the source itself writes once per rendered block.

    A source is shared (one signal for all voices, rendered once per block by its owning
    processing element) or per-voice (the element's per-voice flag; each voice has its own clone
    of the state, started, retriggered and released with the voice's notes). Concrete sources pass
    their polarity to the constructor, implement ComputeSignal and keep what they need (phases,
    stages, random state) in a state class derived from ControlSignalSourceState.

    RenderSignal computes each frame of a state at most once per block: several holders reading
    one source, and blocks split at events, reuse the values. Value arrays come from the render
    context's block arena (shared state) or voice scratch arena (voice states).

    Parameter: "DisplayName" (element-level, saved; the instance name at construction).

    Thread safety: RenderSignal, the voice operations and the edition writes on the audio thread
    under the tree lock. AddConnection and RemoveConnection on the thread that resolves or removes
    routes while it changes the tree; the lists have no lock of their own and the two signals are
    the unlocked kind.
*/
class ControlSignalSource : public ProcessingElement
{
public:
    /** Value range of the control signal. */
    enum class Polarity : std::int32_t
    {
        Unipolar = 0, ///< 0..1
        Bipolar = 1,  ///< -1..1
    };

    /** Both states are ControlSignalSourceState; the shared state's values are the current value
        to begin with. The display name starts as the instance name. Sources need no output bus.
        Message thread, may allocate. */
    ControlSignalSource(const String& typeName, const String& instanceName, Polarity signalPolarity);

    /** Removes every route from its parameter's holder, so that no parameter reads a destroyed
        source. */
    ~ControlSignalSource() override;

    /** The id of the "DisplayName" description. Any thread. */
    [[nodiscard]] static std::uint32_t GetDisplayNameParameterId();

    [[nodiscard]] Polarity GetPolarity() const noexcept { return polarity; }
    [[nodiscard]] bool IsBipolar() const noexcept { return polarity == Polarity::Bipolar; }

    /** Sources whose polarity follows a parameter (a "Bipolar" switch, the MIDI source's type)
        change it here. Thread that changes the tree, under the tree lock. */
    void SetPolarity(Polarity newPolarity) noexcept;

    /** Made on demand by a container when a path named it; never saved, and kept when the owner
        clears its sources. */
    [[nodiscard]] bool IsImplicit() const noexcept { return implicit; }
    void SetImplicit(bool on) noexcept { implicit = on; }

    /** Made by the engine root for a global name ("@PitchBend", "@MIDI CC 7", ...). */
    [[nodiscard]] bool IsGlobal() const noexcept { return global; }
    void SetGlobal(bool on) noexcept { global = on; }

    /** The name shown for the source (its "DisplayName" parameter). */
    [[nodiscard]] const String& GetDisplayName() const noexcept { return displayName; }
    void SetDisplayName(const String& name) { displayName = name; }

    //==============================================================================================
    // Routes. The thread that changes the tree.

    /** Adding and removing routes counts a holder edit (ElementParamEnvelope::CountEdit). */

    /** (route) after a route registered. */
    SignalN<dummy_mutex, SignalConnection*> connectionAdded;
    /** (route) when a route unregisters, before it leaves the list of all routes. */
    SignalN<dummy_mutex, SignalConnection*> connectionRemoved;

    /** Lists the route by its mode and among all routes, then emits connectionAdded. */
    void AddConnection(SignalConnection& connection);

    /** Unlists a route that registered here (connectionRemoved comes between the two lists). */
    void RemoveConnection(SignalConnection& connection);

    [[nodiscard]] bool HasConnections() const noexcept { return ! allConnections.empty(); }
    [[nodiscard]] const std::vector<SignalConnection*>& GetModulationConnections() const noexcept
    {
        return modulationConnections;
    }
    [[nodiscard]] const std::vector<SignalConnection*>& GetEditionConnections() const noexcept
    {
        return editionConnections;
    }
    [[nodiscard]] const std::vector<SignalConnection*>& GetAllConnections() const noexcept { return allConnections; }

    //==============================================================================================
    // Rendering. Audio thread, under the tree lock; no allocation beyond the render context's
    // arenas.

    /** Computes the state's values for numFrames frames from the render context's sub-block
        offset: nothing without routes, for an empty request or for frames this block already
        has. A request that continues the shared state's block keeps the values so far; one that
        overlaps them computes its frames again. Then writes the edition routes' parameters and,
        for the published state, the current value. The state must be one of this source's. */
    virtual void RenderSignal(RenderContext& context, std::uint32_t numFrames, ProcessingElementState& state) noexcept;

    /** After a per-voice state computed its values in a voice's call: how many frames the
        voice's next call may cover while one ComputeSignal call over them gives the values that
        calls of one sub-block each would (VoiceContext::LimitNextCall). One sub-block in the
        base; a type says more only where it has made sure of it. */
    [[nodiscard]] virtual std::uint32_t GetExactSignalFrames(const ControlSignalSourceState& state) const noexcept;

    /** The type may hold one signal value for a voice's calls (ComputeSteadySignal). Holders
        remember what such sources brought, to tell whether it comes again. False in the base. */
    [[nodiscard]] virtual bool HasSteadySignal() const noexcept { return false; }

    /** Whether the constant signal a voice's state last rendered is one the type holds for the
        voice's calls (ComputeSteadySignal gives it again while nothing the holders' records cover
        moves), so that a holder may record it. HasSteadySignal in the base; a type whose signal
        rests only in some stages (an envelope at its sustain point) says which. */
    [[nodiscard]] virtual bool HoldsSteadySignal(const ControlSignalSourceState& state) const noexcept
    {
        (void) state;
        return HasSteadySignal();
    }

    /** Whether a state that holds a steady signal (HoldsSteadySignal) may also go unrendered while
        nothing the holders' records cover moves (ElementParamEnvelope::HoldsUnvisited): its steady
        renders change nothing but what they write again. True in the base; false where each call
        moves the state on (an envelope counting down a segment that has reached its level). */
    [[nodiscard]] virtual bool RestsUnrendered(const ControlSignalSourceState& state) const noexcept
    {
        (void) state;
        return true;
    }

    /** For a voice's own state whose parameters hold over the call and whose last signal was
        constant: when this call of numFrames frames has surely one value, the value, with every
        side effect of ComputeSignal(wholeBlock = true) done, and true. False, having changed
        nothing, when the type cannot promise it. The state's flags and values are left to the
        caller (RenderSteadySignal). The base: false. */
    [[nodiscard]] virtual bool ComputeSteadySignal(RenderContext& context, ControlSignalSourceState& state,
                                                   std::uint32_t numFrames, float& value) noexcept;

    /** Where ComputeSteadySignal also writes the value outside the state, for this state in
        this render context (the glide's offset that a slide starts from): a holder that keeps
        the value without rendering the source writes it there again. nullptr in the base. */
    [[nodiscard]] virtual float* GetSteadyValueEcho(RenderContext& context, ControlSignalSourceState& state) noexcept;

    /** RenderSignal for a voice's own state, where it would compute one value through
        ComputeSteadySignal: the state comes out as RenderSignal leaves it, value holds the signal.
        False, having changed nothing, where RenderSignal would do anything else (no routes, an
        empty request, frames this block has already, a shared state, edition routes, parameters
        of the source that may vary, a varying last signal, no steady value); the caller renders
        then. */
    [[nodiscard]] bool RenderSteadySignal(RenderContext& context, std::uint32_t numFrames, ControlSignalSourceState& state,
                                          float& value) noexcept;

    /** The concrete signal: ((numFrames + 31) / 32) + 1 values from the state's value pointer,
        value j at frame 32j of the call, the last at its end (the next call overwrites it with the
        same value); or, for a value that holds over the whole call, the constant flag set and the
        value in entry 0. wholeBlock: the source's parameters are constant over the call, which
        may span several sub-blocks. The base holds a steady 0. */
    virtual void ComputeSignal(RenderContext& context, ControlSignalSourceState& state, std::uint32_t numFrames,
                               bool wholeBlock) noexcept;

    /** The value of the state whose values are the source's current value, after its last render,
        and whether it is valid. Audio thread (displays read them under the tree lock). */
    [[nodiscard]] float GetCurrentValue() const noexcept { return currentValue; }
    [[nodiscard]] bool IsCurrentValueValid() const noexcept { return currentValueValid; }
    [[nodiscard]] std::uint32_t GetPublishedStateId() const noexcept { return publishedStateId; }

    //==============================================================================================
    // Voices. Audio thread, under the tree lock.

    using Element::IsPerVoice;

    /** The element's switch; counts a holder edit (ElementParamEnvelope::CountEdit), as the
        state every route finds for a voice changes with it. */
    void SetPerVoice(bool perVoice) override;

    /** Whether routes relay note-on and retrigger to this source; the per-voice flag by default. */
    [[nodiscard]] virtual bool IsPerVoice(RenderContext& context);

    /** Whether routes relay note-off to this source; the per-voice flag by default. */
    [[nodiscard]] virtual bool IsPerVoiceForRelease(RenderContext& context);

    /** The voice operations below count an input change of the render context's voice
        (VoiceContext::NoteInputChange).

        The element's voice start (a per-voice source gets its voice state), then Start on the
        state for this render context, which becomes the published state. */
    virtual void TriggerVoice(RenderContext& context, const RenderEvent& noteEvent, std::uint32_t startOffset);

    /** TriggerVoice with start offset 0. */
    void StartVoice(RenderContext& context, const RenderEvent& noteEvent) override;

    /** The element's step (its parameter holders), then Retrigger or Release on the state for
        this render context. */
    void RetriggerVoice(RenderContext& context, const RenderEvent& noteEvent) override;
    void ReleaseVoice(RenderContext& context, const RenderEvent& noteEvent) override;

    //==============================================================================================
    // XML.

    /** The element's properties; an empty display name becomes the instance name. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

private:
    friend class ControlSignalSourceState;

    // Inline: its one caller, RenderSignal, runs it every call, and it mostly has nothing to do.
    /** Marks the block rendered up to frame renderedTo and makes value the state's held (and, for
        the published state, current) value. */
    inline void EndRender(RenderContext& context, ControlSignalSourceState& state, std::uint64_t renderedTo,
                          float value) noexcept;
    inline void ApplyEditionConnections(RenderContext& context, ControlSignalSourceState& state,
                                        std::uint32_t numFrames) noexcept;
    void WriteEditionValue(SignalConnection& connection, float value) noexcept;
    void OnStateDestroyed(const ControlSignalSourceState& state) noexcept;
    /** Keeps hasRoutes and hasEditionRoutes in step with the lists. */
    void UpdateRouteFlags() noexcept;

    // What every render reads first, side by side: few cache lines per source and call.
    Polarity polarity;
    std::uint32_t publishedStateId = 0;
    float currentValue = 0.0f;
    bool currentValueValid = false;
    bool hasRoutes = false;        // allConnections is not empty
    bool hasEditionRoutes = false; // editionConnections is not empty

    std::vector<SignalConnection*> allConnections; // not owned: routes register themselves
    std::vector<SignalConnection*> modulationConnections;
    std::vector<SignalConnection*> editionConnections;
    String displayName;
    bool implicit = false;
    bool global = false;
};

} // namespace qel
