#pragma once

#include <atomic>
#include <cstdint>

#include "engine/oscillators/synth/OscillatorState.h"
#include "engine/synth/KeygroupOscillator.h"
#include "foundation/RecursiveSpinLock.h"
#include "foundation/String.h"
#include "plugin/bus/ChannelSetType.h"

namespace qel
{

class Bus;
class RenderContext;
struct RenderEvent;

template <typename T> class ParameterInfo;
template <typename... Args> class AsyncSignal;

/** The base of every sound generator a keygroup holds: synthesis oscillators and, through
    SampleBasedOscillator, every sample player.

    It renders one voice at a time: the keygroup renders the oscillator once per playing voice and
    block, and the base splits the block into sub-blocks of at most 32 frames. For each sub-block
    it prepares a new voice once (PrepareVoiceBlock), retunes the voice when its Pitch was written
    or the tree's tune or the tuning reference changed (UpdatePitch), asks the subclass to render
    (RenderVoice), zeroes what the subclass left unwritten and applies Gain.

    Parameters, all saved as XML attributes: CoarseTune (int, -24..24 semitones), FineTune (int,
    -100..100 cents), Gain (shown "Volume", 0..+6 dB linear, per voice, modulated multiplicatively
    and ramped per frame), Pitch (semitones, per voice, additive modulation, no range),
    NoteTracking (-2..2), BaseNote (0..127) and DisplayName. The first generic id "Param0" maps to
    Pitch.

    Pitch rule (UpdatePitch of pitched generators; see ComputeVoiceNote):
        note      = (key - BaseNote) x NoteTracking + Pitch + 60 + pitch offset
        frequency = tuning reference x 0.99999994 x 2^((note - 69) / 12)
    where the pitch offset is the keygroup's (and its ancestors') tune + CoarseTune + FineTune / 100.

    Thread safety: StartVoice, ReleaseVoice and the per-block operations run on the audio thread
    inside the layer's rendering, which holds the layer's lock (only tried on that thread); they
    never allocate or block. Setters run on the thread that changes the element. Element-level
    values (CoarseTune, FineTune, BaseNote, NoteTracking) are atomics read by the audio thread at
    the next pitch refresh. Background work that replaces an oscillator's data while voices could
    play takes GetLock() first.
*/
class Oscillator : public KeygroupOscillator
{
public:
    /** The ids of the oscillator's descriptions, registered once per process. Any thread. */
    struct ParameterIds
    {
        std::uint32_t coarseTune = 0;
        std::uint32_t fineTune = 0;
        std::uint32_t gain = 0;
        std::uint32_t pitch = 0;
        std::uint32_t noteTracking = 0;
        std::uint32_t baseNote = 0;
        std::uint32_t displayName = 0;

        static const ParameterIds& Get();
    };

    /** Largest Gain: +6 dB as a linear factor. */
    static constexpr float maxGain = 1.9952623f;

    /** Most channel pointers RenderVoice is handed; channels of a wider bus beyond them stay
        silent. */
    static constexpr std::uint32_t maxRenderChannels = 64;

    /** Installs two OscillatorState objects and binds the seven parameters. Subclasses install
        their own state pair afterwards. Message thread, may allocate. */
    Oscillator(const String& typeName, const String& instanceName);

    /** Stops every voice of the keygroup first (their states point at this oscillator). */
    ~Oscillator() override;

    //==============================================================================================
    // Element operations.

    /** "Param0" maps to Pitch; every other id is returned unchanged. Any thread. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;

    /** Element start (pending values, the voice's state cloned), then the state is readied for
        the voice: key from the event's note, started, start pending, not finished, pitch dirty,
        tuned for offset 0 and 440 Hz. Audio thread. */
    void StartVoice(RenderContext& context, const RenderEvent& noteEvent) override;

    /** Element release (modulation holders), then the voice state's Release. Audio thread. */
    void ReleaseVoice(RenderContext& context, const RenderEvent& noteEvent) override;

    /** Element attributes, then the older tuning attributes: in an unversioned document the
        parent element's "Tune" (semitones) is split into CoarseTune and FineTune; in a versioned
        one the grandparent element's integer "FineTune" and "CoarseTune", when present. Always
        true. Loading thread. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

    /** Sets the output (any index becomes the bus this oscillator renders into) and takes its
        layout and channel count; nullptr gives 0 for both. Message thread, under the tree lock. */
    void SetOutputBus(std::uint32_t index, Bus* bus) override;

    /** True when the voice state is marked finished. Audio thread. */
    [[nodiscard]] bool IsVoiceFinished(const ElementState& voiceState) const noexcept override;

    /** Where the render that marked the state finished saw the sound end, rounded up to its
        sub-block (OscillatorState::finishedCallFrames). A type that reports it
        (ReportsFinishedCallFrames) finishes only while it renders. Audio thread. */
    [[nodiscard]] std::uint32_t GetFinishedCallFrames(const ElementState& voiceState) const noexcept override;

    //==============================================================================================
    // Operations the oscillator introduces.

