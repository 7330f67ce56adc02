#pragma once

#include <array>
#include <cstddef>

namespace qel
{

/** One tempo-synced note length: its text and its length in beats (quarter notes). */
struct TempoSyncNote
{
    const char* text;
    float beats;
};

/** The 30 note lengths a tempo-synced parameter can take, longest first: "32x" (128 beats) to
    "1/64 tri" (1/24 beat). Position i is also normalised position i / 29 of the synced mappers.
    Lengths with a third in them are the nearest 32-bit floats. */
inline constexpr std::size_t TempoSyncNoteCount = 30;
extern const std::array<TempoSyncNote, TempoSyncNoteCount> TempoSyncNotes;

/** Position of a length in beats: the first of positions 0 to 28 whose length is at most
    beats + 0.0001, else 29. A length between two entries gives the shorter one.
    Any thread; no allocation. */
[[nodiscard]] std::size_t GetTempoSyncPosition(float beats) noexcept;

/** Position nearest to a normalised position: floor(position * 29 + 0.5), clamped to 0..29
    (not-a-number gives 0). Any thread; no allocation. */
[[nodiscard]] std::size_t GetTempoSyncPositionFromNormalised(float position) noexcept;

} // namespace qel
