// The piano's script page inside the app's editor over the real sampled bank: the script's knobs
// appear, and turning the "Polyphony" knob with the mouse sets the program's voice limit.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "app/FileLocations.h"
#include "app/ui/CustomAlertBox.h"
#include "app/ui/MainViewSlots.h"
#include "app/ui/MenuOptions.h"
#include "app/ui/ModulePresetDisplay.h"
#include "app/ui/ScriptDisplay.h"
#include "engine/synth/Program.h"
#include "scriptui/ScriptUIContent.h"
#include "scriptui/UIKnob.h"
#include "scriptui/WidgetManager.h"
#include "tests/app/RealPianoSupport.h"
#include "tests/app_ui/AppUiTestSupport.h"
#include "ui/UiTestSupport.h"
#include "ui/views/MenuRunner.h"
#include "ui/widgets/ParamSlider.h"
#include "ui/widgets/QelLookAndFeel.h"

namespace qel::test
{
namespace
{

/** The editor of the piano plugin over the real bank, in the iPad layout. */
class RealPianoEditor
{
public:
    RealPianoEditor()
    {
        if (! real.available)
            return;
        (void) juce::File(QEL_APP_UI_RESOURCES).copyDirectoryTo(real.startup.roots.root.getChildFile("resources/resource"));
        DrawingUtilities::SetLayoutOverride("ipad");
        DrawingUtilities::Reset();
        MyPluginUI::InstallAsEditor();
        plugin = real.Start();
        if (plugin != nullptr)
            editor.reset(dynamic_cast<MyPluginUI*>(plugin->CreateMainPluginWindow()));
    }

    ~RealPianoEditor()
    {
        editor.reset();
        plugin.reset();
        DrawingUtilities::SetLayoutOverride({});
        DrawingUtilities::Reset();
    }

    RealPianoEditor(const RealPianoEditor&) = delete;
    RealPianoEditor& operator=(const RealPianoEditor&) = delete;

    [[nodiscard]] ScriptUI::ScriptUIContent* Page() const
    {
        auto* slot = editor->GetMainView()->GetScriptDisplay().GetPage();
        return slot != nullptr ? slot->GetContent() : nullptr;
    }

    /** The knob view bound to the script parameter of that name, or null. */
    [[nodiscard]] ScriptUI::UIKnob* Knob(const char* name) const { return FindScriptPageKnob(*editor->GetMainView(), name); }

    RealPianoStartup real;
    std::unique_ptr<MyPlugin> plugin;
    std::unique_ptr<MyPluginUI> editor;
};

TEST(PianoScriptPage, ShowsTheKnobsAndThePolyphonyKnobSetsTheVoiceLimit)
{
    RealPianoEditor app;
    if (! app.real.available)
        GTEST_SKIP() << missingBankMessage;
    ASSERT_NE(app.plugin, nullptr);
    ASSERT_NE(app.editor, nullptr);
    app.editor->setSize(1024, 768);
    PumpMessages(50);

    ScriptUI::ScriptUIContent* page = app.Page();
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->GetProcessor(), nullptr);
    ASSERT_NE(dynamic_cast<ScriptUI::WidgetManager*>(page->GetProcessor()->GetWidgetManager()), nullptr)
        << "the script does not use the script UI";
    ASSERT_GT(page->GetViews().size(), 1u);
    for (const char* name : { "Polyphony", "Pedal_Noise", "Touch", "Reverb", "Room" })
    {
        ScriptUI::UIKnob* knob = app.Knob(name);
        ASSERT_NE(knob, nullptr) << name;
        EXPECT_TRUE(knob->isVisible() && app.editor->isParentOf(knob)) << name;
        EXPECT_GT(knob->getWidth(), 0) << name;
    }
    SavePanelScreenshot(*app.editor, "app_ui_piano_script_page");

    Program* program = FindProgram(*app.plugin);
    ASSERT_NE(program, nullptr);
    (void) RenderLeft(*app.plugin, 1024);
    const int before = program->GetPolyphony();
    EXPECT_EQ(before, 60); // the script's default of 3 steps of 20

