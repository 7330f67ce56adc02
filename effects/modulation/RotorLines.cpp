/*
 * Lays the lines end to end in one block, line k starting at k times the length, and zeroes them
 * at every Allocate.
 */
#include "effects/modulation/RotorLines.h"

#include "engine/element/BlockArena.h"

namespace qel
{

void RotorLines::Allocate(std::uint32_t lineCount, float sampleRate, BlockArena* arena)
{
    const auto samples = static_cast<std::uint32_t>(std::max(0.5f * sampleRate, 0.0f));
    const std::uint32_t newLength = std::max(samples, 4u);
    // Storage is requested again only when the shape changes or none is held, so preparing again
    // at the same rate takes no more arena memory.
    if (data == nullptr || newLength != length || lineCount != count)
    {
        const std::size_t total = static_cast<std::size_t>(newLength) * lineCount;
        if (arena != nullptr)
            data = arena->AllocateArray<float>(total);
        else
        {
            heap.assign(total, 0.0f);
            data = heap.data();
        }
        length = newLength;
        count = lineCount;
    }
    Clear();
}

void RotorLines::Clear() noexcept
{
    if (data != nullptr)
        std::fill_n(data, static_cast<std::size_t>(length) * count, 0.0f);
    write = 0;
}

} // namespace qel
