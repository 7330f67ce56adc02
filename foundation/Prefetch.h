#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace qel
{

/** Prefetch hints for reads about to happen. They read and write nothing and cannot fault, so
    any arguments are safe; they only cost a few instructions a cache line.

    Thread safety: any thread, the audio thread included.
*/

/** The most a single hint asks for: sixteen lines. A read wider than this gets its first part,
    and the hardware's own prefetcher follows on from there; asking for more lines than the core
    can have in flight stalls it and costs more than it saves. */
constexpr std::size_t maxPrefetchBytes = 1024;

/** Asks the cache for the lines of [begin, begin + bytes), at most maxPrefetchBytes of them. */
inline void PrefetchForRead(const void* begin, std::size_t bytes) noexcept
{
    constexpr std::uintptr_t line = 64;
    const auto address = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t first = address & ~(line - 1);
    const std::size_t lines = (address + std::min(bytes, maxPrefetchBytes) - first + line - 1) / line;
    for (std::size_t i = 0; i < lines; ++i)
    {
        const auto* at = reinterpret_cast<const void*>(first + i * line);
        __builtin_prefetch(at, 0, 3);
        // GCC takes a loop of nothing but prefetches for one without effect and drops it whole;
        // an empty statement it must keep holds the loop in place.
        __asm__ volatile("" : : "r"(at));
    }
}

/** Asks the cache for the rows that a variable-rate read of count frames from position (in rows)
    moving rate rows a frame touches, one row before and three after included, kept within
    [0, rowCount). Row r is at rows + r x bytesPerRow. */
inline void PrefetchRowsForRead(const void* rows, std::size_t bytesPerRow, std::size_t rowCount, double position,
                                double rate, std::uint32_t count) noexcept
{
    if (rows == nullptr || count == 0 || bytesPerRow == 0 || rowCount == 0)
        return;
    const double last = position + static_cast<double>(count) * rate;
    const double low = std::floor(std::min(position, last)) - 1.0;
    const double high = std::floor(std::max(position, last)) + 3.0;
    const auto end = static_cast<double>(rowCount);
    // Also false for NaN: nothing to ask for.
    if (! (high > 0.0 && low < end))
        return;
    const auto first = static_cast<std::size_t>(std::max(low, 0.0));
    const auto stop = static_cast<std::size_t>(std::min(high, end));
    PrefetchForRead(static_cast<const char*>(rows) + first * bytesPerRow, (stop - first) * bytesPerRow);
}

} // namespace qel
