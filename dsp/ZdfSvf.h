#pragma once

#include <cmath>
#include <cstdint>

namespace qel
{

/** Output of ZdfSvf::Process; values outside the list act as lowpass. */
enum class SvfMode : int
{
    lowpass = 0,
    bandpass = 1,
    highpass = 2,
    peak = 3,  // lp - hp
    notch = 4, // lp + hp
};

/** Integrator saturation of ZdfSvf::Process. */
enum class SvfDrive : int
{
    linear = 0,
    soft = 1, // each state s becomes s (s^2 + 27) / (9 s^2 + 27) after its update
};

/** Trapezoidal-integrator (zero-delay-feedback) state-variable filter.
    Plain value type; audio-thread code, no allocation. */
class ZdfSvf
{
public:
    /** Every field 0. */
    void Clear() noexcept;
    /** damping = 1 - resonance. */
    void SetResonance(float resonance) noexcept { damping = 1.0f - resonance; }
    /** g = tan(pi Hz / rate), the cut-off clamped by ClampDesignFrequency. */
    void SetCutoff(float hz, float sampleRate) noexcept;
    /** Clears the integrators. */
    void Reset() noexcept { s1 = s2 = 0.0f; }

    /** In place. */
    void Process(float* buffer, std::uint32_t count, int mode, int saturate) noexcept;
    void Process(float* buffer, std::uint32_t count, SvfMode mode, SvfDrive drive) noexcept
    {
        Process(buffer, count, int(mode), int(drive));
    }

    [[nodiscard]] float GetG() const noexcept { return g; }
    [[nodiscard]] float GetCutoff() const noexcept { return cutoff; }
    [[nodiscard]] float GetDamping() const noexcept { return damping; }
    /** False once a non-finite sample has reached the integrators. */
    [[nodiscard]] bool IsFinite() const noexcept { return std::isfinite(s1 + s2); }

private:
    float damping = 0.0f;
    float cutoff = 0.0f;
    float g = 0.0f;
    float s1 = 0.0f; // band-pass integrator
    float s2 = 0.0f; // low-pass integrator
};

} // namespace qel
