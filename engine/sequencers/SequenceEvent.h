#pragma once

#include <cstdint>

namespace tinyxml2
{
class XMLElement;
}

namespace qel
{

/** One timed event of a Sequence: a note with a length, a controller change or a pitch bend.

    Positions and lengths are in beats; velocity and controller values 0..1, bend -1..1. Fields
    that do not belong to the type keep what construction gave them and are ignored.

    Thread safety: a plain value.
*/
class SequenceEvent
{
public:
    enum class Type : std::int32_t
    {
        Invalid = 0,
        Note = 1,
        ControlChange = 2,
        PitchBend = 3,
    };

    /** Invalid, with that id, position 0, length 1. */
    explicit SequenceEvent(std::uint64_t eventId = 0) noexcept : id(eventId) {}
    /** A Note, id 0. */
    SequenceEvent(std::int32_t noteNumber, double beats, double noteLength, double noteVelocity) noexcept;

    /** Type Note and the four fields; id, cc, value and bend untouched. */
    void SetNote(std::int32_t noteNumber, double beats, double noteLength, double noteVelocity) noexcept;
    /** Type ControlChange and the three fields; the others untouched. */
    void SetControlChange(std::int32_t controller, double beats, double controllerValue) noexcept;
    [[nodiscard]] static SequenceEvent MakePitchBend(double beats, double bendAmount) noexcept;

    /** Appends an "event" element to parent. Message thread, allocates. */
    void SaveToXml(tinyxml2::XMLElement& parent) const;
    /** Reads an "event" (or older "note") element. False, with the event unchanged, for another
        element name or an "event" of unknown type. */
    bool LoadFromXml(const tinyxml2::XMLElement& xml);

    /** The type's XML name ("Invalid" for any value outside the enumeration). */
    [[nodiscard]] static const char* TypeName(Type t) noexcept;

    Type type = Type::Invalid;
    std::uint64_t id = 0;
    double position = 0.0;
    std::int32_t note = 0;
    double length = 1.0;
    double velocity = 0.0;
    std::int32_t cc = 0;
    double value = 0.0;
    double bend = 0.0;
};

} // namespace qel
