#pragma once

#include <cstdint>
#include <vector>

namespace qel
{

/** How PhantomDelay::Read interpolates between the stored samples. Values outside the list read
    as Linear. */
enum class DelayInterpolation : int
{
    None = 0,     ///< truncation: the fraction is dropped
    Linear = 1,
    Lagrange = 2, ///< four-point third-order Lagrange
    Hermite = 3,  ///< four-point Catmull-Rom
    BSpline = 4   ///< cubic B-spline (smooths, does not pass through the samples)
};

/** Block-oriented fractional delay memory of the modulated effects and the reverb core.

    Per block the owner writes up to one block, reads one block at a delay gliding linearly from a
    start to an end value, then advances. A mirrored guard zone after the ring lets every write and
    every read (with the two neighbours on each side that four-point interpolation needs) run over
    contiguous memory: the first `guard` samples of the ring are repeated right after position L.

    SetSize is prepare code and the only call that allocates (the buffer never shrinks, so a
    shorter size keeps its memory); everything else is audio-thread code. One owner thread. */
class PhantomDelay
{
public:
    PhantomDelay() = default;

    /** guard = block + 3; maximum = max(maximumDelay, guard); L = maximum + guard; buffer of
        L + guard floats (kept samples stay, new ones are 0). The write index restarts at 0.
        Prepare code, may allocate. */
    void SetSize(std::uint32_t blockSize, std::uint32_t maximumDelay);

    /** Zeroes the memory; the write index stays. */
    void Clear() noexcept;

    /** Copies n samples (n at most the block size) at the write index, keeping the guard
        mirrored. Does nothing before SetSize. */
    void Write(const float* source, std::uint32_t n) noexcept;

    /** write = (write + n) mod L. */
    void Advance(std::uint32_t n) noexcept;

    /** n samples (at most the block size) whose delay moves linearly from startDelay to
        endDelay, both in samples and counted back from the write index before Advance: a delay
        of d returns the sample written d samples before the one at the write index. Delays are
        clamped to 0..maximum, and the glide over one read to at most n samples longer and at
        most block + 1 - n samples shorter, which keeps every read inside the buffer. Before
        SetSize the read is silence. */
    void Read(float* destination, std::uint32_t n, float startDelay, float endDelay) const noexcept;

    void SetInterpolation(DelayInterpolation type) noexcept { interpolation = type; }
    [[nodiscard]] DelayInterpolation GetInterpolation() const noexcept { return interpolation; }

    [[nodiscard]] std::uint32_t GetRingLength() const noexcept { return ringLength; }
    [[nodiscard]] std::uint32_t GetGuardSize() const noexcept { return guardSize; }
    [[nodiscard]] std::uint32_t GetMaximumDelay() const noexcept { return maximumDelay; }
    [[nodiscard]] std::uint32_t GetWriteIndex() const noexcept { return writeIndex; }
    /** Floats in use: L + guard. */
    [[nodiscard]] std::size_t GetBufferSize() const noexcept { return ringLength == 0 ? 0 : ringLength + guardSize; }

private:
    void ReadInterpolated(float* destination, std::uint32_t n, double start, double span) const noexcept;

    std::vector<float> buffer;
    std::uint32_t writeIndex = 0;
    std::uint32_t ringLength = 0;
    std::uint32_t guardSize = 0;
    std::uint32_t maximumDelay = 0;
    std::uint32_t blockSize = 0;
    DelayInterpolation interpolation = DelayInterpolation::Linear;
};

} // namespace qel
