#include "engine/parameters/TempoSyncTable.h"

#include <cmath>

namespace qel
{

// "Nx" is N bars of four beats.
const std::array<TempoSyncNote, TempoSyncNoteCount> TempoSyncNotes { {
    { "32x", 128.0f },
    { "16x", 64.0f },
    { "8x", 32.0f },
    { "7x", 28.0f },
    { "6x", 24.0f },
    { "5x", 20.0f },
    { "4x", 16.0f },
    { "3x", 12.0f },
    { "2x", 8.0f },
    { "1/1 dot", 6.0f },
    { "1/1", 4.0f },
    { "1/2 dot", 3.0f },
    { "1/1 tri", 8.0f / 3.0f },
    { "1/2", 2.0f },
    { "1/4 dot", 1.5f },
    { "1/2 tri", 4.0f / 3.0f },
    { "1/4", 1.0f },
    { "1/8 dot", 0.75f },
    { "1/4 tri", 2.0f / 3.0f },
    { "1/8", 0.5f },
    { "1/16 dot", 0.375f },
    { "1/8 tri", 1.0f / 3.0f },
    { "1/16", 0.25f },
    { "1/32 dot", 0.1875f },
    { "1/16 tri", 1.0f / 6.0f },
    { "1/32", 0.125f },
    { "1/64 dot", 0.09375f },
    { "1/32 tri", 1.0f / 12.0f },
    { "1/64", 0.0625f },
    { "1/64 tri", 1.0f / 24.0f },
} };

std::size_t GetTempoSyncPosition(float beats) noexcept
{
    // The small tolerance lets a value a rounding step below an entry still count as that entry.
    const float tolerant = beats + 0.0001f;
    for (std::size_t i = 0; i + 1 < TempoSyncNoteCount; ++i)
        if (TempoSyncNotes[i].beats <= tolerant)
            return i;
    return TempoSyncNoteCount - 1;
}

std::size_t GetTempoSyncPositionFromNormalised(float position) noexcept
{
    // The product is single precision, the rounding double precision.
    const float scaled = position * static_cast<float>(TempoSyncNoteCount - 1);
    const double rounded = std::floor(static_cast<double>(scaled) + 0.5);
    if (!(rounded > 0.0))
        return 0;
    if (rounded >= static_cast<double>(TempoSyncNoteCount - 1))
        return TempoSyncNoteCount - 1;
    return static_cast<std::size_t>(rounded);
}

} // namespace qel
