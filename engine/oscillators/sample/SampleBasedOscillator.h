#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/oscillators/synth/Oscillator.h"
#include "foundation/AsyncSignal.h"
#include "foundation/RecursiveSpinLock.h"
#include "foundation/SignalN.h"
#include "vfs/Path.h"
#include "vfs/ReservedVolumePrefix.h"

namespace qel
{

class ElementSaveContext;
class MemorySample;
class SampleProperties;
class SampleRef;

/** The base of every oscillator that plays a sample file: the sample player, the granular,
    multi-grain, loop slicer, time-stretch and pluck oscillators.

    It keeps the sample's path ("SamplePath") and the one registry use (SampleRef, memory or
    streamed mode) that the subclass obtained for it, the purge state ("SamplePurged"), the lock
    that guards the reference and the playback options against replacement, the element XML of
    the path (relative paths, fallbacks for moved samples) and the sample-changed signal.

    Subclasses implement LoadSample and ReleaseSample with the helpers below:
    - LoadSample (path): StoreSamplePath, then unless the path is empty or the oscillator is
      purged: SampleRef::Get in the mode that applies, InstallSample, emit sampleChanged;
    - ReleaseSample (notify): StopKeygroupVoices, then DropSample; emit sampleChanged with no
      reference when notify is set.
    LoadSample is called with the oscillator lock (Oscillator::GetLock) held (SetPurged takes it
    itself), except from LoadFromXml (the loading thread owns the tree).

    Locks, always in this order: oscillator lock (the layer's), sample lock (GetSampleLock), the
    sample reference's own locks. The audio thread only tries them: a renderer holds a RenderScope
    for the block and renders silence when it is not valid.

    Changes asked for on the audio thread (a script writing a setter that needs the sample
    reopened) are not done there: RequestSampleReload raises a flag and posts to the message
    thread, which takes the locks, stops the voices and calls ReloadSample.

    Thread safety: XML, path, purge and load operations run on the message or loading thread; the
    audio thread reads the reference and the options only inside a RenderScope.
*/
class SampleBasedOscillator : public Oscillator
{
public:
    /** The ids of the base's descriptions, registered once per process. Any thread. */
    struct ParameterIds
    {
        std::uint32_t samplePath = 0;             ///< String, element-level, saved, default noSamplePath
        std::uint32_t sampleStartMillisecond = 0; ///< float ms, per voice, not saved; bound by subclasses

        static const ParameterIds& Get();
    };

    /** The oscillator base, then SamplePath bound to the element. No path, no sample, not
        purged, streaming not allowed outside a program. Message thread, may allocate. */
    SampleBasedOscillator(const String& typeName, const String& instanceName);

    /** Subclasses release their sample use in their own destructor. Message thread. */
    ~SampleBasedOscillator() override;

    /** Emitted on the changing thread after a new reference was installed (with it) and after the
        sample was released with notification (with nullptr). */
    SignalN<dummy_mutex, SampleBasedOscillator*, SampleRef*> sampleChanged;

    //==============================================================================================
    // The sample. Message or loading thread (the caller holds the oscillator lock, see above).

    /** Stores the path, reports a SamplePath change when it differs, and unless the path is empty
        or the oscillator is purged obtains the sample in the mode that applies, installs it and
        emits sampleChanged. False when the sample could not be loaded. */
    virtual bool LoadSample(const Path& path) = 0;

    /** When a sample is installed: stops the keygroup's voices, drops the registry use and clears
        the reference; emits sampleChanged with nullptr when notify is set. */
    void ReleaseSample(bool notify) override = 0;

    /** Writes the sample's frames (loaded into memory for the write when it is only streamed) as
        WAV, or as a multi-file set for a multi-file sample, to target by the export's name rules
        (SampleExportNames; forceWavName gives WAV extensions). With options the file carries the
        root key (BaseNote), the keygroup's key and velocity ranges and, with the playback-options
        mix-in, the oscillator's options. Every write is checked: the file is complete, or the
        target is left as it was (a temporary file beside it is renamed over it). target becomes
        the name written. False when the sample cannot be loaded, a name is refused or a write
        fails; nothing is reported. Message or saving thread. */
    virtual bool WriteSample(Path& target, bool withOptions, bool forceWavName);

    /** Exports the sample and switches to the file written: over its own file on the device's
        file system, else into a folder the installed prompts choose (false when cancelled).
        A collect save without a copy folder runs it for an edited or sliced sample. Thread of
        the save: asks through the installed prompts. */
    bool SaveSampleAs(bool withOptions);

    /** For a sample in the temporary folder: asks whether to keep it and where (the installed
        prompts, asking again for a folder that cannot be written), writes it there and switches
        to it. A save without collection runs it, so a document is saved with the kept file's
        path; the prompts decide whether that save may ask (a host's state save never does).
        False when nothing was saved. */
    bool OfferToKeepTemporarySample();