    // Dragging upwards turns the knob up: 3 -> 5 steps.
    ParamSlider& control = app.Knob("Polyphony")->GetControl();
    MouseDriver mouse(control);
    const auto centre = control.getLocalBounds().getCentre().toFloat();
    mouse.DragAlong(centre, centre.translated(0.0f, -200.0f), 20);
    PumpMessages(20);

    (void) RenderLeft(*app.plugin, 2048);
    EXPECT_EQ(program->GetPolyphony(), 100);
    SavePanelScreenshot(*app.editor, "app_ui_piano_script_page_turned");
}

/** The editor over the tone bank whose program carries the given script. */
class ToneBankEditor
{
public:
    explicit ToneBankEditor(const char* script) : startup(true, false, script)
    {
        (void) juce::File(QEL_APP_UI_RESOURCES).copyDirectoryTo(startup.roots.root.getChildFile("resources/resource"));
        DrawingUtilities::SetLayoutOverride("ipad");
        DrawingUtilities::Reset();
        MyPluginUI::InstallAsEditor();
        plugin = startup.Start();
        loaded = startup.LoadProgram(*plugin);
        editor.reset(dynamic_cast<MyPluginUI*>(plugin->CreateMainPluginWindow()));
    }

    ~ToneBankEditor()
    {
        editor.reset();
        plugin.reset();
        DrawingUtilities::SetLayoutOverride({});
        DrawingUtilities::Reset();
    }

    /** A few blocks rendered and the messages they post handled: what the script sets reaches the
        page. */
    void Settle()
    {
        for (int i = 0; i < 4; ++i)
        {
            (void) RenderLeft(*plugin, 512);
            PumpMessages(10);
        }
    }

    ToneBankEditor(const ToneBankEditor&) = delete;
    ToneBankEditor& operator=(const ToneBankEditor&) = delete;

    PianoStartup startup;
    std::unique_ptr<MyPlugin> plugin;
    bool loaded = false;
    std::unique_ptr<MyPluginUI> editor;
};

constexpr const char* PagedScript = R"(makePerformanceView()
polyphony = Knob("Polyphony", 2, 1, 5, true)
noise = Knob("Pedal_Noise", -6, -24, 12)
function onNote(e) postEvent(e) end
)";

TEST(ScriptDisplayPage, AnUnsetSettingTakesTheScriptsValueAndASetOneWins)
{
    ToneBankEditor app(PagedScript);
    ASSERT_TRUE(app.startup.soundbankWritten) << app.startup.soundbankError;
    ASSERT_TRUE(app.loaded);
    ASSERT_NE(app.editor, nullptr);
    app.editor->setSize(1024, 768);
    PumpMessages(20);

    ScriptDisplay& display = app.editor->GetMainView()->GetScriptDisplay();
    ASSERT_NE(display.GetPage(), nullptr);
    ASSERT_NE(display.GetPage()->GetContent(), nullptr);
    // The page (two knobs in the first row, default width 720) is centred in the display.
    EXPECT_EQ(display.GetPage()->getWidth(), 720);
    EXPECT_EQ(display.GetViewport().getX(), (display.getWidth() - 720) / 2);

    OptionValues& settings = app.plugin->GetOptionValues();
    EXPECT_EQ(settings.getIntValueFor(OptionValues::Polyphony), 40);
    EXPECT_EQ(settings.getDefaultValueForId(OptionValues::Polyphony), 40.0);
    EXPECT_EQ(settings.getDoubleValueFor(OptionValues::PedalNoise), -6.0);

    // A setting changed by the app reaches the script parameter at the next block.
    settings.setValueFor(OptionValues::Polyphony, 80, true);
    (void) RenderLeft(*app.plugin, 1024);
    auto* script = display.GetPage()->GetContent()->GetProcessor();
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(script->GetIntParameter(script->GetParameterIdByName("Polyphony")), 4);
    PumpMessages(50);
    SavePanelScreenshot(*app.editor, "app_ui_script_display_tone_bank");
}

