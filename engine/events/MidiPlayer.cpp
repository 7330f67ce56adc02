#include "engine/events/MidiPlayer.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <tinyxml2.h>

#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/events/EventListEdit.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/ParameterRegistry.h"

namespace qel
{

struct MidiPlayer::Block
{
    EventBuffer& output;
};

namespace midi_player
{
MidiPlayer::ParameterIds RegisterAll()
{
    ParameterRegistry& registry = ParameterRegistry::GetInstance();
    MidiPlayer::ParameterIds ids {};

    ParameterDescription<String> name("SequenceName", String("?????"), ParameterAccess::ReadWrite, ParameterScope::Element);
    ids.sequenceName = registry.RegisterString(name);

    ParameterDescription<int> base("BaseNote", 60, 0, 127, ParameterUnit::MidiKey, 0, ParameterAccess::ReadWrite,
                                   ParameterScope::Element);
    ids.baseNote = registry.RegisterInt(base);

    auto flag = [&](const std::string& parameterName, const std::string& display) {
        ParameterDescription<bool> d(parameterName.c_str(), false, ParameterAccess::ReadWrite, ParameterScope::Element);
        d.SetDisplayName(display.c_str());
        return registry.RegisterBool(d);
    };
    ids.loop = flag("Loop", "Loop");
    ParameterDescription<bool> transpose("Transpose", true, ParameterAccess::ReadWrite, ParameterScope::Element);
    ids.transpose = registry.RegisterBool(transpose);
    ids.autoPlay = flag("AutoPlay", "AutoPlay");
    for (int c = 0; c < MidiPlayer::numChannels; ++c)
        ids.channelBypass[static_cast<std::size_t>(c)] =
            flag("ChannelBypass" + std::to_string(c), "MIDI Channel " + std::to_string(c + 1) + " Bypass");
    return ids;
}

[[maybe_unused]] const MidiPlayer::ParameterIds& idsAtStart = MidiPlayer::RegisterParameters();

int PositiveInt(const tinyxml2::XMLElement& xml, const char* attribute)
{
    int value = 0;
    if (xml.QueryIntAttribute(attribute, &value) != tinyxml2::XML_SUCCESS)
        return 0;
    return std::max(value, 0);
}

double Double(const tinyxml2::XMLElement& xml, const char* attribute, double missing)
{
    double value = missing;
    if (xml.QueryDoubleAttribute(attribute, &value) != tinyxml2::XML_SUCCESS || ! std::isfinite(value))
        return missing;
    return value;
}

RenderEvent Produced(EventType type, std::uint32_t offset, int channel, int data1, int data2) noexcept
{
    RenderEvent e {};
    e.type = type;
    e.time = offset;
    e.input = -1;
    e.channel = channel;
    e.layer = -1;
    e.data1 = data1;
    e.data2 = data2;
    if (type == EventType::NoteOn || type == EventType::NoteOff)
        e.vol = 1.0f;
    return e;
}
} // namespace midi_player

const MidiPlayer::ParameterIds& MidiPlayer::RegisterParameters()
{
    static const ParameterIds ids = midi_player::RegisterAll();
    return ids;
}

MidiPlayer::MidiPlayer(const String& instanceName) : EventProcessor("MidiPlayer", instanceName)
{
    sounding.reserve(maxSoundingNotes);

    const ParameterIds& ids = RegisterParameters();
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<bool> bools;
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.loop), *this, &MidiPlayer::SetLoop, &MidiPlayer::GetLoop));
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.transpose), *this, &MidiPlayer::SetTranspose,
                                      &MidiPlayer::GetTranspose));
    bools.push_back(MakeParameterInfo(*registry.FindBool(ids.autoPlay), *this, &MidiPlayer::SetAutoPlay,
                                      &MidiPlayer::GetAutoPlay));
    for (int c = 0; c < numChannels; ++c)
        bools.push_back(MakeParameterInfo(*registry.FindBool(ids.channelBypass[static_cast<std::size_t>(c)]), *this,
                                          &MidiPlayer::SetChannelBypass, &MidiPlayer::GetChannelBypass, c));
    ParameterInfoList<int> ints;
    ints.push_back(MakeParameterInfo(*registry.FindInt(ids.baseNote), *this, &MidiPlayer::SetBaseNote,
                                     &MidiPlayer::GetBaseNote));
    ParameterInfoList<String> strings;
    strings.push_back(MakeParameterInfo(*registry.FindString(ids.sequenceName), *this, &MidiPlayer::SetSequenceName,
                                        &MidiPlayer::GetSequenceName));
    AddParameters("MidiPlayer", {}, std::move(bools), std::move(ints), std::move(strings));
    ClearModifiedFlag();
}

