#pragma once

#include <cstdint>

namespace qel
{

class BlockArena;
class SamplePlayerVoicePlan;

/** The interleaved frames of a memory sample as one block of a voice reads them. firstFrame is
    frame 0; one guard frame before it and two after the last frame are readable (MemorySample).
    Taken afresh every block under the sample's data lock, never kept: an edit may move the data. */
struct SampleVoiceFrames
{
    const void* firstFrame = nullptr;
    bool int16 = false;
    std::uint32_t channels = 0;
    std::uint32_t frames = 0;
};

/** Where one sample-player voice is in its sample and what it does next: start position, rate,
    loops (forward, alternating, with or without cross-fade), reverse play, note-off and Stop.

    Positions and Start, Stop and loop points are in sample frames; the rate is sample frames per
    output frame, negative while reading backwards. Between events the voice reads runs of frames
    with the frame readers; the next event (loop point, cross-fade zone edge, Stop, Start) is found
    arithmetically and kept as frames-to-event, in output frames.

    Safety rules beyond plain playback, so that no option or edit can hang the audio thread or
    read outside the sample:
    - every run is checked against the sample before it is read: all positions of the run (and of
      the cross-fade's second read) must lie in [0, frame count), cross-fade table indexes inside
      the tables; a run that would leave them finishes the voice;
    - an event search that yields no frames several times in a row finishes the voice;
    - a PlayDirection other than 0 or 1, a PlayRelease other than 0 or 1 for a released voice in
      its loop, a rate that is not finite or is zero finish the voice.

    Thread safety: audio thread only (the voice's own state); no allocation, no locks. The plan and
    the frames are read only during the calls that take them.
*/
class SamplePlayerVoice
{
public:
    /** Consecutive event searches without a frame read after which the voice gives up. */
    static constexpr std::uint32_t maxIdleEvents = 8;
    /** Most sample channels a voice renders. */
    static constexpr std::uint32_t maxChannels = 64;

    SamplePlayerVoice() noexcept = default;

    /** Back to the state of a new voice: nothing played, rate 0, not released. */
    void Reset() noexcept;

    /** Start position and direction (rate +1 forward, -1 reverse): forward Start + sampleStart x
        (Stop - Start), reverse Stop - sampleStart x (Stop - Start), then startMilliseconds at the
        file's sample rate further along the play direction; a reverse voice starts no later than
        the last frame. Other directions leave the position and rate alone. */
    void SetStartPosition(const SamplePlayerVoicePlan& plan, float sampleStart, float startMilliseconds,
                          float fileSampleRate) noexcept;

    /** Sets the rate's magnitude (sample frames per output frame), keeping its direction (a rate
        of 0 becomes negative); frames-to-event is rescaled so that the next event stays at the
        same sample frame. Not finite or not above 0: the voice finishes. */
    void SetRateMagnitude(double magnitude) noexcept;

    /** Finds the first event of memory play after SetStartPosition and the first rate: reverse the
        frames down to Start, forward FindNextEventForward. Finishes a voice with nothing to play. */
    void BeginMemoryPlay(const SamplePlayerVoicePlan& plan) noexcept;

    /** Note-off: the next event search applies PlayRelease. */
    void Release() noexcept { released = true; }

    /** Re-validates the voice against a plan that changed while it played (sample edit, reload,
        new options), then finds its next event as at start. */
    void ApplyRevisionChange(const SamplePlayerVoicePlan& plan) noexcept;

    /** Renders up to frames frames of a memory voice into outputs (one per sample channel, written
        from index 0) with interpolation mode 0, 1 or 2 (others read as 1); scratch gives the
        cross-fade's temporary buffers and is left as found. Returns the frames written; fewer
        than asked once the voice has finished. */
    std::uint32_t RenderFromMemory(const SamplePlayerVoicePlan& plan, const SampleVoiceFrames& data,
                                   float* const* outputs, std::uint32_t frames, std::int32_t mode,
                                   BlockArena& scratch) noexcept;

    /** Event search of forward play: loop entry, loop wrap, release out of the loop, Stop. */
    void FindNextEventForward(const SamplePlayerVoicePlan& plan) noexcept;
    /** Loop wrap without cross-fade (types 0 and 1). */
    void WrapLoop(const SamplePlayerVoicePlan& plan) noexcept;
    /** Loop wrap with the cross-fade zone [End - L, End) (types 0 and 1). */
    void WrapCrossFadeLoop(const SamplePlayerVoicePlan& plan) noexcept;

    /** Marks the voice finished: nothing more is rendered. */
    void Finish() noexcept
    {
        finished = true;
        framesToEvent = 0.0;
    }

    [[nodiscard]] double GetPosition() const noexcept { return position; }
    [[nodiscard]] double GetRate() const noexcept { return rate; }
    [[nodiscard]] double GetFramesToEvent() const noexcept { return framesToEvent; }
    [[nodiscard]] bool IsInLoop() const noexcept { return inLoop; }
    [[nodiscard]] bool IsInCrossFade() const noexcept { return inCrossFade; }
    [[nodiscard]] bool IsReleased() const noexcept { return released; }
    [[nodiscard]] bool IsFinished() const noexcept { return finished; }

    /** For streamed voices, whose cursor moves the position itself, and for tests. */
    [[nodiscard]] double& GetPositionRef() noexcept { return position; }
    void SetPosition(double newPosition) noexcept { position = newPosition; }

private:
    /** The event search after a run: by direction; unknown directions finish the voice. */
    void FindNextEvent(const SamplePlayerVoicePlan& plan) noexcept;
    /** A forward loop's wrap: a position at or past loopEnd moves back by whole loop lengths. */
    void WrapForward(double loopStart, double loopEnd) noexcept;
    /** Finishes the voice when fewer than one output frame is left before the event. */
    void EndWhenBelowOneFrame() noexcept;
    /** True when a run of count frames from the position reads only frames inside the sample. */
    [[nodiscard]] bool RunFits(const SamplePlayerVoicePlan& plan, std::uint32_t count) const noexcept;

    double position = 0.0;
    double rate = 0.0;
    double framesToEvent = 0.0;
    bool inCrossFade = false;
    bool inLoop = false;
    bool released = false;
    bool finished = false;
};

} // namespace qel
