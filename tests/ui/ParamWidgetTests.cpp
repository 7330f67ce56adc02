// Parameter-bound widgets driven through synthetic mouse and key events: sliders write their
// parameter on drag, wheel, reset and typed text; labels show value texts; formatters.

#include <gtest/gtest.h>

#include <memory>

#include "element/TestElements.h"
#include "engine/element/Engine.h"
#include "engine/element/ProcessingElement.h"
#include "foundation/AsyncSignalChannel.h"
#include "plugin/framework/EngineProxy.h"
#include "ui/UiTestSupport.h"
#include "ui/widgets/NoteValueScale.h"
#include "ui/widgets/ParamLabel.h"
#include "ui/widgets/ParamSlider.h"
#include "ui/widgets/ParamValueFormatter.h"
#include "ui/widgets/QelLookAndFeel.h"
#include "ui/widgets/SimpleEditionSettingsPanel.h"

namespace qel::test
{
namespace
{

/** Percent texts: 0.25 shows "25%"; "40%" or "40" reads as 0.4. */
struct PercentFormatter : ParamValueFormatter
{
    // Rounds to whole percent, so 0.254 also reads "25%". Arg fills "%1" and the second percent
    // sign stays as text.
    String FloatToText(const Element*, float value) override
    {
        return String("%1%").Arg(juce::roundToInt(value * 100.0f));
    }
    String StringToText(const Element*, const String& value) override { return value; }
    // Strips a trailing percent sign and divides by 100: "40%" becomes "40", then 0.4. The output
    // is assigned even when parsing fails, so callers may use it only after a true result.
    bool TextToFloat(const Element*, const String& text, float& out) override
    {
        bool ok = false;
        out = String(text.ToJuce().trimCharactersAtEnd("%")).ToFloat(&ok) / 100.0f;
        return ok;
    }
};

/** A time in seconds (0.01 to 10, tempo-syncable) beside the shared "SyncToHost" switch. */
class SyncedElement : public Element
{
public:
    // Registers the parameter on the first call and returns the same id afterwards, so several
    // elements and tests can ask for it without registering it twice.
    static unsigned TimeId()
    {
        static const unsigned id = ParameterRegistry::GetInstance().RegisterFloat(ParameterDescription<float>(
            "UiSyncTime", 0.01f, 10.0f, ParameterUnit::SyncSeconds, 0, nullptr, ParameterAccess::ReadWrite,
            ParameterScope::Element, 0.5f));
        return id;
    }

    SyncedElement() : Element("UiSyncTest", "Synced")
    {
        SetStates(std::make_unique<ParameterElementState>(*this), std::make_unique<ParameterElementState>(*this));
        const ParameterRegistry& r = ParameterRegistry::GetInstance();
        ParameterInfoList<float> floats;
        floats.push_back(MakeParameterInfo(*r.FindFloat(TimeId()), *this, &SyncedElement::SetTime, &SyncedElement::GetTime));
        ParameterInfoList<bool> bools;
        // The switch is looked up under ProcessingElement's id and not registered here, so a
        // widget watching that shared id also reacts to this element.
        bools.push_back(MakeParameterInfo(*r.FindBool(ProcessingElement::GetSyncToHostParameterId()), *this,
                                          &SyncedElement::SetSync, &SyncedElement::GetSync));
        AddParameters("UiSyncTest", std::move(floats), std::move(bools));
    }

    // Stores what it is given without clamping; the limits of 0.01 and 10 live in the parameter
    // description.
    void SetTime(float v) { time = v; }
    float GetTime() const { return time; }
    void SetSync(bool on) { sync = on; }
    bool GetSync() const { return sync; }

    float time = 0.5f;
    bool sync = false;
};

// Counts starts and ends separately, so a test can tell a gesture still open (1 and 0) from a
// finished one (1 and 1). The counts run on for the whole test.
struct GestureLog : Trackable
{
    void Started(const Element&, unsigned) { ++started; }
    void Ended(Element&, unsigned) { ++ended; }
    int started = 0;
    int ended = 0;
};

// An engine with one child at "/Params", a proxy for the widgets to bind through, and a window to
// hold them. Each test gets fresh instances, so values and gesture counts start over.
struct WidgetFixture : ::testing::Test
{
    WidgetFixture()
    {
        // Set before any widget exists, because widgets without a look of their own fall back to
        // this global default.
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
        // The engine takes ownership of the element; params only points at it and is valid as long
        // as the engine is.
        params = static_cast<ParameterElement*>(&engine.AddChild(std::make_unique<ParameterElement>("Params")));
        proxy.gestureStarted.Connect(&gestures, &GestureLog::Started);
        proxy.gestureEnded.Connect(&gestures, &GestureLog::Ended);
        window.setSize(400, 300);
    }

