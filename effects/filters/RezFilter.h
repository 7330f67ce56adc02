#pragma once

#include "dsp/StateEnergy.h"
#include "effects/filters/FilterEffect.h"

#include <array>
#include <cstdint>

namespace qel
{

/** Values, coefficients and the two integrators of every channel (inline, so a voice's clone
    takes nothing but its own arena bytes). */
class RezFilterState : public FilterEffectState
{
public:
    /** "Q" starts at 0.2 (the description's default is 0). */
    explicit RezFilterState(ProcessingElement& owner) noexcept : FilterEffectState(owner) { q.Store(0.2f); }

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override
    {
        return CloneAtRest(arena, *this, &RezFilterState::channels);
    }

    /** Integrators cleared, coefficients designed at once. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Integrators to 0; parameters and coefficients stay. */
    void Reset() noexcept override { channels.fill({}); }

    struct Channel
    {
        double low = 0.0, band = 0.0;
    };

    RelaxedValue<int> mode { 0 };
    double f = 0.0;       // 2 sin(pi fc / fs), at most 1.55
    double damping = 0.0; // 0.49 at "Q" 0 down to 0.08 at "Q" 1
    double inverseDamping = 0.0;
    StateEnergy<2> energy; // of the integrators under f and the damping
    std::array<Channel, maxChannels> channels {};

protected:
    friend class ElementState;
    RezFilterState(const RezFilterState&) = default;
};

/** "Rez Filter": a two-integrator state-variable filter per channel in double precision, its input
    scaled by the damping and its output by the inverse, so the pass band stays at unity while the
    resonance rises. "Mode" takes the low-pass, high-pass or band-pass output ("LP", "HP", "BP"; a
    value outside is held inside). The cut-off stays below half the rate; the tail lasts until the
    resonance has fallen 120 dB (at most three seconds), and an idle filter clears its integrators.
    Audio thread: no allocation. */
class RezFilter : public FilterEffect
{
public:
    explicit RezFilter(const String& instanceName = String());

    [[nodiscard]] static std::uint32_t ModeId();

    void SetMode(RezFilterState& state, int value) noexcept;
    [[nodiscard]] int GetMode(const RezFilterState& state) const noexcept { return state.mode.Load(); }

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    /** The base (a missing "Freq" is 20 Hz in older documents), then "RezMode" of older
        documents. Succeeds in every case. */
    bool ReadProperties(const tinyxml2::XMLElement& xml, int version) override;

    /** f, the damping and its inverse from the state's values. Audio thread. */
    void UpdateCoefficients(RezFilterState& state) const noexcept;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void ProcessIdle(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept override;
};

} // namespace qel
