#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/element/ConnectionRequest.h"
#include "engine/element/ElementState.h"
#include "engine/element/ParameterConnection.h"
#include "foundation/InternedString.h"
#include "foundation/Trackable.h"

namespace qel
{

class ControlSignalMapper;
class ControlSignalSource;
class ControlSignalSourceState;
class ElementParamEnvelope;
class ElementParamEnvelopeState;

template <typename T>
class ParameterInfo;

/** The per-state values of a route: its amount and, for edition routes, its offset. */
class SignalConnectionState : public ElementState
{
public:
    using ElementState::ElementState;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** "Ratio": the amount of the route, in raw units (never normalised nor clamped). */
    float ratio = 1.0f;

    /** "Offset": added after the ratio by an edition route; 0..1. */
    float offset = 0.0f;
};

/** One modulation route: from a control-signal source (a ControlSignalSource, or an implicit "@"
    source) to one modulatable parameter of one element, with an amount ("Ratio"), optional
    inversion, an optional mapper that reshapes the signal, a bypass switch and a mode:
    - Modulation: evaluated every block, per voice, by the parameter's holder, and combined with
      the stored value by the description's modulation type (added or multiplied in);
    - Edition: the source writes its value, times Ratio plus "Offset", into the stored value.

    The route is an element, a child of the holder of the parameter it modulates, so its Ratio and
    Offset can themselves be modulated by further routes. It names its source by a path relative
    to the holder's owner (or an implicit "@" name) and its mapper by name, and binds them when it
    can find them (Resolve).

    Parameters, in id order (also the order of the XML attributes): "Ratio" (per state, range
    stored as (1, 0), modulated multiplicatively in raw units), "Source", "Destination" (read
    only), "Mapper", "ConnectionMode" (read only: 0 "Modulation", 1 "Edition"), "Bypass",
    "Inverted", and "Offset" (per state, 0..1; edition routes only). "Param0".."Param3" address
    Bypass, Inverted, Ratio and ConnectionMode, and the name "ModulationRatio" addresses Ratio.

    Thread safety: Resolve, the setters of the source and mapper bindings and the XML operations
    run on the thread that changes the tree (under the tree lock once it is live); the voice calls
    and ApplyModulation on the audio thread under the tree lock. Bypass and Inverted are atomic so
    that a deferred or immediate set from another thread never tears a render.
*/
class SignalConnection : public ParameterConnection, public Trackable
{
public:
    /** The ids of the route's descriptions, registered once per process in this order. */
    struct ParameterIds
    {
        std::uint32_t ratio = 0;
        std::uint32_t source = 0;
        std::uint32_t destination = 0;
        std::uint32_t mapper = 0;
        std::uint32_t connectionMode = 0;
        std::uint32_t bypass = 0;
        std::uint32_t inverted = 0;
        std::uint32_t offset = 0;

        static const ParameterIds& Get();
    };

    /** A route held by envelope. source and mapper may be given bound already (they are not
        registered with here); bypass and inverted start off; Ratio is set to ratio through the
        parameter interface. Message thread, may allocate. */
    SignalConnection(const String& name, ElementParamEnvelope& envelope, const String& sourcePath,
                     ControlSignalSource* source, bool persistent, ConnectionMode mode, const String& mapperName,
                     float ratio, ControlSignalMapper* mapper);

    /** Stops listening to the mapper. The source is not touched: the holder detaches first. */
    ~SignalConnection() override;

    /** The route creator of the holders (ElementParamEnvelope::SetConnectionCreator): a route with
        the request's settings, Inverted included, not yet resolved. Message thread. */
    [[nodiscard]] static std::unique_ptr<ParameterConnection> Create(ElementParamEnvelope& envelope,
                                                                     const ConnectionRequest& request);

    //==============================================================================================
    // Settings. Any thread for the reads; setters as the class comment says.

    /** The source path as stored ("Source"). */
    [[nodiscard]] const String& GetSourceName() const noexcept { return sourcePath.get(); }
    [[nodiscard]] String GetSourcePath() const override { return sourcePath.get(); }

    /** The modulated parameter's name ("Destination"). */
    [[nodiscard]] String GetDestinationName() const;

    /** "Mapper": the mapper's name, empty for none. A new name is bound at the next Resolve. */
    [[nodiscard]] String GetMapperName() const { return mapperName.get(); }
    void SetMapperName(const String& name);

    /** The switches count a holder edit (ElementParamEnvelope::CountEdit) when they move. */
    [[nodiscard]] bool IsBypassed() const noexcept { return bypass.load(std::memory_order_relaxed); }
    void SetBypassed(bool on) noexcept;

    [[nodiscard]] bool IsInverted() const noexcept { return inverted.load(std::memory_order_relaxed); }
    void SetInverted(bool on) noexcept;

    /** Ratio and Offset of a state. */
    [[nodiscard]] float GetRatio(const SignalConnectionState& state) const noexcept { return state.ratio; }
    void SetRatio(SignalConnectionState& state, float value) noexcept { state.ratio = value; }
    [[nodiscard]] float GetOffset(const SignalConnectionState& state) const noexcept { return state.offset; }
    void SetOffset(SignalConnectionState& state, float value) noexcept { state.offset = value; }

    /** Ratio and Offset as their holders last produced them for the state this render context
        selects (the stored value while they are not modulated). Audio thread. */
    [[nodiscard]] float GetCurrentRatio(RenderContext& context) noexcept;
    [[nodiscard]] float GetCurrentOffset(RenderContext& context) noexcept;

    /** The bound source and mapper, or nullptr. */
    [[nodiscard]] ControlSignalSource* GetSource() const noexcept { return source; }
    [[nodiscard]] Element* GetResolvedSource() const override;
    [[nodiscard]] ControlSignalMapper* GetMapper() const noexcept { return mapper; }