    ~WidgetFixture() override
    {
        // This body runs before the members are destroyed. The global default has to be cleared
        // here, or it would go on naming lookAndFeel after that object is gone.
        window.removeAllChildren();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    /** A slider of 200 x 30 in the window. */
    std::unique_ptr<ParamSlider> MakeSlider(unsigned id, juce::Slider::SliderStyle style = juce::Slider::LinearHorizontal)
    {
        // The window does not own its child components, so the caller must keep the returned
        // pointer for as long as the slider is needed.
        auto slider = std::make_unique<ParamSlider>(proxy, "/Params", id, style);
        slider->setBounds(10, 10, 200, 30);
        window.addAndMakeVisible(*slider);
        return slider;
    }

    /** Writes a value as another editor would and lets the notification arrive. */
    void SetFromElsewhere(unsigned id, float value)
    {
        // Widgets hear of a change through the message queue; without the pump they would still
        // show the old value.
        params->SetFloatParameter(id, value);
        PumpMessages();
    }

    QelLookAndFeel lookAndFeel;
    // Declared before the proxy, which keeps a pointer to it: members are destroyed in reverse
    // order, so the proxy goes first.
    Engine engine { "qel" };
    ParameterElement* params = nullptr;
    EngineProxy proxy { nullptr, &engine, true };
    GestureLog gestures;
    juce::Component window;
    const ParameterElementIds& ids = ParameterElementIds::Get();
};

TEST_F(WidgetFixture, SliderIsDisabledUntilBoundAndFollowsTheElement)
{
    auto slider = std::make_unique<ParamSlider>(proxy, "/Missing", ids.gain, juce::Slider::LinearHorizontal);
    EXPECT_FALSE(slider->isEnabled());
    auto bound = MakeSlider(ids.gain);
    EXPECT_TRUE(bound->isEnabled());
    EXPECT_DOUBLE_EQ(bound->getValue(), 0.0); // the template state starts at 0
    SetFromElsewhere(ids.gain, 0.75f);
    EXPECT_NEAR(bound->getValue(), 0.75, 1e-6);
}

TEST_F(WidgetFixture, DragWritesTheParameterInsideOneGesture)
{
    auto slider = MakeSlider(ids.gain);
    MouseDriver mouse(*slider);
    // Positions are in the slider's own coordinates. At a width of 200, x = 180 is about nine
    // tenths of the way, hence a value between 0.8 and 1 and not an exact number, which would
    // depend on the thumb's inset.
    mouse.Press({ 20.0f, 15.0f });
    mouse.Drag({ 150.0f, 15.0f });
    mouse.Drag({ 180.0f, 15.0f });
    mouse.Release({ 180.0f, 15.0f });
    const float written = params->GetFloatParameter(ids.gain);
    EXPECT_GT(written, 0.8f);
    EXPECT_LE(written, 1.0f);
    // Two drag steps between press and release still make a single gesture.
    EXPECT_EQ(gestures.started, 1);
    EXPECT_EQ(gestures.ended, 1);
}

TEST_F(WidgetFixture, WheelMovesTheValueAndTheGestureEndsOnExit)
{
    auto slider = MakeSlider(ids.gain);
    SetFromElsewhere(ids.gain, 0.5f);
    MouseDriver mouse(*slider);
    mouse.Enter({ 50.0f, 15.0f });
    mouse.Wheel({ 50.0f, 15.0f }, 0.5f);
    EXPECT_GT(params->GetFloatParameter(ids.gain), 0.5f);
    EXPECT_EQ(gestures.started, 1);
    // A wheel step has no button release to close the gesture, so it stays open until the pointer
    // leaves the slider.
    EXPECT_EQ(gestures.ended, 0);
    mouse.Exit({ 250.0f, 15.0f });
    EXPECT_EQ(gestures.ended, 1);
}

TEST_F(WidgetFixture, DoubleClickAndAltClickResetToTheDefault)
{
    struct Case
    {
        const char* what;
        std::function<void(MouseDriver&)> gesture;
    };
    const Case cases[] = {
        { "double click", [](MouseDriver& m) { m.DoubleClick({ 30.0f, 15.0f }); } },
        { "alt click", [](MouseDriver& m) {
              m.Click({ 30.0f, 15.0f }, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier
                                                            | juce::ModifierKeys::altModifier));
          } },
    };
    for (const Case& c : cases)
    {
        auto slider = MakeSlider(ids.gain);
        // Moves the value well away from the default of 0.5, so that a reset which did nothing
        // would be noticed.
        SetFromElsewhere(ids.gain, 0.9f);
        MouseDriver mouse(*slider);
        c.gesture(mouse);
        PumpMessages(); // the reset is sent asynchronously
        EXPECT_FLOAT_EQ(params->GetFloatParameter(ids.gain), 0.5f) << c.what;
        // The log is not cleared between the cases, so the test compares the two counts with each
        // other instead of with a fixed number.
        EXPECT_EQ(gestures.started, gestures.ended) << c.what;
    }
}

TEST_F(WidgetFixture, TypedTextGoesThroughTheFormatter)
{
    auto slider = MakeSlider(ids.gain);
    slider->setValueFormatter(new PercentFormatter());
    // With this on, a double click opens the text box; without it, the same double click resets
    // the value, as the test above relies on.
    slider->setEditOnDoubleClick(true);
    SetFromElsewhere(ids.gain, 0.25f);
    EXPECT_EQ(slider->getTextFromValue(slider->getValue()), "25%");

    MouseDriver mouse(*slider);
    mouse.DoubleClick({ 30.0f, 15.0f });
    juce::TextEditor* box = slider->getEditBox();
    ASSERT_NE(box, nullptr);
    // The press of the double click moved the slider first; the box shows what it shows.
    EXPECT_EQ(box->getText(), slider->getTextFromValue(slider->getValue()));
    EXPECT_TRUE(box->getText().endsWith("%"));
    box->setText("40%");
    // Return commits the text and closes the box: "40%" passes through TextToFloat and is written
    // as 0.4.
    box->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    PumpMessages();
    EXPECT_FLOAT_EQ(params->GetFloatParameter(ids.gain), 0.4f);
    EXPECT_EQ(slider->getEditBox(), nullptr);

    // Text that does not parse leaves the value alone.
    EXPECT_NEAR(slider->getValueFromText("loud"), slider->getValue(), 1e-9);
}

TEST_F(WidgetFixture, IntSliderUsesTheParameterRangeAndDragSensitivity)
{
    auto slider = MakeSlider(ids.mode, juce::Slider::RotaryVerticalDrag);
    EXPECT_DOUBLE_EQ(slider->getMinimum(), 0.0);
    EXPECT_DOUBLE_EQ(slider->getMaximum(), 4.0);
    EXPECT_DOUBLE_EQ(slider->getInterval(), 1.0);
    // The synchronous notification runs the slider's callback before the call returns, so the
    // parameter can be read without pumping messages.
    slider->setValue(3.0, juce::sendNotificationSync);
    EXPECT_EQ(params->GetIntParameter(ids.mode), 3);
}

TEST_F(WidgetFixture, SecondaryClickOpensTheLearnPanelInTheRightForm)
{
    struct Case
    {
        juce::ModifierKeys mods;
        const char* titleStart;
    };
    const Case cases[] = {
        { juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier), "MIDI Control: " },
        { juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier),
          "MIDI Control: " },
        { juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier | juce::ModifierKeys::altModifier),
          "MIDI Modulation: " },
    };
    for (const Case& c : cases)
    {
        auto slider = MakeSlider(ids.gain);
        MouseDriver mouse(*slider);
        // The panel opens on the press itself; no release is needed.
        mouse.Press({ 30.0f, 15.0f }, c.mods);
        SimpleEditionSettingsPanel* panel = slider->getPanel();
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(panel->GetTitle().getText().startsWith(c.titleStart)) << panel->GetTitle().getText();
        mouse.Press({ 30.0f, 15.0f }, c.mods); // a second one while open does nothing
        // The same pointer shows that the open panel was kept and not replaced by a new one.
        EXPECT_EQ(slider->getPanel(), panel);
        EXPECT_EQ(gestures.started, 0);
        // Closed before the next case, because the slider lets go of its panel only once the
        // messages have been handled.
        panel->exitModalState(1);
        PumpMessages();
        EXPECT_EQ(slider->getPanel(), nullptr);
    }
}

