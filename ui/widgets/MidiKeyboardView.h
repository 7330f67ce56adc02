#pragma once

#include <bitset>
#include <memory>
#include <optional>
#include <vector>

#include <juce_audio_utils/juce_audio_utils.h>

#include "engine/element/RenderEvent.h"
#include "ui/views/ElementView.h"
#include "ui/widgets/KeyboardComponent.h"

namespace qel
{

class EventProcessor;
class KeyColourStore;
class Part;
class Program;

/** An on-screen keyboard bound to one part of the engine. Keys pressed on the screen become note
    events pushed into the part's pending-event ring; notes the part holds light the keys; scripts
    colour keys through their key-colour stores.

    The engine's note and colour state reaches the view only by polling (a timer reads the part's
    published held-note bits and the stores' generations): no code of the view runs on the audio
    thread. Message thread. */
class MidiKeyboardView : public ElementParameterView,
                         public juce::Component,
                         private juce::MidiKeyboardState::Listener,
                         private juce::Timer
{
public:
    MidiKeyboardView(EngineProxy& proxy, const String& path, int orientation);
    ~MidiKeyboardView() override;

    void setShowKeyColours(bool on);
    void setShowMappedRange(bool on);

    /** Marks the base note of the part's selected oscillators in red. The first time it is
        turned on the mark follows the next delivery of the oscillators or of their "BaseNote";
        turning it on again reads the value at once. */
    void setShowBaseNote(bool on);
    void setAvailableRange(int lowest, int highest);
    void setKeyWidth(float width);

    [[nodiscard]] KeyboardComponent& GetKeyboard() noexcept { return *keyboard; }
    [[nodiscard]] juce::MidiKeyboardState& GetKeyboardState() noexcept { return keyboardState; }
    [[nodiscard]] Part* GetPart() const noexcept { return part; }

    /** Reads the engine's notes and key colours now (the timer does it 30 times a second), and
        posts again the note-offs a full event ring turned away. */
    void Poll();

    /** Keys whose note-off is still waiting for room in the part's event ring. */
    [[nodiscard]] const std::bitset<128>& GetPendingNoteOffs() const noexcept { return pendingNoteOffs; }

    /** Key colours from the event processors of the part's program, in chain order and over the
        mapped range: the key switches of the first layer rules that have them (royal blue; no
        processor after them counts) and the colours of scripts. */
    void UpdateKeyColours();

    /** Marks the keys the part's program maps to sounds: the keygroups of every layer that is
        not MIDI-muted, shifted back by the part's, program's and layer's transpositions. Only
        while the mapped range is shown; every key counts as mapped without a program. */
    void UpdateMappedRange();

    /** The path of the selected oscillators whose base note is marked. */
    [[nodiscard]] String GetBaseNotePath() const;

    void resized() override;

protected:
    void ElementChanged(const ElementChange& change) override;
    void IntParameterChanged(const ParameterChange<int>& change) override;

private:
    void handleNoteOn(juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void handleNoteOff(juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void timerCallback() override { Poll(); }
    [[nodiscard]] int PartShift() const;
    void ReleaseAllMirrored();
    void PushNote(EventType type, int note, int velocity);
    // A dropped note-on only loses a note; a dropped note-off would leave it hanging, so those
    // are kept here and posted on the next tick (before any newer event of the same view).
    void RetryNoteOffs();
    void CollectColourStores();
    void ReadMarkedKey();
    void RefreshRangeAndColours();

    Part* part = nullptr;
    juce::MidiKeyboardState keyboardState;
    std::unique_ptr<KeyboardComponent> keyboard;
    bool mirroring = false;
    bool showKeyColours = false;
    bool showMappedRange = false;
    bool showBaseNote = false;
    Element* selectedOscillators = nullptr;
    std::optional<int> markedKey; // as last given to the keyboard
    unsigned baseNoteId = 0; // "BaseNote" as the selected oscillators name it; 0 until known
    const Program* seenProgram = nullptr; // program changes are noticed by the poll
    std::uint32_t seenStructure = 0; // the tree's structure count when last coloured
    const String path;
    std::bitset<128> mirrored;
    std::bitset<128> pendingNoteOffs;
    std::bitset<128> screenHeld; // keys pressed on this view whose note-on went out
    std::vector<const KeyColourStore*> colourStores;
    std::uint32_t colourGeneration = 0;
};

} // namespace qel
