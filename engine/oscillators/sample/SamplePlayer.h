#pragma once

#include "engine/oscillators/sample/HandleSamplePlaybackOptions.h"
#include "engine/oscillators/sample/SampleBasedOscillator.h"
#include "engine/oscillators/sample/SamplePlayerVoicePlan.h"
#include "engine/sample/Sample.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace qel
{

class SamplePlayerState;
class StreamedSamplePreload;

/** The oscillator that plays one sample file per voice (element type "SamplePlayer", display name
    "Sample"): from memory, or from disk through the streaming engine, at the voice's pitch, with a
    start offset, forward or reverse, with forward or alternating loops and their cross-fades, and
    with three interpolation qualities.

    Parameters: SampleStart (0..1 of the range, per voice, additive modulation, saved),
    SampleStartMillisecond (ms, per voice, not saved), InterpolationMode (0 "Lo-fi", 1 "Standard",
    2 "Best", element, saved), AllowStreaming and Reverse (bool, element, saved, immediate).
    "Param0".."Param2" map to SampleStart, InterpolationMode and AllowStreaming.

    Memory or streaming: a sample is streamed when the program allows it, AllowStreaming is set and
    the options can be followed from disk (no "?" in the file name, no SampleStart offset or
    modulation, no cross-fade, no alternating loop, no PlayRelease 0, forward play); otherwise it is
    loaded into memory.

    What voices read: the options are kept as a validated plan (SamplePlayerVoicePlan) rebuilt
    under the sample lock whenever the sample, its options or Reverse change. A voice renders only
    inside a RenderScope (sample lock and data lock tried; busy means silence for the block), takes
    the sample's data pointer afresh every block, and re-validates itself when the sample's revision
    or the plan's generation differs from what it last saw. So an edit never leaves a voice with
    options half-written or with a pointer into a freed buffer.

    Threads: the AllowStreaming and Reverse setters, written from any thread other than the message
    thread (a script on the audio thread), store the value and leave the reload and the options
    change to the message thread (SampleBasedOscillator::RequestSampleReload). Everything that
    loads, reloads, releases or edits runs on the message or loading thread and stops the
    keygroup's voices before a sample is replaced. The voice operations run on the audio thread.
*/
class SamplePlayer final : public SampleBasedOscillator, public HandleSamplePlaybackOptions
{
public:
    /** Ids of the player's own descriptions, registered once per process. Any thread. */
    struct ParameterIds
    {
        std::uint32_t sampleStart = 0;
        std::uint32_t interpolationMode = 0;
        std::uint32_t allowStreaming = 0;
        std::uint32_t reverse = 0;

        static const ParameterIds& Get();
    };

    static constexpr std::int32_t loFi = 0;
    static constexpr std::int32_t standard = 1;
    static constexpr std::int32_t best = 2;

    /** No sample; options from the sample file; InterpolationMode 1, AllowStreaming on, Reverse
        off. Message thread, may allocate. */
    explicit SamplePlayer(const String& instanceName = String());
    /** Stops the keygroup's voices, then drops the sample use and the preload. Message thread. */
    ~SamplePlayer() override;

    //==============================================================================================
    // Parameters.

    [[nodiscard]] std::int32_t GetInterpolationMode() const noexcept
    {
        return interpolationMode.load(std::memory_order_relaxed);
    }
    /** Stored only; read by the render each block (values outside 0..2 read as 1). Any thread. */
    void SetInterpolationMode(std::int32_t mode) noexcept { interpolationMode.store(mode, std::memory_order_relaxed); }

    [[nodiscard]] bool GetAllowStreaming() const noexcept { return allowStreaming.load(std::memory_order_relaxed); }
    /** Stores the value, then stops the keygroup's voices and reloads the sample in the mode that
        now applies: at once on the message thread, else posted there. Any thread. */
    void SetAllowStreaming(bool allowed);

    /** With options from the sample file the stored value; otherwise whether PlayDirection is 1. */
    [[nodiscard]] bool GetReverse() const noexcept;
    /** Stores the value; a true value makes a streamed sample memory-resident; then the options'
        direction follows. At once on the message thread, else posted there. Any thread. */
    void SetReverse(bool reverse);

    [[nodiscard]] float GetSampleStart(const SamplePlayerState& state) const noexcept;
    void SetSampleStart(SamplePlayerState& state, float fraction) noexcept;
    [[nodiscard]] float GetSampleStartMillisecond(const SamplePlayerState& state) const noexcept;
    void SetSampleStartMillisecond(SamplePlayerState& state, float milliseconds) noexcept;

    /** True while the installed sample plays through the streaming engine. Any thread. */
    [[nodiscard]] bool IsStreaming() const noexcept { return streaming.load(std::memory_order_acquire); }
    /** True after LoadIntoMemory until the next LoadSample. */
    [[nodiscard]] bool IsForcedIntoMemory() const noexcept { return forcedMemory; }

    //==============================================================================================
    // Samples and options. Message or loading thread.

    bool LoadSample(const Path& path) override;
    void ReleaseSample(bool notify) override;
    /** Re-requests the installed sample in the mode that now applies (callers stop the voices);
        also applies a Reverse value written from another thread. */
    void ReloadSample() override;
    /** Makes a streamed sample memory-resident until the next LoadSample. */
    void LoadIntoMemory() override;

    /** Installs a reference (the caller owns one use of it in memory mode, or in streamed mode when
        IsStreaming is set): options, modification slot, preload and plan. The metronome calls it
        with references it builds from built-in data. Reports "Couldn't load the file '%1'" when it
        is not loaded. */
    void InstallSample(SampleRef* reference);

    /** Plays a sample held in memory that no file backs (generated or built-in sounds): under the
        oscillator lock, stops the keygroup's voices, releases the current sample and installs this
        one in memory mode, its options taken as from a file. The player shares ownership of the
        reference until the next LoadSample, ReleaseSample or SetSample; the path is left empty.
        nullptr only releases. Message or loading thread. */
    void SetSample(std::shared_ptr<SampleRef> reference);

    /** Whether the sample at path may play from disk with the current options. */
    [[nodiscard]] bool CanStreamSample(const Path& path) const;

    /** Replaces the options (they become explicit: use-sample-options is cleared) and rebuilds
        the plan, under the sample lock. Editors use this rather than writing the options in place. */
    void ApplyPlaybackOptions(const PlaybackOptions& options);

    /** The validated options the voices follow. Read under the sample lock (or on the thread that
        builds it). */
    [[nodiscard]] const SamplePlayerVoicePlan& GetVoicePlan() const noexcept { return plan; }

    /** The sample changed in place (edit or reload): see the class comment. Thread of the edit. */
    void OnSampleModified(SampleRef* reference, Sample::SampleModification modification);

    //==============================================================================================
    // Element and oscillator operations.

    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    [[nodiscard]] float GetMemoryUsageMB() const override;
    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;

    /** False for a loaded sample whose loop is a one-shot (type 2). */
    [[nodiscard]] bool FollowsNoteOff() const noexcept override;

    [[nodiscard]] bool CanEditPlayRange() const noexcept override { return true; }
    [[nodiscard]] bool CanEditPlayDirection() const noexcept override { return true; }
    [[nodiscard]] bool CanEditLoop() const noexcept override { return true; }
    [[nodiscard]] bool CanEditPlayRelease() const noexcept override { return true; }
    [[nodiscard]] bool CanEditLoopCrossFade() const noexcept override { return true; }
    [[nodiscard]] bool CanEditLoopWhileStretching() const noexcept override { return true; }

    // Per voice. Audio thread: no allocation beyond the voice's arena, no blocking.
    void DoProcess(RenderContext& context, std::uint32_t numFrames, ProcessingElementState& state) noexcept override;
    /** The readers keep one running position whatever the call lengths, so a block without varying
        values is read in one call. */
    [[nodiscard]] bool RendersWholeBlocks() const noexcept override { return true; }
    /** The same running position, and sub-blocks of their own wherever values vary, make a
        voice's long call sound as its sub-blocks one by one; a sample that ends within one
        leaves silence for the rest of it, as the voice ending after that sub-block would. */
    [[nodiscard]] std::uint32_t GetExactVoiceCallFrames(RenderContext&,
                                                        const ProcessingElementState&) const noexcept override
    {
        return anyCallFrames;
    }
    /** A voice finishes in its render (start, retune, read) or before a call (an event). */
    [[nodiscard]] bool ReportsFinishedCallFrames() const noexcept override { return true; }
    void PrepareVoiceBlock(OscillatorState& state, RenderContext& context) noexcept override;
    /** The base's, then the interpolation mode and the plan's frame count and generation. */
    [[nodiscard]] std::size_t GetVoiceCallLines(const void** lines) const noexcept override;
    /** Render's steps on the given state, with this player's DoProcess and call length called
        directly. */
    void RenderVoiceState(RenderContext& context, std::uint32_t numFrames, ElementState& state) noexcept override;
    void UpdatePitch(OscillatorState& state, RenderContext& context, float notePitch) noexcept override;
    std::uint32_t RenderVoice(RenderContext& context, OscillatorState& state, std::uint32_t numFrames,
                              float* const* channels) noexcept override;

    /** The validated options of the plan in PlaybackOptions form (no cross-fade tables), for the
        streaming cursor and preload. */
    [[nodiscard]] const PlaybackOptions& GetStreamingOptions() const noexcept { return streamingOptions; }
    /** The preload of a streamed sample, or nullptr. */
    [[nodiscard]] const StreamedSamplePreload* GetPreload() const noexcept { return preload.get(); }

private:
    void RegisterOwnParameters();
    /** Under the sample lock: the plan (and the streaming options) from the current options and
        the installed sample. */
    void RebuildPlan();
    /** Under the sample lock: the options' direction from Reverse (see SetReverse). */
    void ApplyReverseToOptions();
    void ApplyReverse();
    void ApplyAllowStreaming();
    void ConnectModification(SampleRef& reference);
    void DisconnectModification(SampleRef& reference);
    void OnSampleDropping(SampleRef& reference) override;
    void MakePreload(SampleRef& reference);
    [[nodiscard]] bool HoldsLoadedSample() const noexcept;
    [[nodiscard]] static bool OnMessageThread() noexcept;

    /** The voice's first render with the sample: start position, rate, first event, cursor. */
    void StartPlay(RenderContext& context, SamplePlayerState& state, SampleRef& reference) noexcept;
    std::uint32_t RenderStreamed(RenderContext& context, SamplePlayerState& state, std::uint32_t numFrames,
                                 float* const* outputs) noexcept;
    /** RenderVoice's work, inlined where the player renders a whole block itself (defined in
        the player's render source, the only one that calls it). heldScope: the locks the caller
        holds for the voice's block, or nullptr (then taken here). */
    [[gnu::always_inline]] inline std::uint32_t RenderVoiceFrames(RenderContext& context, OscillatorState& state,
                                                                  std::uint32_t numFrames, float* const* channels,
                                                                  const RenderScope* heldScope) noexcept;

    /** RenderVoiceFrames under the locks of scope, which the caller holds. */
    [[gnu::always_inline]] inline std::uint32_t RenderVoiceFramesIn(RenderContext& context, SamplePlayerState& state,
                                                                    std::uint32_t numFrames, float* const* channels,
                                                                    const RenderScope& scope) noexcept;

    // What every voice call reads, side by side.
    // Audio thread: the locks DoProcess holds for a voice rendered through the base's sub-blocks
    // (a whole block hands them to RenderVoiceFrames itself).
    const RenderScope* blockScope = nullptr;
    std::atomic<std::int32_t> interpolationMode{standard};
    SamplePlayerVoicePlan plan; // under the sample lock

    std::atomic<bool> streaming{false};
    bool forcedMemory = false; // message thread
    std::atomic<bool> allowStreaming{true};
    std::atomic<bool> reverse{false};
    std::atomic<bool> reversePending{false};        // a Reverse written off the message thread
    std::atomic<bool> loadingXml{false};            // set by the loading thread: setters only store
    std::unique_ptr<StreamedSamplePreload> preload; // under the sample lock
    std::atomic<float> fileSampleRate{44100.0f};
    std::atomic<bool> oneShot{false};        // the plan's loop is a one-shot (FollowsNoteOff)
    std::atomic<bool> optionsReverse{false}; // the options' PlayDirection is 1 (GetReverse)

    PlaybackOptions streamingOptions; // under the sample lock
    std::shared_ptr<SampleRef> heldSample; // a SetSample reference; under the oscillator lock
};

} // namespace qel