void MidiPlayer::SetChannelBypass(int channel, bool value) noexcept
{
    if (channel >= 0 && channel < numChannels)
        channelBypass[static_cast<std::size_t>(channel)].store(value, std::memory_order_relaxed);
}

bool MidiPlayer::GetChannelBypass(int channel) const noexcept
{
    return channel >= 0 && channel < numChannels
           && channelBypass[static_cast<std::size_t>(channel)].load(std::memory_order_relaxed);
}

void MidiPlayer::SetSequence(std::vector<Event> events, double lengthBeats)
{
    sequence = std::move(events);
    length = lengthBeats;
    nextEvent = std::min(nextEvent, sequence.size());
}

std::uint32_t MidiPlayer::MapParameterId(std::uint32_t parameterId) const
{
    const ParameterIds& ids = RegisterParameters();
    const std::uint32_t genericBase = ElementParameterIds::Get().GenericBase();
    if (parameterId < genericBase || parameterId - genericBase > 20)
        return parameterId;
    const std::uint32_t k = parameterId - genericBase;
    const std::uint32_t first[5] = {ids.sequenceName, ids.baseNote, ids.transpose, ids.loop, ids.autoPlay};
    return k < 5 ? first[k] : ids.channelBypass[k - 5];
}

//==================================================================================================
// XML

void MidiPlayer::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    EventProcessor::SaveToXml(parent, context);
    tinyxml2::XMLElement* xml = parent.LastChildElement();
    if (xml == nullptr)
        return;
    tinyxml2::XMLElement* list = xml->InsertNewChildElement("Sequence");
    list->SetAttribute("Length", length);
    for (const Event& e : sequence)
    {
        tinyxml2::XMLElement* child = list->InsertNewChildElement("Event");
        child->SetAttribute("Time", e.time);
        child->SetAttribute("Channel", e.channel);
        child->SetAttribute("Type", static_cast<int>(e.kind));
        switch (e.kind)
        {
            case EventKind::note:
                child->SetAttribute("Note", e.data1);
                child->SetAttribute("Velocity", e.data2);
                child->SetAttribute("Length", e.length);
                break;
            case EventKind::controller:
                child->SetAttribute("CC", e.data1);
                child->SetAttribute("Value", e.data2);
                break;
            case EventKind::pitchBend: child->SetAttribute("Value", e.data2); break;
        }
    }
}

bool MidiPlayer::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    using midi_player::PositiveInt;
    sequence.clear();
    length = 4.0;
    nextEvent = 0;
    if (! EventProcessor::LoadFromXml(xml, context, version))
        return false;

    const tinyxml2::XMLElement* list = xml.FirstChildElement("Sequence");
    if (list == nullptr)
        return true;
    length = midi_player::Double(*list, "Length", 4.0);
    for (const tinyxml2::XMLElement* child = list->FirstChildElement("Event"); child != nullptr;
         child = child->NextSiblingElement("Event"))
    {
        Event e;
        e.time = midi_player::Double(*child, "Time", 0.0);
        e.channel = PositiveInt(*child, "Channel");
        const int type = PositiveInt(*child, "Type");
        if (type == int(EventKind::pitchBend))
        {
            e.kind = EventKind::pitchBend;
            e.data2 = child->IntAttribute("Value", 0);
        }
        else if (type == int(EventKind::controller))
        {
            e.kind = EventKind::controller;
            e.data1 = PositiveInt(*child, "CC");
            e.data2 = PositiveInt(*child, "Value");
        }
        else if (type == int(EventKind::note))
        {
            e.data1 = PositiveInt(*child, "Note");
            e.data2 = PositiveInt(*child, "Velocity");
            e.length = midi_player::Double(*child, "Length", 0.0);
        }
        else
        {
            continue;
        }
        sequence.push_back(e);
    }
    return true;
}

//==================================================================================================
// Playback

void MidiPlayer::SetTransportChanged(EventProcessorState&) noexcept
{
    bypassChanged.store(true, std::memory_order_release);
}

std::int64_t MidiPlayer::Ticks(double beats) const noexcept
{
    // A stored time may be any finite number of beats: beyond the clock's range it saturates (2^62
    // leaves room for the clock arithmetic), never wraps.
    constexpr double bound = 4611686018427387904.0;
    const double ticks = std::floor(beats * 6000.0 * sampleRate + 0.5);
    return static_cast<std::int64_t>(! (ticks < bound) ? bound : ticks > -bound ? ticks : -bound);
}

bool MidiPlayer::EndsLater(const SoundingNote& a, const SoundingNote& b) noexcept
{
    return a.end > b.end || (a.end == b.end && a.order > b.order);
}

void MidiPlayer::Advance(std::uint32_t frames) noexcept
{
    const auto ticks = static_cast<std::int64_t>(std::floor(frames * TicksPerFrame() + 0.5));
    sequenceClock += ticks;
    noteOffClock += ticks;
}