    [[nodiscard]] SignalConnectionState& GetTemplateConnectionState() const noexcept
    {
        return static_cast<SignalConnectionState&>(*GetTemplateState());
    }

    //==============================================================================================
    // Binding. The thread that changes the tree.

    /** Finds the source when none is bound (a path from the holder's owner, else for an "@" name
        the nearest container's implicit source or a global one) and registers with it, holding
        the source's tree lock when lockSource is set; then binds the mapper by name anew. */
    void Resolve(bool lockSource) override;

    /** Unregisters from the bound source; the pointer stays until the holder removes the route. */
    void DetachFromSource() override;

    /** Drops the source pointer without unregistering: the source is being destroyed and has let
        go of its routes already. */
    void ForgetSource() noexcept;

    /** After loading: the children, then Resolve. A route whose source is still missing in a tree
        attached to the engine is deleted from its holder; in a detached tree it waits. */
    void ResolveReferences() override;

    //==============================================================================================
    // Voices and blocks. Audio thread, under the tree lock.

    /** The route's own voice (its state and the holders of Ratio and Offset), then a per-voice
        source starts the voice too (once per route that feeds from it). */
    void TriggerVoice(RenderContext& context, const RenderEvent& event, std::uint32_t startOffset) override;
    void StartVoice(RenderContext& context, const RenderEvent& noteEvent) override;
    void RetriggerVoice(RenderContext& context, const RenderEvent& noteEvent) override;
    void ReleaseVoice(RenderContext& context, const RenderEvent& noteEvent) override;

    /** Adds the route's contribution for numFrames frames to the holder state's numValues values:
        takes pending settings, skips an additive route whose ratio is 0 and unchanged, computes
        the ratio's own block, renders the source's frames (once per block), and applies the
        parameter's modulation type. A bypassed route, or one whose source state is bypassed,
        contributes nothing and marks the state changed. No allocation beyond the render
        context's arenas. */
    void ApplyModulation(RenderContext& context, ElementParamEnvelopeState& state, std::uint32_t numFrames,
                         std::uint32_t numValues) noexcept;

    /** The holder's form: the frame count is the one the state's buffer covers. */
    void ApplyModulation(RenderContext& context, ElementParamEnvelopeState& state,
                         std::uint32_t numValues) noexcept override;

    /** Records the inputs when the source holds a steady signal (ControlSignalSource::HoldsSteadySignal)
        and was constant, the ratio scalar and no mapper is bound. */
    bool ApplyModulationRecorded(RenderContext& context, ElementParamEnvelopeState& state, std::uint32_t numValues,
                                 SteadyRouteInputs& inputs) noexcept override;

    /** True when nothing is pending, the ratio is unmodulated and unchanged, the route and its
        source's state are on, and the source renders its steady value (RenderSteadySignal) equal
        to the recorded one, with the recorded ratio, polarity and inversion and no mapper. */
    [[nodiscard]] bool HoldSteady(RenderContext& context, std::uint32_t numFrames,
                                  SteadyRouteInputs& inputs) noexcept override;

    [[nodiscard]] bool HasFinishedSource(RenderContext& context) noexcept override;

    //==============================================================================================
    // Parameters and XML.

    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    [[nodiscard]] std::uint32_t GetParameterIdByName(const char* name) const override;

    /** The element's XML, with "Name" written again on it. */
    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;

    /** Reads nothing: routes are read by their holder. */
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;

    /** Version 1 for an edition route, then the element's attributes. */
    void WriteProperties(tinyxml2::XMLElement& xml, int& version) override;

private:
    void BindMapper(Element* owner);
    void OnMapperDestroyed(Element* destroyed);
    [[nodiscard]] int GetModeValue() const noexcept { return static_cast<int>(GetConnectionMode()); }
    [[nodiscard]] bool IsInLiveTree() const noexcept;
    [[nodiscard]] float GetCurrentValue(RenderContext& context, std::uint32_t parameterId) noexcept;
    /** ApplyModulation; with inputs, records them and returns true when the contribution depends
        on nothing else. */
    inline bool Modulate(RenderContext& context, ElementParamEnvelopeState& state, std::uint32_t numFrames,
                         std::uint32_t numValues, SteadyRouteInputs* inputs) noexcept;
    /** inputs record a held ratio (SteadyRouteInputs::ratioHeld) under the current holder edit
        count and route change counter. */
    [[nodiscard]] inline bool RatioStillHeld(const SteadyRouteInputs& inputs) const noexcept;
    /** For HoldSteady where the record does not say: the ratio holds its value and it is the
        recorded one; renews the record then. Kept out of HoldSteady's short path. */
    [[gnu::noinline]] bool HoldsRecordedRatio(RenderContext& context, std::uint32_t numFrames,
                                              const SignalConnectionState& settings, SteadyRouteInputs& inputs) noexcept;
    /** The ratio's holder (null without one) and its state for this render (null without one). */
    [[nodiscard]] ElementParamEnvelopeState* FindRatioState(RenderContext& context,
                                                            ElementParamEnvelope*& holder) const noexcept;
    /** The source's state for this render, its pending settings applied first; null when the
        route has no source or the source no state. */
    [[nodiscard]] ControlSignalSourceState* PrepareSourceState(RenderContext& context) noexcept;

    ParameterInfo<float>* ratioParameter = nullptr; // in the parameter list, kept for its holder
    ControlSignalSource* source = nullptr;          // not owned; registered with while bound
    ControlSignalMapper* mapper = nullptr;          // not owned; observed through its destroyed signal
    InternedString mapperName;
    InternedString sourcePath;
    std::atomic<bool> bypass { false };
    std::atomic<bool> inverted { false };
};

} // namespace qel
