// The keyboard view against a real part, the key-colour store a script writes, and MIDI learn
// through the engine's published controller stamp.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "element/TestElements.h"
#include "engine/element/Engine.h"
#include "engine/element/EventProcessor.h"
#include "engine/element/KeyColourStore.h"
#include "engine/events/Dimension.h"
#include "engine/modulation/ModulationSources.h"
#include "engine/synth/Keygroup.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Part.h"
#include "engine/synth/Program.h"
#include "plugin/framework/EngineProxy.h"
#include "support/BlockDriver.h"
#include "ui/UiTestSupport.h"
#include "ui/widgets/MidiKeyboardView.h"
#include "ui/widgets/QelLookAndFeel.h"
#include "ui/widgets/SimpleEditionSettingsPanel.h"

namespace qel::test
{
namespace
{

/** Stands in for a script processor: an event processor of the program with a key-colour store. */
struct ColouringElement : EventProcessor, KeyColourSource
{
    ColouringElement() : EventProcessor("ScriptStandIn", "Script") {}
    // Returns the member itself, so what a test writes to store after the view exists is what a
    // reader of this interface sees.
    const KeyColourStore& GetKeyColourStore() const noexcept override { return store; }
    KeyColourStore store;
};

// Builds an Engine holding one Part, whose Program carries one ColouringElement, and a
// MidiKeyboardView on that part. No timer is relied on: tests change the engine side, call Poll or
// PumpMessages, then look at the keyboard.
struct KeyboardFixture : ::testing::Test
{
    KeyboardFixture()
    {
        // Set before the view is built, so that colours and drawing come from this look from the
        // start.
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
        auto owned = std::make_shared<Part>(0, 0, false);
        part = owned.get();
        // The engine's child list keeps the part alive once the local shared pointer goes; part is
        // a borrowed pointer from here on.
        engine.InsertChildSorted(owned);
        auto program = std::make_shared<Program>();
        auto colouring = std::make_shared<ColouringElement>();
        script = colouring.get();
        program->AddEventProcessor(colouring);
        part->SetProgram(program);
        view = std::make_unique<MidiKeyboardView>(proxy, "/" + part->GetName(), 0);
        view->setSize(700, 80);
        view->setAvailableRange(48, 72);
        // Keys 48 to 72 are two octaves and a top C, that is 7 + 7 + 1 = 15 white keys, so this
        // width fills the 700 pixels exactly and each key in the range has a place on screen.
        view->setKeyWidth(700.0f / 15.0f);
    }