void MidiPlayer::ReleaseAll(std::uint32_t offset, EventBuffer& list) noexcept
{
    using midi_player::Produced;
    if (sustainPending)
    {
        sustainPending = false;
        AppendBlockEvent(list, Produced(EventType::Controller, offset, -1, 64, 0));
    }
    if (bendPending)
    {
        bendPending = false;
        AppendBlockEvent(list, Produced(EventType::PitchBend, offset, -1, 0, 64));
    }
    // In the order the notes began.
    std::sort(sounding.begin(), sounding.end(), [](const SoundingNote& a, const SoundingNote& b) { return a.order < b.order; });
    for (const SoundingNote& note : sounding)
    {
        ++noteVisits;
        AppendBlockEvent(list, Produced(EventType::NoteOff, offset, note.channel, note.note + transposition, 0));
    }
    sounding.clear();
}

void MidiPlayer::PlayEvent(Block& block, const Event& e, std::uint32_t offset) noexcept
{
    using midi_player::Produced;
    switch (e.kind)
    {
        case EventKind::pitchBend:
            AppendBlockEvent(block.output, Produced(EventType::PitchBend, offset, e.channel, e.data2 & 0x7F, e.data2 >> 7));
            bendPending = bendPending || e.data2 != 8192;
            break;
        case EventKind::controller:
            AppendBlockEvent(block.output, Produced(EventType::Controller, offset, e.channel, e.data1, e.data2));
            if (e.data1 == 64)
                sustainPending = e.data2 >= 64;
            break;
        case EventKind::note:
        {
            const int note = e.data1 + transposition;
            // A note that cannot be sent is not remembered either: no stray note-off later.
            if (note < 0 || note > 127 || sounding.size() == sounding.capacity())
                break;
            AppendBlockEvent(block.output, Produced(EventType::NoteOn, offset, e.channel, note, e.data2));
            const double end = static_cast<double>(noteOffClock) / (6000.0 * sampleRate) + e.length;
            sounding.push_back({end, startedNotes++, e.channel, e.data1});
            std::push_heap(sounding.begin(), sounding.end(), &MidiPlayer::EndsLater);
            ++noteVisits;
            break;
        }
    }
}

void MidiPlayer::EndNotesDue(Block& block, std::uint32_t offset, std::uint64_t& frames) noexcept
{
    const double perFrame = TicksPerFrame();
    while (! sounding.empty())
    {
        ++noteVisits;
        const SoundingNote& first = sounding.front();
        const double ticks = static_cast<double>(Ticks(first.end) - noteOffClock);
        const auto until = static_cast<std::uint64_t>(std::floor(std::max(ticks / perFrame, 0.0)));
        if (until > 0)
        {
            frames = std::min(frames, until);
            return;
        }
        AppendBlockEvent(block.output,
                         midi_player::Produced(EventType::NoteOff, offset, first.channel, first.note + transposition, 0));
        std::pop_heap(sounding.begin(), sounding.end(), &MidiPlayer::EndsLater);
        sounding.pop_back();
    }
}

void MidiPlayer::RunSequence(Block& block, std::uint32_t start, std::uint32_t frames) noexcept
{
    if (frames == 0)
        return;
    if (! playing)
    {
        ReleaseAll(start, block.output);
        return;
    }

    const double perFrame = TicksPerFrame();
    auto untilSequence = [&](std::int64_t ticks) {
        return static_cast<std::uint64_t>(std::ceil(std::max(static_cast<double>(ticks - sequenceClock) / perFrame, 0.0)));
    };
    const std::int64_t lengthTicks = length > 0.0 ? Ticks(length) : 0;

    std::uint32_t o = start;
    std::uint32_t left = frames;
    while (left > 0)
    {
        std::uint64_t f = left;
        if (lengthTicks > 0)
        {
            std::uint64_t g = untilSequence(lengthTicks);
            // The pass ends once the events due before its end are taken: those a full block left
            // waiting play first, and the next pass keeps its phase.
            if (g == 0 && ! (nextEvent < sequence.size() && Ticks(sequence[nextEvent].time) < lengthTicks))
            {
                if (! GetLoop())
                {
                    playing = false;
                    ReleaseAll(o, block.output);
                    return;
                }
                nextEvent = 0;
                sequenceClock -= lengthTicks;
                g = untilSequence(lengthTicks);
            }
            if (g > 0)
                f = std::min(f, g);
        }

        EndNotesDue(block, o, f);

        // A due event beyond the block's share waits for the next block.
        if (nextEvent < sequence.size() && takenThisBlock < maxEventsPerBlock)
        {
            const Event& e = sequence[nextEvent];
            const std::uint64_t d = untilSequence(Ticks(e.time));
            if (d == 0)
            {
                if (! GetChannelBypass(e.channel))
                    PlayEvent(block, e, o);
                ++nextEvent;
                ++takenThisBlock;
            }
            f = std::min(f, d);
        }

        if (f > 0)
        {
            Advance(static_cast<std::uint32_t>(f));
            o += static_cast<std::uint32_t>(f);
            left -= static_cast<std::uint32_t>(f);
        }
    }
}