TEST_F(WidgetFixture, SpinnerKeysStepWithinTheRange)
{
    ParamSpinnerLabel spinner(proxy, "/Params", ids.mode);
    params->SetIntParameter(ids.mode, 4); // the maximum
    PumpMessages();
    EXPECT_EQ(spinner.getValueLabel()->getText(), "4");
    // One step up would be 5, outside 0 to 4, so nothing is written and no gesture starts. The key
    // still counts as handled, which keeps it from travelling on to a parent component.
    EXPECT_TRUE(spinner.keyPressed(juce::KeyPress(juce::KeyPress::upKey))) << "swallowed";
    EXPECT_EQ(params->GetIntParameter(ids.mode), 4);
    EXPECT_EQ(gestures.started, 0);
    EXPECT_TRUE(spinner.keyPressed(juce::KeyPress(juce::KeyPress::downKey)));
    // Read without a pump: the spinner writes while it handles the key, inside one complete
    // gesture.
    EXPECT_EQ(params->GetIntParameter(ids.mode), 3);
    EXPECT_EQ(gestures.started, 1);
    EXPECT_EQ(gestures.ended, 1);
    // Keys the spinner has no use for are reported as unhandled, so other components can take
    // them.
    EXPECT_FALSE(spinner.keyPressed(juce::KeyPress('a')));
}

