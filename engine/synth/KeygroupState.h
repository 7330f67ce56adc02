#pragma once

#include <cstdint>

#include "dsp/LinearRamp.h"
#include "engine/synth/BasicSynthElementState.h"

namespace qel
{

class BlockArena;
class Bus;
class ElementState;
class Keygroup;
class KeygroupOscillator;
struct RenderEvent;

/** A keygroup's state in one voice: beside Gain, Pan and the mute flag, the script's gain fade
    (event 257), the zone crossfade gain computed at note start and which oscillator the voice
    plays.

    The keygroup counts its live states (template and shared state included); every copy made for
    a voice and every state destroyed tells the keygroup, which posts its voice-count signal.

    Thread safety: as ProcessingElementState; the template and shared state are made on the
    message thread, voice copies on the audio thread.
*/
class KeygroupState : public BasicSynthElementState
{
public:
    /** The template or shared state of a keygroup. Message thread. */
    explicit KeygroupState(Keygroup& owner) noexcept;
    ~KeygroupState() override;

    /** A copy in the arena, counted as a voice state; nullptr when the arena has no room. Audio
        thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;

    /** A fade event (257): jumps to the start value when one is given, then ramps to the target
        (both clamped to 0..1) over floor(0.001 x duration x sample rate + 0.5) frames (0: jumps).
        Takes the event's stop-voice flag. Audio thread. */
    void StartFade(const RenderEvent& fadeEvent) noexcept;

    /** Multiplies every channel of the bus by the fade: per frame while it runs (the gains written
        into a buffer from scratch), by its end value once it has ended. Audio thread. */
    void ApplyFade(Bus& bus, std::uint32_t numFrames, BlockArena& scratch) noexcept;

    /** True once a fade that asked to stop the voice has run out. */
    [[nodiscard]] bool FadeEndsVoice() const noexcept { return stopAtFadeEnd && ! gainFade.IsRamping(); }

    // The flags first, in the base's tail padding.

    /** The voice ends once the gain fade has run out. */
    bool stopAtFadeEnd = false;

    /** Set by the keygroup's StartVoice: a state cloned into a voice later (the voice had no room
        for it at the start) belongs to a voice that started no oscillator. */
    bool voiceStarted = false;

    /** The script's gain fade; at rest at 1. */
    LinearRamp gainFade { 1.0f };

    /** Product of the zone crossfades (keygroup and part) at note start. */
    float zoneGain = 1.0f;

    /** -1: every oscillator; else the one oscillator this voice plays. */
    int oscillatorIndex = -1;

    /** The keygroup's latch-release count when the voice started; a voice that sees a newer
        count fades out (LatchTrigger was switched off). */
    std::uint32_t latchReleaseSerial = 0;

    /** The keygroup's resolved path for this voice: worked out under the structure count, the tree
        serial and the change counters recorded here, and again whenever one of them has moved.
        With an oscillator, the voice is a plain one (one oscillator writing straight into the
        voice bus, no inserts, sends or aux buses) and renders that oscillator on the state found
        in the voice. Render thread; a copy starts unresolved. */
    struct VoicePlan
    {
        std::uint32_t structureCount = 0; // 0: not resolved (the count starts at 1)
        std::uint32_t treeSerial = 0;
        std::uint16_t keygroupChanges = 0;
        std::uint16_t oscillatorChanges = 0;
        bool resolvedThisCall = false; // the current call renders the plain path
        bool mixedInOnePass = false;   // ... and mixed the voice in one pass
        bool insertsTakeAnySplit = false; // the call rendered inserts, each of any call split
        KeygroupOscillator* oscillator = nullptr; // nullptr: not a plain voice
        ElementState* oscillatorState = nullptr;
    };
    VoicePlan plan;

    /** What a plain voice's call read of the keygroup's Gain and Pan holders (constant values for
        the mix, and whether the gain's source had finished), recorded while the keygroup's holders
        rested for the voice under the count restCount (ElementState::GetHeldHoldersCount). While
        they rest under that count and the plan holds, no holder is visited and nothing they read
        has moved, so the answers stand and the call does not look at the holders' states. A copy
        and a plan worked out again start without. Render thread. */
    struct RestingMix
    {
        std::uint32_t restCount = 0; // 0: nothing recorded (a held count is never 0)
        float gain = 1.0f;
        float pan = 0.0f;
        bool mixKnown = false;      // gain and pan
        bool gainEndKnown = false;  // gainEnded
        bool gainEnded = false;
    };
    RestingMix restingMix;

protected:
    KeygroupState(const KeygroupState& other) noexcept;

private:
    [[nodiscard]] Keygroup& GetKeygroup() const noexcept;
};

} // namespace qel
