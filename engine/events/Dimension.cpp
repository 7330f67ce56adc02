/*
 * Chooses which layers may start notes and writes that choice into the event list as layer-enable
 * events. In legato mode RouteLegato replaces each note by copies bracketed with enables and
 * disables; under the other controllers the node tree routes the event and ApplyActivation
 * collects the layer changes. ProcessEventBlock merges both results into a new list and swaps it
 * in only if it was built completely. The selection made by ResolveReferences waits in pending
 * until the next block puts it at the front.
 */
#include "engine/events/Dimension.h"

#include <new>

#include <tinyxml2.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/MidiStateEvents.h"
#include "engine/element/RenderContext.h"
#include "engine/events/EventListEdit.h"
#include "engine/parameters/ElementTypeRegistration.h"

namespace qel
{

namespace dimension
{
// Key switches struck within this time of the previous one add to the selection.
constexpr double keySwitchChordSeconds = 0.02;
// The legato level of the layers that sound when the last held note is released.
constexpr int releaseLevel = -200;

bool IsNoteOn(const RenderEvent& e) noexcept
{
    return e.type == EventType::NoteOn && e.data2 > 0;
}

bool IsNoteOff(const RenderEvent& e) noexcept
{
    return e.type == EventType::NoteOff || (e.type == EventType::NoteOn && e.data2 <= 0);
}

// The held note with the latest note-on, the higher key on equal times; -1 when none.
int LastHeld(const MidiState& state) noexcept
{
    return state.GetLastNote(false);
}

// Takes time, input and channel from the event being handled, so a note made for another key still
// lands at the same moment on the same route.
RenderEvent MakeNote(EventType type, int key, int velocity, const RenderEvent& routed) noexcept
{
    RenderEvent e {};
    e.type = type;
    e.time = routed.time;
    e.input = routed.input;
    e.channel = routed.channel;
    e.layer = -1;
    e.data1 = key;
    e.data2 = velocity;
    e.vol = 1.0f;
    return e;
}

} // namespace dimension

Dimension::Dimension(const String& instanceName) : EventProcessor("Dimension", instanceName)
{
    ClearModifiedFlag();
}

Dimension::~Dimension() = default;

void Dimension::SaveToXml(tinyxml2::XMLNode& parent, ElementSaveContext& context)
{
    EventProcessor::SaveToXml(parent, context);
    // Expects the base class to have just appended its element as the last child of parent; the
    // node tree is written into that element.
    if (tinyxml2::XMLElement* xml = parent.LastChildElement())
        SaveNodeXml(*xml);
}

bool Dimension::LoadFromXml(const tinyxml2::XMLElement& xml, ElementLoadContext& context, int version)
{
    const bool result = EventProcessor::LoadFromXml(xml, context, version);
    // The legacy layout keeps the node data on the element itself, later ones in a child. Without
    // that child the tree is left as it is, and the result is still that of the base class.
    if (version == ElementLoadContext::legacyLayout)
        LoadLegacyNodeXml(xml);
    else if (const tinyxml2::XMLElement* root = xml.FirstChildElement("DimensionNode"))
        LoadNodeXml(*root);
    return result;
}

void Dimension::ResolveReferences()
{
    EventProcessor::ResolveReferences();
    ResolveTargets();
    // Events of an earlier reset that no block has taken yet are kept, and the selection is not
    // reset again.
    if (! pending.empty())
        return;

    // Targets must be resolved by now, since the activation built here refers to their elements.
    selected = true;
    ResetSelection();
    EventBuffer out; // heap memory: this runs off the audio thread
    ApplyActivation(RenderEvent {}, out, true, true);
    pending.assign(out.begin(), out.end());
}

bool Dimension::HasLevel(int level) const noexcept
{
    for (const auto& child : DimensionNode::children)
        if (child->GetProperties() != nullptr && child->GetProperties()->level == level)
            return true;
    return false;
}

// Enables the layers of one level, sends the note and disables them again, so the note reaches
// those layers only. The note is sent even if no child has this level.
void Dimension::Bracket(const RenderEvent& note, int level, const RenderEvent& routed, EventBuffer& out) noexcept
{
    auto each = [&](bool on) {
        for (const auto& child : DimensionNode::children)
            if (child->GetProperties() != nullptr && child->GetProperties()->level == level)
                for (const DimensionTarget& target : child->GetTargets())
                    if (target.element != nullptr)
                        AppendBlockEvent(out, MakeLayerEnable(target.element, on, routed.time));
    };
    each(true);
    AppendBlockEvent(out, note);
    each(false);
}

// Plays one line of notes, where each new key ends the one before. Returns true when the bracketed
// copies stand in for the event, which the caller must then drop.
bool Dimension::RouteLegato(RenderContext& context, const RenderEvent& event, EventBuffer& out) noexcept
{
    using namespace dimension;

    if (IsNoteOn(event))
    {
        // Read before the state learns of the new note, otherwise the new key itself would be
        // found.
        const int previous = LastHeld(midi);
        if (previous < 0)
        {
            Bracket(event, 0, event, out);
            if (HasLevel(0))
                legatoLevel = 0;
        }
        else
        {
            // The old note is ended on the level it started on, so legatoLevel may change only
            // after this. Going from 60 to 64 then looks for level 4 and falls back to level 0 if
            // no child has it.
            Bracket(MakeNote(EventType::NoteOff, previous, midi.GetNote(previous).velocity, event), legatoLevel, event, out);
            legatoLevel = event.data1 - previous;
            if (HasLevel(legatoLevel))
            {
                Bracket(event, legatoLevel, event, out);
            }
            else
            {
                Bracket(event, 0, event, out);
                legatoLevel = 0;
            }
        }
        ProcessMidiStateEvent(midi, context, event);
        return true;
    }

    if (! IsNoteOff(event))
    {
        ProcessMidiStateEvent(midi, context, event);
        return false;
    }

    // Both the last key and its velocity are needed from before the release, because the state
    // update may remove them; the release layers below use this velocity.
    const int previous = LastHeld(midi);
    const int velocity = previous >= 0 ? midi.GetNote(previous).velocity : 0;
    ProcessMidiStateEvent(midi, context, event);
    const int still = LastHeld(midi);
    if (event.data1 != previous)
        return true; // that note was already ended by a legato step

    Bracket(event, legatoLevel, event, out);
    if (still < 0)
    {
        for (const auto& child : DimensionNode::children)
            if (child->GetProperties() != nullptr && child->GetProperties()->level == releaseLevel)
                for (const DimensionTarget& target : child->GetTargets())
                    if (target.element != nullptr)
                    {
                        AppendBlockEvent(out, MakeLayerEnable(target.element, true, event.time));
                        AppendBlockEvent(out, MakeNote(EventType::NoteOn, event.data1, velocity, event));
                        // The release note starts and ends at the same time, and each target gets
                        // its own pair inside its own enable and disable.
                        AppendBlockEvent(out, MakeNote(EventType::NoteOff, event.data1, velocity, event));
                        AppendBlockEvent(out, MakeLayerEnable(target.element, false, event.time));
                    }
    }
    else
    {
        // Returns to the key still held, with the velocity it was struck with. Releasing 64 while
        // 60 is down gives level -4, or level 0 if no child has that.
        legatoLevel = still - event.data1;
        const RenderEvent again = MakeNote(EventType::NoteOn, still, midi.GetNote(still).velocity, event);
        if (HasLevel(legatoLevel))
        {
            Bracket(again, legatoLevel, event, out);
        }
        else
        {
            Bracket(again, 0, event, out);
            legatoLevel = 0;
        }
    }
    return true;
}

std::optional<std::vector<int>> Dimension::GetKeySwitchKeys() const
{
    if (controller != int(DimensionController::keySwitch))
        return std::nullopt;
    std::vector<int> keys;
    // Children without a zone are left out, so a position in the result need not match the child
    // index.
    for (std::size_t i = 0; i < GetNumChildNodes(); ++i)
        if (const DimensionProperties* zone = GetChildNode(i)->GetProperties())
            keys.push_back(zone->key);
    return keys;
}

void Dimension::Reset()
{
    EventProcessor::Reset();
    ForgetNotes();
}

void Dimension::ProcessEventBlock(RenderContext& context, EventBuffer& events, std::uint32_t) noexcept
{
    using namespace dimension;

    EventBuffer collected = MakeBlockEventBuffer(context);
    // The block's list with the layer changes before the events that made them and without the
    // removed events, built in one pass from the first change on (inserting each change into the
    // list made a burst of round-robin notes quadratic in them).
    EventBuffer rebuilt = MakeBlockEventBuffer(context);
    bool changed = false;
    bool complete = true;
    const bool legato = controller == int(DimensionController::legato);
    // The fallback keeps the division by the rate below valid when the context gives none.
    const double rate = context.GetSampleRate() > 0.0f ? context.GetSampleRate() : 44100.0;
    DimensionRoute route {context, lastKeySwitch};

    for (std::size_t i = 0; i < events.size(); ++i)
    {
        const RenderEvent event = events[i];
        collected.clear();
        bool remove = false;
        if (legato)
        {
            remove = RouteLegato(context, event, collected);
        }
        else
        {
            selected = true;
            const auto keyPosition = static_cast<std::int64_t>(context.GetSamplePosition() + event.time);
            // At 48 kHz the limit is 960 samples: a key switch 960 samples after the last adds to
            // the selection, one at 961 replaces it.
            const bool replace = static_cast<double>(keyPosition - lastKeySwitch) / rate > keySwitchChordSeconds;
            remove = Route(route, event, replace);
            ApplyActivation(event, collected, true, false);
        }
        // Until something changes, nothing is copied and the original list serves as it is. After
        // the first change each later event has to be copied too.
        if (! changed && ! remove && collected.empty())
            continue;
        try
        {
            if (! changed)
            {
                rebuilt.reserve(events.size() + collected.size());
                rebuilt.insert(rebuilt.end(), events.begin(), events.begin() + static_cast<std::ptrdiff_t>(i));
                changed = true;
            }
            // Layer changes go before the event that made them: a note choosing a layer sounds on it.
            rebuilt.insert(rebuilt.end(), collected.begin(), collected.end());
            if (! remove)
                rebuilt.push_back(event);
        }
        catch (const std::bad_alloc&)
        {
            // No block memory: the list stays as it came, without this block's layer changes.
            complete = false;
        }
    }
    if (changed && complete)
        ReplaceBlockEvents(events, rebuilt);

    // Inserted after the swap above, which would otherwise discard them, and at the front so the
    // reset selection precedes the block's own changes.
    if (! pending.empty())
    {
        try
        {
            events.insert(events.begin(), pending.begin(), pending.end());
        }
        catch (const std::bad_alloc&)
        {
        }
        pending.clear(); // keeps its memory: no freeing on the audio thread
    }
    // A bracket and its note share one time, so this sort has to keep the order of equal times.
    SortByTime(events);
}

} // namespace qel

QEL_REGISTER_ELEMENT(Dimension, &qel::ElementTypeRegistration::CreateNamed<qel::Dimension>)
