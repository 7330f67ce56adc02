#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "engine/sequencers/SequenceEvent.h"
#include "foundation/String.h"

namespace tinyxml2
{
class XMLElement;
}

namespace qel
{

class OutputStream;
class Path;

/** The content of one pattern of the linear sequencer: a named, looping list of timed events,
    ordered by position, with positions and the loop length in beats.

    Every event that enters takes the next id of the sequence (never reset, also not by Clear);
    events at equal positions keep the order in which they entered. The play end is the index of
    the first Note at or after the length: playback plays the events below it once per loop.

    The length is never below minimumLength, so the remainders of playback and EraseRange stay
    defined whatever a caller or a file gives.

    Thread safety: none of its own; the owner guards it (see docs/sequencers.md).
*/
class Sequence
{
public:
    using EventPointer = std::shared_ptr<SequenceEvent>;

    /** The shortest loop a sequence takes, in beats. */
    static constexpr double minimumLength = 1.0 / 1024.0;

    Sequence() = default;
    /** Name and length copied; the events are added anew, so they take ids from this sequence's
        own counter. */
    Sequence(const Sequence& other);
    Sequence& operator=(const Sequence& other);

    void Clear() noexcept;
    /** Stores a copy of the event under the next id, in position order. Returns the id. */
    std::uint64_t AddEvent(const SequenceEvent& event);
    /** Restores position order (stable) after events were moved, and the play end. */
    void SortEvents() noexcept;
    /** Removes the events in [start, start + span), wrapped at the length. True when any went. */
    bool EraseRange(double start, double span);

    /** The first index whose position is at least position - tolerance. */
    [[nodiscard]] std::optional<std::size_t> FindFirstAtOrAfter(double position, double tolerance) const noexcept;
    /** The first index whose event spans position (both ends included). */
    [[nodiscard]] std::optional<std::size_t> FindCovering(double position) const noexcept;
    /** index below GetNumEvents(). */
    [[nodiscard]] const EventPointer& GetEvent(std::size_t index) const noexcept { return events[index]; }
    /** The event with that id, or null. */
    [[nodiscard]] EventPointer FindById(std::uint64_t id) const;

    [[nodiscard]] std::size_t GetNumEvents() const noexcept { return events.size(); }
    [[nodiscard]] bool IsEmpty() const noexcept { return events.empty(); }
    [[nodiscard]] std::uint32_t GetPlayEnd() const noexcept { return playEnd; }
    [[nodiscard]] std::uint64_t GetNextId() const noexcept { return nextId; }

    [[nodiscard]] double GetLength() const noexcept { return length; }
    /** Lengths below minimumLength (and NaN) become minimumLength. */
    void SetLength(double beats) noexcept;

    [[nodiscard]] const String& GetName() const noexcept { return name; }
    void SetName(const String& newName) { name = newName; }

    /** Appends a "Sequence" element with the events to parent. Message thread, allocates. */
    void SaveToXml(tinyxml2::XMLElement& parent) const;
    /** Replaces the content with a "Sequence" element's: every child becomes one event (an
        unreadable one an Invalid event), then the events are put in position order. */
    void LoadFromXml(const tinyxml2::XMLElement& xml);

    /** Writes the events as a Standard MIDI File (480 ticks per quarter, a conductor track with
        the meter and tempo). False when the file cannot be opened or a write fails. Message
        thread, does I/O. */
    bool ExportMidiFile(const Path& path, int numerator, int denominator, double sampleRate, double tempo) const;
    /** The same into an open stream. */
    bool ExportMidiFile(OutputStream& stream, int numerator, int denominator, double sampleRate, double tempo) const;

private:
    void InsertionSort() noexcept;
    void UpdatePlayEnd() noexcept;

    std::uint64_t nextId = 0;
    String name;
    std::vector<EventPointer> events;
    std::map<std::uint64_t, EventPointer> eventsById;
    double length = 1.0;
    std::uint32_t playEnd = 0;
};

} // namespace qel
