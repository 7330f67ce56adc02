#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/events/EventRandom.h"

namespace qel
{

/** One note of an arpeggio: the key whose velocity and routing it takes, and the note it sounds
    (before a step's offset). */
struct ArpEntry
{
    int sourceKey = 0;
    int note = 0;

    friend bool operator==(const ArpEntry&, const ArpEntry&) = default;
};

/** A held key as the pattern builder sees it: the key and the sample time of its last note-on. */
struct ArpHeldKey
{
    int key = 0;
    std::int64_t onTime = 0;
};

/** The arpeggiator's pattern modes ("Mode"). */
enum class ArpMode : int
{
    up = 0, down, upDown, downUp, zigZagUp, zigZagDown, zigZagUpDown, zigZagDownUp,
    spiralIn, spiralOut, spiralInOut, spiralOutIn, pinkyUp, pinkyDown, pinkyUpDown, pinkyDownUp,
    thumbUp, thumbDown, thumbUpDown, thumbDownUp, random, randomOctave, randomCycle, randomCycleOctave,
    asPlayed, chord, monoBassline
};

inline constexpr int numArpModes = 27;

/** "OctaveMode": octave copies of the whole pattern, or of the keys before the pattern is made. */
enum class ArpOctaveMode : int
{
    repeatPattern = 0,
    repeatKeys = 1
};

/** The settings the builder reads. */
struct ArpPatternSettings
{
    ArpMode mode = ArpMode::up;
    int octave = 0; ///< -6..6
    ArpOctaveMode octaveMode = ArpOctaveMode::repeatKeys;
    int numStrike = 1; ///< 1..4
    bool repeatTopNote = false;
    bool repeatBottomNote = false;
};

/** The ordered note list of an arpeggio, with room for every pattern the settings can make, so a
    rebuild on the audio thread never allocates. */
class ArpPattern
{
public:
    /** Room for the largest pattern: 4 x 128 + 2 entries per octave copy, each struck 4 times. */
    static constexpr std::size_t capacity = (4 * 128 + 2) * 7 * 4;

    ArpPattern();

    [[nodiscard]] std::size_t Size() const noexcept { return entries.size(); }
    [[nodiscard]] bool Empty() const noexcept { return entries.empty(); }
    [[nodiscard]] const ArpEntry& operator[](std::size_t i) const noexcept { return entries[i]; }
    [[nodiscard]] std::span<const ArpEntry> Entries() const noexcept { return entries; }

    void Clear() noexcept { entries.clear(); }
    /** Copies another pattern without allocating. */
    void CopyFrom(const ArpPattern& other) noexcept;

    /** Builds the pattern of the given held keys (any order) in place. lastPlayed, when given, is
        the note the arpeggio played last: the random cycle modes do not start with it. Audio
        thread; no allocation. */
    void Build(const ArpPatternSettings& settings, std::span<const ArpHeldKey> held, std::optional<int> lastPlayed,
               EventRandom& random) noexcept;

private:
    void Push(const ArpEntry& entry) noexcept;
    void BuildMode(const ArpPatternSettings& s, std::optional<int> lastPlayed, EventRandom& random) noexcept;
    void Shuffle(EventRandom& random) noexcept;

    std::vector<ArpEntry> entries;
    std::vector<ArpEntry> keys; // the held list H, ascending by note
};

} // namespace qel
