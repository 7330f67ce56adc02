#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/oscillators/synth/MipMapReader.h"
#include "engine/oscillators/synth/Oscillator.h"
#include "foundation/AsyncSignal.h"
#include "foundation/SignalN.h"
#include "vfs/Path.h"

namespace qel
{

class WaveTableOscillator;

/** One voice of the Wavetable oscillator: eight table readers (one per unison copy; those beyond
    the unison count stay idle), the voice's pitch, detune, phase, pan, wave-position and FM
    settings and the phases of the copies' sine modulators.

    Cloned by copy into the voice's arena: every reader's copy shares the mip-map, and the
    destructor (run when the voice ends) lets those shares go. Audio thread for a voice's clone;
    the setters write the template and shared states from the thread that sets the parameter. */
class WaveTableOscillatorState final : public OscillatorState
{
public:
    static constexpr int maxCopies = 8;

    explicit WaveTableOscillatorState(WaveTableOscillator& owner) noexcept;
    ~WaveTableOscillatorState() override = default;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
    /** Gives every reader the sample rate. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Readers reset, start phases, detuned frequencies, FM phases 0. Audio thread. */
    void BeginVoice(RenderContext& context) noexcept override;

    /** The copies' frequencies (and so their octave levels) from the base frequency. */
    void UpdateDetune() noexcept;
    /** The copies' start phases by the phase spread mode. */
    void UpdatePhases() noexcept;
    /** Gives the eight readers the table. */
    void RefreshMipMaps(const MipMapHandle& table) noexcept;

    [[nodiscard]] int GetCopyCount() const noexcept { return numOscs; }

    MipMapReader readers[maxCopies];
    float startPhase = 0.0f;
    float detune = 0.1f;
    float stereoSpread = 0.1f;
    float baseFrequency = 0.0f; // cycles per sample
    float waveIndex = 0.0f;
    float waveIndexSpread = 0.0f;
    std::int32_t numOscs = 1; // kept within 1 .. 8 by the setter
    std::int32_t phaseSpread = 1;
    std::int32_t detuneMode = 0;
    std::int32_t stereoSpreadMode = 1;
    float fmDepth = 0.1f;
    double fmPhases[maxCopies] = {};
    float fmRatio = 0.0f;
    float fmRatioFine = 0.0f;
    std::int32_t fmRatioMode = 1;
    float fmFreq = 0.1f;
    bool fmFixedFreq = false;
    std::int32_t fmFreqMultiplier = 3;

private:
    WaveTableOscillatorState(const WaveTableOscillatorState&) = default;
    friend class ElementState;
};

/** The "Wavetable" oscillator: single-cycle waves from a band-limited wavetable (built-in,
    ".wt" files, images, sample files, folders), up to eight detuned unison copies with wave
    position spread, ten phase-distortion shapes, an optional sine phase modulator (FM) and
    optional stereo spreading.

    Tables come from the process-wide MipMapFactory and are shared with every voice that plays
    them. LoadWavetable loads outside any lock and installs the new table under GetLock(), so the
    layer is silenced only for the swap; playing voices pick the new table up at their next
    sub-block, keeping their phases.

    Thread safety: as Oscillator. LoadWavetable on the message, loading or script-command
    thread. The Stereo setter stops the keygroup's voices and rebuilds its bus under GetLock() on
    the message thread (posted there from other threads). */
class WaveTableOscillator final : public Oscillator
{
public:
    struct ParameterIds
    {
        std::uint32_t wavetablePath = 0, startPhase = 0, phaseDistortionAmount = 0, phaseDistortionMode = 0,
                      spread = 0, detuneMode = 0, waveIndex = 0, waveIndexSpread = 0, stereoSpread = 0,
                      stereoSpreadMode = 0, numOscs = 0, fadeMipMap = 0, fadeWaveIndex = 0, stereo = 0,
                      phaseSpread = 0, enableFm = 0, fmDepth = 0, fmRatio = 0, fmRatioFine = 0, fmRatioMode = 0,
                      fmFreq = 0, fmFixedFreq = 0, fmFreqMultiplier = 0;

        static const ParameterIds& Get();
    };

    /** The table a new oscillator of the element registry plays. */
    static constexpr const char* defaultWavetablePath = "$Resource/resource/waveforms/Analog Classics/RiroD pure 1.wav";