    /** The sample path lies in the platform's temporary folder. */
    [[nodiscard]] bool IsTemporarySample() const;

    /** The sample editor holds unsaved changes of the installed sample. */
    [[nodiscard]] bool IsSampleEdited() const;

    /** "SamplePath" as text (the getter bound to the parameter). */
    [[nodiscard]] String GetSamplePathString() const;
    /** Stores the path only; nothing is loaded (the setter bound to the parameter). */
    void SetSamplePathString(const String& text);

    [[nodiscard]] const Path& GetSamplePath() const noexcept { return samplePath; }
    void SetSamplePath(const String& text) { SetSamplePathString(text); }

    /** The installed reference, or nullptr. Reading through it on the audio thread needs a
        RenderScope. Any thread. */
    [[nodiscard]] SampleRef* GetSampleRef() const noexcept { return sampleRef.load(std::memory_order_acquire); }

    /** SampleRef::memoryMode or streamedMode: the mode the installed reference was obtained in. */
    [[nodiscard]] std::int32_t GetSampleMode() const noexcept { return sampleMode; }

    /** Whether streaming is allowed: the "Streaming" parameter of the program that holds the
        keygroup's layer, else the streaming default (from the load context). Message or loading
        thread. */
    [[nodiscard]] bool IsStreamingAllowed() const;
    [[nodiscard]] bool GetStreamingDefault() const noexcept { return streamingDefault; }
    void SetStreamingDefault(bool allowed) noexcept { streamingDefault = allowed; }

    /** The lock around sample and playback-option changes (recursive). Writers take it blocking
        after the oscillator lock; the audio thread only tries it (RenderScope). Any thread. */
    [[nodiscard]] RecursiveSpinLock& GetSampleLock() const noexcept { return sampleLock; }

    //==============================================================================================
    // Reopening the sample from any thread.

    /** Asks for the sample to be reopened (ReloadSample) on the message thread; requests made
        before the reload runs merge into one reload. Any thread, the audio thread included: no
        lock, no allocation. */
    void RequestSampleReload() noexcept;

    /** True while a requested reload has not run yet. Any thread. */
    [[nodiscard]] bool IsSampleReloadPending() const noexcept
    {
        return reloadRequested.load(std::memory_order_acquire);
    }

    /** Runs a pending reload now: under the oscillator lock, stops the keygroup's voices and calls
        ReloadSample. Nothing when none is pending. Message thread (the posted request calls it). */
    void PerformPendingReload();

    //==============================================================================================
    // What the audio thread reads of the sample.

    /** Held by a renderer for one block: the sample lock (tried) and, when a loaded sample is
        installed, its data lock for reading (tried). While IsValid, neither the reference, its data
        nor the owner's playback options change. Audio thread: never waits, never allocates. */
    class RenderScope
    {
    public:
        explicit RenderScope(const SampleBasedOscillator& oscillator) noexcept;
        ~RenderScope();

        RenderScope(const RenderScope&) = delete;
        RenderScope& operator=(const RenderScope&) = delete;

        /** Both locks held and a loaded sample installed. Render silence otherwise. */
        [[nodiscard]] bool IsValid() const noexcept { return reference != nullptr; }

        /** The installed reference while valid, else nullptr. */
        [[nodiscard]] SampleRef* GetSampleRef() const noexcept { return reference; }

        /** The memory sample while valid and the sample is in memory, else nullptr. */
        [[nodiscard]] MemorySample* GetMemorySample() const noexcept;

        /** The reference's revision while valid (a voice that started under another revision must
            not reuse pointers it took then), else 0. */
        [[nodiscard]] std::int32_t GetRevision() const noexcept;

    private:
        RecursiveSpinLock& lock;
        SampleRef* reference = nullptr;
        bool sampleLocked = false;
    };

    //==============================================================================================
    // Play position of the newest voice (for displays).

    /** The id of the VoiceContext that started last. Any thread. */
    [[nodiscard]] std::int32_t GetLastVoiceId() const noexcept { return lastVoiceId.load(std::memory_order_relaxed); }
    /** Frames; written by the subclass's render for the newest voice. Any thread. */
    [[nodiscard]] double GetLastVoicePosition() const noexcept
    {
        return lastVoicePosition.load(std::memory_order_relaxed);
    }
    void SetLastVoicePosition(double frames) noexcept { lastVoicePosition.store(frames, std::memory_order_relaxed); }

    //==============================================================================================
    // Element and oscillator operations.

    /** The oscillator start, then the voice's id becomes the last-voice id. Audio thread. */
    void StartVoice(RenderContext& context, const RenderEvent& noteEvent) override;

    /** True when a loaded sample is installed. Any thread. */
    [[nodiscard]] bool CanPlay() const noexcept override;

