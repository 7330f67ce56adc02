/*
 * Implements one allpass stage as a circular buffer whose single index serves for both reading and
 * writing. The slot at the index holds the value stored a full length ago, so it is read first and
 * then overwritten. Calls that set the length or clear the ring also return the index to 0, which
 * keeps it below any non-zero length.
 */
#include "dsp/DiffusionStage.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace qel
{

void DiffusionStage::Allocate(std::uint32_t capacity)
{
    ring.assign(capacity, 0.0f);
    // A smaller ring must not leave a length that reaches past its end.
    length = std::min(length, capacity);
    index = 0;
}

void DiffusionStage::SetDelay(std::uint32_t n) noexcept
{
    assert(n <= ring.size());
    length = std::min(n, std::uint32_t(ring.size()));
    index = 0;
    // Only the active part is zeroed; older data beyond it is harmless because a longer delay has
    // to come through here first.
    std::fill(ring.begin(), ring.begin() + length, 0.0f);
}

void DiffusionStage::Clear() noexcept
{
    index = 0;
    std::fill(ring.begin(), ring.begin() + length, 0.0f);
}

void DiffusionStage::Process(float* buffer, std::uint32_t n) noexcept
{
    // Without this return a zero length would make each run 0 samples long and the loop below
    // would not end.
    if (length == 0)
        return;
    const float g = gain;
    std::uint32_t done = 0;
    while (done < n)
    {
        // A contiguous stretch up to the ring's end: within it no sample depends on another
        // (each reads the value stored a whole ring ago), so the loop vectorises.
        const std::uint32_t run = std::min(n - done, length - index);
        float* __restrict x = buffer + done;
        float* __restrict r = ring.data() + index;
        for (std::uint32_t i = 0; i < run; ++i)
        {
            const float d = r[i];
            const float v = x[i] - g * d;
            // Uses v, not the input that this line overwrites, which is why v is computed first.
            x[i] = d + g * v;
            r[i] = v;
        }
        done += run;
        index += run;
        if (index == length)
            index = 0;
    }
}

double DiffusionStage::DecayTime(double levelDb, std::uint32_t length, float g) noexcept
{
    // The sign of the gain flips the echoes but does not change how fast they fade.
    const double magnitude = std::abs(double(g));
    if (magnitude > 0.99)
        return -1.0;
    if (magnitude == 0.0)
        return 0.0;
    // Each trip round the ring changes the level by 20 log10(|g|) dB. With g = 0.1 a trip loses 20
    // dB, so -60 dB at length 1000 takes three trips, or 3000 samples.
    return levelDb * 0.05 * double(length) / std::log10(magnitude);
}

} // namespace qel
