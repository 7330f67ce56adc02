#pragma once

#include <cstdint>

#include "engine/element/ControlSignalSource.h"
#include "engine/modulation/SourceSupport.h"

namespace qel
{

/** Band-limited random motion: Gaussian noise (a minimal-standard generator, multiplier 48271,
    through the polar method) passed through two variance-preserving one-pole low-passes at "Rate"
    Hz and a soft limiter scaled by "Depth". Trigger modes 0-2; "RandomStart" starts both stages
    at one draw instead of 0.

    Registered as "StdRandom" (display "Smooth Random").

    Thread safety: parameters on the thread that changes the tree; voice operations and
    ComputeSignal on the audio thread.
*/
class StdRandom : public ControlSignalSource
{
public:
    /** The generator and the Gaussian distribution it feeds. */
    struct Gaussian
    {
        std::uint32_t generator = 1;
        float mean = 0.0f;
        float deviation = 1.0f;
        float saved = 0.0f;
        bool savedValid = false;

        /** Seed modulo 2^31 - 1, 0 becoming 1. */
        void Seed(std::uint64_t seed) noexcept;
        /** (x - 1) x 2^-30 - 1 of the next generator step. */
        [[nodiscard]] float NextUniform() noexcept;
        [[nodiscard]] float Draw() noexcept;
    };

    class State : public ControlSignalSourceState
    {
    public:
        explicit State(StdRandom& owner) noexcept : ControlSignalSourceState(owner) {}
        /** Depth and rate copied, everything else as built. Audio thread. */
        [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override;
        void Release(const RenderEvent& noteEvent) noexcept override;

        float depth = 1.0f;
        float rate = 1.0f;
        std::int32_t heldNotes = 0;
        bool restart = false;
        Gaussian noise;
        float stage1 = 0.0f;
        float stage2 = 0.0f;

    protected:
        State(const State&) noexcept = default;

    private:
        friend class ElementState; // CloneStateInto copy-constructs
    };

    struct ParameterIds
    {
        std::uint32_t rate = 0, triggerMode = 0, depth = 0, bipolar = 0, randomStart = 0;
    };
    static const ParameterIds& RegisterParameters();

    explicit StdRandom(const String& instanceName);

    void SetRate(State& s, float v) noexcept { s.rate = v; }
    [[nodiscard]] float GetRate(const State& s) const noexcept { return s.rate; }
    void SetDepth(State& s, float v) noexcept { s.depth = v; }
    [[nodiscard]] float GetDepth(const State& s) const noexcept { return s.depth; }
    void SetTriggerMode(int mode);
    [[nodiscard]] int GetTriggerMode() const noexcept { return triggerMode; }
    void SetBipolar(bool on) noexcept;
    [[nodiscard]] bool GetBipolar() const noexcept { return bipolar; }
    void SetRandomStart(bool on) noexcept { randomStart = on; }
    [[nodiscard]] bool GetRandomStart() const noexcept { return randomStart; }

    /** Makes the seeds of later restarts repeatable. */
    void SetRandomSeed(std::uint64_t seed) noexcept { seeds.Fix(seed); }

    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    [[nodiscard]] bool IsPerVoice(RenderContext&) override { return triggerMode != 0; }
    [[nodiscard]] bool IsPerVoiceForRelease(RenderContext&) override { return triggerMode != 0; }
    void TriggerVoice(RenderContext& context, const RenderEvent& noteEvent, std::uint32_t startOffset) override;
    void ComputeSignal(RenderContext& context, ControlSignalSourceState& state, std::uint32_t numFrames,
                       bool wholeBlock) noexcept override;

private:
    std::int32_t triggerMode = 1;
    bool bipolar = true;
    bool randomStart = false;
    source_support::SeedSource seeds;
};

} // namespace qel
