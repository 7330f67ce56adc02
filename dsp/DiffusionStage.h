#pragma once

#include <cstdint>
#include <vector>

namespace qel
{

/** One Schroeder allpass stage over a ring of `length` samples:
    d = ring[i]; v = x - g d; y = d + g v; ring[i] = v. Magnitude is flat at every frequency.

    The ring's memory is reserved by Allocate (prepare code, the only call that allocates);
    SetDelay picks a length within it, so a new length never reallocates while audio runs. A stage
    of length 0 passes the signal through. Everything but Allocate is audio-thread code. */
class DiffusionStage
{
public:
    /** Reserves room for delays up to capacity samples and zeroes it. Prepare code. */
    void Allocate(std::uint32_t capacity);

    /** Length = min(n, capacity); index 0; the ring zeroed. */
    void SetDelay(std::uint32_t n) noexcept;

    /** Index 0, ring zeroed. */
    void Clear() noexcept;

    /** Clamped to -1..1: beyond, the stage would grow without bound. */
    void SetGain(float g) noexcept { gain = g > 1.0f ? 1.0f : g < -1.0f ? -1.0f : g; }
    [[nodiscard]] float GetGain() const noexcept { return gain; }
    [[nodiscard]] std::uint32_t GetLength() const noexcept { return length; }
    [[nodiscard]] std::uint32_t GetCapacity() const noexcept { return std::uint32_t(ring.size()); }

    /** In place over n samples. */
    void Process(float* buffer, std::uint32_t n) noexcept;

    /** Samples after which this stage's recirculation has decayed by levelDb (negative). */
    [[nodiscard]] double DecayTime(double levelDb) const noexcept { return DecayTime(levelDb, length, gain); }

    /** -1 when |g| is above 0.99 (the stage rings too long to report); 0 for g = 0 (nothing
        recirculates); else levelDb x 0.05 x length / log10(|g|). Any thread. */
    [[nodiscard]] static double DecayTime(double levelDb, std::uint32_t length, float g) noexcept;

private:
    std::vector<float> ring;
    std::uint32_t length = 0;
    std::uint32_t index = 0;
    float gain = 0.0f;
};

} // namespace qel
