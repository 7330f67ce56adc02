#pragma once

#include <cstdint>

#include "engine/element/ConnectionRequest.h"
#include "engine/element/Element.h"

namespace qel
{

class ControlSignalSource;
class ElementParamEnvelope;
class ElementParamEnvelopeState;
class RenderContext;
struct RenderEvent;

/** What a route brought to its holder's values in a block whose contribution can be held: a
    source whose signal holds one value for the voice (ControlSignalSource::HoldsSteadySignal), that
    value, the route's scalar ratio and its switches. Equal inputs give the holder the same values;
    the holder keeps one per route (ElementParamEnvelopeState). */
struct SteadyRouteInputs
{
    // What a holder left unvisited reads comes first (ElementParamEnvelope::HoldsUnvisited).
    ControlSignalSource* source = nullptr;

    /** Where the source's steady render also writes the signal outside its state, or nullptr
        (ControlSignalSource::GetSteadyValueEcho). */
    float* echo = nullptr;

    std::uint32_t signal = 0; // the signal value's bits

    /** The route's change counter (see ratioHeld), and the source's state's change counter when
        it gave the signal: its settings as it took them. */
    std::uint16_t routeCounter = 0;
    std::uint16_t sourceCounter = 0;

    std::uint32_t ratio = 0; // the ratio's bits
    std::int32_t polarity = 0;

    /** The route's ratio was the held value of the voice's own state of an unmodulated ratio
        holder (ratio holds: no block of its own), under this count of holder edits
        (ElementParamEnvelope::GetEditCount) and the change counter of the route above. While both
        stay, the ratio holds the same value (ratio above) and the route need not look at it. Kept
        for any route whose holder records, steady source or not. */
    std::uint32_t edits = 0;
    bool ratioHeld = false;
    bool inverted = false;
    /** The source's state may go unrendered while the holder is held
        (ControlSignalSource::RestsUnrendered); otherwise the holder checks the route every call. */
    bool restsUnrendered = false;
};

/** What the element model needs of a modulation route: the element that connects a source to one
    modulatable parameter, kept as a child of that parameter's holder (ElementParamEnvelope).

    The holder keeps routes by mode (modulation routes are evaluated per block and voice, edition
    routes only kept), saves the persistent ones, hands voice starts, retriggers and releases to
    the modulation routes, and asks each to add its contribution to a block of values. Routes are
    made by the creator installed with ElementParamEnvelope::SetConnectionCreator, so the route
    class itself lives with the modulation sources.

    Thread safety: as any element. Voice calls and ApplyModulation run on the audio thread under
    the tree lock; the rest on the thread that changes the tree.
*/
class ParameterConnection : public Element
{
public:
    /** A route of the given mode held by the holder; the holder adopts it as a child. */
    ParameterConnection(const String& typeName, const String& instanceName, ElementParamEnvelope& holder,
                        ConnectionMode mode, bool persistent);

    [[nodiscard]] ConnectionMode GetConnectionMode() const noexcept { return mode; }
    [[nodiscard]] bool IsEdition() const noexcept { return mode == ConnectionMode::Edition; }

    /** A persistent route is saved with its element and replaced when the element loads again. */
    [[nodiscard]] bool IsPersistent() const noexcept { return persistent; }

    /** The holder of the modulated parameter; valid while the holder keeps the route. */
    [[nodiscard]] ElementParamEnvelope& GetHolder() const noexcept { return holder; }

    /** The source as named: a path relative to the holder's owner, or an implicit "@" name. */
    [[nodiscard]] virtual String GetSourcePath() const = 0;

    /** The source element once resolved; nullptr while it cannot be found. */
    [[nodiscard]] virtual Element* GetResolvedSource() const = 0;

    /** Finds and registers with the source when none is bound yet, and binds the mapper. With
        lockSource, the source's tree lock is held for the registration. */
    virtual void Resolve(bool lockSource) = 0;

    /** Unregisters from a bound source; the holder removes the route right after. */
    virtual void DetachFromSource() = 0;

    /** A voice starts; startOffset is the frame of the start within the block. The default starts
        the route's own voice (its state and the holders of its parameters). Audio thread. */
    virtual void TriggerVoice(RenderContext& context, const RenderEvent& event, std::uint32_t startOffset);

    /** Adds the route's contribution to the holder state's value buffer of numValues values
        (one per 32-frame sub-block and one for the end of the block), updating the state's
        constant and changed bytes. The default contributes nothing. Audio thread; no allocation. */
    virtual void ApplyModulation(RenderContext& context, ElementParamEnvelopeState& state,
                                 std::uint32_t numValues) noexcept;

    /** ApplyModulation, also filling inputs when the contribution depends on nothing but them (a
        steady source, a scalar ratio, no mapper): true then. The default: ApplyModulation and
        false. Audio thread; no allocation. */
    virtual bool ApplyModulationRecorded(RenderContext& context, ElementParamEnvelopeState& state,
                                         std::uint32_t numValues, SteadyRouteInputs& inputs) noexcept;

    /** For a holder whose values this route has not changed since it recorded inputs: does what
        ApplyModulation does to everything but the holder's values, for a call of numFrames
        frames, and returns true when the route would bring exactly the recorded inputs again (its
        settings, ratio and source unchanged, the source's value the same); it may renew what
        inputs say of the ratio. False, with at most the render of the source done, when it cannot
        tell; ApplyModulation then runs as usual. The default: false. Audio thread; no
        allocation. */
    [[nodiscard]] virtual bool HoldSteady(RenderContext& context, std::uint32_t numFrames,
                                          SteadyRouteInputs& inputs) noexcept;

    /** True when the route is on, its source is bound and that source's state in this render
        context, not bypassed, has reached the end of its signal. The default has no source: false.
        Audio thread. */
    [[nodiscard]] virtual bool HasFinishedSource(RenderContext& context) noexcept;

private:
    ElementParamEnvelope& holder;
    const ConnectionMode mode;
    const bool persistent;
};

} // namespace qel