    ~KeyboardFixture() override
    {
        // The body of a destructor runs before the members go, so the view is dropped by hand
        // here; otherwise it would outlive the default look that the next line takes away. The
        // default must be reset because it points at lookAndFeel, which dies with this fixture.
        view.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    /** Centre of a key on the screen, a little above the bottom (white keys only there). */
    juce::Point<int> KeyPoint(int note)
    {
        // The rectangle is in the keyboard's own coordinates and is used unchanged as a point of
        // the view, which holds while the keyboard sits at the view's origin.
        const juce::Rectangle<float> r = view->GetKeyboard().getRectangleForKey(note);
        return { juce::roundToInt(r.getCentreX()), juce::roundToInt(r.getBottom()) - 6 };
    }

    // Gives the drawn colour, where GetKeyColour gives the computed one. The note should be a
    // white key inside the available range, as KeyPoint aims below the black keys.
    juce::Colour KeyPixel(int note)
    {
        const juce::Point<int> p = KeyPoint(note);
        return ProbePixel(*view, p.x, p.y);
    }

    /** The part's MIDI state processes an event on another thread, as the audio thread does. */
    void EngineEvent(int type, int data1, int data2)
    {
        // Joining at once means the event is complete before the caller polls, so the tests have
        // no timing of their own, and the captured references stay valid. The type is a MIDI
        // status byte: 144 is note on, 128 note off, 176 a controller.
        std::thread([&] { part->GetMidiState().ProcessMessage(0, type, data1, data2); }).join();
    }

    // Members are destroyed in reverse order: the proxy holds the engine's address and must be
    // declared after it, and the look is declared first so that it goes last.
    QelLookAndFeel lookAndFeel;
    Engine engine { "qel" };
    Part* part = nullptr;
    // Owned by the program's processor chain. A test that empties the chain must set this to null,
    // since the element may be gone.
    ColouringElement* script = nullptr;
    EngineProxy proxy { nullptr, &engine, true };
    std::unique_ptr<MidiKeyboardView> view;
};

// Checks the order in which a key's colour is built up: base colour, then a key colour, then the
// mark, with the dimming of unmapped keys laid over the result.
TEST_F(KeyboardFixture, BaseKeyColours)
{
    KeyboardComponent& keyboard = view->GetKeyboard();
    EXPECT_EQ(keyboard.GetKeyColour(60), juce::Colour(0xffffffff));
    EXPECT_EQ(keyboard.GetKeyColour(61), keyboard.findColour(juce::MidiKeyboardComponent::blackNoteColourId));

    // The colour is stored even while the display of key colours is off, and appears at the switch
    // below without being set again.
    keyboard.SetKeyColour(60, juce::Colours::red);
    EXPECT_EQ(keyboard.GetKeyColour(60), juce::Colour(0xffffffff)) << "key colours off";
    keyboard.SetShowKeyColours(true);
    EXPECT_EQ(keyboard.GetKeyColour(60), juce::Colours::red);

    // No key has been declared mapped, so 62 counts as outside the range: white under
    // half-transparent black, a mid grey.
    keyboard.SetShowMappedRange(true);
    EXPECT_EQ(keyboard.GetKeyColour(62), juce::Colour(0xffffffff).overlaidWith(juce::Colours::black.withAlpha(0.5f)));
    keyboard.SetShowMarkedKey(true);
    keyboard.SetMarkedKey(62, true);
    // The mark replaces the white base with red but does not lift the dimming, because key 62 is
    // still unmapped.
    EXPECT_EQ(keyboard.GetKeyColour(62), juce::Colour(0xffff0000).overlaidWith(juce::Colours::black.withAlpha(0.5f)));
}

TEST_F(KeyboardFixture, NotesTheEnginePlaysLightTheKeys)
{
    // Taken before any event, as the reference for both the lit key and its return to rest.
    const juce::Colour idle = KeyPixel(64);
    EngineEvent(144, 64, 100);
    EngineEvent(144, 64, 100); // held twice
    view->Poll();
    EXPECT_TRUE(view->GetKeyboardState().isNoteOn(1, 64));
    EXPECT_NE(KeyPixel(64), idle);

    // Two note-ons were counted, so the first note-off leaves a count of one and the key stays
    // lit; the second brings it to zero.
    EngineEvent(128, 64, 0);
    view->Poll();
    EXPECT_TRUE(view->GetKeyboardState().isNoteOn(1, 64)) << "still held once";
    EngineEvent(128, 64, 0);
    view->Poll();
    EXPECT_FALSE(view->GetKeyboardState().isNoteOn(1, 64));
    EXPECT_EQ(KeyPixel(64), idle);

    // Mirrored notes are never sent back to the engine.
    EXPECT_EQ(part->GetMidiState().IsNoteHeld(64), false);
}

TEST_F(KeyboardFixture, ControllerAllNotesOffReleasesTheScreenKeys)
{
    EngineEvent(144, 60, 100);
    view->Poll();
    // Must hold first, or the check after the release would pass on a key that never lit.
    ASSERT_TRUE(view->GetKeyboardState().isNoteOn(1, 60));
    // Controller 123 is the MIDI message All Notes Off; no note-off for key 60 is sent, so the
    // release has to come from this message.
    EngineEvent(176, 123, 0);
    view->Poll();
    EXPECT_FALSE(view->GetKeyboardState().isNoteOn(1, 60));
}

TEST_F(KeyboardFixture, KeyColoursSetByAScriptAreDrawn)
{
    view->setShowKeyColours(true);
    std::thread([&] { script->store.Set(60, 0xff00a0ff); }).join();
    view->Poll();
    EXPECT_EQ(view->GetKeyboard().GetKeyColour(60), juce::Colour(0xff00a0ff));
    const juce::Colour drawn = KeyPixel(60);
    // The colour set has blue 255 and red 0. The loose bounds leave room for shading drawn over
    // the key.
    EXPECT_GT(drawn.getBlue(), 200);
    EXPECT_LT(drawn.getRed(), 60);

    // Clearing is different from setting transparent black: the key goes back to its base white.
    script->store.Clear(60);
    view->Poll();
    EXPECT_EQ(view->GetKeyboard().GetKeyColour(60), juce::Colour(0xffffffff));
}

TEST_F(KeyboardFixture, ScreenPressesBecomePartEvents)
{
    // The toolkit keyboard calls the state, which calls the view; velocity 1 sends 127.
    view->GetKeyboardState().noteOn(1, 62, 1.0f);
    // Nothing renders a block here, so the press and the release both stay in the part's ring and
    // the count is 2.
    view->GetKeyboardState().noteOff(1, 62, 0.0f);
    EXPECT_EQ(part->GetPendingEvents().GetNumPending(), 2u);
}

/** Layer rules selecting by the controller, with one child zone on each key. */
std::shared_ptr<Dimension> KeyedRules(DimensionController controller, std::initializer_list<int> keys)
{
    auto rules = std::make_shared<Dimension>();
    rules->SetController(int(controller));
    for (const int key : keys)
    {
        // The properties are made for the same controller as the parent rules, and the key is
        // filled in before ownership moves to the child. Keys { 24, 26 } give two children, one
        // zone each.
        auto child = std::make_shared<DimensionNode>();
        auto zone = std::make_unique<DimensionProperties>(DimensionProperties::For(controller));
        zone->key = key;
        child->SetProperties(std::move(zone));
        rules->AddChildNode(std::move(child));
    }
    return rules;
}

TEST_F(KeyboardFixture, KeySwitchesOfTheFirstKeySwitchRulesAreRoyalBlueAndEndTheWalk)
{
    const juce::Colour royalBlue(0xff4169e1);
    const juce::Colour white(0xffffffff);
    const juce::Colour scriptColour(0xff00a0ff);
    view->setShowKeyColours(true);
    // Brings keys 24 to 41 on screen, which the fixture's range of 48 to 72 leaves out;
    // KeyPixel(24) needs the key to be laid out.
    view->setAvailableRange(21, 45);

    struct Case
    {
        const char* name;
        DimensionController controller;
        bool keySwitched; // keys 24 and 26 blue, the script after the rules colours nothing
    };
    for (const Case& c : { Case { "key switch", DimensionController::keySwitch, true },
                           Case { "controller zones: skipped", DimensionController::midiCC, false } })
    {
        Program& program = *part->GetProgram();
        program.RemoveAllEventProcessors(); // the fixture's script goes too
        script = nullptr;
        // One script on either side of the rules, each colouring a different key, shows how far
        // the walk along the chain got: key 40 tells of the part before the rules, key 41 of the
        // part after.
        auto before = std::make_shared<ColouringElement>();
        before->store.Set(40, scriptColour.getARGB());
        auto after = std::make_shared<ColouringElement>();
        after->store.Set(41, scriptColour.getARGB());
        program.AddEventProcessor(before);
        program.AddEventProcessor(KeyedRules(c.controller, { 24, 26 }));
        program.AddEventProcessor(after);
        view->Poll(); // notices the new chain
        KeyboardComponent& keyboard = view->GetKeyboard();
        EXPECT_EQ(keyboard.GetKeyColour(24), c.keySwitched ? royalBlue : white) << c.name;
        EXPECT_EQ(keyboard.GetKeyColour(26), c.keySwitched ? royalBlue : white) << c.name;
        // Key 25 lies between the two switches but has no zone, so it keeps the black-key colour:
        // zones are coloured one by one, not as a span.
        EXPECT_EQ(keyboard.GetKeyColour(25), keyboard.findColour(juce::MidiKeyboardComponent::blackNoteColourId))
            << c.name;
        EXPECT_EQ(keyboard.GetKeyColour(40), scriptColour) << c.name << ": a script before the rules counts";
        // With key-switch rules the walk stops at them and the later script's colour never shows.
        // Rules on another controller are passed over, so the later script counts.
        EXPECT_EQ(keyboard.GetKeyColour(41), c.keySwitched ? white : scriptColour) << c.name;
        EXPECT_EQ(KeyPixel(24), c.keySwitched ? royalBlue : white) << c.name;
        if (c.keySwitched)
            SaveScreenshot(*view, "keyboard-key-switches");
    }

    // The keys follow the transposition back, and keys shifted off the keyboard are dropped.
    part->GetProgram()->RemoveAllEventProcessors();
    // One octave up, a screen key plays the note 12 higher. The switch at 24 therefore shows at
    // 12, the one at 0 would fall at -12 and is dropped, and screen key 24 has no switch left.
    part->GetProgram()->AddEventProcessor(KeyedRules(DimensionController::keySwitch, { 0, 24 }));
    part->SetIntParameter(BasicSynthElement::GetParameterIds().transposeOctaves, 1);
    // There is no Poll after the parameter change; pumping the message queue must be enough to
    // bring it to the view.
    PumpMessages();
    EXPECT_EQ(view->GetKeyboard().GetKeyColour(12), royalBlue);
    EXPECT_EQ(view->GetKeyboard().GetKeyColour(24), white);
}

/** Hands out one block of storage again and again, as a heap does that reuses a freed block: a
    new chain's processor then stands at the address of the one it replaced. */
template <typename T>
struct ReusedBlock
{
    using value_type = T;
    alignas(std::max_align_t) static inline std::byte storage[16384];
    ReusedBlock() = default;
    // allocate_shared rebinds the allocator to its own internal node type, which needs this
    // conversion from any other instantiation.
    template <typename U>
    ReusedBlock(const ReusedBlock<U>&) noexcept
    {
    }
    T* allocate(std::size_t n)
    {
        // Each instantiation has its own static array, so the std::byte one is named explicitly:
        // whatever type the allocator is rebound to, the same block is handed out. Requests above
        // its 16384 bytes fail as a heap would.
        if (n * sizeof(T) > sizeof(ReusedBlock<std::byte>::storage))
            throw std::bad_alloc();
        return reinterpret_cast<T*>(ReusedBlock<std::byte>::storage);
    }
    // Nothing is freed and nothing is tracked, so the previous object must be destroyed before the
    // next allocate; two live objects would overlap.
    void deallocate(T*, std::size_t) noexcept {}
    template <typename U>
    bool operator==(const ReusedBlock<U>&) const noexcept
    {
        return true;
    }
};

// A view that recognised a chain by its processors' addresses alone would miss the second set of
// rules, as it stands exactly where the first stood.
TEST_F(KeyboardFixture, AChainRebuiltAtTheOldAddressesIsNoticed)
{
    const juce::Colour royalBlue(0xff4169e1);
    view->setShowKeyColours(true);
    view->setAvailableRange(21, 45);
    Program& program = *part->GetProgram();
    const auto rulesOn = [](int key) {
        // Just the rules object goes into the reused block. The child and its zone come from the
        // ordinary heap, where their addresses do not matter.
        auto rules = std::allocate_shared<Dimension>(ReusedBlock<Dimension> {});
        rules->SetController(int(DimensionController::keySwitch));
        auto child = std::make_shared<DimensionNode>();
        auto zone = std::make_unique<DimensionProperties>(DimensionProperties::For(DimensionController::keySwitch));
        zone->key = key;
        child->SetProperties(std::move(zone));
        rules->AddChildNode(std::move(child));
        return rules;
    };

    program.RemoveAllEventProcessors();
    script = nullptr;
    program.AddEventProcessor(rulesOn(24));
    // Kept for its address, to be compared below, and never followed after the chain is emptied.
    const EventProcessor* first = program.GetEventProcessors().front();
    view->Poll();
    ASSERT_EQ(view->GetKeyboard().GetKeyColour(24), royalBlue);

    // Has to come before the second rulesOn call, which constructs into the same storage; the
    // chain held the last reference to the first rules.
    program.RemoveAllEventProcessors();
    program.AddEventProcessor(rulesOn(30));
    ASSERT_EQ(program.GetEventProcessors().front(), first) << "the new rules must reuse the old address";
    view->Poll();
    EXPECT_EQ(view->GetKeyboard().GetKeyColour(30), royalBlue);
    // The old switch must lose its colour too, so the colours are rebuilt and not merely added to.
    EXPECT_NE(view->GetKeyboard().GetKeyColour(24), royalBlue);
}

/** Stands in for an oscillator: an element with an int "BaseNote". */
struct BaseNoteElement : Element
{
    // The function-local static registers the parameter on first use and returns the same id
    // afterwards, for the constructor and the tests alike.
    static unsigned BaseNoteId()
    {
        static const unsigned id = ParameterRegistry::GetInstance().RegisterInt(
            ParameterDescription<int>("BaseNote", 60, 0, 127, ParameterUnit::MidiKey, 0, ParameterAccess::ReadWrite,
                                      ParameterScope::Element));
        return id;
    }
    BaseNoteElement() : Element("OscStandIn", "Osc")
    {
        ParameterInfoList<float> floats;
        ParameterInfoList<bool> bools;
        ParameterInfoList<int> ints;
        // Ties the registered description to this object's setter and getter, so that
        // SetIntParameter with this id ends up in baseNote. The float and bool lists are passed
        // empty.
        ints.push_back(MakeParameterInfo(*ParameterRegistry::GetInstance().FindInt(BaseNoteId()), *this,
                                         &BaseNoteElement::SetBaseNote, &BaseNoteElement::GetBaseNote));
        AddParameters("OscStandIn", std::move(floats), std::move(bools), std::move(ints));
    }
    void SetBaseNote(int n) { baseNote = n; }
    int GetBaseNote() const { return baseNote; }
    // Starts at 64, not at the 60 of the registration, so a mark on key 64 shows that the
    // element's current value was read.
    int baseNote = 64;
};

/** A program of two layers: keys 48 to 72 in the first, 0 to 20 in a MIDI-muted second. */
struct MappedKeyboard : KeyboardFixture
{
    MappedKeyboard()
    {
        Program* program = part->GetProgram();
        auto layer = std::make_shared<Layer>(String("Layer"));
        auto muted = std::make_shared<Layer>(String("Layer Muted"));
        auto keygroup = std::make_shared<Keygroup>(String("Keygroup"));
        keygroup->SetLowKey(48);
        keygroup->SetHighKey(72);
        auto low = std::make_shared<Keygroup>(String("Keygroup Low"));
        low->SetHighKey(20);
        layer->AddKeygroup(keygroup);
        muted->AddKeygroup(low);
        // The muted layer's keys must not count as mapped, which the tests check with key 7.
        muted->SetMidiMute(true);
        program->AddLayer(layer);
        program->AddLayer(muted);
        firstKeygroup = keygroup.get();
        // Lets the view take in the new layers before a test body starts.
        view->Poll();
    }

