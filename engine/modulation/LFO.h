#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "dsp/LFOHelper.h"
#include "engine/element/ControlSignalSource.h"

namespace qel
{

class LFO;

/** One chaotic attractor integrated once per sub-block (Lorenz or Rössler). */
struct LFOAttractor
{
    float step = 0.0f; ///< integration step per sample
    float frequency = 440.0f;
    float x = 1.0f;
    float y = 1.0f;
    float z = 1.0f;
    float a = 0.0f; ///< Lorenz sigma, Rössler a
    float b = 0.0f; ///< Lorenz rho, Rössler b
    float c = 0.0f; ///< Lorenz beta, Rössler c
    float sampleRate = 44100.0f;
};

/** The render state of an LFO: its parameters, the restart bookkeeping and each waveform's
    running values. Thread safety: as ControlSignalSourceState. */
class LFOState : public ControlSignalSourceState
{
public:
    explicit LFOState(LFO& owner) noexcept;

    /** A copy with a new id, no held notes and no restart request. Audio thread. */
    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;

    /** The table oscillator and the attractors take the rate. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;

    /** Note-off: one held note less. */
    void Release(const RenderEvent& noteEvent) noexcept override;

    float freq = 0.5f;
    float depth = 1.0f;
    float riseTime = 0.0f;
    float delayTime = 0.0f;
    float riseLevel = 0.0f;
    float phaseParameter = 0.0f;
    float smooth = 0.0f;
    std::uint32_t elapsed = 0;
    std::uint32_t holdPreviousPhase = 0;
    float heldValue = 0.0f;
    std::uint32_t holdPhase = 0;
    LFOHelper table;
    LFOAttractor lorenz;
    LFOAttractor rossler;
    float smoothingCoefficient = 0.0f;
    float smoothedValue = 0.0f;
    std::uint32_t smoothingDistance = 32;
    std::int32_t heldNotes = 0;
    bool restart = false;
    float manualTrigger = 0.0f;

protected:
    LFOState(const LFOState& other) noexcept = default;

private:
    friend class ElementState; // CloneStateInto copy-constructs
};

//==================================================================================================
/** The low-frequency oscillator: ten waveforms (six shared tables, sample-and-hold, the Lorenz
    and Rössler attractors and a 256-point user table), a start delay, a fade-in, smoothing, depth
    and polarity, rendered at one value per 32 frames. Trigger modes: 0 free-running shared, 1 one
    state per voice restarted at its note, 2 shared and restarted by the first of overlapping
    notes, 3 locked to the song position. Freq is hertz, or beats per cycle while "SyncToHost" is on.

    Registered as "LFO" (older documents: "LfoEnvelope").

    Thread safety: construction, parameters and XML on the thread that changes the tree, under the
    tree lock; TriggerVoice and ComputeSignal on the audio thread.
*/
class LFO : public ControlSignalSource
{
public:
    static constexpr int userTableSize = 256;

    enum Waveform : std::int32_t
    {
        sine = 0,
        square,
        triangle,
        rampUp,
        rampDown,
        analogSquare,
        randomSampleHold,
        chaosLorenz,
        chaosRossler,
        user,
    };

    struct ParameterIds
    {
        std::uint32_t delayTime = 0, riseTime = 0, freq = 0, depth = 0, phase = 0, waveForm = 0, manualTrigger = 0,
                      retrigger = 0, bipolar = 0, smooth = 0;
    };
    static const ParameterIds& RegisterParameters();

    explicit LFO(const String& instanceName);

    //==============================================================================================
    // Parameters (see the class comment); setters on the thread that changes the tree.

    void SetWaveform(int value) noexcept { waveform = std::clamp(value, 0, 9); }
    [[nodiscard]] int GetWaveform() const noexcept { return waveform; }
    void SetTriggerMode(int mode);
    [[nodiscard]] int GetTriggerMode() const noexcept { return triggerMode; }
    void SetBipolar(bool on) noexcept;
    [[nodiscard]] bool GetBipolar() const noexcept { return bipolar; }
    void SetSyncToHost(bool on);
    [[nodiscard]] bool GetSyncToHost() const noexcept { return syncToHost; }

    void SetFreq(LFOState& state, float value) noexcept;
    [[nodiscard]] float GetFreq(const LFOState& state) const noexcept { return state.freq; }
    void SetPhase(LFOState& state, float value) noexcept;
    [[nodiscard]] float GetPhase(const LFOState& state) const noexcept { return state.phaseParameter; }
    void SetManualTrigger(LFOState& state, float value) noexcept;
    [[nodiscard]] float GetManualTrigger(const LFOState& state) const noexcept { return state.manualTrigger; }
    void SetDepth(LFOState& s, float v) noexcept { s.depth = v; }
    [[nodiscard]] float GetDepth(const LFOState& s) const noexcept { return s.depth; }
    void SetDelayTime(LFOState& s, float v) noexcept { s.delayTime = v; }
    [[nodiscard]] float GetDelayTime(const LFOState& s) const noexcept { return s.delayTime; }
    void SetRiseTime(LFOState& s, float v) noexcept { s.riseTime = v; }
    [[nodiscard]] float GetRiseTime(const LFOState& s) const noexcept { return s.riseTime; }
    void SetSmooth(LFOState& s, float v) noexcept { s.smooth = v; }
    [[nodiscard]] float GetSmooth(const LFOState& s) const noexcept { return s.smooth; }

    /** The 256 entries of the "User" waveform (the guard entry 256 follows entry 0). */
    [[nodiscard]] const std::array<float, userTableSize + 1>& GetUserTable() const noexcept { return userTable; }
    void SetUserTableEntry(int index, float value) noexcept;

    /** Seeds the element's generator (sample-and-hold draws), for repeatable renders. */
    void SetRandomSeed(std::uint64_t seed) noexcept { randomState = seed; }

    //==============================================================================================
    // Element overrides.

    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    [[nodiscard]] std::uint32_t GetParameterIdByName(const char* name) const override;
    void SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context) override;
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

    [[nodiscard]] bool IsPerVoice(RenderContext&) override { return triggerMode == 1 || triggerMode == 2; }
    [[nodiscard]] bool IsPerVoiceForRelease(RenderContext&) override { return triggerMode == 1 || triggerMode == 2; }
    void TriggerVoice(RenderContext& context, const RenderEvent& noteEvent, std::uint32_t startOffset) override;
    void ComputeSignal(RenderContext& context, ControlSignalSourceState& state, std::uint32_t numFrames,
                       bool wholeBlock) noexcept override;

private:
    void ResetUserTable() noexcept;
    void Restart(LFOState& state) const noexcept;
    void Generate(LFOState& state, float* out, std::uint32_t frames, double hz) noexcept;
    [[nodiscard]] float NextRandom() noexcept;
    [[nodiscard]] LFOState& Shared() const noexcept { return static_cast<LFOState&>(*GetSharedState()); }

    std::int32_t waveform = 0;
    std::array<float, userTableSize + 1> userTable{};
    std::int32_t triggerMode = 1;
    bool syncToHost = false;
    bool bipolar = true;
    std::uint64_t randomState;
    float tempo = 120.0f;
    bool userTableModified = false;
};

} // namespace qel
