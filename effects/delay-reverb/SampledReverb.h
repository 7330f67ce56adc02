#pragma once

#include "effects/delay-reverb/SampledReverbRenderer.h"
#include "engine/element/BasicProcessingElement.h"
#include "engine/element/ProcessingElementState.h"
#include "vfs/Path.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace qel
{

/** Ids of the sampled reverb's parameters, registered once per process. */
struct SampledReverbParameterIds
{
    std::uint32_t dry, wet, time, dampingLow, dampingHigh, preDelay, width;
    std::uint32_t samplePath;
    std::uint32_t minPartition, maxPartition, threadPartition;
    std::uint32_t useThread, useAutoThreadSize, optimizeLength, normalizePower, useWindowAtOriginalSize;
};

/** The float parameters of the sampled reverb. Setters write both states from any thread and the
    rebuild thread reads them, so every access goes through atomic_ref. A per-voice copy carries
    the values but renders nothing. */
class SampledReverbState : public ProcessingElementState
{
public:
    explicit SampledReverbState(ProcessingElement& owner) noexcept : ProcessingElementState(owner) {}

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
    void Reset() noexcept override;

    [[nodiscard]] float Load(const float& field) const noexcept
    {
        return std::atomic_ref<float>(const_cast<float&>(field)).load(std::memory_order_relaxed);
    }
    void Store(float& field, float value) noexcept { std::atomic_ref<float>(field).store(value, std::memory_order_relaxed); }

    alignas(std::atomic_ref<float>::required_alignment) float dry = 0.5f;
    alignas(std::atomic_ref<float>::required_alignment) float wet = 0.5f;
    alignas(std::atomic_ref<float>::required_alignment) float time = 1.0f;
    alignas(std::atomic_ref<float>::required_alignment) float dampingLow = 0.0f;
    alignas(std::atomic_ref<float>::required_alignment) float dampingHigh = 0.0f;
    alignas(std::atomic_ref<float>::required_alignment) float preDelay = 50.0f;
    alignas(std::atomic_ref<float>::required_alignment) float width = 0.0f;

protected:
    friend class ElementState;
    SampledReverbState(const SampledReverbState&) = default;
};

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

private:
    void run() override;

    std::function<void()> rebuild;
    std::atomic<bool> requested { false };
    std::atomic<bool> running { false };
};

/** The convolution reverb insert: convolves its bus with a prepared impulse response (resampled,
    cut and faded, damped, widened, normalised, pre-delayed).

    Threads: the audio thread renders with the engine last handed over and never waits; a setter
    of a rebuilding parameter (any thread) raises a request that the update thread
    ("SampledReverbIIUpdateThread") serves by building a whole new engine and handing it over;
    SetImpulse rebuilds on the calling thread. Rebuilds never overlap (one mutex, never taken by
    the audio thread). */
class SampledReverb : public BasicProcessingElement
{
public:
    explicit SampledReverb(const String& instanceName = "SampledReverb");
    ~SampledReverb() override;

    [[nodiscard]] static const SampledReverbParameterIds& Ids();

    /** Replaces the raw impulse and rebuilds at once; the new engine runs from the next block.
        Loader thread (never the audio thread); allocates. */
    void SetImpulse(RawImpulse impulse);

    /** Sets SamplePath, then (for a non-empty path) reads the impulse file and rebuilds at once.
        A file that cannot be read reports "Sample Not Found" and keeps the previous impulse
        running. Loader or script command thread (never the audio thread); allocates. */
    void LoadImpulse(const Path& path);

    /** Writes the impulse named by SamplePath as a WAV file at path, whose extension is forced to
        ".wav" (a sound-file extension is replaced, any other gets ".wav" appended); path receives
        the name written. False when the sample is not loaded or cannot be written. On the
        device's file system the file is written beside the target and renamed over it.
        Saving thread. */
    bool WriteImpulseSample(Path& path);

    /** The element, then the impulse file made findable: copied into the context's folder (or
        rewritten in place) when the save copies files, else rescued from the temporary folder
        through the installed SampleSavePrompts; the volume it lies on is recorded and
        "SamplePath" written (relative to the base folder when asked). Saving thread. */
    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;

    /** Waits until the update thread has served every request. Not the audio thread. */
    void WaitForRebuild() const { updateThread.WaitUntilIdle(); }

