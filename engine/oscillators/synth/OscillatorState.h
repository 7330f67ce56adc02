#pragma once

#include <cstdint>

#include "engine/element/ProcessingElementState.h"

namespace qel
{

class Oscillator;
class RenderContext;
struct RenderEvent;

/** The per-voice state of every oscillator: the voice's key, its Pitch and Gain values, and the
    flags through which the oscillator base runs a voice (start pending, pitch dirty, finished)
    with the pitch offset and tuning reference the voice was last tuned with.

    Concrete oscillators derive their own State from this class, override CloneInto to copy the
    whole object, usually BeginVoice (clear phases, counters, filters) and, where notes release,
    Release. Per-voice clones live in the voice's arena and are never freed one by one.

    Thread safety: as ElementState. A voice's clone is used by the audio thread only. Per-state
    parameter setters write the voice-template and shared states from the thread that sets the
    parameter, or a voice's clone from the audio thread (modulation).
*/
class OscillatorState : public ProcessingElementState
{
public:
    /** Key 0, not started, Pitch 0, Gain 1, nothing pending, pitch dirty, tuned for offset 0 and
        440 Hz. Message thread. */
    explicit OscillatorState(Oscillator& owner) noexcept;

    /** A copy of this state in the arena. Every subclass overrides it to copy itself. Audio thread;
        memory from the arena only. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** The owner, as the oscillator it is. */
    [[nodiscard]] Oscillator& GetOscillator() const noexcept;

    //==============================================================================================
    // Voice hooks. Audio thread; noexcept, no allocation beyond the voice's arena.

    /** Run once before the voice's first sub-block (the oscillator's PrepareVoiceBlock); nothing
        in the base. Overrides clear the voice's synthesis state. */
    virtual void BeginVoice(RenderContext& context) noexcept;

    /** The voice's note-off; nothing in the base. Overrides set their release flags. */
    virtual void Release(RenderContext& context, const RenderEvent& noteOff) noexcept;

    /** Sets the finished flag: the oscillator has nothing more to play in this voice. */
    virtual void MarkFinished() noexcept { finished = true; }

    /** True once StartVoice started this state. */
    [[nodiscard]] virtual bool IsStarted() const noexcept { return (statusBits & startedBit) != 0; }

    //==============================================================================================
    // Fields. Written by the oscillator base (StartVoice and ProcessBlock, audio thread) and by the
    // Pitch and Gain setters.

    static constexpr std::uint8_t startedBit = 0x01;

    /** Note number of the voice's trigger event, as a float. */
    float keyPitch = 0.0f;

    /** Bit 0: started (startedBit). */
    std::uint8_t statusBits = 0;

    /** This state's Pitch, semitones. Set through Oscillator::SetPitch, which marks the pitch dirty. */
    float pitchValue = 0.0f;

    /** This state's Gain, linear. */
    float gainValue = 1.0f;

    /** Set at note-on; the next sub-block calls PrepareVoiceBlock and clears it. */
    bool startPending = false;

    /** Set by MarkFinished; the keygroup reads it when it decides whether the voice ends. */
    bool finished = false;

    /** Where the sound ended in the call that finished it: the frames from the call's start to the
        end of the sub-block in which it ended (Oscillator::GetFinishedCallFrames); 0 before. */
    std::uint32_t finishedCallFrames = 0;

    /** The next sub-block calls UpdatePitch. Set at note-on and by the Pitch setter. */
    bool pitchDirty = true;

    /** Pitch offset (semitones) and tuning reference (Hz) used by the last UpdatePitch. */
    float cachedPitchOffset = 0.0f;
    float cachedTuningReference = 440.0f;

protected:
    OscillatorState(const OscillatorState&) = default;

private:
    friend class ElementState; // CloneStateInto copy-constructs
};

} // namespace qel
