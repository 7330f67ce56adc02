/*
 * Sizes and clears one contiguous run of floats that holds every delay line back to back. Place
 * takes the run from the voice's arena or the heap and does not zero arena memory itself, so
 * ClearLines belongs between Place and the first read.
 */
#include "effects/modulation/VoiceLines.h"

#include "engine/element/BlockArena.h"

#include <algorithm>
#include <cstddef>

namespace qel
{

void VoiceLines::Place(std::uint32_t length, std::uint32_t minimum, std::uint32_t channels, std::uint32_t perChannel)
{
    linesPerChannel = perChannel;
    if (length == lineLength && channels == lineCount && lines != nullptr)
        return;
    lineLength = std::max(length, minimum);
    lineCount = channels;
    const std::size_t total = static_cast<std::size_t>(lineLength) * lineCount * linesPerChannel;
    if (arena != nullptr)
    {
        lines = arena->AllocateArray<float>(total);
        if (lines == nullptr)
            lineCount = 0; // no room in the voice: this voice passes dry
    }
    else
    {
        heapLines.assign(total, 0.0f);
        // Taken after assign, which may move the vector's storage.
        lines = heapLines.data();
    }
}

void VoiceLines::ClearLines() noexcept
{
    if (lines != nullptr)
        std::fill_n(lines, static_cast<std::size_t>(lineLength) * lineCount * linesPerChannel, 0.0f);
}

} // namespace qel
