#pragma once

#include <vector>

namespace qel
{

/** How a window generator normalises its result. */
enum class WindowNormalisation : int
{
    rms = 0,  // divided so the window's RMS is 1
    mean = 1, // divided so the window's mean is 1
    none = 2, // left as computed; the mean is returned
};

/** Writes (not multiplies) the raised-cosine window (0.5 - 0.5 cos(2 pi (j + 0.5) / n))^power
    into values[0 .. n), normalised by mode (WindowNormalisation as int). Returns the mean for
    mode 2, else the RMS (mode 0) or mean (mode 1) that was divided out; n <= 0 writes nothing
    and returns 0. Any thread, no allocation. */
double ApplyCosineWindow(float* values, int n, int mode, float power) noexcept;

/** Multiplies values[0 .. n) by a Kaiser window of the given beta. Mode 2 returns the window's
    mean and leaves the products; modes 0 and 1 then multiply by 1 / RMS or 1 / mean of the
    window and return that factor. A single value has window weight 1; n <= 0 does nothing and
    returns 1. Any thread, no allocation. */
double ApplyKaiserWindow(float* values, int n, int mode, double beta) noexcept;

/** ApplyKaiserWindow over a whole vector, in single precision. */
float KaiserWindowVector(std::vector<float>& values, int mode, double beta) noexcept;

/** The modified Bessel function I0 by its power series, stopping once a term's square falls
    below 1e-10 of the sum, or after 49 terms. Any thread. */
[[nodiscard]] double BesselI0(double x) noexcept;

/** Index of the largest value in [from, to); ties keep the earlier index; from >= to returns
    from. Any thread. */
[[nodiscard]] int ArgMax(const float* values, int from, int to) noexcept;

/** Reads count values at positions start + i (end - start) / count of a table, with linear
    (ReadRampedLinear) or four-point third-order Lagrange (ReadRampedCubic) interpolation. The
    table holds one value before and two after every position read. Audio thread, no
    allocation. */
void ReadRampedLinear(float* out, const float* table, int count, float start, float end) noexcept;
void ReadRampedCubic(float* out, const float* table, int count, float start, float end) noexcept;

} // namespace qel
