#pragma once

#include <cstdint>
#include <memory>

#include "engine/element/ControlSignalSource.h"

namespace qel
{

class VoiceParameterEnvelope;

/** The render state of a voice-parameter source: the voice's release velocity.

    Thread safety: as ControlSignalSourceState.
*/
class VoiceParameterEnvelopeState : public ControlSignalSourceState
{
public:
    explicit VoiceParameterEnvelopeState(VoiceParameterEnvelope& owner) noexcept;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** Note-on: release velocity 0. Audio thread. */
    void Start(const RenderEvent& noteEvent, std::uint32_t startOffset) noexcept override;

    /** Note-off: the release velocity of a note-off message; 0 when a note-on with velocity 0
        ended the voice. Audio thread. */
    void Release(const RenderEvent& noteEvent) noexcept override;

    /** 0..127; 0 from note-on until the note-off. */
    std::int32_t releaseVelocity = 0;

protected:
    VoiceParameterEnvelopeState(const VoiceParameterEnvelopeState&) noexcept = default;

private:
    friend class ElementState; // CloneStateInto copy-constructs
};

//==================================================================================================
/** One property of a voice's note as a control signal: the velocity of the note that started the
    voice, the velocity of the latest note that reached it (legato), its release velocity, its key,
    and two key-follow curves centred on key 60. Within a block the signal is one value per voice;
    it is recomputed at every render, so a glide (the trigger event's tune) or a new legato note
    shows from the next render on.

    A Program creates it on demand for a name beginning with "@VoiceParam"; the element registry
    never does. It has no parameters of its own and is per voice.

    Thread safety: construction on the thread that changes the tree; the voice operations and
    ComputeSignal on the audio thread, under the tree lock.
*/
class VoiceParameterEnvelope : public ControlSignalSource
{
public:
    enum class Kind : std::int32_t
    {
        Velocity = 0,        ///< "@VoiceParam Velocity": (velocity - 1) / 126
        MonoVelocity = 1,    ///< "@VoiceParam MonoVelocity": as Velocity, of the current note event
        ReleaseVelocity = 2, ///< "@VoiceParam ReleaseVelocity": release velocity / 127
        Key = 3,             ///< "@VoiceParam Key": key / 127
        KeyFollow = 4,       ///< "@VoiceParam KeyFollow": bipolar, square-law below 60, root above
        LinearKeyFollow = 5, ///< "@VoiceParam LinearKeyFollow": bipolar, (key - 60) / 60
    };

    /** A source for one of the six instance names (exact, case-sensitive); null, building
        nothing, for any other name. Message or loading thread, may allocate. */
    [[nodiscard]] static std::shared_ptr<VoiceParameterEnvelope> CreateFromName(const String& name);

    /** Named after its kind; bipolar for the key-follow kinds. Message thread, may allocate. */
    explicit VoiceParameterEnvelope(Kind kind);

    [[nodiscard]] Kind GetKind() const noexcept { return kind; }

    /** The instance name of a kind ("@VoiceParam Velocity", ...). Any thread. */
    [[nodiscard]] static const char* GetInstanceName(Kind kind) noexcept;

    /** The value of the voice's note for this kind; releaseVelocity is the state's. Any thread. */
    [[nodiscard]] float ComputeValue(const RenderEvent& triggerEvent, const RenderEvent& currentNoteEvent,
                                     std::int32_t releaseVelocity) const noexcept;

    /** Writes the current voice's value as the single value of the state; 0 outside a voice.
        Audio thread. */
    void ComputeSignal(RenderContext& context, ControlSignalSourceState& state, std::uint32_t numFrames,
                       bool wholeBlock) noexcept override;

    /** The note's value, as ComputeSignal gives it in a voice: always one value. */
    [[nodiscard]] bool HasSteadySignal() const noexcept override { return true; }
    [[nodiscard]] bool ComputeSteadySignal(RenderContext& context, ControlSignalSourceState& state,
                                           std::uint32_t numFrames, float& value) noexcept override;

    /** One value for the voice's whole life: any call length. */
    [[nodiscard]] std::uint32_t GetExactSignalFrames(const ControlSignalSourceState&) const noexcept override
    {
        return anyCallFrames;
    }

private:
    const Kind kind;
};

} // namespace qel