// The main view's knobs and the options panel's rows are one setting each: knobs turned on the
// page are what the panel shows, and opening and closing the panel leaves them as they are.
TEST(ScriptDisplayPage, KnobsKeepTheirValuesAcrossTheOptionsPanel)
{
    ToneBankEditor app(R"(makePerformanceView()
polyphony = Knob("Polyphony", 3, 1, 5, true)
noise = Knob("Pedal_Noise", -6, -24, 12)
function onNote(e) postEvent(e) end
)");
    ASSERT_TRUE(app.startup.soundbankWritten) << app.startup.soundbankError;
    ASSERT_TRUE(app.loaded);
    ASSERT_NE(app.editor, nullptr);
    app.editor->setSize(1024, 768);
    PutOnDesktop(*app.editor);
    PumpMessages(20);
    MainView& view = *app.editor->GetMainView();
    OptionValues& settings = app.plugin->GetOptionValues();
    const auto settle = [&] { app.Settle(); };

    // Turned with the mouse: polyphony up to its top, the pedal noise down a little.
    const auto turn = [&](const char* name, float dy, int steps) {
        ScriptUI::UIKnob* knob = FindScriptPageKnob(view, name);
        ASSERT_NE(knob, nullptr) << name;
        ParamSlider& control = knob->GetControl();
        MouseDriver mouse(control);
        const auto centre = control.getLocalBounds().getCentre().toFloat();
        mouse.Press(centre);
        for (int step = 1; step <= steps; ++step)
            mouse.Drag(centre.translated(0.0f, dy * static_cast<float>(step)));
        mouse.Release(centre.translated(0.0f, dy * static_cast<float>(steps)));
        settle();
    };
    turn("Polyphony", -10.0f, 20);
    turn("Pedal_Noise", 3.0f, 5);
    ParamSlider& polyphony = FindScriptPageKnob(view, "Polyphony")->GetControl();
    ParamSlider& noise = FindScriptPageKnob(view, "Pedal_Noise")->GetControl();
    const float turnedNoise = noise.GetValue();
    ASSERT_EQ(polyphony.GetIntValue(), 5);
    ASSERT_LT(turnedNoise, -6.0f);
    ASSERT_GT(turnedNoise, -24.0f);
    // The settings are the knobs' values, in the settings' units.
    EXPECT_EQ(settings.getIntValueFor(OptionValues::Polyphony), 100);
    EXPECT_FLOAT_EQ(static_cast<float>(settings.getDoubleValueFor(OptionValues::PedalNoise)), turnedNoise);

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        view.HandleMenuChoice(MainView::options);
        auto* options = dynamic_cast<MenuOptions*>(view.GetOptionsPanel());
        ASSERT_NE(options, nullptr);
        settle();
        auto* polyphonyRow = dynamic_cast<juce::Slider*>(options->FindControl(OptionValues::Polyphony));
        auto* noiseRow = dynamic_cast<juce::Slider*>(options->FindControl(OptionValues::PedalNoise));
        ASSERT_NE(polyphonyRow, nullptr);
        ASSERT_NE(noiseRow, nullptr);
        EXPECT_EQ(polyphonyRow->getValue(), 100.0) << "the panel shows the knob's value";
        EXPECT_NEAR(noiseRow->getValue(), turnedNoise, 0.051);
        EXPECT_EQ(options->GetValueText(OptionValues::Polyphony)->getText(), "100 voices");

        options->GetCloseButton().triggerClick();
        settle();
        EXPECT_EQ(app.editor->GetCurrentView(), &view);
        EXPECT_EQ(polyphony.GetIntValue(), 5) << "closing the panel kept the knob";
        EXPECT_FLOAT_EQ(noise.GetValue(), turnedNoise) << "closing the panel kept the knob";
        EXPECT_EQ(polyphony.getValue(), 5.0);
        EXPECT_EQ(settings.getIntValueFor(OptionValues::Polyphony), 100);
    }
}

