#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/oscillators/synth/Oscillator.h"

namespace qel
{

class FmOscillator;

/** Which operators modulate which, and which are heard. Indices 0 to 3 are operators A to D; a
    modulator always has a higher index than the operator it modulates, so D, C, B, A is a valid
    render order. */
struct FmTopology
{
    /** modulators[i]: the operators whose outputs, summed in list order, modulate operator i. */
    std::array<std::vector<int>, 4> modulators;
    /** The operators summed, in list order, into the output. */
    std::vector<int> carriers;
};

/** One sine operator. Plain data inside the voice state. */
struct FmOperator
{
    /** Radians per cycle: 2 pi, or pi for elements saved before versioning (an octave lower). */
    double phaseScale = 0.0;
    /** Turns of the sine (the element's phase times phaseScale over 2 pi) as a 64-bit fraction
        of a turn: adds exactly and wraps on whole turns, so long notes and calls of any length
        keep exact phase relations. */
    std::uint64_t phase = 0;
    /** Cycles of the element's phase per sample, single-precision value, recomputed every render
        call. */
    double increment = 0.0;
    /** Self-feedback amount; only operator D has one. */
    double feedback = 0.0;
    /** The previous raw sine sample, for the feedback recursion. */
    double lastOutput = 0.0;

    /** 2^(cents / 1200) for the fine ratio in cents beside it (the renderer's, per call). */
    float fineRatioCents = 0.0f;
    float fineRatioFactor = 1.0f;
    /** D's lanes (FmOscillator.cpp): the turn by one sample's angle for the step (cycles) it was
        worked out for, and the warm-up for the feedback amount it was worked out for. */
    double laneStep = -1.0;
    double laneStepSin = 0.0;
    double laneStepCos = 1.0;
    double laneFeedback = -1.0;
    std::uint32_t laneWarmUp = 0;

    /** n samples of the operator times gain and gains (per sample, or nullptr), phase-modulated
        by modulation (32-bit fractions of a turn, or nullptr): into out, or for a modulator into
        turns as fractions of a turn from 2^-26 turns a unit (then out is scratch for an operator
        with feedback only, else unused). With feedback above 0 the recursion
        y = sin(a y + phase + m) runs per sample on the operator's own output. Audio thread. */
    void Render(float* out, std::uint32_t* turns, const std::uint32_t* modulation, std::uint32_t n,
                const float* gains, float gain) noexcept;

private:
    /** The recursion over samples from to from + n of the call (out and modulation at the call's
        first sample), one step after the other, from the output y before them. Returns the last. */
    double RenderFeedbackInTurn(float* out, const std::uint32_t* modulation, std::uint32_t from, std::uint32_t n,
                                double y) const noexcept;
    /** The unmodulated recursion over a call, four stretches side by side. */
    void RenderFeedbackInLanes(float* out, std::uint32_t n) noexcept;
};

/** One voice of the FM oscillator: four operators and the per-operator parameter values. */
class FmOscillatorState final : public OscillatorState
{
public:
    static constexpr int numOperators = 4;

    explicit FmOscillatorState(FmOscillator& owner) noexcept;

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }
    /** Each operator's phase scale from the element's version, its phase from Phase, feedback
        history cleared. Audio thread. */
    void BeginVoice(RenderContext& context) noexcept override;

    FmOperator op[numOperators];
    /** The note's frequency in cycles per sample (UpdatePitch). */
    float noteFrequency = 0.0f;
    float ratio[numOperators] = {1.0f, 1.0f, 1.0f, 1.0f};
    float ratioFine[numOperators] = {};
    float freq[numOperators] = {0.1f, 0.1f, 0.1f, 0.1f};
    float level[numOperators] = {1.0f, 1.0f, 1.0f, 1.0f};
    float startPhase[numOperators] = {};
    bool fixedFreq[numOperators] = {};
    /** Always 0 to 4 (the setter clamps). */
    std::int32_t freqMultiplier[numOperators] = {3, 3, 3, 3};
    bool snapRatio[numOperators] = {};

private:
    FmOscillatorState(const FmOscillatorState&) = default;
    friend class ElementState;
};

/** The "FmOscillator": four sine operators A to D in one of eleven routings, each at a ratio of
    the note frequency or at a fixed frequency, with self-feedback on D. Mono output.

    Thread safety: as Oscillator. Topology is one value for the element (an atomic read once per
    render call); the version is set by construction and loading, before the element plays. */
class FmOscillator final : public Oscillator
{
public:
    static constexpr int numOperators = FmOscillatorState::numOperators;
    static constexpr int numTopologies = 11;

    struct ParameterIds
    {
        std::uint32_t level[numOperators]{};
        std::uint32_t ratio[numOperators]{};
        std::uint32_t ratioFine[numOperators]{};
        std::uint32_t phase[numOperators]{};
        std::uint32_t freq[numOperators]{};
        std::uint32_t freqMultiplier[numOperators]{};
        std::uint32_t fixedFreq[numOperators]{};
        std::uint32_t snapRatio[numOperators]{};
        std::uint32_t feedback = 0;
        std::uint32_t topology = 0;