    /** Marks the state finished. Called by RenderVoice implementations whose source ran out; the
        keygroup decides whether the voice ends. Audio thread. */
    virtual void FinishVoice(RenderContext& context, OscillatorState& state) noexcept;

    /** Releases (purged) or reloads (not purged) what the oscillator plays; progressStart and
        progressSpan are its share of the purge command's progress. True when something changed;
        false in the base. Command or message thread. */
    virtual bool SetPurged(bool purged, double progressStart, double progressSpan);

    /** False in the base. */
    [[nodiscard]] virtual bool IsPurged() const;

    /** Called once before the first sub-block of a voice; the base calls the state's BeginVoice.
        Overrides call the base, then set up their per-voice values. Audio thread. */
    virtual void PrepareVoiceBlock(OscillatorState& state, RenderContext& context) noexcept;

    /** Recomputes the voice's pitch-derived values; notePitch = key pitch + Pitch. Nothing in the
        base. Called when the voice starts, after a Pitch write, and when the pitch offset or the
        tuning reference changed. Audio thread. */
    virtual void UpdatePitch(OscillatorState& state, RenderContext& context, float notePitch) noexcept;

    /** Writes (does not add) at most numFrames (<= 32) frames of the voice into channels, one
        pointer per output channel (GetRenderChannelCount of them), already advanced to the
        sub-block. Returns the frames written; the base zeroes the rest. Audio thread: no
        allocation, no lock, no I/O. */
    virtual std::uint32_t RenderVoice(RenderContext& context, OscillatorState& state, std::uint32_t numFrames,
                                      float* const* channels) noexcept = 0;

    //==============================================================================================
    // Lock, tune and the pitch rule.

    /** The lock that background work takes before replacing data voices read: the owning layer's
        lock when the oscillator sits in a keygroup of a layer, else the element's lock. Any thread.
        (Element::GetLock stays as it is for callers through the element interface.) */
    [[nodiscard]] RecursiveSpinLock& GetLock();
    using KeygroupOscillator::GetLock;

    /** The keygroup's tune (with its ancestors') + CoarseTune + FineTune / 100, in semitones; the
        tree part is 0 without a keygroup. Audio thread (or any thread under the tree lock). */
    [[nodiscard]] float GetPitchOffset() const noexcept;

    /** The pitch rule's note for a voice in its last tuning: (notePitch - (Pitch + BaseNote)) x
        NoteTracking + Pitch + 60 + the state's cached pitch offset. Audio thread. */
    [[nodiscard]] float ComputeVoiceNote(const OscillatorState& state, float notePitch) const noexcept;

    /** tuningReference x 0.99999994 x 2^((note - 69) / 12), in Hz. Any thread. */
    [[nodiscard]] static float NoteToFrequency(float note, float tuningReference) noexcept;

    /** The frequency of the voice's note in its last tuning (ComputeVoiceNote, then
        NoteToFrequency with the cached tuning reference). Audio thread. */
    [[nodiscard]] float ComputeVoiceFrequency(const OscillatorState& state, float notePitch) const noexcept;

    //==============================================================================================
    // Parameters. Element-level setters: any thread that changes the element. Per-state ones: the
    // thread that owns the state.

    [[nodiscard]] float GetNoteTracking() const noexcept override
    {
        return noteTracking.load(std::memory_order_relaxed);
    }
    /** Stores the value and makes it the Ratio of Pitch's "Portamento" route, when there is one. */
    void SetNoteTracking(float value);

    [[nodiscard]] int GetBaseNote() const noexcept override { return baseNote.load(std::memory_order_relaxed); }
    void SetBaseNote(int note) noexcept { baseNote.store(note, std::memory_order_relaxed); }

    [[nodiscard]] int GetCoarseTune() const noexcept { return coarseTune.load(std::memory_order_relaxed); }
    void SetCoarseTune(int semitones) noexcept { coarseTune.store(semitones, std::memory_order_relaxed); }

    [[nodiscard]] int GetFineTune() const noexcept { return fineTune.load(std::memory_order_relaxed); }
    void SetFineTune(int cents) noexcept { fineTune.store(cents, std::memory_order_relaxed); }

    /** Message thread. */
    [[nodiscard]] String GetDisplayName() const { return displayName; }
    void SetDisplayName(const String& name);

    [[nodiscard]] float GetPitch(const OscillatorState& state) const noexcept { return state.pitchValue; }
    /** Stores the value and marks the state's pitch dirty. */
    void SetPitch(OscillatorState& state, float semitones) noexcept;

    [[nodiscard]] float GetGain(const OscillatorState& state) const noexcept { return state.gainValue; }
    void SetGain(OscillatorState& state, float gain) noexcept { state.gainValue = gain; }

    //==============================================================================================
    // Output. Any thread under the tree lock.