TEST(ScriptDisplayPage, ThePianosKnobsReadAsTheOptionsRowsInTheLooksOneFont)
{
    const std::string script = juce::File(QEL_PIANO_SCRIPT).loadFileAsString().toStdString();
    ASSERT_FALSE(script.empty());
    ToneBankEditor app(script.c_str());
    ASSERT_TRUE(app.startup.soundbankWritten) << app.startup.soundbankError;
    ASSERT_TRUE(app.loaded);
    app.editor->setSize(1024, 768);
    PutOnDesktop(*app.editor);
    MainView& view = *app.editor->GetMainView();
    const auto settle = [&] { app.Settle(); };
    settle();

    ScriptUI::UIKnob* polyphony = FindScriptPageKnob(view, "Polyphony");
    ScriptUI::UIKnob* noise = FindScriptPageKnob(view, "Pedal_Noise");
    ASSERT_NE(polyphony, nullptr);
    ASSERT_NE(noise, nullptr);
    EXPECT_EQ(polyphony->GetValueLabel().getText(), "60 voices") << "the script's 3 steps of 20 voices";
    EXPECT_EQ(noise->GetValueLabel().getText(), "-6.0 dB");

    // Every knob's name and value: the look's font at one size, at its own width, and whole.
    auto* look = dynamic_cast<QelLookAndFeel*>(&view.getLookAndFeel());
    ASSERT_NE(look, nullptr);
    for (const char* name : { "Polyphony", "Pedal_Noise", "Touch", "Reverb", "Room" })
    {
        ScriptUI::UIKnob* knob = FindScriptPageKnob(view, name);
        ASSERT_NE(knob, nullptr) << name;
        for (juce::Label* label : { &knob->GetLabel(), static_cast<juce::Label*>(&knob->GetValueLabel()) })
        {
            EXPECT_EQ(label->getFont().getTypefaceName(), look->getDefaultFont().getTypefaceName()) << name;
            EXPECT_FLOAT_EQ(label->getFont().getHeight(), knob->GetLabel().getFont().getHeight()) << name;
            EXPECT_EQ(label->getMinimumHorizontalScale(), 1.0f) << name;
            EXPECT_LE(label->getFont().getStringWidth(label->getText()), label->getWidth()) << name << ": " << label->getText();
        }
    }

    // Turned up on the page, the knob and the options row read the same.
    ParamSlider& control = polyphony->GetControl();
    MouseDriver mouse(control);
    const auto centre = control.getLocalBounds().getCentre().toFloat();
    mouse.DragAlong(centre, centre.translated(0.0f, -200.0f), 20);
    settle();
    EXPECT_EQ(polyphony->GetValueLabel().getText(), "100 voices");

    view.HandleMenuChoice(MainView::options);
    auto* options = dynamic_cast<MenuOptions*>(view.GetOptionsPanel());
    ASSERT_NE(options, nullptr);
    settle();
    ASSERT_NE(options->GetValueText(OptionValues::Polyphony), nullptr);
    ASSERT_NE(options->GetValueText(OptionValues::PedalNoise), nullptr);
    EXPECT_EQ(options->GetValueText(OptionValues::Polyphony)->getText(), polyphony->GetValueLabel().getText());
    EXPECT_EQ(options->GetValueText(OptionValues::PedalNoise)->getText(), noise->GetValueLabel().getText());
    options->GetCloseButton().triggerClick();
    settle();
    SavePanelScreenshot(*app.editor, "app_ui_piano_knob_texts");
}

/** The value the settings file holds for the setting, as written there. */
juce::String StoredInFile(const OptionValues& settings, int id)
{
    const std::unique_ptr<juce::XmlElement> xml = juce::parseXML(settings.GetFile());
    if (xml != nullptr)
        for (auto* value : xml->getChildWithTagNameIterator("VALUE"))
            if (value->getStringAttribute("name") == settings.getNameForId(id))
                return value->getStringAttribute("val");
    return "(none)";
}

/** The piano's page and the options panel over it: the panel's rows, the knobs and the settings
    as one value each. Off the desktop: nothing is painted, so the message loop runs no slower
    than the engine's blocks do beside it. */
class PianoOptionsPanel
{
public:
    PianoOptionsPanel() : app(PianoScript().c_str())
    {
        if (! app.loaded || app.editor == nullptr)
            return;
        app.editor->setSize(1024, 768);
        app.Settle();
    }

    static std::string PianoScript() { return juce::File(QEL_PIANO_SCRIPT).loadFileAsString().toStdString(); }

    [[nodiscard]] MainView& View() const { return *app.editor->GetMainView(); }
    [[nodiscard]] OptionValues& Settings() const { return app.plugin->GetOptionValues(); }

    MenuOptions* Open()
    {
        View().HandleMenuChoice(MainView::options);
        app.Settle();
        return dynamic_cast<MenuOptions*>(View().GetOptionsPanel());
    }

    void Close(MenuOptions& options)
    {
        options.GetCloseButton().triggerClick();
        app.Settle();
        app.Settle();
    }

