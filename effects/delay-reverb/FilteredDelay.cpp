/*
 * Sizes the line, changes its length and restarts it by resetting indices, while the per-sample
 * work sits inline in Tick.
 */
#include "effects/delay-reverb/FilteredDelay.h"

#include <algorithm>

namespace qel
{

FilteredDelay::FilteredDelay(std::uint64_t capacity, float sampleRate)
    : line(std::max<std::uint64_t>(capacity, 4), std::max<std::uint64_t>(capacity, 4))
{
    line.filter.SetSampleRate(sampleRate);
}

void FilteredDelay::SetLength(std::uint64_t length) noexcept
{
    length = std::clamp<std::uint64_t>(length, 2, line.capacity);
    if (length == line.activeLength)
        return;
    line.activeLength = length;
    // Audio laid out for the old wrap point does not fit the new one, so even a one-sample change
    // starts over.
    Reset();
}

void FilteredDelay::Reset() noexcept
{
    line.filter.Reset();
    line.writeIndex = 0;
    written = 0;
}

void FilteredDelay::SetCutoff(float position) noexcept
{
    if (position != line.filter.GetPosition())
        line.filter.SetPosition(position);
}

} // namespace qel
