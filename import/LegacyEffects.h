#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace qel
{

class ProcessingElement;
struct EffectInfo;
struct QEL1EffectSlot;

/** The length in quarter-note beats of a legacy tempo-sync index: rows 0-8 multiples of a whole
    note (128 down to 8 beats), 9-14 the plain notes, 15-20 dotted, 21-26 triplets. Fractions are
    cut off; below 1, negative values and NaN give row 0, 26 and above row 26. */
[[nodiscard]] float LegacyNoteLength(float index) noexcept;

/** One row of the legacy effect table: the element type and up to five parameters for value
    slots 0-4 (null: the slot is skipped), and which slots hold a time or rate that becomes a
    note length when the effect is tempo-synced. */
struct LegacyEffectRow
{
    std::int32_t code;
    const char* typeName;
    std::array<const char*, 5> parameters;
    std::array<bool, 5> synced;
};

/** The row of a legacy effect code, or nothing (0, 700, 1600, 2200 and unknown codes). */
[[nodiscard]] std::optional<LegacyEffectRow> FindLegacyEffectRow(std::int32_t code) noexcept;

/** A new effect element for a legacy effect record, or null: no row for its code, or its type is
    not registered (logged). SyncToHost and Bypass follow whether their words are positive; the
    synced slots of a synced record become note lengths, clamped to the parameter's range taken
    in beats; other float values are clamped to the parameter's range. Loading thread. */
[[nodiscard]] std::shared_ptr<ProcessingElement> CreateLegacyEffect(const EffectInfo& effect);

/** The same for an effect slot of a legacy multi, which stores only five float values (integer
    and Boolean parameters would take them truncated, or whether they are positive). */
[[nodiscard]] std::shared_ptr<ProcessingElement> CreateLegacyEffect(const QEL1EffectSlot& effect);

} // namespace qel