    /** Blocks rendered as the engine runs beside the message thread: after each, the page takes
        what the script showed in it (its update timer's tick) before the messages run. The page
        ticks faster than parameter notices are delivered, so what the script shows for a change
        can reach the knob before the parameter's own notice does. */
    void RunEngineBeside(int blocks)
    {
        for (int block = 0; block < blocks; ++block)
        {
            (void) RenderLeft(*app.plugin, 256);
            auto* slot = View().GetScriptDisplay().GetPage();
            if (auto* page = slot != nullptr ? slot->GetContent() : nullptr)
                page->DrainUpdates();
            PumpMessages(1);
        }
    }

    /** The knob's text for the setting's script parameter ("60 voices", "-6.0 dB"). */
    [[nodiscard]] juce::String KnobText(int id) const
    {
        ScriptUI::UIKnob* knob = FindScriptPageKnob(View(), id == OptionValues::Polyphony ? "Polyphony" : "Pedal_Noise");
        return knob != nullptr ? knob->GetValueLabel().getText() : juce::String("(no knob)");
    }

    ToneBankEditor app;
};

// A row dragged with the mouse: whatever the drag passed through, the panel, the knob and the
// settings file end on the value the row shows last, and keep it across Close and a reopening.
TEST(ScriptDisplayPage, AnOptionsRowDraggedKeepsTheValueItShowsInTheKnobAndTheFile)
{
    PianoOptionsPanel piano;
    ASSERT_TRUE(piano.app.loaded);
    OptionValues& settings = piano.Settings();
    ASSERT_EQ(piano.KnobText(OptionValues::Polyphony), "60 voices");

    struct Drag
    {
        int id;
        double to;
        const char* shown;
        bool blocksBetweenSteps; ///< the engine runs between the moves, or the moves come all at once
    };
    const Drag drags[] = {
        { OptionValues::Polyphony, 40.0, "40 voices", false },
        { OptionValues::Polyphony, 20.0, "20 voices", true },
        { OptionValues::Polyphony, 100.0, "100 voices", false },
        { OptionValues::PedalNoise, -13.1, "-13.1 dB", false },
        { OptionValues::PedalNoise, -3.0, "-3.0 dB", true },
    };
    std::map<int, juce::String> last;
    MenuOptions* options = piano.Open();
    ASSERT_NE(options, nullptr);
    for (const Drag& drag : drags)
    {
        SCOPED_TRACE(juce::String(drag.id) + " to " + drag.shown);
        auto* slider = dynamic_cast<juce::Slider*>(options->FindControl(drag.id));
        ASSERT_NE(slider, nullptr);
        const float y = static_cast<float>(slider->getHeight()) / 2.0f;
        const juce::Point<float> from(static_cast<float>(slider->getPositionOfValue(slider->getValue())), y);
        const juce::Point<float> to(static_cast<float>(slider->getPositionOfValue(drag.to)), y);
        MouseDriver mouse(*slider);
        const int steps = drag.blocksBetweenSteps ? 8 : 24;
        mouse.Press(from);
        for (int step = 1; step <= steps; ++step)
        {
            mouse.Drag(from + (to - from) * static_cast<float>(step) / static_cast<float>(steps));
            if (drag.blocksBetweenSteps)
                piano.RunEngineBeside(1);
        }
        mouse.Release(to);
        piano.app.Settle();

        const juce::String shown = options->GetValueText(drag.id)->getText();
        EXPECT_EQ(shown, drag.shown);
        EXPECT_EQ(slider->getTextFromValue(settings.getDoubleValueFor(drag.id)), shown) << "the setting";
        EXPECT_EQ(slider->getTextFromValue(StoredInFile(settings, drag.id).getDoubleValue()), shown) << "the file";
        EXPECT_EQ(piano.KnobText(drag.id), shown) << "the knob";
        last[drag.id] = shown;
    }

    piano.Close(*options);
    for (const auto& [id, shown] : last)
    {
        EXPECT_EQ(piano.KnobText(id), shown) << "after Close";
        EXPECT_EQ(StoredInFile(settings, id).getDoubleValue(), settings.getDoubleValueFor(id)) << "after Close";
    }
    options = piano.Open();
    ASSERT_NE(options, nullptr);
    for (const auto& [id, shown] : last)
        EXPECT_EQ(options->GetValueText(id)->getText(), shown) << "reopened";
}

