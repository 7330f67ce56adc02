#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/element/ProcessingElement.h"
#include "plugin/bus/ChannelSetType.h"

namespace qel
{

class Bus;
class ElementState;
class Keygroup;
class RenderContext;

/** A constant gain an oscillator left for its keygroup to apply, so that the keygroup can take it
    into its own pass over the voice bus (its gain and mix). It covers numFrames frames from frame
    `offset` of the first numChannels channels of `buffers`. Whoever reads the bus next must apply
    it first (Apply) unless it takes the gain into its own pass. Audio thread. */
struct DeferredVoiceGain
{
    bool held = false;
    float gain = 1.0f;
    float* const* buffers = nullptr;
    std::uint32_t offset = 0;
    std::uint32_t numFrames = 0;
    std::uint32_t numChannels = 0;

    /** Multiplies the frames by the gain, as the oscillator would have, and empties the record. */
    void Apply() noexcept;
};

/** What a keygroup needs of the sound generators it holds. Every oscillator derives from it; the
    keygroup drives its oscillators only through this class and the element operations (StartVoice,
    RetriggerVoice, ReleaseVoice), so the synth library does not depend on the oscillator library.

    Several names for the same question exist in older code and importers. Each has one virtual
    here and the other names forward to it, so a subclass overrides only the virtual:
    - CanPlay (IsPlayable, IsReady): the oscillator has what it needs to sound (a sample, a table).
    - GetOutputLayout (GetOutputChannelLayout; GetChannelCount counts its channels).
    - ReleasesThroughGain (EndsVoiceWhenFinished): the keygroup's Gain envelope ends the voice.
      False for a sample player that plays its own release: the keygroup then holds the Gain
      envelope on note-off and fades the voice out once the oscillator has finished.
    - IsSelfDecaying (BlocksAutoRelease): the sound dies away by itself (drum, pluck), so a
      released voice is not cut short.
    - FollowsNoteOff: false for a one-shot sample; the Gain envelope is not released either.
    - ApplyStreamingMode (ReloadSample, ReopenSample): re-open the sample after the program's
      streaming mode changed; the keygroup's voices are stopped first.

    Threading: the voice operations and the render call run on the audio thread under the tree
    lock and must not allocate or block; the rest runs on the thread that changes the tree.
*/
class KeygroupOscillator : public ProcessingElement
{
public:
    /** Message thread, may allocate. */
    KeygroupOscillator(const String& typeName, const String& instanceName);
    ~KeygroupOscillator() override;

    //==============================================================================================
    // Owner. Message thread, under the tree lock.

    /** Stores the owning keygroup (nullptr when taken out of one). Called by the keygroup. */
    virtual void SetKeygroup(Keygroup* newKeygroup) noexcept { keygroup = newKeygroup; }

    /** The owning keygroup, or nullptr. Any thread under the tree lock. */
    [[nodiscard]] Keygroup* GetKeygroup() const noexcept { return keygroup; }

    //==============================================================================================
    // Questions the keygroup asks. Any thread under the tree lock; no allocation.

    /** True when the oscillator can sound; true in the base. */
    [[nodiscard]] virtual bool CanPlay() const noexcept { return true; }
    [[nodiscard]] bool IsPlayable() const noexcept { return CanPlay(); }
    [[nodiscard]] bool IsReady() const noexcept { return CanPlay(); }

    /** Channel layout of the oscillator's output; stereo in the base. */
    [[nodiscard]] virtual ChannelSetType GetOutputLayout() const noexcept { return ChannelSetType::Stereo; }
    [[nodiscard]] ChannelSetType GetOutputChannelLayout() const noexcept { return GetOutputLayout(); }
    [[nodiscard]] std::uint32_t GetChannelCount() const noexcept;

    /** True when the keygroup's Gain envelope ends the voice; true in the base. */
    [[nodiscard]] virtual bool ReleasesThroughGain() const noexcept { return true; }
    [[nodiscard]] bool EndsVoiceWhenFinished() const noexcept { return ReleasesThroughGain(); }

    /** True for generators whose sound dies away by itself; false in the base. */
    [[nodiscard]] virtual bool IsSelfDecaying() const noexcept { return false; }
    [[nodiscard]] bool BlocksAutoRelease() const noexcept { return IsSelfDecaying(); }

    /** False when a note-off must not reach the voice's amplitude (one-shot samples); true in
        the base. */
    [[nodiscard]] virtual bool FollowsNoteOff() const noexcept { return true; }

    /** BaseNote (int, 0..127): the key at which the oscillator sounds unshifted. */
    [[nodiscard]] virtual int GetBaseNote() const noexcept = 0;

    /** NoteTracking (float): the share of the key in the pitch; the keygroup copies it into the
        ratio of the "Portamento" connection it adds. */
    [[nodiscard]] virtual float GetNoteTracking() const noexcept = 0;

    //==============================================================================================
    // Slice players. The keygroup starts and stops them on transport and sequence events.

