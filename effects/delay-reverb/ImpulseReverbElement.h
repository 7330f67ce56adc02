#pragma once

#include "effects/delay-reverb/SampledReverbRenderer.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"
#include "vfs/Path.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace qel
{

class ElementSaveContext;
class SampleRef;

/** Polls the owner's rebuild request and runs rebuilds off the audio thread (the sampled reverb's
    and the convolver's). It is started by the owner's prepare (message thread) and lives until the owner is destroyed, so the audio
    thread never starts a thread: it only finds the request flag set by a setter. */
class SampledReverbUpdateThread : private juce::Thread
{
public:
    explicit SampledReverbUpdateThread(std::function<void()> rebuild, const char* name = "SampledReverbIIUpdateThread");

    /** Asks the thread to stop and waits for it, however long a rebuild under way takes. */
    ~SampledReverbUpdateThread() override;

    /** Message thread. */
    void Start();

    /** Asks the thread to stop and waits for it (a rebuild under way finishes). The owner's
        destructor calls it first, so no rebuild runs on a half-destroyed owner. */
    void Stop();

    /** Any thread, lock-free: a rebuild runs within one poll interval (10 ms). */
    void Request() noexcept { requested.store(true, std::memory_order_release); }

    /** A synchronous rebuild serves every request made so far. Not the audio thread. */
    void ClearRequest() noexcept { requested.store(false, std::memory_order_release); }

    /** Not the audio thread: waits until no request is outstanding and no rebuild runs; returns at
        once before Start. */
    void WaitUntilIdle() const;

    /** As WaitUntilIdle, but for at most limit; false when a request is still outstanding then.
        An offline render's audio thread (it sleeps); never a real-time one. */
    bool WaitUntilIdleFor(std::chrono::milliseconds limit) const noexcept;

private:
    void run() override;

    std::function<void()> rebuild;
    std::atomic<bool> requested { false };
    std::atomic<bool> running { false };
};

/** The state of an impulse reverb: float parameters stored by setters on any thread and read by
    the audio and rebuild threads, so every access goes through atomic_ref. Dry and Wet are read
    once per block. A per-voice copy carries the values but renders nothing. */
class ImpulseReverbState : public ProcessingElementState
{
public:
    explicit ImpulseReverbState(ProcessingElement& owner) noexcept : ProcessingElementState(owner) {}

    /** The shared state clears the owner's convolution history. */
    void Reset() noexcept override;

    [[nodiscard]] float Load(const float& field) const noexcept
    {
        return std::atomic_ref<float>(const_cast<float&>(field)).load(std::memory_order_relaxed);
    }
    void Store(float& field, float value) noexcept { std::atomic_ref<float>(field).store(value, std::memory_order_relaxed); }

    [[nodiscard]] virtual float LoadDry() const noexcept = 0;
    [[nodiscard]] virtual float LoadWet() const noexcept = 0;

protected:
    ImpulseReverbState(const ImpulseReverbState&) = default;
};

/** What the sampled reverb and the convolver share: a raw impulse read from "SamplePath", an
    engine built from it off the audio thread and handed to the renderer, and the persistent update
    thread that serves rebuild requests.

    Threads: the audio thread renders with the engine last handed over and never starts a thread.
    In real time it never waits; rendering offline (the render context waits for data) a block
    first waits for the rebuilds requested so far, at most offlineRebuildPatience, so that an
    offline render hears every change from the block that made it, whatever the machine's speed.
    Rebuilds never overlap (one mutex, never taken by the audio thread); each new engine is
    published by an atomic swap, so the old impulse plays until the new one takes over. A derived
    element's destructor calls StopUpdates first, so no rebuild runs on a half-destroyed element. */
class ImpulseReverbElement : public BasicProcessingElement
{
public:
    /** Replaces the raw impulse and rebuilds at once; the new engine runs from the next block.
        Never the audio thread; allocates. */
    void SetImpulse(RawImpulse impulse);

    /** Sets SamplePath, then (for a non-empty path) reads the impulse file and rebuilds at once.
        A file that cannot be read reports "Sample Not Found" and keeps the previous impulse
        running; of a file with more channels than a bus can have, the first kMaxChannels are kept
        and "Too Many Channels" says so. Loader or script command thread (never the audio
        thread); takes no tree lock. */
    void LoadImpulse(const Path& path);

    /** The impulse sample's data changed: read it again from SamplePath and rebuild on this
        thread (the rebuild waits for one under way; the new engine is published atomically).
        Called by the modification signal of the impulse's sample, which the element holds while
        it plays it, on the thread that edited the sample. Never the audio thread. */
    void OnSampleModified();

    /** Waits until the update thread has served every request. Not the audio thread. */
    void WaitForRebuild() const { updateThread.WaitUntilIdle(); }

    /** The longest an offline block waits for the rebuilds requested before it. */
    static constexpr std::chrono::milliseconds offlineRebuildPatience { 10000 };

    /** Clears the convolution history. Audio thread. */
    void ResetConvolution() noexcept { renderer.Reset(); }

    /** The renderer, for tests. */
    [[nodiscard]] const SampledReverbRenderer& GetRenderer() const noexcept { return renderer; }

    /** The engine is rebuilt for the bus's width; a bus wider than the renderer serves passes
        unprocessed, and the element reports "Too Many Channels" once for that width. Message
        thread. */
    void InitOutputBus(std::uint32_t index, Bus* bus) override;
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override { return renderer.GetTailLength(); }

    [[nodiscard]] String GetSamplePath() const;
    void SetSamplePath(const String& path);

    /** Writes the impulse named by SamplePath as a WAV file at path, whose extension is forced to
        ".wav" (a sound-file extension is replaced, any other gets ".wav" appended); path receives
        the name written. False when the sample is not loaded or cannot be written. On the
        device's file system the file is written beside the target and renamed over it.
        Saving thread. */
    bool WriteImpulseSample(Path& path);

protected:
    /** samplePathId is the element's "SamplePath" parameter; updateThreadName names its thread. */
    ImpulseReverbElement(const String& typeName, const String& instanceName, std::uint32_t samplePathId,
                         const char* updateThreadName);

    /** Builds an engine from impulse for the element's current settings. Loader or update thread,
        under the rebuild mutex, only once prepared. */
    [[nodiscard]] virtual SampledReverbBuild BuildEngine(const RawImpulse& impulse) const = 0;

    /** The smallest partition (log2) the renderer's scratch is prepared for. */
    [[nodiscard]] virtual std::uint32_t GetScratchPartitionLog2() const noexcept = 0;

    /** Before a loaded impulse replaces the current one (its sample is held already). Loader
        thread. */
    virtual void OnImpulseLoaded() {}

    /** After a rebuild the update thread ran. Update thread. */
    virtual void OnBackgroundRebuild() {}

    /** The impulse file made findable for whoever loads the document: copied into the context's
        folder (or rewritten in place, through a temporary file) when the save copies files and the
        impulse lies outside a volume or on the device's file system or has unsaved edits; else a
        modified copy saved through the sample editor, or an impulse in the temporary folder
        rescued through the installed SampleSavePrompts (which never ask during a host's state
        save). A written impulse is loaded from its new place. Saving thread. */
    void MakeImpulseFindable(const ElementSaveContext& context);

    /** Any thread, lock-free: the update thread rebuilds. */
    void RequestRebuild() noexcept { updateThread.Request(); }

    /** Stops the update thread and lets go of the impulse's sample, so neither a background
        rebuild nor an edit of the sample reaches a half-destroyed element; the derived destructor
        calls it first. */
    void StopUpdates();

    void DoInit() override;
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;

private:
    void Rebuild(); // not the audio thread; takes rebuildMutex
    /** Cuts a read impulse to the channels an engine can convolve, reporting what was left out. */
    void KeepConvolvedChannels(RawImpulse& loaded, const Path& path);
    void CopyImpulseForSave(const ElementSaveContext& context);
    void RescueTemporaryImpulse();
    void HoldSample(SampleRef* reference);

    SampledReverbRenderer renderer;
    std::mutex rebuildMutex; // rebuilds and impulse replacement; never the audio thread
    RawImpulse impulse;      // guarded by rebuildMutex
    mutable std::mutex pathMutex;
    String samplePath; // guarded by pathMutex
    std::uint32_t samplePathId;
    std::uint32_t reportedWidth = 0; // the too-wide bus last reported; message thread
    std::mutex heldMutex;      // loader threads; never the audio thread
    SampleRef* held = nullptr; // the impulse's sample, one memory-mode use, guarded by heldMutex
    SampledReverbUpdateThread updateThread; // last: stopped first
};

} // namespace qel
