/*
 * Fills sequence events and carries them to and from XML. The type decides which fields are
 * written and read, and TypeName supplies the type text for both directions, so changing one of
 * its strings makes events saved earlier unreadable.
 */
#include "engine/sequencers/SequenceEvent.h"

#include <cstring>

#include <tinyxml2.h>

#include "engine/sequencers/SequencerXmlNames.h"
#include "foundation/XmlAttributes.h"

namespace qel
{

SequenceEvent::SequenceEvent(std::int32_t noteNumber, double beats, double noteLength, double noteVelocity) noexcept
{
    SetNote(noteNumber, beats, noteLength, noteVelocity);
}

void SequenceEvent::SetNote(std::int32_t noteNumber, double beats, double noteLength, double noteVelocity) noexcept
{
    type = Type::Note;
    note = noteNumber;
    position = beats;
    length = noteLength;
    velocity = noteVelocity;
}

// An event that was a note keeps its length and velocity, which SaveToXml then leaves out.
void SequenceEvent::SetControlChange(std::int32_t controller, double beats, double controllerValue) noexcept
{
    type = Type::ControlChange;
    cc = controller;
    position = beats;
    value = controllerValue;
}

SequenceEvent SequenceEvent::MakePitchBend(double beats, double bendAmount) noexcept
{
    // Starts from a default event, so id is 0 and length 1.
    SequenceEvent e;
    e.type = Type::PitchBend;
    e.position = beats;
    e.bend = bendAmount;
    return e;
}

const char* SequenceEvent::TypeName(Type t) noexcept
{
    switch (t)
    {
        case Type::Note: return "Note";
        case Type::ControlChange: return "ControlChange";
        case Type::PitchBend: return "PitchBend";
        case Type::Invalid: break;
    }
    return "Invalid";
}

void SequenceEvent::SaveToXml(tinyxml2::XMLElement& parent) const
{
    namespace names = sequencer_xml;
    tinyxml2::XMLElement& xml = *parent.InsertNewChildElement(names::event);
    // An Invalid event is written too, but LoadFromXml refuses it before reading the position, so
    // Sequence::LoadFromXml brings it back as an Invalid event at position 0.
    xml.SetAttribute(names::type, TypeName(type));
    xml.SetAttribute(names::position, position);
    switch (type)
    {
        case Type::Note:
            xml.SetAttribute(names::note, static_cast<unsigned>(note));
            xml.SetAttribute(names::length, length);
            xml.SetAttribute(names::velocity, velocity);
            break;
        case Type::ControlChange:
            xml.SetAttribute(names::cc, static_cast<unsigned>(cc));
            xml.SetAttribute(names::value, value);
            break;
        case Type::PitchBend: xml.SetAttribute(names::bend, bend); break;
        case Type::Invalid: break;
    }
}

bool SequenceEvent::LoadFromXml(const tinyxml2::XMLElement& xml)
{
    namespace names = sequencer_xml;
    // Kept apart from the member until the checks have passed, so that a false return leaves the
    // event as it was.
    Type newType = Type::Invalid;
    if (std::strcmp(xml.Name(), names::event) == 0)
    {
        const char* text = xml.Attribute(names::type);
        if (text == nullptr)
            return false;
        for (const Type t : {Type::Note, Type::ControlChange, Type::PitchBend})
            if (std::strcmp(text, TypeName(t)) == 0)
                newType = t;
        // Reached for unknown text and also for a literal "Invalid", which the loop does not try.
        if (newType == Type::Invalid)
            return false;
    }
    else if (std::strcmp(xml.Name(), names::legacyNote) == 0)
        newType = Type::Note;
    else
        return false;

    // Nothing from here on returns false.
    type = newType;
    // A missing position keeps the current one, whereas the fields below fall back to 0; a note
    // without a length thus gets 0, not the 1 from construction.
    if (const auto beats = XmlGetOptionalDouble(&xml, names::position))
        position = *beats;
    switch (type)
    {
        case Type::Note:
            note = XmlGetPositiveInt(&xml, names::note, 0);
            length = XmlGetDouble(&xml, names::length, 0.0);
            velocity = XmlGetDouble(&xml, names::velocity, 0.0);
            break;
        case Type::ControlChange:
            cc = XmlGetPositiveInt(&xml, names::cc, 0);
            value = XmlGetDouble(&xml, names::value, 0.0);
            break;
        case Type::PitchBend: bend = XmlGetDouble(&xml, names::bend, 0.0); break;
        case Type::Invalid: break;
    }
    return true;
}

} // namespace qel
