#pragma once

#include <cstdint>

#include "foundation/String.h"

namespace qel
{

// The five grids of the sequencers, indexed 0..4: "8", "8T", "16", "16T", "32" steps per 4-beat
// bar. An index outside 0..4 reads as sixteenths. Any thread.

inline constexpr std::int32_t numStepDivisions = 5;

/** 8, 12, 16, 24 or 32; 16 outside 0..4. */
[[nodiscard]] double StepsPerBar(std::int32_t index) noexcept;
/** "8", "8T", "16", "16T" or "32"; "16" outside 0..4. */
[[nodiscard]] const char* StepDivisionName(std::int32_t index) noexcept;
/** The index of a name, compared exactly (letter case included); 2 for anything else. */
[[nodiscard]] std::int32_t StepDivisionFromName(const String& name) noexcept;

} // namespace qel