    void InitOutputBus(std::uint32_t index, Bus* bus) override;
    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override { return renderer.GetTailLength(); }
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;

    /** Version 1: written as "SampledReverbVersion". Saved: the seven floats, "SamplePath",
        "NormalizePower" and "UseWindowAtOriginalSize"; partitions and thread settings are not. */
    void WriteProperties(tinyxml2::XMLElement& xml, int& version) override;

    /** The saved parameters; legacy documents (version -1) also give their old "SampledReverb..."
        attributes (dry and wet in percent, fully dry when absent), and documents before version 1
        keep the full-length fade and no power normalisation. Always succeeds. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

    /** The element, then its impulse from "SamplePath" (a relative path is taken from the
        document's folder). */
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;

    /** Clears the convolution history. Audio thread. */
    void ResetConvolution() noexcept { renderer.Reset(); }

    /** The renderer, for tests. */
    [[nodiscard]] const SampledReverbRenderer& GetRenderer() const noexcept { return renderer; }

    // Element-level parameters (any thread). A changed value requests a rebuild.
    [[nodiscard]] String GetSamplePath() const;
    void SetSamplePath(const String& path);
    [[nodiscard]] int GetMinPartition() const noexcept { return minPartition.load(); }
    void SetMinPartition(int value) { SetRebuildingInt(minPartition, value); }
    [[nodiscard]] int GetMaxPartition() const noexcept { return maxPartition.load(); }
    void SetMaxPartition(int value) { SetRebuildingInt(maxPartition, value); }
    [[nodiscard]] int GetThreadPartition() const noexcept { return threadPartition.load(); }
    void SetThreadPartition(int value) { SetRebuildingInt(threadPartition, value); }
    [[nodiscard]] bool GetUseThread() const noexcept { return useThread.load(); }
    void SetUseThread(bool value) { SetRebuildingBool(useThread, value); }
    [[nodiscard]] bool GetUseAutoThreadSize() const noexcept { return useAutoThreadSize.load(); }
    void SetUseAutoThreadSize(bool value) { SetRebuildingBool(useAutoThreadSize, value); }
    [[nodiscard]] bool GetOptimizeLength() const noexcept { return optimizeLength.load(); }
    void SetOptimizeLength(bool value) { SetRebuildingBool(optimizeLength, value); }
    [[nodiscard]] bool GetNormalizePower() const noexcept { return normalizePower.load(); }
    void SetNormalizePower(bool value) { SetRebuildingBool(normalizePower, value); }
    [[nodiscard]] bool GetUseWindowAtOriginalSize() const noexcept { return useWindowAtOriginalSize.load(); }
    void SetUseWindowAtOriginalSize(bool value) { SetRebuildingBool(useWindowAtOriginalSize, value); }

    /** State-level float parameter access; Field names the state member. Rebuilds: every set
        requests a rebuild, equal value or not (Dry and Wet are read per block and never do). */
    template <float SampledReverbState::*Field, bool Rebuilds>
    void SetStateFloat(SampledReverbState& state, float value)
    {
        state.Store(state.*Field, value);
        if constexpr (Rebuilds)
            updateThread.Request();
    }
    template <float SampledReverbState::*Field>
    float GetStateFloat(const SampledReverbState& state) const
    {
        return state.Load(state.*Field);
    }

protected:
    void DoInit() override;
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;

private:
    void SetRebuildingInt(std::atomic<int>& field, int value);
    void SetRebuildingBool(std::atomic<bool>& field, bool value);
    [[nodiscard]] SampledReverbBuildSettings Snapshot() const;
    void CopyImpulseForSave(const ElementSaveContext& context);
    void RescueTemporaryImpulse();
    void Rebuild(); // not the audio thread; takes rebuildMutex

    SampledReverbRenderer renderer;
    std::mutex rebuildMutex; // rebuilds and impulse replacement; never the audio thread
    RawImpulse impulse;      // guarded by rebuildMutex
    mutable std::mutex pathMutex;
    String samplePath; // guarded by pathMutex
    std::atomic<int> minPartition { 7 }, maxPartition { 15 }, threadPartition { 11 };
    std::atomic<bool> useThread { true }, useAutoThreadSize { true }, optimizeLength { true }, normalizePower { true },
        useWindowAtOriginalSize { false };
    SampledReverbUpdateThread updateThread; // last: stopped first
};

} // namespace qel