//==================================================================================================

TEST_F(WidgetFixture, LabelShowsValueTextsAndUnboundText)
{
    ParamLabel label(&proxy, "/Params", ids.mode);
    EXPECT_EQ(label.getText(), "0");
    params->SetIntParameter(ids.mode, 3);
    PumpMessages();
    EXPECT_EQ(label.getText(), "3");

    ParamLabel unbound(&proxy, "/Nowhere", ids.mode);
    unbound.setTextWhenUnbound("--");
    EXPECT_EQ(unbound.getText(), "--");

    ParamLabel gain(&proxy, "/Params", ids.gain);
    gain.setValueFormatter(new PercentFormatter());
    SetFromElsewhere(ids.gain, 0.25f);
    EXPECT_EQ(gain.getText(), "25%");
    // Taking the formatter away renews the text at once, without any change of the parameter.
    gain.setValueFormatter(nullptr);
    EXPECT_NE(gain.getText(), "25%");
}

TEST_F(WidgetFixture, LabelWritesParsedTextAndRejectsTheRest)
{
    ParamLabel label(&proxy, "/Params", ids.mode);
    label.setEditable(true);
    struct Case
    {
        const char* typed;
        int expected; // the parameter afterwards
    };
    // The order matters: the first case sets 2, and the two after it must leave that 2 in place.
    // "9" parses but lies above the maximum, and it is refused, not clamped to 4.
    const Case cases[] = { { "2", 2 }, { "letters", 2 }, { "9", 2 } }; // "Mode" is bounded to 0..4
    for (const Case& c : cases)
    {
        label.showEditor();
        ASSERT_NE(label.getCurrentTextEditor(), nullptr);
        label.getCurrentTextEditor()->setText(c.typed);
        // Passing false keeps the typed contents, so closing the editor commits them as leaving
        // the field would.
        label.hideEditor(false);
        PumpMessages();
        EXPECT_EQ(params->GetIntParameter(ids.mode), c.expected) << c.typed;
        // After a refusal the label goes back to the parameter's text and does not keep what was
        // typed.
        EXPECT_EQ(label.getText(), juce::String(c.expected)) << c.typed;
    }
}