    /** Loads path (LoadWavetable). Message thread, may allocate. */
    explicit WaveTableOscillator(const String& path = String(defaultWavetablePath));
    ~WaveTableOscillator() override;

    /** The element registry's creator: the default table. */
    static std::shared_ptr<Element> Create(const String& requestedName);

    //==============================================================================================
    // Element operations.

    /** "Param0" to "Param21" map to the oscillator's own parameters (the first is StartPhase). */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** The element's lookup, and "Symmetry" for PhaseDistortionAmount. */
    [[nodiscard]] std::uint32_t GetParameterIdByName(const char* name) const override;
    [[nodiscard]] bool CanPlay() const noexcept override { return mipMap != nullptr; }
    [[nodiscard]] ChannelSetType GetOutputLayout() const noexcept override;
    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;
    bool LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version) override;

    void UpdatePitch(OscillatorState& state, RenderContext& context, float notePitch) noexcept override;
    std::uint32_t RenderVoice(RenderContext& context, OscillatorState& state, std::uint32_t numFrames,
                              float* const* channels) noexcept override;

    //==============================================================================================
    // The table.

    /** Loads path through the factory (outside any lock) and installs it under GetLock(); a
        table that does not load leaves the previous one and is reported ("Sample Not Found" for
        a missing file, "File Format" for an unreadable one). Emits WavetableChanged either way.
        Message, loading or command thread; never under GetLock() (the load would silence the
        layer). */
    void LoadWavetable(const String& path);
    /** The installed table, or null. Under GetLock() or on the thread that installs tables. */
    [[nodiscard]] const MipMapHandle& GetMipMap() const noexcept { return mipMap; }

    /** Emitted by LoadWavetable, on its thread, with the path it was given. */
    SignalN<dummy_mutex, WaveTableOscillator*, const String&> WavetableChanged;

    /** The collect step of a save whose context asks for copies: the table's path in the copy
        folder once the copy is complete, or the empty path when the table stays where it is (a
        failed copy is reported by the step). The sample-playback oscillators install it: they
        hold the collection rules every element naming a sample file follows. Without one nothing
        is collected. Saving thread. */
    using CollectStep = Path (*)(WaveTableOscillator& oscillator, const Path& table, ElementSaveContext& context);
    static void SetCollectStep(CollectStep step) noexcept;

    /** The FM ratio in semitones snapped by mode (1 Harmonic ... 6 Fifths; others unchanged). */
    [[nodiscard]] static double QuantizeFmRatio(int mode, double semitones) noexcept;
    /** The pan (-1 .. 1) of copy i of the state's unison. */
    [[nodiscard]] static float UnisonPan(const WaveTableOscillatorState& state, int copy) noexcept;

    //==============================================================================================
    // Parameters.

    [[nodiscard]] String GetWavetablePath() const { return wavetablePath; }
    void SetWavetablePath(const String& path);

    [[nodiscard]] bool GetStereo() const noexcept { return stereo.load(std::memory_order_relaxed); }
    void SetStereo(bool value);
    [[nodiscard]] bool GetEnableFm() const noexcept { return enableFm.load(std::memory_order_relaxed); }
    void SetEnableFm(bool value) noexcept { enableFm.store(value, std::memory_order_relaxed); }