        static const ParameterIds& Get();
    };

    /** The eleven routings, indexed by Topology. Any thread (built at static initialisation). */
    [[nodiscard]] static const std::vector<FmTopology>& GetTopologies();

    /** Topology 7, version 1. Message thread, may allocate. */
    FmOscillator();

    /** "Param0" to "Param33": per operator A to D Level, Ratio, RatioFine, SnapRatio, Phase, Freq,
        FixedFreq, FreqMultiplier; then Feedback and Topology. Any thread. */
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    /** Reports the element's version, so an element loaded unversioned saves unversioned. */
    void WriteProperties(tinyxml2::XMLElement& xml, int& version) override;
    /** The base's reading, then the version becomes the document's (0 when unversioned). */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;
    [[nodiscard]] ChannelSetType GetOutputLayout() const noexcept override { return ChannelSetType::Mono; }

    /** The operators keep their phases and D its feedback history whatever the call lengths, and
        the Level holders are read at the call's own frames: a block without varying values is
        rendered in one call. */
    [[nodiscard]] bool RendersWholeBlocks() const noexcept override { return true; }
    /** For the same reasons a voice's long call sounds as its sub-blocks one by one (values that
        vary still come per sub-block, inside the call). */
    [[nodiscard]] std::uint32_t GetExactVoiceCallFrames(RenderContext&,
                                                        const ProcessingElementState&) const noexcept override
    {
        return anyCallFrames;
    }
    void UpdatePitch(OscillatorState& state, RenderContext& context, float notePitch) noexcept override;
    /** Writes channel 0 only. Audio thread. */
    std::uint32_t RenderVoice(RenderContext& context, OscillatorState& state, std::uint32_t numFrames,
                              float* const* channels) noexcept override;

    [[nodiscard]] int GetVersion() const noexcept { return version; }

    // Parameters. Topology is the element's; the others are per state, index = operator.
    [[nodiscard]] int GetTopology(const FmOscillatorState&) const noexcept
    {
        return topology.load(std::memory_order_relaxed);
    }
    /** Clamped to 0 to 10 on every path (scripts and modulation too): the renderer indexes with it. */
    void SetTopology(FmOscillatorState& state, int value) noexcept;
    [[nodiscard]] float GetLevel(const FmOscillatorState& s, int i) const noexcept { return s.level[i]; }
    void SetLevel(FmOscillatorState& s, int i, float v) noexcept { s.level[i] = v; }
    [[nodiscard]] float GetRatio(const FmOscillatorState& s, int i) const noexcept { return s.ratio[i]; }
    void SetRatio(FmOscillatorState& s, int i, float v) noexcept { s.ratio[i] = v; }
    [[nodiscard]] float GetRatioFine(const FmOscillatorState& s, int i) const noexcept { return s.ratioFine[i]; }
    void SetRatioFine(FmOscillatorState& s, int i, float v) noexcept { s.ratioFine[i] = v; }
    [[nodiscard]] float GetPhase(const FmOscillatorState& s, int i) const noexcept { return s.startPhase[i]; }
    void SetPhase(FmOscillatorState& s, int i, float v) noexcept { s.startPhase[i] = v; }
    [[nodiscard]] float GetFreq(const FmOscillatorState& s, int i) const noexcept { return s.freq[i]; }
    void SetFreq(FmOscillatorState& s, int i, float v) noexcept { s.freq[i] = v; }
    [[nodiscard]] bool GetFixedFreq(const FmOscillatorState& s, int i) const noexcept { return s.fixedFreq[i]; }
    void SetFixedFreq(FmOscillatorState& s, int i, bool v) noexcept { s.fixedFreq[i] = v; }
    [[nodiscard]] int GetFreqMultiplier(const FmOscillatorState& s, int i) const noexcept
    {
        return s.freqMultiplier[i];
    }
    /** Clamped to 0 to 4 on every path; a change on the template announces Freq's new text. */
    void SetFreqMultiplier(FmOscillatorState& s, int i, int v);
    [[nodiscard]] bool GetSnapRatio(const FmOscillatorState& s, int i) const noexcept { return s.snapRatio[i]; }
    /** A change on the template announces Ratio's new text. */
    void SetSnapRatio(FmOscillatorState& s, int i, bool v);
    [[nodiscard]] float GetFeedback(const FmOscillatorState& s) const noexcept
    {
        return static_cast<float>(s.op[3].feedback);
    }
    void SetFeedback(FmOscillatorState& s, float v) noexcept { s.op[3].feedback = v; }

private:
    std::atomic<int> topology{7};
    int version = 1;
    ParameterInfo<float>* levelParameter[numOperators]{};
    // Render thread: the Level holders as of the structure count beside them (0: not looked up).
    std::uint32_t levelHolderCount = 0;
    ElementParamEnvelope* levelHolder[numOperators]{};
};

} // namespace qel
