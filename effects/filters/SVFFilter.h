#pragma once

#include "dsp/ZdfSvf.h"
#include "effects/filters/FilterEffect.h"

#include <array>
#include <cstdint>

namespace qel
{

/** Values and one state-variable core per channel (inline, so a voice's clone takes nothing but
    its own arena bytes). */
class SVFFilterState : public FilterEffectState
{
public:
    explicit SVFFilterState(ProcessingElement& owner) noexcept : FilterEffectState(owner) {}

    [[nodiscard]] ElementState* CloneInto(BlockArena& arena) const override { return CloneStateInto(arena, *this); }

    /** Integrators cleared, coefficients designed for the new rate. */
    void Prepare(std::uint16_t blockSize, float sampleRate) override;
    /** Integrators cleared; damping and cut-off stay. */
    void Reset() noexcept override;

    RelaxedValue<int> filterMode { 0 };
    RelaxedValue<int> driveMode { 0 };
    std::array<ZdfSvf, maxChannels> channels {};

protected:
    friend class ElementState;
    SVFFilterState(const SVFFilterState&) = default;
};

/** "SVF": a zero-delay-feedback state-variable filter per channel with five responses ("FilterMode"
    LP, BP, HP, Peak, Notch; any other value is LP) and optional soft saturation of its two
    integrators ("DriveMode" Linear, Soft). The cut-off is the key-tracked "Freq" kept below half
    the rate; the damping is 1 - "Q", never below 0.005 (a quality factor of at most 100: without
    damping the linear resonator grows without bound). The tail lasts until the ring has fallen
    120 dB (at most three seconds); an idle filter clears its integrators. Audio thread: no
    allocation. */
class SVFFilter : public FilterEffect
{
public:
    explicit SVFFilter(const String& instanceName = String());

    /** The ids of "FilterMode" and "DriveMode", registered once per process. */
    [[nodiscard]] static std::uint32_t FilterModeId();
    [[nodiscard]] static std::uint32_t DriveModeId();

    /** The smallest damping the filter runs with. */
    static constexpr float minDamping = 0.005f;

    void SetFilterMode(SVFFilterState& state, int value) noexcept;
    [[nodiscard]] int GetFilterMode(const SVFFilterState& state) const noexcept { return state.filterMode.Load(); }
    void SetDriveMode(SVFFilterState& state, int value) noexcept;
    [[nodiscard]] int GetDriveMode(const SVFFilterState& state) const noexcept { return state.driveMode.Load(); }

    [[nodiscard]] std::uint32_t GetTailSamples() const noexcept override;

    /** Cut-off and damping from the state's values into every channel. Audio thread. */
    void UpdateCoefficients(SVFFilterState& state) const noexcept;

protected:
    void ProcessAudio(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames,
                      float* const* channels, std::uint8_t* inputSilent) noexcept override;
    void ProcessIdle(RenderContext& context, ProcessingElementState& state, std::uint32_t numFrames) noexcept override;
};

} // namespace qel
