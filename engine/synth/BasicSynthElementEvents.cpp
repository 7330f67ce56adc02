/*
 * Changes event lists on their way through a synth element. ProcessEvents shifts notes by the
 * transpose before the base class handles them, while HandleEvents passes events on to the synth
 * children and thins them out under MIDI mute. Both collect the events they keep in a separate
 * block buffer, and a failed reservation is caught inside these noexcept methods.
 */
#include <new>

#include "engine/element/RenderContext.h"
#include "engine/synth/BasicSynthElement.h"

namespace qel
{

namespace
{
bool IsNote(const RenderEvent& event) noexcept
{
    return event.type == EventType::NoteOn || event.type == EventType::NoteOff;
}

constexpr std::int32_t sustainController = 64;
constexpr std::int32_t allSoundOffController = 120;
constexpr std::int32_t allNotesOffController = 123;
} // namespace

bool BasicSynthElement::PassesMidiMute(const RenderEvent& event) noexcept
{
    switch (event.type)
    {
    case EventType::NoteOff:
        return true;
    case EventType::NoteOn:
        // By MIDI convention a note-on with velocity 0 ends a note: data2 of 0 passes, data2 of
        // 100 is held back.
        return event.data2 == 0;
    case EventType::Controller:
        // Only the controller number counts, not its value, so pedal down passes as well as pedal
        // up.
        return event.data1 == sustainController || event.data1 == allSoundOffController
            || event.data1 == allNotesOffController;
    default:
        return false;
    }
}

void BasicSynthElement::ProcessEvents(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept
{
    const int transpose = GetTranspose();
    if (transpose == 0)
    {
        ProcessingElement::ProcessEvents(context, events, numFrames);
        return;
    }

    // The caller hands the same list to every sibling: transpose a copy of our own, never the
    // caller's events.
    EventBuffer own = MakeBlockEventBuffer(context);
    try
    {
        // The loop below adds at most one event for each incoming one, so this reservation covers
        // it. The appends stand outside the try block, where a throw would end the program because
        // the method is noexcept.
        own.reserve(events.size());
    }
    catch (const std::bad_alloc&)
    {
        // No room this block: the notes pass untransposed rather than being lost (a lost
        // note-off would leave its note hanging).
        ProcessingElement::ProcessEvents(context, events, numFrames);
        return;
    }

    for (const RenderEvent& event : events)
    {
        if (! IsNote(event))
        {
            own.push_back(event);
            continue;
        }

        const std::int32_t note = event.data1 + transpose;
        // Notes pushed out of range are dropped, not clamped: with a transpose of 12, note 115
        // becomes 127 and stays, while 116 becomes 128 and goes.
        if (note < 0 || note > 127)
            continue;

        RenderEvent& copy = own.emplace_back(event);
        copy.data1 = note;
    }

    ProcessingElement::ProcessEvents(context, own, numFrames);
}

bool BasicSynthElement::AcceptsEvent(const RenderEvent& event) const noexcept
{
    return ! IsNote(event) || (event.data1 >= 0 && event.data1 <= 127);
}

void BasicSynthElement::HandleEvents(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept
{
    ProcessingElement::HandleEvents(context, events, numFrames);

    if (! GetMidiMute())
    {
        ForwardEvents(context, events, numFrames);
        return;
    }

    // Muted for MIDI: no new notes go down, but notes already held must still be able to end.
    std::size_t passing = 0;
    // Counting first gives an exact reservation, and none at all when nothing passes; the children
    // are then still called, with an empty list.
    for (const RenderEvent& event : events)
        if (PassesMidiMute(event))
            ++passing;

    EventBuffer passed = MakeBlockEventBuffer(context);
    if (passing > 0)
    {
        try
        {
            passed.reserve(passing);
        }
        catch (const std::bad_alloc&)
        {
            return;
        }

        for (const RenderEvent& event : events)
            if (PassesMidiMute(event))
                passed.push_back(event);
    }

    ForwardEvents(context, passed, numFrames);
}

void BasicSynthElement::ForwardEvents(RenderContext& context, EventBuffer& events, std::uint32_t numFrames) noexcept
{
    for (ProcessingElement* child : synthChildren)
        if (child->ReceivesEvents())
            child->ProcessEvents(context, events, numFrames);
}

} // namespace qel
