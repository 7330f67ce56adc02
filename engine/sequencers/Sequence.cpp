#include "engine/sequencers/Sequence.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <tinyxml2.h>

#include "engine/sequencers/SequencerXmlNames.h"
#include "foundation/MidiEvent.h"
#include "foundation/MidiFileWriter.h"
#include "foundation/OutputStream.h"
#include "foundation/XmlAttributes.h"
#include "vfs/Path.h"

namespace qel
{

namespace sequence_detail
{
// Position order with NaN positions after every number, so the order stays strict and weak for
// std::stable_sort whatever a file holds; numbers compare as usual.
bool PositionBefore(const Sequence::EventPointer& a, const Sequence::EventPointer& b) noexcept
{
    const bool aNaN = std::isnan(a->position), bNaN = std::isnan(b->position);
    if (aNaN || bNaN)
        return ! aNaN && bNaN;
    return a->position < b->position;
}

// A sample time from beats: negative (and NaN) gives 0, beyond the range the largest time.
std::int64_t SampleTime(double beats, double samplesPerBeat) noexcept
{
    const double samples = std::trunc(beats * samplesPerBeat);
    if (! (samples > 0.0))
        return 0;
    constexpr double largest = 9.2e18;
    return samples >= largest ? static_cast<std::int64_t>(largest) : static_cast<std::int64_t>(samples);
}

// floor(x + 0.5) as an int, NaN as 0 and far values clamped, for the data bytes.
int RoundedInt(double x) noexcept
{
    const double r = std::floor(x + 0.5);
    if (std::isnan(r))
        return 0;
    return static_cast<int>(std::clamp(r, -1.0e9, 1.0e9));
}

std::uint8_t Byte(int value) noexcept
{
    return static_cast<std::uint8_t>(value & 0x7F);
}
} // namespace sequence_detail

Sequence::Sequence(const Sequence& other)
{
    *this = other;
}

Sequence& Sequence::operator=(const Sequence& other)
{
    if (this == &other)
        return *this;
    name = other.name;
    length = other.length;
    Clear();
    // The other's list is in order already: each copy goes to the end (adding them one by one
    // sorted the whole list again for each, quadratic in the events).
    events.reserve(other.events.size());
    for (const EventPointer& e : other.events)
    {
        auto copy = std::make_shared<SequenceEvent>(*e);
        copy->id = nextId++;
        eventsById[copy->id] = copy;
        events.push_back(std::move(copy));
    }
    UpdatePlayEnd();
    return *this;
}

void Sequence::Clear() noexcept
{
    events.clear();
    eventsById.clear();
    playEnd = 0;
}

std::uint64_t Sequence::AddEvent(const SequenceEvent& event)
{
    auto copy = std::make_shared<SequenceEvent>(event);
    const std::uint64_t id = nextId++;
    copy->id = id;
    // After every event at or before its position, so equal positions keep the order of entry;
    // found by halving, and the play end follows, so that adding a take of thousands of events
    // (a commit, under the lock the audio thread tries) is not quadratic in them.
    const auto at = std::upper_bound(events.begin(), events.end(), copy, sequence_detail::PositionBefore);
    const auto index = static_cast<std::uint32_t>(at - events.begin());
    const bool endsPlay = copy->type == SequenceEvent::Type::Note && copy->position >= length;
    events.insert(at, copy);
    eventsById[id] = std::move(copy);
    if (endsPlay)
        playEnd = std::min(playEnd, index);
    else if (index <= playEnd)
        ++playEnd;
    return id;
}

void Sequence::SortEvents() noexcept
{
    InsertionSort();
    UpdatePlayEnd();
}

void Sequence::InsertionSort() noexcept
{
    // Linear on a list that is already in order, as it nearly always is.
    for (std::size_t i = 1; i < events.size(); ++i)
    {
        std::size_t j = i;
        while (j > 0 && sequence_detail::PositionBefore(events[i], events[j - 1]))
            --j;
        if (j != i)
            std::rotate(events.begin() + static_cast<std::ptrdiff_t>(j), events.begin() + static_cast<std::ptrdiff_t>(i),
                        events.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
}

void Sequence::UpdatePlayEnd() noexcept
{
    const auto end = std::find_if(events.begin(), events.end(), [this](const EventPointer& e) {
        return e->type == SequenceEvent::Type::Note && e->position >= length;
    });
    playEnd = static_cast<std::uint32_t>(end - events.begin());
}

bool Sequence::EraseRange(double start, double span)
{
    const double a = std::fmod(start, length);
    const double e = a + span;
    const auto inside = [&](double p) {
        if (e < length)
            return p >= a && p < e;
        return (p >= a && p < length) || (p >= 0.0 && p < std::fmod(e, length));
    };
    bool removed = false;
    std::erase_if(events, [&](const EventPointer& event) {
        if (! inside(event->position))
            return false;
        eventsById.erase(event->id);
        removed = true;
        return true;
    });
    UpdatePlayEnd();
    return removed;
}

std::optional<std::size_t> Sequence::FindFirstAtOrAfter(double position, double tolerance) const noexcept
{
    for (std::size_t i = 0; i < events.size(); ++i)
        if (events[i]->position >= position - tolerance)
            return i;
    return std::nullopt;
}

std::optional<std::size_t> Sequence::FindCovering(double position) const noexcept
{
    for (std::size_t i = 0; i < events.size(); ++i)
        if (events[i]->position <= position && position <= events[i]->position + events[i]->length)
            return i;
    return std::nullopt;
}

Sequence::EventPointer Sequence::FindById(std::uint64_t id) const
{
    const auto it = eventsById.find(id);
    return it != eventsById.end() ? it->second : nullptr;
}

void Sequence::SetLength(double beats) noexcept
{
    length = beats >= minimumLength ? beats : minimumLength;
    UpdatePlayEnd();
}

void Sequence::SaveToXml(tinyxml2::XMLElement& parent) const
{
    namespace names = sequencer_xml;
    tinyxml2::XMLElement& xml = *parent.InsertNewChildElement(names::sequence);
    xml.SetAttribute(names::name, name.CStr());
    xml.SetAttribute(names::length, length);
    for (const EventPointer& e : events)
        e->SaveToXml(xml);
}

void Sequence::LoadFromXml(const tinyxml2::XMLElement& xml)
{
    namespace names = sequencer_xml;
    // Loading replaces the content: a longer sequence must not keep events the file does not
    // hold, and files written by hand need not be in order.
    Clear();
    for (const tinyxml2::XMLElement* child = xml.FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement())
    {
        auto event = std::make_shared<SequenceEvent>(nextId++);
        (void) event->LoadFromXml(*child);
        eventsById[event->id] = event;
        events.push_back(std::move(event));
    }
    const char* text = xml.Attribute(names::name);
    name = String(text);
    std::stable_sort(events.begin(), events.end(), sequence_detail::PositionBefore);
    SetLength(XmlGetDouble(&xml, names::length, 1.0));
}

bool Sequence::ExportMidiFile(const Path& path, int numerator, int denominator, double sampleRate, double tempo) const
{
    const std::unique_ptr<OutputStream> stream = path.CreateOutputStream(0);
    return stream != nullptr && ExportMidiFile(*stream, numerator, denominator, sampleRate, tempo);
}

bool Sequence::ExportMidiFile(OutputStream& stream, int numerator, int denominator, double sampleRate,
                              double tempo) const
{
    using sequence_detail::Byte;
    using sequence_detail::RoundedInt;
    using sequence_detail::SampleTime;
    const double samplesPerBeat = sampleRate * 60.0 / tempo;
    std::vector<MidiEvent> midi;
    midi.reserve(events.size() * 2);
    for (const EventPointer& e : events)
    {
        const std::int64_t at = SampleTime(e->position, samplesPerBeat);
        switch (e->type)
        {
            case SequenceEvent::Type::Note:
                midi.emplace_back(at, 0, 0x90, Byte(e->note), Byte(RoundedInt(e->velocity * 127.0)));
                midi.emplace_back(SampleTime(e->position + e->length, samplesPerBeat), 0, 0x80, Byte(e->note), 0);
                break;
            case SequenceEvent::Type::ControlChange:
                midi.emplace_back(at, 0, 0xB0, Byte(e->cc), Byte(RoundedInt(e->value * 127.0)));
                break;
            case SequenceEvent::Type::PitchBend:
            {
                const int g = RoundedInt(e->bend * (e->bend > 0.0 ? 8191.0 : 8192.0));
                midi.emplace_back(at, 0, 0xE0, Byte(g), Byte((g + 8192) >> 7));
                break;
            }
            case SequenceEvent::Type::Invalid: break;
        }
    }
    // A note's note-on stays before its own note-off at the same time.
    std::stable_sort(midi.begin(), midi.end(),
                     [](const MidiEvent& a, const MidiEvent& b) { return a.GetTime() < b.GetTime(); });
    MidiFileWriter writer(stream, numerator, denominator, static_cast<float>(sampleRate), static_cast<float>(tempo));
    return writer.Write(midi);
}

} // namespace qel