    /** The element's source list and meter flags, the sample lock (the reference beside it) and
        the installed reference (its loaded flag and read count), which every render call and
        RenderScope read. Audio thread. */
    [[nodiscard]] std::size_t GetVoiceCallLines(const void** lines) const noexcept override;

    /** Mono for a mono (or no) sample, Stereo for two channels, else the layout of that channel
        count. Any thread; no lock (the count is kept when the sample is installed). */
    [[nodiscard]] ChannelSetType GetOutputLayout() const noexcept override;

    /** Changes the purge state under the oscillator lock: purging releases the sample (without
        notification), un-purging loads it again from the stored path. False when the state does
        not change. */
    bool SetPurged(bool purged, double progressStart, double progressSpan) override;
    [[nodiscard]] bool IsPurged() const override { return purged; }

    /** The element's own figure plus the installed sample's memory, under the sample lock. */
    [[nodiscard]] float GetMemoryUsageMB() const override;

    /** The element (SamplePath among its attributes), then the sample steps: with the context's
        copyFiles the sample is collected into its copy folder (SampleCollection; a sample that
        cannot be written is reported as "Couldn't save the file '...'" under "Resource Writing"
        and keeps its path), else an edited sample is saved by its editor. Then: the volume the path needs joins the
        context's needed volumes; "SamplePath" is rewritten relative to the context's base folder
        when asked; "SamplePurged" is written as 0 or 1. Message thread. */
    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;

    /** The element, then the streaming default, SamplePurged, the path resolved against the
        document's folder and searched for when missing (a legacy volume prefix dropped; then the
        same name with ".wav", ".aif", ".aif.aif", ".flac"), then LoadSample. False when the element
        or the sample failed to load. Loading thread. */
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;

    /** The oscillator's attributes; in an unversioned document also "SamplePath" joined with
        "SampleName", a device path whose file and folder are missing turned into a volume path.
        Always true. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

    /** SamplePath's default: what an element without the attribute reads. It names no file, and
        LoadFromXml takes it as no sample. */
    static constexpr const char* noSamplePath = "?????";

    /** The prefix some older documents put in front of volume names ("$ZQ_Bank/..."). */
    static constexpr const char* legacyVolumePrefix = reservedVolumePrefix;

protected:
    /** Stores the path; when it differs from the stored one, reports a SamplePath change. Returns
        whether it differed. Message or loading thread. */
    bool StoreSamplePath(const Path& path);

    /** Installs a reference obtained in mode (the caller owns one use), under the sample lock,
        and keeps its channel count. The previous reference must have been dropped. */
    void InstallSample(SampleRef* reference, std::int32_t mode);

    /** Under the sample lock: clears the reference and drops its registry use. The caller stopped
        the voices first (StopKeygroupVoices). Nothing without a reference. */
    void DropSample();

    /** Stops every voice of the keygroup (their states may point into the sample). Nothing
        outside a keygroup. Thread holding the tree or oscillator lock. */
    void StopKeygroupVoices();

    /** Called by DropSample under the sample lock before the use is dropped: subclasses disconnect
        from the reference's signals here. Nothing in the base. */
    virtual void OnSampleDropping(SampleRef& reference);

    /** Whether a collect save treats the sample as edited even when it is not: it is written
        from memory with its options (into the copy folder, or saved as without one: over its own
        file on the device, else into a folder the user chooses) rather than copied. The slicer
        keeps its analysis in the file. False in the base. */
    [[nodiscard]] virtual bool CollectsAsEdited() const;

private:
    // The sample steps of a save, before "SamplePath" is written: collection when the context
    // copies files, else the editor's save of an edited sample. Never asks the user.
    void SaveSampleForDocument(ElementSaveContext& context);
    void CollectSample(ElementSaveContext& context);
    bool SaveSampleTo(Path target, bool withOptions);
    void AddExportOptions(SampleProperties& properties) const;
    [[nodiscard]] String GetOwnSampleFileName() const;

    static Path ResolveLoadedPath(Path path, const String& baseFolder, bool purged);

    // What every voice call reads, side by side.
    mutable RecursiveSpinLock sampleLock;
    std::atomic<SampleRef*> sampleRef{nullptr}; // written under the sample lock
    std::atomic<std::int32_t> lastVoiceId{0};
    std::atomic<double> lastVoicePosition{0.0};

    Path samplePath;                            // message or loading thread
    std::int32_t sampleMode = 0;                // written under the sample lock
    std::atomic<std::uint32_t> sampleChannels{0};
    bool streamingDefault = false;
    bool purged = false;

    // Raised by RequestSampleReload (any thread), taken by the message thread.
    std::atomic<bool> reloadRequested{false};
    std::unique_ptr<AsyncSignal<>> reloadPost; // delivered on the message thread
};

} // namespace qel