    using S = WaveTableOscillatorState;
    [[nodiscard]] float GetStartPhase(const S& s) const noexcept { return s.startPhase; }
    void SetStartPhase(S& s, float v) noexcept { s.startPhase = v; }
    [[nodiscard]] float GetPhaseDistortionAmount(const S& s) const noexcept { return s.readers[0].GetPhaseDistortionAmount(); }
    void SetPhaseDistortionAmount(S& s, float v) noexcept;
    [[nodiscard]] int GetPhaseDistortionMode(const S& s) const noexcept { return s.readers[0].GetPhaseDistortionMode(); }
    /** Kept within 0 .. 9. */
    void SetPhaseDistortionMode(S& s, int v) noexcept;
    [[nodiscard]] float GetSpread(const S& s) const noexcept { return s.detune; }
    void SetSpread(S& s, float v) noexcept;
    [[nodiscard]] int GetDetuneMode(const S& s) const noexcept { return s.detuneMode; }
    void SetDetuneMode(S& s, int v) noexcept;
    [[nodiscard]] float GetWaveIndex(const S& s) const noexcept { return s.waveIndex; }
    void SetWaveIndex(S& s, float v) noexcept { s.waveIndex = v; }
    [[nodiscard]] float GetWaveIndexSpread(const S& s) const noexcept { return s.waveIndexSpread; }
    void SetWaveIndexSpread(S& s, float v) noexcept { s.waveIndexSpread = v; }
    [[nodiscard]] float GetStereoSpread(const S& s) const noexcept { return s.stereoSpread; }
    void SetStereoSpread(S& s, float v) noexcept { s.stereoSpread = v; }
    [[nodiscard]] int GetStereoSpreadMode(const S& s) const noexcept { return s.stereoSpreadMode; }
    void SetStereoSpreadMode(S& s, int v) noexcept { s.stereoSpreadMode = v; }
    [[nodiscard]] int GetNumOscs(const S& s) const noexcept { return s.numOscs; }
    /** Kept within 1 .. 8. */
    void SetNumOscs(S& s, int v) noexcept;
    [[nodiscard]] bool GetFadeMipMap(const S& s) const noexcept { return s.readers[0].fadeLevels; }
    void SetFadeMipMap(S& s, bool v) noexcept;
    [[nodiscard]] bool GetFadeWaveIndex(const S& s) const noexcept { return s.readers[0].fadeWaves; }
    void SetFadeWaveIndex(S& s, bool v) noexcept;
    [[nodiscard]] int GetPhaseSpread(const S& s) const noexcept { return s.phaseSpread; }
    void SetPhaseSpread(S& s, int v) noexcept;
    [[nodiscard]] float GetFmDepth(const S& s) const noexcept { return s.fmDepth; }
    void SetFmDepth(S& s, float v) noexcept { s.fmDepth = v; }
    [[nodiscard]] float GetFmRatio(const S& s) const noexcept { return s.fmRatio; }
    void SetFmRatio(S& s, float v) noexcept { s.fmRatio = v; }
    [[nodiscard]] float GetFmRatioFine(const S& s) const noexcept { return s.fmRatioFine; }
    void SetFmRatioFine(S& s, float v) noexcept { s.fmRatioFine = v; }
    [[nodiscard]] int GetFmRatioMode(const S& s) const noexcept { return s.fmRatioMode; }
    void SetFmRatioMode(S& s, int v);
    [[nodiscard]] float GetFmFreq(const S& s) const noexcept { return s.fmFreq; }
    void SetFmFreq(S& s, float v) noexcept { s.fmFreq = v; }
    [[nodiscard]] bool GetFmFixedFreq(const S& s) const noexcept { return s.fmFixedFreq; }
    void SetFmFixedFreq(S& s, bool v) noexcept { s.fmFixedFreq = v; }
    [[nodiscard]] int GetFmFreqMultiplier(const S& s) const noexcept { return s.fmFreqMultiplier; }
    void SetFmFreqMultiplier(S& s, int v);

    /** The random start phases' generator (all voices of the oscillator draw from it). */
    void SetRandomSeed(std::uint64_t seed) noexcept { randomSeed = seed; }
    [[nodiscard]] std::uint64_t& GetRandomSeed() noexcept { return randomSeed; }

private:
    /** The modulation holder's per-frame values of parameter for this sub-block, or null when
        the value is constant over it. */
    [[nodiscard]] const float* GetPerFrameValues(RenderContext& context, const ParameterInfo<float>* parameter,
                                                 const OscillatorState& state, std::uint32_t numFrames) const noexcept;
    /** Fills m with the copy's phase modulation (cycles) and advances its modulator phase. */
    void RenderModulator(WaveTableOscillatorState& s, int copy, float* m, std::uint32_t numFrames) const noexcept;
    void RefreshStates();

    MipMapHandle mipMap; // written under GetLock() by LoadWavetable, read by the render
    String wavetablePath;
    std::atomic<bool> stereo { false };
    std::atomic<bool> enableFm { false };
    ParameterInfo<float>* waveIndexParameter = nullptr;
    ParameterInfo<float>* amountParameter = nullptr;
    std::uint64_t randomSeed = 0;
    std::unique_ptr<AsyncSignal<>> stereoPost;
};

} // namespace qel
