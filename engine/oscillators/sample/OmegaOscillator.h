#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "dsp/stretch/OmegaEngine.h"
#include "engine/oscillators/sample/HandleSamplePlaybackOptions.h"
#include "engine/oscillators/sample/SampleBasedOscillator.h"
#include "engine/sample/Sample.h"
#include "engine/sample/SampleAnalysis.h"

namespace qel
{

class OmegaOscillator;

/** The stretch analysis of a sample as the memory sample keeps it (weakly) and writes it back as
    the file's stretch chunk. Immutable once made; replaced as a whole. */
class OmegaSampleAnalysis final : public SampleAnalysis
{
public:
    OmegaSampleAnalysis(std::unique_ptr<vARuzur::SampleInfo> info, float engineRate) noexcept
        : info(std::move(info)), engineRate(engineRate)
    {
    }

    bool WriteChunkData(std::vector<std::uint8_t>& bytes) const override;

    [[nodiscard]] vARuzur::SampleInfo& GetInfo() const noexcept { return *info; }

private:
    std::unique_ptr<vARuzur::SampleInfo> info;
    float engineRate;
};

/** Engine voices made before any note needs them, for the oscillator's polyphony at the prepared
    output rate, so that a note-on takes one without calling the heap. Build is set-up code (the
    caller has stopped every voice); Take and Give are audio-thread code, lock-free. */
class OmegaVoicePool
{
public:
    /** Voices outside a program, and the most a program's polyphony asks for. */
    static constexpr int defaultVoiceCount = 64;
    static constexpr int maxVoiceCount = 256;

    /** count voices for the analysis at the output rate (allocates). */
    void Build(const vARuzur::OmegaEngineImpl& engine, const vARuzur::SampleInfo& info, float outputRate, int count);
    /** Forgets every voice (the caller has stopped them). */
    void Clear() noexcept;
    /** Points every voice at a new analysis of the same sample; false when they do not fit it. */
    bool Rebind(const vARuzur::OmegaEngineImpl& engine, const vARuzur::SampleInfo& info) noexcept;

    /** A free voice bound to info, or nullptr when none is left or none fits. */
    [[nodiscard]] vARuzur::StretchVoice* Take(const vARuzur::OmegaEngineImpl& engine, const vARuzur::SampleInfo& info) noexcept;
    void Give(vARuzur::StretchVoice* voice) noexcept;

    [[nodiscard]] float GetOutputRate() const noexcept { return outputRate; }
    [[nodiscard]] int GetVoiceCount() const noexcept { return int(voices.size()); }
    [[nodiscard]] bool IsEmpty() const noexcept { return voices.empty(); }

private:
    std::vector<std::unique_ptr<vARuzur::StretchVoice>> voices;
    std::unique_ptr<std::atomic<bool>[]> used;
    float outputRate = 0.0f;
};

/** One note of the Stretch oscillator: its engine voice (from the oscillator's pool) and the
    per-voice tempo and start settings. */
class OmegaOscillatorState final : public OscillatorState
{
public:
    explicit OmegaOscillatorState(OmegaOscillator& owner) noexcept;
    ~OmegaOscillatorState() override;

    /** A copy in the arena without an engine voice, neither released nor counted. Audio thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** Takes an engine voice and counts the held note. Audio thread. */
    void BeginVoice(RenderContext& context) noexcept override;
    /** Counts the note off, once. Audio thread. */
    void Release(RenderContext& context, const RenderEvent& noteOff) noexcept override;

