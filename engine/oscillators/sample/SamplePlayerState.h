#pragma once

#include "engine/oscillators/sample/SamplePlayerVoice.h"
#include "engine/oscillators/synth/OscillatorState.h"

#include <cstdint>

namespace qel
{

class SamplePlayer;
class StreamedSampleCursor;

/** One voice of a SamplePlayer that reads a memory-resident sample (and the player's
    voice-template and shared states): the per-voice SampleStart values, the rate the voice's
    pitch asks for, the revision and plan generation it last saw, and its place in the sample
    (SamplePlayerVoice).

    Thread safety: the template and shared states are written by the thread that sets their
    parameters; a voice's clone lives in the voice's arena and is used by the audio thread only.
*/
class SamplePlayerState : public OscillatorState
{
public:
    /** SampleStart and SampleStartMillisecond 0, nothing played. Message thread. */
    explicit SamplePlayerState(SamplePlayer& owner) noexcept;

    /** A copy of this state for a new voice: a StreamingSamplePlayerState while the player
        streams, else a SamplePlayerState, with the template's SampleStart values, Pitch and Gain
        and nothing played yet. nullptr when the arena has no room. Audio thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;

    /** Clears the play state; the voice starts in its first render. Audio thread. */
    void BeginVoice(RenderContext& context) noexcept override;

    /** Note-off: the voice's next event search applies PlayRelease. Audio thread. */
    void Release(RenderContext& context, const RenderEvent& noteOff) noexcept override;

    /** Ends the voice's play too. */
    void MarkFinished() noexcept override;

    /** The streamed voice's cursor; nullptr for memory voices. Audio thread. */
    [[nodiscard]] virtual StreamedSampleCursor* GetCursor() const noexcept { return nullptr; }
    /** True for StreamingSamplePlayerState. */
    [[nodiscard]] virtual bool IsStreamingState() const noexcept { return false; }

    //==============================================================================================
    // Fields. Parameter values are written through the player's setters; the rest by the
    // player's voice operations on the audio thread. What every render call reads comes first, so
    // that with the base's fields it fills the state's first two cache lines (the streaming
    // state's cursor included); what only the voice's start and a pitch change read follows.

    /** The sample reference's revision and the plan's generation the voice last played under. */
    std::int32_t revision = 0;

    /** Position, rate, events, loop and release. */
    SamplePlayerVoice voice;

    std::uint32_t planGeneration = 0;

    /** Set once the voice has taken its start position (its first render with the sample). */
    bool playStarted = false;

    /** A streamed voice's sample channels (up to 255), taken at its start: a streamed sample's
        properties are fixed, and its voices stop before the player takes another sample, so the
        render need not ask the sample every call. */
    std::uint8_t streamedChannels = 0;

protected:
    /** The streaming state's cursor (in the voice's arena); always nullptr in a memory voice's
        state. Kept here, beside the fields above, rather than after the ones below. */
    StreamedSampleCursor* cursor = nullptr;

public:
    /** SampleStart (0..1 of the range from Start to Stop) and SampleStartMillisecond (ms). */
    float sampleStart = 0.0f;
    float sampleStartMilliseconds = 0.0f;

    /** Sample frames per output frame that the voice's pitch asks for (UpdatePitch). */
    double rateMagnitude = 1.0;

protected:
    SamplePlayerState(const SamplePlayerState&) = default;

    /** Play state back to that of a voice that has not started. */
    void ClearPlay() noexcept;

private:
    friend class ElementState;
};

} // namespace qel