void MidiPlayer::Reset()
{
    EventProcessor::Reset();
    playing = false;
    sounding.clear();
    sequenceClock = 0;
    noteOffClock = 0;
    nextEvent = 0;
    transposition = 0;
    sustainPending = false;
    bendPending = false;
}

void MidiPlayer::Restart(bool releaseFirst, Block& block, std::uint32_t offset) noexcept
{
    if (releaseFirst && playing)
        ReleaseAll(offset, block.output);
    // Notes still sounding keep their remaining time: their ends move onto the restarted clock.
    const double elapsed = static_cast<double>(noteOffClock) / (6000.0 * sampleRate);
    for (SoundingNote& note : sounding)
        note.end -= elapsed;
    // The shift may round two ends together: the heap is made again.
    std::make_heap(sounding.begin(), sounding.end(), &MidiPlayer::EndsLater);
    playing = true;
    sequenceClock = 0;
    noteOffClock = 0;
    nextEvent = 0;
}

void MidiPlayer::HandleInputEvent(Block& block, const RenderEvent& event) noexcept
{
    if (sequence.empty() || GetAutoPlay())
    {
        AppendBlockEvent(block.output, event);
        return;
    }

    const bool note = event.type == EventType::NoteOn || event.type == EventType::NoteOff;
    const bool noteOn = event.type == EventType::NoteOn && event.data2 > 0;
    const auto offset = static_cast<std::uint32_t>(event.time);
    const int base = GetBaseNote();

    if (GetTranspose())
    {
        if (noteOn)
        {
            Restart(true, block, offset);
            transposition = event.data1 - base;
        }
        else if (note && playing && event.data1 == base + transposition)
        {
            playing = false;
            ReleaseAll(offset, block.output);
        }
        else if (! note)
        {
            AppendBlockEvent(block.output, event);
        }
        return;
    }

    if (noteOn && event.data1 == base)
    {
        Restart(false, block, offset);
        transposition = 0;
    }
    else if (note && ! noteOn && event.data1 == base && playing)
    {
        playing = false;
        ReleaseAll(offset, block.output);
    }
    else
    {
        AppendBlockEvent(block.output, event);
    }
}

void MidiPlayer::ProcessEventBlock(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept
{
    ElementState* base = GetStateFor(context);
    if (base == nullptr)
        return;
    const bool bypassed = static_cast<EventProcessorState&>(*base).bypass;
    tempo = context.tempo > 0.0f ? static_cast<double>(context.tempo) : 120.0;
    const float elementRate = GetSampleRate();
    sampleRate = elementRate > 0.0f ? elementRate : context.GetSampleRate();

    EventBuffer output = MakeBlockEventBuffer(context);
    Block block {output};
    takenThisBlock = 0;
    const std::size_t count = events.size(); // the incoming events; clean-up may be appended below

    if (bypassChanged.exchange(false, std::memory_order_acquire))
    {
        if (bypassed)
            ReleaseAll(0, events);
        else
            AppendBlockEvent(output, midi_player::Produced(EventType::Controller, 0, -1, 123, 127));
    }

    if (GetAutoPlay())
    {
        if (context.playState == PlayState::Playing && ! playing)
        {
            double p = context.songPosition;
            if (GetLoop() && length > 0.0)
                p = std::fmod(p, length);
            playing = true;
            sequenceClock = noteOffClock = Ticks(p);
            nextEvent = static_cast<std::size_t>(
                std::find_if(sequence.begin(), sequence.end(), [&](const Event& e) { return e.time >= p; }) - sequence.begin());
            transposition = 0;
        }
        else if (context.playState == PlayState::Stopped && playing)
        {
            playing = false;
            ReleaseAll(0, output);
        }
    }

    // The incoming list is read while events are appended to the output only.
    std::uint32_t position = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        const RenderEvent event = events[i];
        const auto t = static_cast<std::uint32_t>(std::min<std::uint64_t>(event.time, numFrames));
        if (t != position)
            RunSequence(block, position, t - position);
        position = t;
        HandleInputEvent(block, event);
    }
    if (numFrames > position)
        RunSequence(block, position, numFrames - position);

    if (! bypassed)
    {
        SortByTime(output);
        ReplaceBlockEvents(events, output);
    }
    else if (events.size() != count)
    {
        SortByTime(events);
    }
}

} // namespace qel

QEL_REGISTER_ELEMENT(MidiPlayer, &qel::ElementTypeRegistration::CreateNamed<qel::MidiPlayer>)