// Reset's question answered: the defaults the rows show are the settings, the file's values and
// the knobs', after Close too.
TEST(ScriptDisplayPage, ResetAppliesTheDefaultsTheOptionsRowsShow)
{
    PianoOptionsPanel piano;
    ASSERT_TRUE(piano.app.loaded);
    OptionValues& settings = piano.Settings();
    const juce::String defaults[] = { "60 voices", "-6.0 dB" };
    EXPECT_EQ(piano.KnobText(OptionValues::Polyphony), defaults[0]);
    EXPECT_EQ(piano.KnobText(OptionValues::PedalNoise), defaults[1]);
    settings.setValueFor(OptionValues::Polyphony, 80.0, true);
    settings.setValueFor(OptionValues::PedalNoise, -1.68, true);
    settings.setValueFor(OptionValues::ReceiveMidiChannel1 + 4, false, true);
    piano.app.Settle();
    ASSERT_EQ(piano.KnobText(OptionValues::Polyphony), "80 voices");

    MenuOptions* options = piano.Open();
    ASSERT_NE(options, nullptr);
    ASSERT_EQ(options->GetValueText(OptionValues::Polyphony)->getText(), "80 voices");
    options->GetResetButton().triggerClick();
    PumpMessages(10);
    auto* question = dynamic_cast<CustomAlertBox*>(options->GetResetQuestion());
    ASSERT_NE(question, nullptr);
    juce::Button* confirm = question->GetEntryButton(MenuOptions::resetConfirmed);
    ASSERT_NE(confirm, nullptr);
    // The box's own handler of the click, at once; then the messages the two rows posted (each
    // slider writes its setting again), and only then the engine: its next block comes before any
    // parameter notice, as it does beside the message thread.
    int rowWrites = 0;
    settings.valueChanged.Connect(&rowWrites, [&](OptionValues::OptionValuesId id, const juce::var&) {
        rowWrites += id == OptionValues::Polyphony || id == OptionValues::PedalNoise ? 1 : 0;
    });
    question->buttonClicked(confirm);
    for (int turn = 0; turn < 1000 && rowWrites < 4; ++turn)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
    settings.valueChanged.Disconnect(&rowWrites);
    ASSERT_GE(rowWrites, 4) << "Reset, then each row's slider";
    piano.RunEngineBeside(4);
    piano.app.Settle();

    EXPECT_TRUE(settings.getBoolValueFor(OptionValues::ReceiveMidiChannel1 + 4));
    int row = 0;
    for (const int id : { int(OptionValues::Polyphony), int(OptionValues::PedalNoise) })
    {
        SCOPED_TRACE(id);
        const juce::String& shown = defaults[row++];
        auto* slider = dynamic_cast<juce::Slider*>(options->FindControl(id));
        ASSERT_NE(slider, nullptr);
        EXPECT_EQ(options->GetValueText(id)->getText(), shown);
        EXPECT_EQ(slider->getTextFromValue(settings.getDoubleValueFor(id)), shown) << "the setting";
        EXPECT_EQ(slider->getTextFromValue(StoredInFile(settings, id).getDoubleValue()), shown) << "the file";
        EXPECT_EQ(piano.KnobText(id), shown) << "the knob";
    }
    piano.Close(*options);
    EXPECT_EQ(piano.KnobText(OptionValues::Polyphony), defaults[0]) << "after Close";
    EXPECT_EQ(piano.KnobText(OptionValues::PedalNoise), defaults[1]) << "after Close";
    options = piano.Open();
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->GetValueText(OptionValues::Polyphony)->getText(), defaults[0]) << "reopened";
    EXPECT_EQ(options->GetValueText(OptionValues::PedalNoise)->getText(), defaults[1]) << "reopened";
}