    /** The bus this oscillator renders into (not owned), or nullptr. */
    [[nodiscard]] Bus* GetOutputBus() const noexcept { return outputBus; }
    /** The output bus's layout; Empty without a bus. */
    [[nodiscard]] ChannelSetType GetOutputBusLayout() const noexcept { return outputLayout; }
    /** Channels of the output bus (4 for LCRS and B-Format); 0 without a bus. */
    [[nodiscard]] std::uint32_t GetOutputBusChannelCount() const noexcept { return outputChannelCount; }
    /** Channel pointers RenderVoice is handed: the bus's channels, at most maxRenderChannels. */
    [[nodiscard]] std::uint32_t GetRenderChannelCount() const noexcept
    {
        return outputChannelCount < maxRenderChannels ? outputChannelCount : maxRenderChannels;
    }

protected:
    /** Pitch's and Gain's records (owned by the parameter list), for subclasses that reach their
        modulation holders. */
    [[nodiscard]] ParameterInfo<float>* GetPitchParameterInfo() const noexcept { return pitchParameter; }
    [[nodiscard]] ParameterInfo<float>* GetGainParameterInfo() const noexcept { return gainParameter; }

    /** A subclass's "Stereo" switch: stores value in stereo and, when that changed it, rebuilds the
        keygroup's bus (ApplyStereo) right away on the message thread, otherwise through post, which
        delivers there. Stopping voices and rebuilding the bus lock and allocate: never on the audio
        thread (automation, script writes), which would wait on the lock it already holds. */
    void SetStereoSwitch(std::atomic<bool>& stereo, bool value, const AsyncSignal<>* post);
    /** Under GetLock(): stops the keygroup's voices and lets it re-derive its bus. Message thread. */
    void ApplyStereo();

    /** Splits the block into sub-blocks of at most 32 frames, with the modulated values of each
        written before it when they vary within the block. Audio thread. */
    void DoProcess(RenderContext& context, std::uint32_t numFrames, ProcessingElementState& state) noexcept override;

    /** One sub-block of one voice: prepare, retune, render, zero the rest, gain. Audio thread. */
    void ProcessBlock(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept override;

    /** The renderer takes a whole block in one call when nothing varies within it, with the same
        result as sub-block by sub-block (false in the base: the generators write at most 32
        frames per call). */
    [[nodiscard]] virtual bool RendersWholeBlocks() const noexcept { return false; }

    /** DoProcess's path for a block in which nothing varies, for a subclass that renders whole
        blocks: every frame in one render, with renderVoice (called as RenderVoice is) rendering;
        a subclass passes its own RenderVoice, called directly. The caller has checked that the
        state's parameters are constant. Defined in OscillatorRender.h. Audio thread. */
    template <typename RenderVoiceFn>
    void RenderWholeBlock(RenderContext& context, std::uint32_t numFrames, ProcessingElementState& state,
                          RenderVoiceFn&& renderVoice) noexcept;

private:
    void RenderFrames(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept;
    /** RenderFrames with renderVoice in RenderVoice's place. Defined in OscillatorRender.h. */
    template <typename RenderVoiceFn>
    void RenderFramesWith(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                          RenderVoiceFn&& renderVoice) noexcept;
    /** GetPitchOffset with the tree's tune as the keygroup keeps it for its render thread. */
    [[nodiscard]] float GetRenderPitchOffset() const noexcept;
    /** The tree's tune plus this oscillator's coarse and fine tune, in semitones. */
    [[nodiscard]] float AddOwnTune(float treeTune) const noexcept;
    /** The Gain holder's per-frame values for these frames of the voice, or nullptr when the gain
        is constant (state.gainValue). */
    [[nodiscard]] const float* GetPerFrameGains(RenderContext& context, const OscillatorState& state,
                                                std::uint32_t numFrames) const noexcept;
    /** Multiplies the channels by the per-frame gains, or else by the constant gain (not at 1). */
    static void ApplyGain(const OscillatorState& state, const float* gains, std::uint32_t numFrames,
                          float* const* channels, std::uint32_t numChannels) noexcept;
    void ImportOlderTuning(const tinyxml2::XMLElement& xml, int version);

    // Gain's record, for its modulation holder while rendering (owned by the parameter list).
    ParameterInfo<float>* gainParameter = nullptr;
    // Render thread: the record's holder as of the structure count beside it (0: not looked up).
    // A holder comes and goes as a child, which counts.
    mutable std::uint32_t gainHolderCount = 0;
    mutable ElementParamEnvelope* gainHolder = nullptr;
    // Pitch's record, for subclasses (owned by the parameter list).
    ParameterInfo<float>* pitchParameter = nullptr;

    // Set under the tree lock by SetOutputBus; read by the audio thread.
    Bus* outputBus = nullptr;
    ChannelSetType outputLayout = ChannelSetType::Empty;
    std::uint32_t outputChannelCount = 0;

    // Read by every voice call (its pitch offset), beside the output above.
    std::atomic<int> coarseTune{0};
    std::atomic<int> fineTune{0};
    std::atomic<int> baseNote{60};
    std::atomic<float> noteTracking{1.0f};

    String displayName; // message thread
};

} // namespace qel
