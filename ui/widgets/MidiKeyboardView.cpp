/*
 * Shows the notes a part holds on a screen keyboard and sends presses of its keys to the part as
 * events. ElementChanged finds the part behind the path; Poll then compares program, tree
 * structure, held notes and colour generations with the last seen values and updates only what
 * differs. Both directions run through keyboardState, so the mirroring flag marks changes made by
 * the view itself, which PushNote must not send back. Releases the part refuses wait in
 * pendingNoteOffs until a later retry succeeds.
 */
#include "ui/widgets/MidiKeyboardView.h"

#include <algorithm>

#include "engine/element/EventProcessor.h"
#include "engine/element/KeyColourStore.h"
#include "engine/element/RenderEvent.h"
#include "engine/synth/BasicSynthElement.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Part.h"
#include "engine/synth/Program.h"
#include "engine/synth/VoiceSource.h"
#include "plugin/framework/ElementProxy.h"

namespace qel
{

namespace keyboard_view
{
constexpr std::uint32_t keySwitchColour = 0xff4169e1; // royal blue
constexpr const char* selectedOscillators = "Program/Selected Layers/Selected Keygroups/Selected Oscillators";

/** "BaseNote" as the element (or the first element of an element proxy) names it; 0 if none. */
unsigned BaseNoteId(const Element* element)
{
    if (const auto* proxy = dynamic_cast<const ElementProxy*>(element))
        element = proxy->GetFirstElement();
    if (element == nullptr)
        return 0;
    // The name must also belong to an int parameter, since the value is read as one; otherwise the
    // result is 0, which callers take as "no parameter".
    const unsigned id = element->GetParameterIdByName("BaseNote");
    return id != 0 && element->GetIntParameterInfo(id) != nullptr ? id : 0;
}

int Shift(const Element& element)
{
    const BasicSynthElement::ParameterIds& ids = BasicSynthElement::GetParameterIds();
    // In semitones: one octave up and two semitones down give 10.
    return element.GetIntParameter(ids.transposeOctaves) * 12 + element.GetIntParameter(ids.transposeSemiTones);
}

std::uint32_t SumGenerations(const std::vector<const KeyColourStore*>& stores)
{
    // Starts from the store count, so that adding or removing a store whose generation is 0 still
    // changes the sum. Unsigned overflow wraps, which is fine because sums are only compared for
    // equality.
    std::uint32_t sum = static_cast<std::uint32_t>(stores.size());
    for (const KeyColourStore* s : stores)
        sum += s->GetGeneration() * 2654435761u;
    return sum;
}
} // namespace keyboard_view

MidiKeyboardView::MidiKeyboardView(EngineProxy& proxy, const String& partPath, int orientation)
    : ElementParameterView(&proxy), path(partPath)
{
    keyboard = std::make_unique<KeyboardComponent>(
        keyboardState, orientation == 0 ? juce::MidiKeyboardComponent::horizontalKeyboard
                                        : juce::MidiKeyboardComponent::verticalKeyboardFacingLeft);
    addAndMakeVisible(*keyboard);
    keyboardState.addListener(this);
    AddPathListener(path);
    const BasicSynthElement::ParameterIds& ids = BasicSynthElement::GetParameterIds();
    // Both transpositions shift which key stands for which note, so a change must redo range and
    // colours; IntParameterChanged does that.
    AddParameterListener(path, ids.transposeOctaves);
    AddParameterListener(path, ids.transposeSemiTones);
    startTimerHz(30);
}

namespace
{
// Presses and releases are built here alike, so a release carries the same input, channel and id
// as its press.
RenderEvent ScreenNoteEvent(EventType type, int note, int velocity)
{
    RenderEvent event {};
    event.type = type;
    event.input = -1;
    event.channel = -1;
    event.id = -1;
    event.data1 = note;
    event.data2 = velocity;
    event.vol = 1.0f;
    return event;
}
} // namespace

MidiKeyboardView::~MidiKeyboardView()
{
    // Polling and key callbacks stop first, so neither runs while the held keys are released
    // below.
    stopTimer();
    keyboardState.removeListener(this);
    // Keys still held on the screen (or whose release is still waiting) are released now, so a
    // keyboard that goes away under a finger leaves no note hanging.
    if (part != nullptr)
        for (int note = 0; note < 128; ++note)
            if (screenHeld.test(static_cast<std::size_t>(note)) || pendingNoteOffs.test(static_cast<std::size_t>(note)))
                (void) part->PushPendingEvent(ScreenNoteEvent(EventType::NoteOff, note, 0));
    RemoveAllParameterListeners();
    RemoveAllPathListeners();
}

void MidiKeyboardView::resized()
{
    keyboard->setBounds(getLocalBounds());
}

void MidiKeyboardView::setShowKeyColours(bool on)
{
    showKeyColours = on;
    keyboard->SetShowKeyColours(on);
    repaint();
}

void MidiKeyboardView::setShowMappedRange(bool on)
{
    showMappedRange = on;
    if (on)
    {
        // The range is not kept up to date while hidden, so it is rebuilt here, after
        // showMappedRange is set, as UpdateMappedRange returns early otherwise. Colours follow
        // because their entries can override single keys of the range.
        UpdateMappedRange();
        if (showKeyColours)
            UpdateKeyColours();
    }
    keyboard->SetShowMappedRange(on);
    resized();
    repaint();
}

void MidiKeyboardView::setAvailableRange(int lowest, int highest)
{
    keyboard->setAvailableRange(lowest, highest);
    resized();
}

void MidiKeyboardView::setKeyWidth(float width)
{
    keyboard->setKeyWidth(width);
    resized();
}

int MidiKeyboardView::PartShift() const
{
    return part != nullptr ? keyboard_view::Shift(*part) : 0;
}

String MidiKeyboardView::GetBaseNotePath() const
{
    return path + "/" + keyboard_view::selectedOscillators;
}

void MidiKeyboardView::setShowBaseNote(bool on)
{
    const String baseNotePath = GetBaseNotePath();
    if (showBaseNote && ! on)
    {
        // Needs the id, so it comes before baseNoteId is cleared.
        if (baseNoteId != 0)
            RemoveParameterListener(baseNotePath, baseNoteId);
        RemovePathRegistration(baseNotePath);
        baseNoteId = 0;
        // Without the path registration nothing would refresh this pointer, so it is dropped.
        selectedOscillators = nullptr;
    }
    else if (! showBaseNote && on)
    {
        // Set before registering: ElementChanged ignores the base note path while the flag is off,
        // so an element delivered during the call would be lost.
        showBaseNote = true;
        AddPathListener(baseNotePath); // the mark follows the delivery
    }
    else if (on)
    {
        ReadMarkedKey();
    }
    showBaseNote = on;
    keyboard->SetShowMarkedKey(on);
    repaint();
}

void MidiKeyboardView::ReadMarkedKey()
{
    Element* const oscillators = selectedOscillators;
    // Stays negative when there is no element or no "BaseNote" parameter, which leaves the key
    // unmarked. A negative status from the read or a note outside 0..127 does the same.
    int status = -1;
    int note = 0;
    if (const unsigned id = keyboard_view::BaseNoteId(oscillators); id != 0)
    {
        status = 0;
        note = oscillators->GetIntParameter(id, &status);
    }
    const std::optional<int> marked =
        status >= 0 && note >= 0 && note < 128 ? std::optional<int>(note) : std::optional<int>();
    // The keyboard repaints on each SetMarkedKey, so it is called only when the mark changes.
    if (marked != markedKey)
    {
        markedKey = marked;
        keyboard->SetMarkedKey(note, marked.has_value());
    }
}

void MidiKeyboardView::ElementChanged(const ElementChange& change)
{
    // Two paths report here: the part's own and, while the base note is shown, that of the
    // selected oscillators. Changes for other paths are ignored.
    if (change.path != path)
    {
        if (! showBaseNote || change.path != GetBaseNotePath())
            return;
        selectedOscillators = change.element;
        // The listener is added once per switching on; when another element arrives at the path,
        // the id is still set and no second registration is made.
        if (selectedOscillators != nullptr && baseNoteId == 0)
        {
            baseNoteId = keyboard_view::BaseNoteId(selectedOscillators);
            if (baseNoteId != 0)
                AddParameterListener(change.path, baseNoteId);
        }
        ReadMarkedKey();
        repaint();
        return;
    }
    Element* element = change.element;
    if (auto* proxy = dynamic_cast<ElementProxy*>(element))
        element = proxy->GetFirstElement();
    // Null when the element is no part. The range, colour and poll code each check for that.
    part = dynamic_cast<Part*>(element);
    // Clears the display of the former part's notes; the next poll shows those of the new one.
    ReleaseAllMirrored();
    CollectColourStores();
    colourGeneration = keyboard_view::SumGenerations(colourStores) + 1; // forces the next poll to draw
    // Recorded now so that the next poll does not take this change for a new one and refresh
    // again.
    seenProgram = part != nullptr ? part->GetProgram() : nullptr;
    seenStructure = Element::GetStructureCount();
    RefreshRangeAndColours();
    repaint();
}

void MidiKeyboardView::IntParameterChanged(const ParameterChange<int>&)
{
    RefreshRangeAndColours();
    if (showBaseNote)
        ReadMarkedKey();
    repaint();
}

void MidiKeyboardView::RefreshRangeAndColours()
{
    // The range must come first: it rewrites every key, and would erase the in-range and
    // out-of-range entries that UpdateKeyColours applies on top.
    UpdateMappedRange();
    UpdateKeyColours();
}

void MidiKeyboardView::UpdateMappedRange()
{
    if (! showMappedRange)
        return;
    // Without a part or program all keys stay in range, so nothing is dimmed.
    for (int key = 0; key < 128; ++key)
        keyboard->SetKeyInRange(key, true);
    const Program* program = part != nullptr ? part->GetProgram() : nullptr;
    if (program == nullptr)
        return;

    // With a program, keys start out of range and the keygroups of the unmuted layers add theirs,
    // so overlapping zones simply merge.
    for (int key = 0; key < 128; ++key)
        keyboard->SetKeyInRange(key, false);
    const int base = keyboard_view::Shift(*part) + keyboard_view::Shift(*program);
    for (const Layer* layer : program->GetLayers())
    {
        if (layer->GetMidiMute())
            continue;
        // A key sounds the note that lies shift above it, hence the subtraction below: with a
        // total shift of 12, a keygroup from 48 to 72 covers keys 36 to 60.
        const int shift = base + keyboard_view::Shift(*layer);
        for (const VoiceSource* keygroup : layer->GetKeygroups())
        {
            const int low = std::clamp(keygroup->GetLowKey() - shift, 0, 127);
            const int high = std::clamp(keygroup->GetHighKey() - shift, 0, 127);
            for (int key = low; key <= high; ++key)
                keyboard->SetKeyInRange(key, true);
        }
    }
}

void MidiKeyboardView::CollectColourStores()
{
    // The list holds plain pointers into the program's processors. It must be collected again
    // after the structure changes and before SumGenerations reads through it.
    colourStores.clear();
    const Program* program = part != nullptr ? part->GetProgram() : nullptr;
    if (program == nullptr)
        return;
    for (const EventProcessor* processor : program->GetEventProcessors())
        if (const auto* source = dynamic_cast<const KeyColourSource*>(processor))
            colourStores.push_back(&source->GetKeyColourStore());
}

void MidiKeyboardView::ReleaseAllMirrored()
{
    // allNotesOff reports releases to this view as a listener; with the flag set, PushNote drops
    // them and the part receives nothing.
    mirroring = true;
    keyboardState.allNotesOff(1);
    mirroring = false;
    // With nothing recorded as mirrored, the next poll presses every held note anew.
    mirrored.reset();
    screenHeld.reset();
}

void MidiKeyboardView::Poll()
{
    if (part == nullptr)
        return;
    // Runs on each poll, so a waiting release goes out even if no key is touched again.
    RetryNoteOffs();

    // Program loads and layer edits happen on this thread; the poll notices them.
    // Elements are compared by the tree's structure count, not by address: a new chain's
    // processors may be allocated where the freed ones were.
    const Program* program = part->GetProgram();
    const std::uint32_t structure = Element::GetStructureCount();
    if (program != seenProgram || structure != seenStructure)
    {
        // An edit within the same program leaves the pressed keys as they are.
        if (program != seenProgram)
            ReleaseAllMirrored();
        seenProgram = program;
        seenStructure = structure;
        // Comes before the sum, as stores in the old list may be gone. The sum needs no added 1
        // here, because the refresh follows directly.
        CollectColourStores();
        colourGeneration = keyboard_view::SumGenerations(colourStores);
        RefreshRangeAndColours();
        repaint();
    }

    // Notes the part holds, shown shifted back by the part's transposition.
    const MidiState& state = part->GetMidiState();
    // With the part transposed by 12, held note 60 shows on key 48. Notes that would fall outside
    // 0..127 are not shown.
    const int shift = PartShift();
    std::bitset<128> held;
    for (int note = 0; note < 128; ++note)
        if (state.IsNoteHeld(note) && note - shift >= 0 && note - shift < 128)
            held.set(static_cast<std::size_t>(note - shift));

    if (held != mirrored)
    {
        mirroring = true;
        for (int key = 0; key < 128; ++key)
        {
            const bool on = held[static_cast<std::size_t>(key)];
            // Only keys whose state differs are sent, so a held note is not pressed again at every
            // poll.
            if (on == mirrored[static_cast<std::size_t>(key)])
                continue;
            if (on)
                keyboardState.noteOn(1, key, 1.0f);
            else
                keyboardState.noteOff(1, key, 0.0f);
        }
        mirroring = false;
        mirrored = held;
    }

    // Catches colour edits, which change a store's generation but neither the program nor the
    // structure.
    const std::uint32_t generation = keyboard_view::SumGenerations(colourStores);
    if (generation != colourGeneration)
    {
        colourGeneration = generation;
        RefreshRangeAndColours();
    }
}

void MidiKeyboardView::UpdateKeyColours()
{
    keyboard->ClearKeyColours();
    const Program* program = part != nullptr ? part->GetProgram() : nullptr;
    if (program == nullptr)
        return;
    // Negated so that it can be added: with a total transposition of 12, note 60 maps to key 48.
    // Layer shifts are left out, since the processors read here belong to the program.
    const int base = -(PartShift() + keyboard_view::Shift(*program));
    // Processors run in chain order, so for the same key a later colour replaces an earlier one.
    for (const EventProcessor* processor : program->GetEventProcessors())
    {
        if (processor == nullptr) // an empty slot of the chain
            continue;
        // Tests whether a list is present, not whether it has entries: an empty list also ends the
        // loop. Colours set by earlier processors remain.
        if (const std::optional<std::vector<int>> keys = processor->GetKeySwitchKeys())
        {
            for (const int k : *keys)
                if (const int key = base + k; key >= 0 && key <= 127)
                    keyboard->SetKeyColour(key, juce::Colour(keyboard_view::keySwitchColour));
            return; // the key switches are the last thing shown
        }
        const auto* source = dynamic_cast<const KeyColourSource*>(processor);
        if (source == nullptr)
            continue;
        const KeyColourStore& store = source->GetKeyColourStore();
        for (int j = 0; j < KeyColourStore::numKeys; ++j)
        {
            const int key = base + j;
            if (key < 0 || key > 127)
                continue;
            const KeyColourStore::KeyColour colour = store.Get(j);
            // An unset entry leaves the key's range and colour as they were.
            if (! colour.set)
                continue;
            // Transparent white puts a key in range without colour, transparent black out of range.
            if (colour.argb == 0x00ffffffu)
                keyboard->SetKeyInRange(key, true);
            else if (colour.argb == 0x00000000u)
                keyboard->SetKeyInRange(key, false);
            else
            {
                keyboard->SetKeyInRange(key, true);
                keyboard->SetKeyColour(key, juce::Colour(colour.argb));
            }
        }
    }
}


void MidiKeyboardView::RetryNoteOffs()
{
    if (part == nullptr || pendingNoteOffs.none())
        return;
    for (int note = 0; note < 128; ++note)
    {
        if (! pendingNoteOffs.test(static_cast<std::size_t>(note)))
            continue;
        // A bit is cleared only after the part has accepted its event, so no release is dropped.
        // Retried releases go out with velocity 0, as the original velocity is not stored.
        if (! part->PushPendingEvent(ScreenNoteEvent(EventType::NoteOff, note, 0)))
            return; // still full: the next tick tries again
        pendingNoteOffs.reset(static_cast<std::size_t>(note));
    }
}

void MidiKeyboardView::PushNote(EventType type, int note, int velocity)
{
    // Stops the echo: a note that Poll shows on the keyboard would otherwise be played again by
    // the part.
    if (mirroring || part == nullptr)
        return;
    // Older releases go first, so the part receives them before the new event.
    RetryNoteOffs();
    if (type == EventType::NoteOn && pendingNoteOffs.test(static_cast<std::size_t>(note)))
        return; // its earlier release has not gone out yet: the new press would be cut by it
    const bool posted = part->PushPendingEvent(ScreenNoteEvent(type, note, velocity));
    // A refused press is not recorded as held, so the destructor sends no release for it.
    if (type == EventType::NoteOn)
        screenHeld.set(static_cast<std::size_t>(note), posted);
    else
    {
        screenHeld.reset(static_cast<std::size_t>(note));
        // Kept for RetryNoteOffs; without this the note would go on sounding after its key is up.
        if (! posted)
            pendingNoteOffs.set(static_cast<std::size_t>(note));
    }
}

void MidiKeyboardView::handleNoteOn(juce::MidiKeyboardState*, int, int note, float velocity)
{
    // Maps 0..1 to 1..127, so 0.5 gives 64. The lowest value is 1 because MIDI treats a note-on
    // with velocity 0 as a release.
    PushNote(EventType::NoteOn, note, 1 + static_cast<int>(velocity * 126.0f));
}

void MidiKeyboardView::handleNoteOff(juce::MidiKeyboardState*, int, int note, float velocity)
{
    // A release may carry 0, so the scale is 0..127 and 0.5 gives 63.
    PushNote(EventType::NoteOff, note, static_cast<int>(velocity * 127.0f));
}

} // namespace qel