    Keygroup* firstKeygroup = nullptr;
    // Declared before dimmed, whose initialiser reads it; members are initialised in the order of
    // declaration.
    const juce::Colour white { 0xffffffff };
    const juce::Colour dimmed = white.overlaidWith(juce::Colours::black.withAlpha(0.5f));
};

TEST_F(MappedKeyboard, KeysOutsideTheMappedRangeAreDimmedAndFollowTransposition)
{
    KeyboardComponent& keyboard = view->GetKeyboard();
    EXPECT_EQ(keyboard.GetKeyColour(40), white) << "nothing dims before the option is on";
    view->setShowMappedRange(true);
    struct Case
    {
        int key;
        bool mapped;
    };
    // The keys are all white ones, so one expected colour fits: 47 and 74 are the nearest white
    // keys outside 48 to 72, as 73 is black.
    for (const Case& c : { Case { 47, false }, Case { 48, true }, Case { 72, true }, Case { 74, false },
                           Case { 7, false } /* the muted layer's keys */ })
        EXPECT_EQ(keyboard.GetKeyColour(c.key), c.mapped ? white : dimmed) << c.key;
    EXPECT_EQ(KeyPixel(48), white);

    part->SetIntParameter(BasicSynthElement::GetParameterIds().transposeOctaves, 1);
    PumpMessages();
    // Screen key 36 now plays 48 and 60 plays 72, the two ends of the keygroup; 35 and 62 play 47
    // and 74, just outside.
    for (const Case& c : { Case { 35, false }, Case { 36, true }, Case { 60, true }, Case { 62, false } })
        EXPECT_EQ(keyboard.GetKeyColour(c.key), c.mapped ? white : dimmed) << "octave up: " << c.key;
    EXPECT_EQ(KeyPixel(62), dimmed);

    // A script's transparent black takes a key out even inside a keygroup; transparent white
    // brings one in without colouring it.
    script->store.Set(50 + 12, 0x00000000u);
    script->store.Set(31 + 12, 0x00ffffffu);
    view->Poll();
    EXPECT_EQ(keyboard.GetKeyColour(50), dimmed);
    EXPECT_EQ(keyboard.GetKeyColour(31), white);
    SaveScreenshot(*view, "keyboard-mapped-range");
}

TEST_F(MappedKeyboard, TheBaseNoteOfTheSelectedOscillatorsIsMarked)
{
    // The keygroup owns the element from here; the cast is valid because AddChild returns the
    // child just passed in.
    auto* oscillator = static_cast<BaseNoteElement*>(&firstKeygroup->AddChild(std::make_unique<BaseNoteElement>()));
    firstKeygroup->SetAlias("Oscillators", "Osc");
    KeyboardComponent& keyboard = view->GetKeyboard();

    view->setShowBaseNote(true);
    view->setShowBaseNote(true); // on again: read at once
    EXPECT_EQ(keyboard.GetKeyColour(64), juce::Colour(0xffff0000));
    EXPECT_EQ(KeyPixel(64), juce::Colour(0xffff0000));

    // Changed through the parameter, since SetBaseNote itself just writes the field and tells
    // nobody. The mark must then leave 64 as well as arrive at 67.
    oscillator->SetIntParameter(BaseNoteElement::BaseNoteId(), 67);
    PumpMessages();
    EXPECT_EQ(keyboard.GetKeyColour(64), white);
    EXPECT_EQ(keyboard.GetKeyColour(67), juce::Colour(0xffff0000));
    SaveScreenshot(*view, "keyboard-base-note");

    view->setShowBaseNote(false);
    EXPECT_EQ(keyboard.GetKeyColour(67), white);

    // Shown again, it follows the base note as before.
    view->setShowBaseNote(true);
    // A new value, 69, is used so that the mark cannot come from what was read when the option was
    // turned on; the change itself must still be followed.
    oscillator->SetIntParameter(BaseNoteElement::BaseNoteId(), 69);
    PumpMessages();
    EXPECT_EQ(keyboard.GetKeyColour(69), juce::Colour(0xffff0000));
}

TEST_F(KeyboardFixture, AReleaseTurnedAwayByAFullRingIsPostedAtTheNextTick)
{
    // The audio thread's side of the ring: what the next block would read.
    auto& ring = const_cast<PendingEventRing&>(part->GetPendingEvents());
    // Pops until the ring is empty and returns the events in order. Popping changes the ring,
    // hence the const_cast above on the part's read-only access.
    auto drain = [&] {
        std::vector<RenderEvent> events;
        RenderEvent event {};
        while (ring.Pop(event))
            events.push_back(event);
        return events;
    };
    view->GetKeyboardState().noteOn(1, 62, 1.0f);
    RenderEvent filler {};
    filler.type = EventType::NoteOn;
    // Pushes until the ring refuses one. The press of key 62 is already inside, so the release
    // that follows is the first event of the view to find no room.
    while (part->PushPendingEvent(filler)) {}

    view->GetKeyboardState().noteOff(1, 62, 0.0f);
    EXPECT_TRUE(view->GetPendingNoteOffs().test(62));
    view->Poll(); // still full: kept
    EXPECT_TRUE(view->GetPendingNoteOffs().test(62));

    (void) drain();
    // With the ring empty the retry succeeds and the pending bit is cleared. Just one event may
    // follow: the attempts that failed must not have left copies.
    view->Poll();
    EXPECT_TRUE(view->GetPendingNoteOffs().none());
    const auto events = drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, EventType::NoteOff);
    EXPECT_EQ(events[0].data1, 62);
}

TEST_F(KeyboardFixture, AKeyboardDestroyedUnderAFingerReleasesItsKey)
{
    view->GetKeyboardState().noteOn(1, 64, 1.0f);
    view->GetKeyboardState().noteOn(1, 65, 1.0f);
    // Key 65 is already released, so that the view's destruction can be seen to release the held
    // key 64 alone.
    view->GetKeyboardState().noteOff(1, 65, 0.0f);
    auto& ring = const_cast<PendingEventRing&>(part->GetPendingEvents());
    RenderEvent event {};
    // Empties the ring of the two presses and the release, so what is read later was posted by the
    // destructor. The part and its ring live on in the engine after the view is gone.
    while (ring.Pop(event)) {}

    view.reset();
    std::vector<RenderEvent> events;
    while (ring.Pop(event))
        events.push_back(event);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, EventType::NoteOff);
    EXPECT_EQ(events[0].data1, 64);
}

TEST(KeyColourStoreTest, OneWordPerKeyWithASetFlag)
{
    KeyColourStore store;
    // Compared for inequality at the end: a reader can tell that something changed without going
    // through the keys.
    const std::uint32_t before = store.GetGeneration();
    // The colour word is zero, the same as no colour at all, so a separate flag has to carry the
    // fact that it was set.
    store.Set(5, 0x00000000u); // transparent black is a colour that is set
    EXPECT_TRUE(store.Get(5).set);
    EXPECT_EQ(store.Get(5).argb, 0u);
    // Keys run from 0 to 127, so 128 is the first index beyond them; the write is dropped and the
    // read reports an unset key.
    store.Set(128, 0xffffffffu); // outside the keys: ignored
    EXPECT_FALSE(store.Get(128).set);
    EXPECT_NE(store.GetGeneration(), before);
}

//==================================================================================================
// MIDI learn.

struct LearnFixture : ::testing::Test
{
    LearnFixture()
    {
        params = static_cast<ParameterElement*>(&engine.AddChild(std::make_unique<ParameterElement>("Params")));
    }