/** The menu's items as "name" or, ticked, "name [x]"; answers with the item named choose (0: none). */
std::vector<juce::String> RunPresetMenu(ModulePresetDisplay& bar, const juce::String& choose = {})
{
    std::vector<juce::String> items;
    const MenuRunner previous = SetMenuRunner([&](const juce::PopupMenu& menu, juce::Component&, int) {
        int chosen = 0;
        for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
        {
            const auto& item = it.getItem();
            if (item.isSectionHeader || item.subMenu != nullptr)
                continue;
            items.push_back(item.text + (item.isTicked ? " [x]" : ""));
            if (item.text == choose)
                chosen = item.itemID;
        }
        return chosen;
    });
    bar.openMenu();
    SetMenuRunner(previous);
    return items;
}

TEST(ScriptDisplayPage, ATurnedKnobMarksThePresetUntilItIsSavedOrAnotherLoadsAndTheMenuTicksIt)
{
    const std::string script = juce::File(QEL_PIANO_SCRIPT).loadFileAsString().toStdString();
    ToneBankEditor app(script.c_str());
    ASSERT_TRUE(app.loaded);
    const juce::File presets = app.startup.roots.root.getChildFile("resources/resource/presets");
    ASSERT_TRUE(juce::File(QEL_PIANO_RESOURCES).getChildFile("resource/presets").copyDirectoryTo(presets));
    app.editor->setSize(1024, 768);
    PutOnDesktop(*app.editor);
    MainView& view = *app.editor->GetMainView();
    const auto settle = [&] { app.Settle(); };
    settle();
    ModulePresetDisplay* bar = nullptr;
    for (auto* child : view.GetHeader().getChildren())
        if (auto* found = dynamic_cast<ModulePresetDisplay*>(child))
            bar = found;
    ASSERT_NE(bar, nullptr);
    const auto turn = [&](const char* name, float dy) {
        ScriptUI::UIKnob* knob = FindScriptPageKnob(view, name);
        ASSERT_NE(knob, nullptr) << name;
        ParamSlider& control = knob->GetControl();
        MouseDriver mouse(control);
        const auto centre = control.getLocalBounds().getCentre().toFloat();
        mouse.Press(centre);
        for (int step = 1; step <= 5; ++step)
            mouse.Drag(centre.translated(0.0f, dy * static_cast<float>(step)));
        mouse.Release(centre.translated(0.0f, dy * 5.0f));
        settle();
    };

    // A preset from the menu: its name unmarked, and ticked in the menu.
    const auto items = RunPresetMenu(*bar, "2-Bright");
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const juce::String& i) { return i.endsWith("[x]"); }), 0)
        << "nothing loaded yet";
    settle();
    EXPECT_EQ(bar->GetLabel().getText(), "PRESET: 2-Bright");
    EXPECT_EQ(RunPresetMenu(*bar), (std::vector<juce::String> { "1-Classic", "2-Bright [x]", "3-Soft", "4-Hall" }));

    // A click that turns nothing marks nothing; a turn marks the name.
    turn("Reverb", 0.0f);
    EXPECT_EQ(bar->GetLabel().getText(), "PRESET: 2-Bright");
    turn("Reverb", -6.0f);
    EXPECT_EQ(bar->GetLabel().getText(), juce::String("PRESET: 2-Bright") + ModulePresetDisplay::modifiedMark);
    EXPECT_TRUE(bar->IsModified());

    // Saved, the name is the saved preset's, unmarked and ticked.
    bar->OnSave(juce::File(FileLocationsManager::DocumentsPath().ToJuce()).getChildFile("Mine").getFullPathName());
    settle();
    EXPECT_EQ(bar->GetLabel().getText(), "PRESET: Mine");
    EXPECT_FALSE(bar->IsModified());
    EXPECT_EQ(RunPresetMenu(*bar), (std::vector<juce::String> { "1-Classic", "2-Bright", "3-Soft", "4-Hall", "Mine [x]" }));

    // Marked again, then another preset loads: unmarked, and its late value notices mark nothing.
    turn("Touch", -6.0f);
    EXPECT_TRUE(bar->IsModified());
    (void) RunPresetMenu(*bar, "3-Soft");
    settle();
    EXPECT_EQ(bar->GetCurrentPreset().GetFileName(), String("3-Soft.kszpreset"));
    EXPECT_FALSE(bar->IsModified());
    EXPECT_FALSE(bar->GetLabel().getText().endsWith(ModulePresetDisplay::modifiedMark)) << bar->GetLabel().getText();
}

} // namespace
} // namespace qel::test
