#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/oscillators/sample/LoopRenderer.h"
#include "engine/oscillators/sample/SampleBasedOscillator.h"

namespace qel
{

namespace LooperScooper
{
class Loop;
}

class RavoDadOscillator;

/** One voice of the loop slicer: its own LoopRenderer (by value, so a note-on takes nothing from
    the heap) with its own timing, and the four per-voice parameters. */
class RavoDadOscillatorState final : public OscillatorState
{
public:
    explicit RavoDadOscillatorState(RavoDadOscillator& owner) noexcept;

    /** A copy in the arena whose renderer plays the oscillator's Loop (silent without one). Audio
        thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
    /** Starts the slice the trigger event names, else the loop from SliceStart, at the voice's
        wanted tempo. Audio thread. */
    void BeginVoice(RenderContext& context) noexcept override;

    LooperScooper::LoopRenderer renderer;
    /** The wanted tempo the renderer last adopted. */
    float cachedTempo = 0.0f;
    /** Set once the loop was aligned to the song position. */
    bool synced = false;

    float tempoMultiplicator = 1.0f;
    float fineTempoMultiplicator = 0.0f;
    int sliceStart = 0;
    float sampleStartMillisecond = 0.0f;

private:
    RavoDadOscillatorState(const RavoDadOscillatorState& other) noexcept;
    friend class ElementState;
};

/** The loop slicer ("Slice"): plays a loop sample cut into slices at a wanted tempo without
    time-stretching. Each slice keeps its own speed and starts where the tempo places it; slices
    overlap through two alternating slice renderers.

    The analysis (LooperScooper::Loop) is shared with the sample and every other slicer on it and is
    never written by a voice: each voice's renderer computes its own timing for its own wanted
    tempo. The render settings (envelope, extension) are replaced as a whole through the Loop's
    shared settings, so a parameter change never tears what a voice reads.

    Thread safety: sample operations and XML on the message or loading thread; LoadSample and
    ReleaseSample install and drop the Loop and the sample together under GetLock() and the sample
    lock (the Loop first, so a voice that sees the sample sees its Loop). Parameter setters on any
    thread, the audio thread included: element values are atomics, render settings go through the
    Loop's shared settings. Voice operations on the audio thread, without locks beyond the tried
    sample lock. */
class RavoDadOscillator final : public SampleBasedOscillator
{
public:
    struct ParameterIds
    {
        std::uint32_t syncMode = 0, sliceStart = 0, tempo = 0, tempoMultiplicator = 0, fineTempoMultiplicator = 0,
                      playing = 0, autoPlay = 0, attack = 0, hold = 0, decay = 0, sustain = 0, enableEnvelope = 0,
                      sliceExtension = 0, extensionTime = 0, autoSliceExtension = 0;

        static const ParameterIds& Get();
    };

    enum SyncMode : int
    {
        syncOff = 0,
        syncTempo = 1,
        syncPosition = 2,
    };

    explicit RavoDadOscillator(const String& instanceName = String());
    ~RavoDadOscillator() override;

    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** A loaded sample and its Loop. */
    [[nodiscard]] bool CanPlay() const noexcept override;

    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;
    void WriteProperties(tinyxml2::XMLElement& xml, int& version) override;
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

    bool LoadSample(const Path& path) override;
    void ReleaseSample(bool notify) override;

    void UpdatePitch(OscillatorState& state, RenderContext& context, float notePitch) noexcept override;
    std::uint32_t RenderVoice(RenderContext& context, OscillatorState& state, std::uint32_t numFrames,
                              float* const* channels) noexcept override;

protected:
    /** A voice renders a whole block in one call when nothing varies within it: the renderer
        takes any frame count. */
    [[nodiscard]] bool RendersWholeBlocks() const noexcept override { return true; }

public:
    //==============================================================================================
    // Slice player (the keygroup's transport and sequence events).

    [[nodiscard]] bool IsSlicePlayer() const noexcept override { return true; }
    /** Collecting writes the sample with the slicer's analysis, as for an edited sample. */
    [[nodiscard]] bool CollectsAsEdited() const override { return true; }
    [[nodiscard]] bool GetPlayingFlag() const noexcept override { return playing.load(std::memory_order_relaxed); }
    /** Stores Playing without sending anything, and reports the change. */
    void SetPlayingFlag(bool on) noexcept override;
    [[nodiscard]] bool GetAutoPlay() const noexcept override { return autoPlay.load(std::memory_order_relaxed); }

    //==============================================================================================
    // The Loop.

