#pragma once

#include <array>
#include <cstdint>

namespace qel
{

/** Up to 256 sinusoidal partials, each made by the recursion y[n] = 2 cos(w) y[n-1] - y[n-2]
    (no table, no sine call per sample), each with an amplitude that can glide linearly.

    The owner renders in pieces of at most kResyncInterval samples and calls Resync between
    them, which re-derives every recursion from its exact phase so rounding drift never builds
    up. Plain value type; audio-thread code throughout, no allocation. */
class PartialBank
{
public:
    static constexpr std::uint32_t kMaxPartials = 256;
    static constexpr std::uint32_t kResyncInterval = 512;

    /** Which render runs: eight lanes a register where the processor has AVX2 and FMA, four
        otherwise; tests force four to compare the two. With AVX2 the phases and the resync's start
        values are also taken four to a register, with the same results. */
    enum class Kernel : std::uint8_t
    {
        Automatic,
        FourWide,
    };
    [[nodiscard]] static bool HasEightWideKernel() noexcept;
    void SetKernel(Kernel k) noexcept { kernel = k; }

    PartialBank() noexcept { Reset(); }

    /** Zeroes every array and the glide counter. */
    void Reset() noexcept;

    /** New partials start silent as sines at phase 0; dropped partials get a zero target. */
    void SetPartialCount(std::uint32_t n) noexcept;

    /** Hard set with a phase (radians): restarts the recursion when the frequency (cycles per
        sample) changed; no glide. */
    void SetPartialFrequency(std::uint32_t index, double frequency, double amplitude, double phase) noexcept;

    /** Soft set: while a glide runs the amplitude moves linearly to the new one over the
        remaining glide samples; otherwise it takes effect at once. */
    void SetPartial(std::uint32_t index, double amplitude, double frequency) noexcept;

    /** Samples left of the glide; the owner sets it (at least 32) before gliding updates. */
    void SetGlideSamples(int samples) noexcept { glideRemaining = samples; }
    [[nodiscard]] int GetGlideSamples() const noexcept { return glideRemaining; }

    /** Re-derives every active recursion from its exact phase. */
    void Resync() noexcept;

    /** Writes n samples: the sum of the active partials (0 with none). */
    void Render(float* buffer, std::uint32_t n) noexcept;

    [[nodiscard]] std::uint32_t GetPartialCount() const noexcept { return count; }
    /** Radians in [0, 2 pi) once rendered (a hard set's phase as given before). */
    [[nodiscard]] double GetPhase(std::uint32_t index) const noexcept;
    [[nodiscard]] float GetAmplitude(std::uint32_t index) const noexcept { return amplitude[index]; }

private:
    /** Brings every active phase forward over the samples rendered since it was last. */
    void AdvancePhases() noexcept;
    void Restart(std::uint32_t index, double frequency, double fromPhase) noexcept;
    template <bool Gliding>
    void RenderRange(float* buffer, std::uint32_t n) noexcept;

    std::array<double, kMaxPartials> frequency;
    std::array<double, kMaxPartials> target;
    std::array<double, kMaxPartials> phase;
    std::array<float, kMaxPartials> y1;
    std::array<float, kMaxPartials> y2;
    std::array<float, kMaxPartials> coefficient;
    std::array<float, kMaxPartials> amplitude;
    std::array<float, kMaxPartials> step;
    int glideRemaining = 0;
    std::uint32_t count = 0;
    /** Samples rendered since the phases were last brought forward: they move only when read,
        restarted or replaced, not on every render. */
    std::uint64_t unadvancedSamples = 0;
    Kernel kernel = Kernel::Automatic;
};

} // namespace qel