    vARuzur::StretchVoice* engineVoice = nullptr;
    float lastStretch = 1.0f;
    float sampleStart = 0.0f;
    float sampleStartMillisecond = 0.0f;
    float tempoMultiplicator = 1.0f;
    float fineTempoMultiplicator = 0.0f;
    bool released = false;
    /** Set while the note is among the oscillator's held voices. */
    bool counted = false;

private:
    OmegaOscillatorState(const OmegaOscillatorState& other) noexcept;
    friend class ElementState;
};

/** The "OmegaOscillator" (shown "Stretch"): plays a memory sample through the time-stretch
    engine, so that it can follow the host tempo without changing pitch and be transposed without
    changing length.

    One engine and one analysis per loaded sample. A stored analysis in the sample file is used
    when its settings equal SoloMode, AdaptiveWindowMillis and TransientSensitivity; otherwise
    the sample is analysed at load. Changing one of those three later stores the value and hands
    the analysis to the oscillator's worker thread, which swaps the result in under GetLock()
    after stopping the keygroup's voices; the setters never analyse on the calling thread, which
    may be the audio thread (automation).

    Voices take their engine voice from a pool built when the sample is installed or the
    oscillator is prepared; a voice that finds no engine, analysis or pooled voice renders silence
    and finishes.

    Thread safety: as SampleBasedOscillator. Element-level parameters are atomics; the legato
    position and the held-voice count are touched only on the audio thread and by voice teardown. */
class OmegaOscillator final : public SampleBasedOscillator, public HandleSamplePlaybackOptions
{
public:
    struct ParameterIds
    {
        std::uint32_t tempo = 0, tempoMultiplicator = 0, fineTempoMultiplicator = 0, sampleStart = 0, soloMode = 0,
                      legato = 0, adaptiveWindowMillis = 0, transientSensitivity = 0;

        static const ParameterIds& Get();
    };

    explicit OmegaOscillator(const String& instanceName = String());
    ~OmegaOscillator() override;

    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** A loaded sample with its engine and analysis. */
    [[nodiscard]] bool CanPlay() const noexcept override;
    /** False with an enabled loop of type 2 (the keygroup then fades the voice itself). */
    [[nodiscard]] bool ReleasesThroughGain() const noexcept override;
    [[nodiscard]] bool CanEditLoopWhileStretching() const noexcept override { return true; }

    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;

    bool LoadSample(const Path& path) override;
    void ReleaseSample(bool notify) override;

    void PrepareVoiceBlock(OscillatorState& state, RenderContext& context) noexcept override;
    void UpdatePitch(OscillatorState& state, RenderContext& context, float notePitch) noexcept override;
    std::uint32_t RenderVoice(RenderContext& context, OscillatorState& state, std::uint32_t numFrames,
                              float* const* channels) noexcept override;

    /** The settings header of a stored analysis (program import, slicer import). */
    static bool ReadImportedSettings(std::size_t byteCount, const std::uint8_t* bytes, vARuzur::StretchSettings& out) noexcept;

    //==============================================================================================
    // Element-level parameters. Any thread.

    [[nodiscard]] bool GetSyncToHost() const noexcept { return syncToHost.load(std::memory_order_relaxed); }
    void SetSyncToHost(bool on) noexcept { syncToHost.store(on, std::memory_order_relaxed); }
    [[nodiscard]] float GetTempo() const noexcept { return tempo.load(std::memory_order_relaxed); }
    void SetTempo(float bpm) noexcept { tempo.store(bpm, std::memory_order_relaxed); }
    [[nodiscard]] bool GetLegato() const noexcept { return legato.load(std::memory_order_relaxed); }
    void SetLegato(bool on) noexcept { legato.store(on, std::memory_order_relaxed); }
    [[nodiscard]] bool GetSoloMode() const noexcept { return soloMode.load(std::memory_order_relaxed); }
    void SetSoloMode(bool on) noexcept;
    [[nodiscard]] float GetAdaptiveWindowMillis() const noexcept { return windowMillis.load(std::memory_order_relaxed); }
    void SetAdaptiveWindowMillis(float milliseconds) noexcept;
    [[nodiscard]] float GetTransientSensitivity() const noexcept { return sensitivity.load(std::memory_order_relaxed); }
    void SetTransientSensitivity(float value) noexcept;

    // Per-voice parameters.
    float GetTempoMultiplicator(const OmegaOscillatorState& s) const noexcept { return s.tempoMultiplicator; }
    void SetTempoMultiplicator(OmegaOscillatorState& s, float v) noexcept { s.tempoMultiplicator = v; }
    float GetFineTempoMultiplicator(const OmegaOscillatorState& s) const noexcept { return s.fineTempoMultiplicator; }
    void SetFineTempoMultiplicator(OmegaOscillatorState& s, float v) noexcept { s.fineTempoMultiplicator = v; }
    float GetSampleStart(const OmegaOscillatorState& s) const noexcept { return s.sampleStart; }
    void SetSampleStart(OmegaOscillatorState& s, float v) noexcept { s.sampleStart = v; }
    float GetSampleStartMillisecond(const OmegaOscillatorState& s) const noexcept { return s.sampleStartMillisecond; }
    void SetSampleStartMillisecond(OmegaOscillatorState& s, float v) noexcept { s.sampleStartMillisecond = v; }