    /** The Loop voices play; null without a loaded sample. Any thread (the pointer only). */
    [[nodiscard]] const LooperScooper::Loop* GetVoiceLoop() const noexcept
    {
        return voiceLoop.load(std::memory_order_acquire);
    }
    /** The shared Loop. Message or loading thread. */
    [[nodiscard]] std::shared_ptr<LooperScooper::Loop> GetLoop() const { return loop; }
    /** Loop data read from XML and not applied yet, or last written. Message or loading thread. */
    [[nodiscard]] const String& GetStoredLoopData() const noexcept { return storedLoopData; }
    [[nodiscard]] bool GetUseSimpleTempoHeuristic() const noexcept { return useSimpleTempoHeuristic; }

    //==============================================================================================
    // Parameters.

    [[nodiscard]] int GetSyncMode() const noexcept { return syncMode.load(std::memory_order_relaxed); }
    void SetSyncMode(int mode) noexcept { syncMode.store(mode, std::memory_order_relaxed); }
    [[nodiscard]] float GetTempo() const noexcept { return tempo.load(std::memory_order_relaxed); }
    void SetTempo(float bpm) noexcept { tempo.store(bpm, std::memory_order_relaxed); }
    void SetAutoPlay(bool on) noexcept { autoPlay.store(on, std::memory_order_relaxed); }
    [[nodiscard]] bool GetPlaying() const noexcept { return GetPlayingFlag(); }
    /** The audition switch: a note-on of BaseNote into the layer (after a note-off of the previous
        one when already on), or a note-off of the played note. Outside a layer only the flag is
        stored. */
    void SetPlaying(bool on) noexcept;

    [[nodiscard]] float GetAttack() const noexcept { return attack.load(std::memory_order_relaxed); }
    void SetAttack(float milliseconds) noexcept;
    [[nodiscard]] float GetHold() const noexcept { return hold.load(std::memory_order_relaxed); }
    void SetHold(float seconds) noexcept;
    [[nodiscard]] float GetDecay() const noexcept { return decay.load(std::memory_order_relaxed); }
    void SetDecay(float seconds) noexcept;
    [[nodiscard]] float GetSustain() const noexcept { return sustain.load(std::memory_order_relaxed); }
    void SetSustain(float level) noexcept;
    [[nodiscard]] bool GetEnableEnvelope() const noexcept { return enableEnvelope.load(std::memory_order_relaxed); }
    void SetEnableEnvelope(bool on) noexcept;
    [[nodiscard]] float GetSliceExtension() const noexcept { return sliceExtension.load(std::memory_order_relaxed); }
    void SetSliceExtension(float amount) noexcept;
    [[nodiscard]] float GetExtensionTime() const noexcept { return extensionTime.load(std::memory_order_relaxed); }
    void SetExtensionTime(float time) noexcept;
    [[nodiscard]] bool GetAutoSliceExtension() const noexcept
    {
        return autoSliceExtension.load(std::memory_order_relaxed);
    }
    void SetAutoSliceExtension(bool on) noexcept;

    /** SyncMode's value text: "off", "tempo", "position". */
    [[nodiscard]] static String SyncModeText(int mode);

    /** The wanted tempo of a voice: the engine's tempo (or Tempo with SyncMode off) times the
        voice's multipliers. Audio thread. */
    [[nodiscard]] float ComputeWantedTempo(const RenderContext& context, const RavoDadOscillatorState& state) const noexcept;

private:
    template <typename Edit> void EditRenderSettings(Edit&& edit) noexcept;
    void CopyRenderSettingsToParameters(bool notify);
    bool ApplyLoopDataText(const String& text);
    void PushAuditionNote(bool noteOn, int note) noexcept;

    std::shared_ptr<LooperScooper::Loop> loop;             // message or loading thread, under the locks
    std::atomic<LooperScooper::Loop*> voiceLoop{nullptr}; // what voice copies and setters take
    String storedLoopData;
    bool useSimpleTempoHeuristic = true;

    std::atomic<int> syncMode{syncPosition};
    std::atomic<float> tempo{0.0f};
    std::atomic<bool> autoPlay{false};
    std::atomic<bool> playing{false};
    std::atomic<int> playedNote{0};
    std::atomic<float> attack{0.0f};
    std::atomic<float> hold{0.0f};
    std::atomic<float> decay{2.0f};
    std::atomic<float> sustain{1.0f};
    std::atomic<bool> enableEnvelope{false};
    std::atomic<float> sliceExtension{1.0f};
    std::atomic<float> extensionTime{0.5f};
    std::atomic<bool> autoSliceExtension{false};
};

} // namespace qel