    /** True for an oscillator that plays slices of a loop on its own; false in the base. */
    [[nodiscard]] virtual bool IsSlicePlayer() const noexcept { return false; }
    /** The Playing flag of a slice player; false in the base. Audio thread. */
    [[nodiscard]] virtual bool GetPlayingFlag() const noexcept { return false; }
    /** Sets the Playing flag of a slice player; nothing in the base. Audio thread. */
    virtual void SetPlayingFlag(bool /*playing*/) noexcept {}
    /** AutoPlay of a slice player: start with the transport; false in the base. */
    [[nodiscard]] virtual bool GetAutoPlay() const noexcept { return false; }

    //==============================================================================================
    // Per voice. Audio thread, under the tree lock; noexcept, no allocation beyond the voice's
    // arena. The render context's current voice names the voice.

    /** Renders the current voice for numFrames frames (at most the block size) into output 0,
        writing over what it holds. The base renders the element (Render), which takes the voice's
        state from the context. */
    virtual void RenderKeygroupVoice(RenderContext& context, std::uint32_t numFrames) noexcept;

    /** RenderKeygroupVoice, letting the oscillator leave a constant gain in `deferred` instead of
        applying it (an oscillator may or may not do so; see DeferredVoiceGain). */
    void RenderKeygroupVoiceDeferringGain(RenderContext& context, std::uint32_t numFrames,
                                          DeferredVoiceGain& deferred) noexcept;

    /** RenderKeygroupVoiceDeferringGain with the oscillator's state in the current voice already
        known (the keygroup keeps it with the voice's resolved path): state must be what the
        element's GetStateFor gives in this context. */
    void RenderKeygroupVoiceState(RenderContext& context, std::uint32_t numFrames, ElementState& state,
                                  DeferredVoiceGain& deferred) noexcept;
    /** True when the oscillator's sound in that voice state has ended; false in the base. */
    [[nodiscard]] virtual bool IsVoiceFinished(const ElementState& voiceState) const noexcept;

    /** True for an oscillator that tells, once its sound in a voice has ended, where in the
        voice's last call it ended (GetFinishedCallFrames), so that a long call can stop where
        calls of one sub-block each would have ended the voice. False in the base. */
    [[nodiscard]] virtual bool ReportsFinishedCallFrames() const noexcept { return false; }

    /** For a finished voice state of an oscillator that reports it: the frames of the last call
        up to the end of the sub-block in which the sound ended (calls of one sub-block each see
        the end in that sub-block, and the voice ends after it); 0 when it had ended before that
        call rendered. 0 in the base. */
    [[nodiscard]] virtual std::uint32_t GetFinishedCallFrames(const ElementState& /*voiceState*/) const noexcept
    {
        return 0;
    }

    /** The most addresses GetVoiceCallLines gives. */
    static constexpr std::size_t maxVoiceCallLines = 4;

    /** Where the element-level fields a voice call of this oscillator reads lie (its locks, its
        sample's flags, its play options): at most maxVoiceCallLines addresses written to lines,
        their count returned; each names the first of two lines. A keygroup asks the cache for
        them at the start of a plain voice's call, so that they arrive while it works out its own
        part; an address may be out of date by then (a hint reads nothing). None in the base.
        Audio thread. */
    [[nodiscard]] virtual std::size_t GetVoiceCallLines(const void** /*lines*/) const noexcept { return 0; }

    /** True when the voice state takes part in the voice-end test: not bypassed. */
    [[nodiscard]] virtual bool IsVoiceActive(const ElementState& voiceState) const noexcept;

    //==============================================================================================
    // Outputs and samples. Message or loading thread, under the tree lock; may allocate.

    /** Sets an output bus; the keygroup hands output 0 its voice or oscillator bus. The base sets
        it with InitOutputBus. */
    virtual void SetOutputBus(std::uint32_t index, Bus* bus);

    /** Re-opens what the oscillator plays after the program's streaming mode changed; the base
        calls ReloadSample. */
    virtual void ApplyStreamingMode();
    /** Re-acquires the sample in the current streaming mode; nothing in the base. */
    virtual void ReloadSample() {}
    void ReopenSample() { ReloadSample(); }

    /** Drops the sample after stopping the keygroup's voices (notify: announce the change);
        nothing in the base. */
    virtual void ReleaseSample(bool /*notify*/) {}

protected:
    /** The record a constant gain may be left in during the current render, or nullptr when the
        oscillator must apply its gain itself. A held record must be applied before the oscillator
        writes to the same frames again. Audio thread. */
    [[nodiscard]] DeferredVoiceGain* GetGainDeferral() const noexcept { return gainDeferral; }

    /** RenderKeygroupVoice on the voice's state, given by the caller. The base renders through
        RenderKeygroupVoice (which looks the state up); a type may render the state directly,
        exactly as Render would. Audio thread. */
    virtual void RenderVoiceState(RenderContext& context, std::uint32_t numFrames, ElementState& state) noexcept;

private:
    Keygroup* keygroup = nullptr; // not owned: the keygroup owns this oscillator
    DeferredVoiceGain* gainDeferral = nullptr; // set only inside a deferring render call
};

} // namespace qel