    //==============================================================================================
    // What voices and tests read.

    /** The stretch factor a voice plays at: Tempo over the host tempo times the voice's factors
        while synchronised (and Tempo is set), else the inverse of the factors. Any thread. */
    [[nodiscard]] static float ComputeStretch(bool synced, float tempo, float hostTempo, float multiplicator,
                                              float fine) noexcept;
    /** The first source frame of a voice: Start plus SampleStart of the range plus the
        millisecond offset at the sample's rate. */
    [[nodiscard]] static std::uint32_t ComputeStartFrame(std::uint32_t start, std::uint32_t stop, float sampleStart,
                                                         float milliseconds, float sampleRate) noexcept;

    /** The analysis in use, or nullptr. Under GetLock() (or on the audio thread while rendering). */
    [[nodiscard]] const vARuzur::SampleInfo* GetAnalysis() const noexcept { return analysis ? &analysis->GetInfo() : nullptr; }
    [[nodiscard]] const vARuzur::OmegaEngineImpl* GetEngine() const noexcept { return engine.get(); }
    [[nodiscard]] OmegaVoicePool& GetVoicePool() noexcept { return voicePool; }
    [[nodiscard]] std::int32_t GetHeldVoices() const noexcept { return heldVoices; }
    void AddHeldVoice() noexcept;
    void RemoveHeldVoice() noexcept { --heldVoices; }
    /** Analyses made since construction (at load and by the worker). */
    [[nodiscard]] std::uint32_t GetAnalysisCount() const noexcept { return analysisCount.load(std::memory_order_acquire); }
    /** Waits until the worker has no request left (tests, offline renders). Not the audio thread. */
    void WaitForAnalysis();

protected:
    void DoInit() override;
    void OnSampleDropping(SampleRef& reference) override;

private:
    void PrepareSample(SampleRef& reference);
    [[nodiscard]] vARuzur::SampleDescription DescribeSample(const MemorySample& sample, const SampleProperties& properties) const noexcept;
    [[nodiscard]] vARuzur::StretchSettings CurrentSettings() const noexcept;
    /** Pool voices for the polyphony of the program the oscillator plays in. */
    [[nodiscard]] int WantedVoices() const noexcept;
    [[nodiscard]] bool AnalysisMatches(const vARuzur::SampleInfo* info, const vARuzur::StretchSettings& settings) const noexcept;
    void InstallAnalysis(std::shared_ptr<OmegaSampleAnalysis> newAnalysis, MemorySample* sample);
    void RequestAnalysis() noexcept;
    /** The sample's frames were edited: the options follow the edit; after an insertion or a
        removal the analysis (which points into the old frames) is dropped and made anew. */
    void OnSampleModified(SampleRef* reference, Sample::SampleModification modification);
    void StartWorker();
    void StopWorker();
    void RunWorker();

    std::unique_ptr<vARuzur::OmegaEngineImpl> engine;
    std::shared_ptr<OmegaSampleAnalysis> analysis; // replaced under GetLock()
    std::atomic<bool> playable{false};            // engine and analysis are in place
    OmegaVoicePool voicePool;

    std::atomic<bool> syncToHost{true};
    std::atomic<float> tempo{0.0f};
    std::atomic<bool> soloMode{false};
    std::atomic<float> windowMillis{37.1f};
    std::atomic<float> sensitivity{1.0f};
    std::atomic<bool> legato{false};
    std::uint32_t legatoPosition = 0; // audio thread
    std::int32_t heldVoices = 0;      // audio thread and voice teardown
    float sampleRateOfSample = 0.0f;  // written with the engine

    // The re-analysis worker: woken by the setters (any thread: an atomic flag and its notify),
    // started when a sample is installed and joined before the sample, engine or analysis go.
    MemorySample* installedSample = nullptr; // with the engine
    vARuzur::SampleDescription installedDescription;
    std::atomic<bool> analysisWanted{false};
    std::atomic<bool> analysisStale{false}; // analyse even when the settings match
    std::atomic<bool> workerBusy{false};
    std::atomic<bool> workerStop{false};
    std::atomic<std::uint32_t> analysisCount{0};
    std::thread worker;
    bool loadingXml = false;
};

} // namespace qel