TEST_F(WidgetFixture, SyncToHostTurnsTimesIntoNoteValuesAndBack)
{
    auto* synced = static_cast<SyncedElement*>(&engine.AddChild(std::make_unique<SyncedElement>()));
    const unsigned time = SyncedElement::TimeId();
    const unsigned sync = ProcessingElement::GetSyncToHostParameterId();
    const auto* description = ParameterRegistry::GetInstance().FindFloat(time);
    auto slider = std::make_unique<ParamSlider>(proxy, "/Synced", time, juce::Slider::LinearHorizontal);
    slider->setBounds(10, 10, 200, 30);
    window.addAndMakeVisible(*slider);
    ParamLabel label(&proxy, "/Synced", time);
    ASSERT_TRUE(slider->isEnabled());
    EXPECT_FALSE(slider->isShowingNoteValues());
    // Outside sync mode the slider runs to 1.0 although the parameter runs to 10 seconds, so
    // slider positions are not seconds here.
    EXPECT_EQ(slider->getMaximum(), 1.0);

    // 0.5 s at 120 beats per minute previews as one beat, "1/4", before the engine says anything.
    synced->SetBoolParameter(sync, true);
    PumpMessages();
    EXPECT_TRUE(slider->isShowingNoteValues());
    // In sync mode the slider's value is an index into the 30 note values, from 0, the longest, to
    // 29, the shortest.
    EXPECT_EQ(slider->getRange(), juce::Range<double>(0.0, 29.0));
    EXPECT_EQ(slider->getInterval(), 1.0);
    // 0.5 s times 120 / 60 is 1 beat, which sits at index 16.
    EXPECT_EQ(slider->getValue(), 16.0);
    EXPECT_EQ(slider->getTextFromValue(slider->getValue()), "1/4");
    EXPECT_EQ(label.getText(), description->ValueToText(synced, 1.0f).ToJuce());

    // While sync is on, the parameter's number counts beats and not seconds, so the slider writes
    // the beats that belong to its index.
    slider->setValue(13.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(synced->GetFloatParameter(time), 2.0f) << "index 13 is 2 beats";
    // The registered default of 0.5 is a time and is not used as beats here; the reset goes to a
    // whole note, 4 beats at index 10.
    slider->ResetToDefault();
    PumpMessages();
    EXPECT_FLOAT_EQ(synced->GetFloatParameter(time), 4.0f) << "a reset in sync mode is 1/1";
    EXPECT_EQ(slider->getValue(), 10.0);

    // Off again: 4 beats read back as 2 s, within the range; the slider leaves the note scale.
    synced->SetBoolParameter(sync, false);
    PumpMessages();
    EXPECT_FALSE(slider->isShowingNoteValues());
    EXPECT_EQ(slider->getMaximum(), 1.0);
    // 4 beats times 60 / 120 are 2 seconds, and the label formats that number through the
    // parameter's description.
    EXPECT_EQ(label.getText(), description->ValueToText(synced, 2.0f).ToJuce());

    // The preview converts at the tempo of the engine root, 120 without one.
    engine.SetSyncToHost(false);
    engine.SetTempo(60.0f);
    EXPECT_FLOAT_EQ(NoteValueScale::EngineTempo(&proxy), 60.0f);
    EXPECT_FLOAT_EQ(NoteValueScale::EngineTempo(nullptr), 120.0f);
    synced->SetBoolParameter(sync, true);
    PumpMessages();
    // At 60 beats per minute a beat lasts one second, so the 2 seconds left from before become 2
    // beats. At the fallback tempo of 120 they would have been 4 beats, "1/1", so this also shows
    // that the engine's tempo is used.
    EXPECT_EQ(slider->getTextFromValue(slider->getValue()), "1/2") << "2 s at 60 beats per minute";
}

TEST(NoteValueScaleTest, IndicesSnapsAndSwitchConversions)
{
    struct IndexCase
    {
        float beats;
        int index;
    };
    // Indices rise as notes get shorter. 200 is longer than every note value and ends at 0, while
    // 0.05 and 0 end at the last index, 29. 3.99995 still counts as 4 beats, so a small rounding
    // error does not drop it to the next shorter note.
    for (const IndexCase& c : { IndexCase { 200.0f, 0 }, IndexCase { 4.0f, 10 }, IndexCase { 3.99995f, 10 },
                                IndexCase { 1.0f, 16 }, IndexCase { 0.05f, 29 }, IndexCase { 0.0f, 29 } })
        EXPECT_EQ(NoteValueScale::IndexOfBeats(c.beats), c.index) << c.beats;
    EXPECT_STREQ(NoteValueScale::Name(NoteValueScale::wholeNote), "1/1");
    // Indices run from 0 to 29, so 30 and the -1 below are just outside. Both are answered with an
    // empty name or 0 beats instead of a read beyond the table.
    EXPECT_STREQ(NoteValueScale::Name(30), "");
    EXPECT_EQ(NoteValueScale::Beats(-1), 0.0f);

    struct SwitchCase
    {
        const char* what;
        // Seconds, milliseconds or hertz when switching on; beats when switching off.
        float value;
        ParameterUnit unit;
        bool on;
        float expected;
    };
    // Switching on turns the value into beats and snaps it to a note: 0.49 s is 0.98 beats and
    // drops to 0.75. Hertz go through the period, so 2 Hz is 0.5 s, or 1 beat, and 0 Hz has an
    // endless period. The limits of 0.01 and 10 hold only for switching off, where 128 beats, or
    // 64 s, become 10; the 128 beats for 0 Hz pass.
    const SwitchCase cases[] = {
        { "0.5 s is one beat", 0.5f, ParameterUnit::SyncSeconds, true, 1.0f },
        { "0.49 s snaps down", 0.49f, ParameterUnit::SyncSeconds, true, 0.75f },
        { "a tiny time is the shortest value", 0.001f, ParameterUnit::SyncSeconds, true, 0.041666668f },
        { "500 ms is one beat", 500.0f, ParameterUnit::SyncMilliSeconds, true, 1.0f },
        { "2 Hz is one beat", 2.0f, ParameterUnit::SyncHertz, true, 1.0f },
        { "0 Hz is the longest value", 0.0f, ParameterUnit::SyncHertz, true, 128.0f },
        { "4 beats back are 2 s", 4.0f, ParameterUnit::SyncSeconds, false, 2.0f },
        { "128 beats clamp to the maximum", 128.0f, ParameterUnit::SyncSeconds, false, 10.0f },
        { "1 beat back is 2 Hz", 1.0f, ParameterUnit::SyncHertz, false, 2.0f },
        { "other units pass", 0.3f, ParameterUnit::Generic, true, 0.3f },
    };
    for (const SwitchCase& c : cases)
        EXPECT_NEAR(NoteValueScale::ConvertForSwitch(c.value, c.unit, 120.0f, c.on, 0.01f, 10.0f), c.expected, 1e-5f)
            << c.what;
    // Without a tempo a beat has no length in seconds, so the result is the upper limit.
    EXPECT_EQ(NoteValueScale::ConvertForSwitch(4.0f, ParameterUnit::SyncSeconds, 0.0f, false, 0.01f, 10.0f), 10.0f)
        << "no tempo never divides by zero";
}

TEST(ParamValueFormatterDefaults, TextsAndParsing)
{
    struct Plain : ParamValueFormatter
    {
        // The only method Plain has to supply; every other conversion below runs the base class's
        // default.
        String StringToText(const Element*, const String& value) override { return value; }
    } f;
    EXPECT_EQ(f.BoolToText(nullptr, true), "true");
    EXPECT_EQ(f.BoolToText(nullptr, false), "false");
    EXPECT_EQ(f.IntToText(nullptr, -5), "-5");

    struct BoolCase
    {
        const char* text;
        bool ok;
        bool value;
    };
    // The text is read as a number and anything but zero is true, so "2" is accepted. The word
    // "true" is refused even though BoolToText produces it: the defaults do not read back their
    // own bool texts.
    for (const BoolCase& c : { BoolCase { "1", true, true }, BoolCase { "2", true, true }, BoolCase { "0", true, false },
                               BoolCase { "true", false, false }, BoolCase { "", false, false } })
    {
        bool out = false;
        EXPECT_EQ(f.TextToBool(nullptr, c.text, out), c.ok) << c.text;
        // The output is compared only after a successful parse; after a failure nothing is
        // promised about it.
        if (c.ok)
        {
            EXPECT_EQ(out, c.value) << c.text;
        }
    }
    int i = 0;
    EXPECT_TRUE(f.TextToInt(nullptr, "12", i));
    EXPECT_EQ(i, 12);
    // The whole text has to be a number; leading digits are not enough.
    EXPECT_FALSE(f.TextToInt(nullptr, "12a", i));
    float x = 0.0f;
    EXPECT_TRUE(f.TextToFloat(nullptr, "0.5", x));
    EXPECT_FLOAT_EQ(x, 0.5f);
    String s;
    EXPECT_TRUE(f.TextToString(nullptr, "abc", s));
    EXPECT_EQ(s, "abc");
}

} // namespace
} // namespace qel::test