    std::vector<String> Connections(bool edition)
    {
        std::vector<String> names;
        params->GetParameterConnections(ids.gain, names, edition);
        return names;
    }

    String SourceOf(const String& connection)
    {
        // A connection is reached by a path below its parameter, with ">" before the parameter's
        // name. An unknown path yields an empty string, so a test fails on the comparison and not
        // on a null pointer.
        Element* route = proxy.GetElementProxy("/Params/>Gain/" + connection);
        return route != nullptr ? route->GetStringParameter(route->GetParameterIdByName("Source")) : String();
    }

    Engine engine { "qel" };
    ParameterElement* params = nullptr;
    EngineProxy proxy { nullptr, &engine, true };
    const ParameterElementIds& ids = ParameterElementIds::Get();
};

TEST_F(LearnFixture, TheFirstControllerWhileOpenIsLearned)
{
    SimpleEditionSettingsPanel panel(proxy, "/Params", ids.gain, false, true, true);
    EXPECT_EQ(panel.GetSourceLabel().getText(), "None");

    std::thread([&] {
        engine.GetMidiState().ProcessMessage(0, 176, 1, 64);
    }).join();
    // Polled between the two messages, so that controller 1 is seen before controller 7 replaces
    // it as the latest one.
    panel.PollMidi();
    std::thread([&] { engine.GetMidiState().ProcessMessage(0, 176, 7, 64); }).join();
    // The panel is still open, but it has learned its controller: the second one must neither
    // replace the connection nor add another.
    panel.PollMidi();

    const std::vector<String> names = Connections(true);
    ASSERT_EQ(names.size(), 1u);
    // The connection stores the source with a leading "@"; the label shows the name without it.
    EXPECT_EQ(SourceOf(names[0]), "@MIDI CC 1");
    EXPECT_EQ(panel.GetSourceLabel().getText(), "MIDI CC 1");
}

TEST_F(LearnFixture, TheLearnedControllerDrivesTheParameterFromTheAudioThread)
{
    InstallModulationSources();
    BlockDriver driver(256 * 128);
    // The block length prepared here is the one play renders with, 256 frames.
    engine.Prepare(256, 44100.0f);
    engine.InitOutputBus(0, &driver.bus);
    // Each call is one stretch of the audio thread: a controller message, then some blocks.
    const auto play = [&](std::int32_t controller, std::int32_t value, int blocks) {
        std::thread([&] {
            RenderEvent cc {};
            cc.type = EventType::Controller;
            cc.data1 = controller;
            cc.data2 = value;
            driver.Queue(cc);
            for (int i = 0; i < blocks; ++i)
                driver.RenderBlock(engine, 256);
        }).join();
    };

    SimpleEditionSettingsPanel panel(proxy, "/Params", ids.gain, false, true, true);
    play(1, 0, 1); // the engine publishes the controller; the panel's poll picks it up
    panel.PollMidi();
    ASSERT_EQ(panel.GetSourceLabel().getText(), "MIDI CC 1");

    // Thirty blocks are 7680 frames, about 174 ms at 44100 Hz, which gives the gain time to reach
    // its target. Value 127 maps to 1 and value 0 to 0.
    play(1, 127, 30);
    EXPECT_NEAR(params->GetFloatParameter(ids.gain), 1.0f, 0.01f);
    // Sent with value 0, so that a wrong binding would pull the gain down from 1 and be noticed.
    play(7, 0, 30);
    EXPECT_NEAR(params->GetFloatParameter(ids.gain), 1.0f, 0.01f) << "another controller is not bound";
    play(1, 0, 30);
    EXPECT_NEAR(params->GetFloatParameter(ids.gain), 0.0f, 0.01f);
}

TEST_F(LearnFixture, TheMenuReplacesTheBindingAndClearRemovesIt)
{
    SimpleEditionSettingsPanel panel(proxy, "/Params", ids.gain, false, true, true);
    {
        // A menu result is the controller number plus one, since a popup menu returns 0 when it is
        // dismissed. The 128 items are controllers 0 to 127.
        ScopedMenuScript script({ 75, 1 }); // "MIDI CC 74", then "MIDI CC 0"
        panel.ShowControllerMenu();
        panel.ShowControllerMenu();
        ASSERT_EQ(script.itemCounts.size(), 2u);
        EXPECT_EQ(script.itemCounts[0], 128);
    }
    const std::vector<String> names = Connections(true);
    ASSERT_EQ(names.size(), 1u) << "the second choice replaces the first";
    EXPECT_EQ(SourceOf(names[0]), "@MIDI CC 0");

    panel.GetClearButton().triggerClick();
    // triggerClick posts the click as a message, so the binding is still there until the queue has
    // been pumped.
    PumpMessages();
    EXPECT_TRUE(Connections(true).empty());
}

TEST(SourceParamFormatterTest, MidiControllerSourcesReadAsControllers)
{
    SourceParamFormatter f;
    EXPECT_EQ(f.StringToText(nullptr, "@MIDI CC 74"), "MIDI CC 74");
    // The "@" is removed for numbered controllers; another MIDI source comes back unchanged.
    EXPECT_EQ(f.StringToText(nullptr, "@MIDI PitchBend"), "@MIDI PitchBend");
}

} // namespace
} // namespace qel::test
