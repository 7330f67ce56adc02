// The main view's panels played end to end on the sampled piano: keys clicked on the keyboard
// panel sound through the engine, the sustain button holds them, the preset bar steps through the
// factory presets and saves user presets that load back, and the options panel retunes the engine
// and sets the polyphony. Skipped without the fetched samples.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/FileLocations.h"
#include "app/ui/CustomAlertBox.h"
#include "app/ui/FileSaverUI.h"
#include "app/ui/MenuOptions.h"
#include "app/ui/MidiKeyboardUI.h"
#include "app/ui/MidiKeyboardUIDock.h"
#include "app/ui/ModulePresetDisplay.h"
#include "app/ui/ScriptDisplay.h"
#include "engine/synth/Layer.h"
#include "engine/synth/Part.h"
#include "engine/synth/Program.h"
#include "scriptui/ScriptUIContent.h"
#include "scriptui/UIKnob.h"
#include "tests/app/RealPianoSupport.h"
#include "tests/app_ui/AppUiTestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/views/MenuRunner.h"
#include "ui/widgets/ParamSlider.h"

namespace qel::test
{
namespace
{

/** Clicks a button the way the toolkit delivers it (a posted message). */
void Tap(juce::Button& button)
{
    button.triggerClick();
    PumpMessages(10);
}

/** The editor of the piano on its sampled soundbank and factory presets, in the iPad layout
    (whose main view holds the keyboard panel). */
class PianoPanels : public testing::Test
{
protected:
    void SetUp() override
    {
        if (! piano.available)
            GTEST_SKIP() << missingBankMessage;
        const juce::File resources = piano.startup.roots.root.getChildFile("resources/resource");
        ASSERT_TRUE(juce::File(QEL_APP_UI_RESOURCES).copyDirectoryTo(resources));
        ASSERT_TRUE(juce::File(QEL_PIANO_RESOURCES).getChildFile("resource/presets").copyDirectoryTo(resources.getChildFile("presets")));
        DrawingUtilities::SetLayoutOverride("ipad");
        DrawingUtilities::Reset();
        MyPluginUI::InstallAsEditor();
        plugin = piano.Start();
        ASSERT_NE(plugin, nullptr) << "the piano program did not load";
        editor.reset(dynamic_cast<MyPluginUI*>(plugin->CreateMainPluginWindow()));
        ASSERT_NE(editor, nullptr);
        // On the desktop, as the app's window: the toolkit's keyboard takes a press only there.
        PutOnDesktop(*editor);
        (void) RenderLeft(*plugin, Frames(0.2));
    }

    void TearDown() override
    {
        SetMenuRunner({});
        editor.reset();
        plugin.reset();
        DrawingUtilities::SetLayoutOverride({});
        DrawingUtilities::Reset();
    }

    [[nodiscard]] MainView& View() const { return *editor->GetMainView(); }
    [[nodiscard]] MidiKeyboardUI& Keyboards() const
    {
        auto* panel = dynamic_cast<MidiKeyboardUI*>(View().GetKeyboardPanel());
        EXPECT_NE(panel, nullptr);
        return *panel;
    }
    [[nodiscard]] ModulePresetDisplay& PresetBar() const
    {
        ModulePresetDisplay* bar = nullptr;
        for (auto* child : View().GetHeader().getChildren())
            if (auto* found = dynamic_cast<ModulePresetDisplay*>(child))
                bar = found;
        EXPECT_NE(bar, nullptr);
        return *bar;
    }
    [[nodiscard]] Element& ScriptModule() const
    {
        Element* module = plugin->FindScriptModule();
        EXPECT_NE(module, nullptr);
        return *module;
    }

    /** A mouse press on a white key of the first keyboard, near its front edge. */
    void PressKey(int note)
    {
        KeyboardComponent& keys = Keyboards().GetKeyboard1()->GetKeyboard().GetKeyboard();
        const juce::Rectangle<float> key = keys.getRectangleForKey(note);
        keyMouse = std::make_unique<MouseDriver>(keys);
        keyAt = key.getCentre().withY(key.getBottom() - 4.0f);
        keyMouse->Enter(keyAt);
        keyMouse->Press(keyAt);
        ASSERT_TRUE(Keyboards().GetKeyboard1()->GetKeyboard().GetKeyboardState().isNoteOnForChannels(0xffff, note))
            << "the press did not reach key " << note;
    }
    /** Plays a key at the keyboard's MIDI state, as a click does once the keyboard found the key:
        for when another panel covers the keyboard. */
    void PlayKeyBehindPanel(int note, bool down)
    {
        auto& state = Keyboards().GetKeyboard1()->GetKeyboard().GetKeyboardState();
        if (down)
            state.noteOn(1, note, 0.8f);
        else
            state.noteOff(1, note, 0.0f);
    }
    void ReleaseKey(int /*note*/)
    {
        ASSERT_NE(keyMouse, nullptr);
        keyMouse->Release(keyAt);
        keyMouse->Exit(keyAt);
        keyMouse.reset();
    }

    /** Plays a key for 0.3 s; the output level 1.5 to 2 s after its release. */
    double LevelAfterRelease(int note)
    {
        PressKey(note);
        (void) RenderLeft(*plugin, Frames(0.3));
        ReleaseKey(note);
        const std::vector<float> after = RenderLeft(*plugin, Frames(2.0));
        return Rms(after, Frames(1.5), Frames(2.0));
    }

    RealPianoStartup piano;
    std::unique_ptr<MyPlugin> plugin;
    std::unique_ptr<MyPluginUI> editor;
    std::unique_ptr<MouseDriver> keyMouse;
    juce::Point<float> keyAt;
};

TEST_F(PianoPanels, ClickedKeysPlayAndTheSustainButtonHoldsThem)
{
    MidiKeyboardUI& panel = Keyboards();
    EXPECT_EQ(panel.GetHideButton(), nullptr) << "the iPad panel stays";
    Layer* pianoLayer = FindLayer(*plugin, "Piano");
    ASSERT_NE(pianoLayer, nullptr);

    PressKey(60);
    const std::vector<float> held = RenderLeft(*plugin, Frames(0.3));
    EXPECT_GT(Rms(held, 0, held.size()), 1e-3) << "a clicked key sounds";
    bool sounding = false;
    for (const auto& voice : pianoLayer->GetVoices())
        sounding = sounding || (voice.key == 60 && voice.counted);
    EXPECT_TRUE(sounding);
    ReleaseKey(60);
    (void) RenderLeft(*plugin, Frames(2.0));

    const double dry = LevelAfterRelease(64);
    Tap(panel.GetSustainButton());
    EXPECT_TRUE(panel.GetSustainButton().getToggleState());
    const double sustained = LevelAfterRelease(67);
    EXPECT_GT(sustained, 4.0 * dry) << "sustained " << sustained << " dry " << dry;
    SavePanelScreenshot(panel, "keyboard_panel_sustain");

    // The button follows the part's pedal: released here, then pressed down by a device's half pedal.
    Tap(panel.GetSustainButton());
    (void) RenderLeft(*plugin, 512);
    panel.PollPart();
    EXPECT_FALSE(panel.GetSustainButton().getToggleState());
    plugin->onMidiDispatch(0, 0, 0xB0, 64, 64, 0);
    (void) RenderLeft(*plugin, 512);
    panel.PollPart();
    EXPECT_TRUE(panel.GetSustainButton().getToggleState());
    plugin->onMidiDispatch(0, 0, 0xB0, 1, 100, 0);
    (void) RenderLeft(*plugin, 512);
    panel.PollPart();
    EXPECT_TRUE(panel.GetSustainButton().getToggleState()) << "another controller changes nothing";
    Tap(panel.GetSustainButton()); // sends 0
    (void) RenderLeft(*plugin, 512);
    panel.PollPart();
    EXPECT_FALSE(panel.GetSustainButton().getToggleState());
    auto* part = dynamic_cast<Part*>(plugin->GetEngine()->FindElement(MyPlugin::partPath));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->GetMidiState().GetController(64), 0);
}

TEST_F(PianoPanels, TheBaseNoteIsAPaleTintAndNoKeyLooksHeldWhileNoneIsPressed)
{
    MidiKeyboardView& view = Keyboards().GetKeyboard1()->GetKeyboard();
    KeyboardComponent& keys = view.GetKeyboard();
    // The pointer away from the window: the key it hovers is shaded.
    juce::Desktop::setMousePosition(editor->getScreenBounds().getTopLeft() - juce::Point<int>(5, 5));
    PumpMessages(20);
    view.Poll();
    PumpMessages(10);
    const std::optional<int> marked = keys.GetShownMarkedKey();
    ASSERT_TRUE(marked.has_value()) << "the panel marks the selected oscillators' base note";

    // A point near the front of each key (white keys below the black ones), in the panel.
    const auto frontOf = [&](int note) {
        const juce::Rectangle<float> key = keys.getRectangleForKey(note);
        return Keyboards().getLocalPoint(&keys, key.getCentre().withY(key.getBottom() - 6.0f)).roundToInt();
    };
    const auto isBlack = [](int note) { return juce::MidiMessage::isMidiNoteBlack(note); };
    const auto visible = [&](int note) { return Keyboards().getLocalBounds().contains(frontOf(note)); };

    const juce::Image idle = Snapshot(Keyboards());
    SavePanelScreenshot(Keyboards(), "keyboard_panel_base_note");
    std::optional<juce::Colour> white, black;
    for (int note = keys.getRangeStart(); note <= keys.getRangeEnd(); ++note)
    {
        if (note == *marked || ! visible(note))
            continue;
        const juce::Colour c = idle.getPixelAt(frontOf(note).x, frontOf(note).y);
        auto& first = isBlack(note) ? black : white;
        if (! first)
            first = c;
        EXPECT_EQ(c, *first) << "key " << note << " differs from the other idle keys of its colour";
    }
    ASSERT_TRUE(white.has_value());

    // The mark: set apart from the idle keys, in no red, and nearer their brightness than a held
    // key's.
    ASSERT_TRUE(visible(*marked)) << *marked;
    const juce::Colour mark = idle.getPixelAt(frontOf(*marked).x, frontOf(*marked).y);
    const juce::Colour plain = isBlack(*marked) ? black.value_or(juce::Colours::black) : *white;
    EXPECT_NE(mark, plain);
    EXPECT_FALSE(mark.getRed() > 2 * std::max(mark.getGreen(), mark.getBlue())) << mark.toString();
    PressKey(*marked);
    const juce::Colour held = ProbePixel(Keyboards(), frontOf(*marked).x, frontOf(*marked).y);
    ReleaseKey(*marked);
    const float towardsHeld = std::abs(mark.getBrightness() - held.getBrightness());
    const float towardsIdle = std::abs(mark.getBrightness() - plain.getBrightness());
    EXPECT_LT(towardsIdle, towardsHeld) << "mark " << mark.toString() << " held " << held.toString();
}

TEST_F(PianoPanels, SplitAddsTheSecondKeyboardAndUnlockStoresTheViews)
{
    MidiKeyboardUI& panel = Keyboards();
    auto& settings = plugin->GetOptionValues();
    ASSERT_EQ(panel.GetKeyboard2(), nullptr);

    settings.setValueFor(OptionValues::Keyboard2Zoom, 0.5, false);
    Tap(panel.GetSplitButton());
    ASSERT_NE(panel.GetKeyboard2(), nullptr);
    EXPECT_TRUE(settings.getBoolValueFor(OptionValues::DuplicatePitchKeyboard));
    EXPECT_DOUBLE_EQ(panel.GetKeyboard2()->GetZoom(), 0.5);
    EXPECT_EQ(panel.GetKeyboard1()->getBounds(), juce::Rectangle<int>(0, 53, panel.getWidth(), panel.getHeight() / 2 - 26));
    EXPECT_EQ(panel.GetKeyboard2()->getY(), panel.GetKeyboard1()->getBottom());
    SavePanelScreenshot(panel, "keyboard_panel_split");

    // Unlocked, the keyboards scroll instead of playing; locking again stores where they are.
    Tap(panel.GetUnlockButton());
    auto& viewport = panel.GetKeyboard1()->GetViewport();
    viewport.setViewPosition(300, 0);
    Tap(panel.GetUnlockButton());
    EXPECT_EQ(settings.getIntValueFor(OptionValues::Keyboard1PosX), viewport.getViewPositionX());

    // A preset change rebuilds from the settings: Split off there removes the second keyboard.
    settings.setValueFor(OptionValues::DuplicatePitchKeyboard, false, false);
    panel.reloadSettings();
    EXPECT_EQ(panel.GetKeyboard2(), nullptr);
    EXPECT_FALSE(panel.GetSplitButton().getToggleState());
}

TEST_F(PianoPanels, PresetBarStepsThroughTheFactoryPresetsAndSavedPresetsLoadBack)
{
    ModulePresetDisplay& bar = PresetBar();
    EXPECT_EQ(bar.GetLabel().getText(), "PRESET: 1-Classic");
    // Before the bar loaded anything the menu ticks the preset the program started with.
    std::vector<juce::String> ticked;
    SetMenuRunner([&](const juce::PopupMenu& menu, juce::Component&, int) {
        for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
            if (it.getItem().isTicked)
                ticked.push_back(it.getItem().text);
        return 0;
    });
    Tap(bar.GetMenuButton());
    EXPECT_EQ(ticked, std::vector<juce::String> { "1-Classic" });

    struct Step
    {
        bool previous;
        const char* label;
    };
    // Nothing loaded through the bar yet: "Next" takes the first factory preset, then walks on.
    for (const Step step : { Step { false, "PRESET: 1-Classic" }, Step { false, "PRESET: 2-Bright" },
                             Step { false, "PRESET: 3-Soft" }, Step { true, "PRESET: 2-Bright" } })
    {
        Tap(step.previous ? bar.GetPrevButton() : bar.GetNextButton());
        PumpMessages(10);
        EXPECT_EQ(bar.GetCurrentPreset().GetFileName().ToJuce() , juce::String(step.label).fromFirstOccurrenceOf(": ", false, false) + ".kszpreset");
    }
    // The preset's values show on the script page (2-Bright: Touch 0.5, Reverb 0.1).
    (void) RenderLeft(*plugin, 1024);
    PumpMessages(50);
    for (const auto& [knobName, shown] : { std::pair { "Touch", "0.50" }, std::pair { "Reverb", "0.10" } })
    {
        ScriptUI::UIKnob* knob = FindScriptPageKnob(View(), knobName);
        ASSERT_NE(knob, nullptr) << knobName;
        ParamSlider& control = knob->GetControl();
        EXPECT_EQ(control.getTextFromValue(control.getValue()), shown) << knobName;
    }
    SavePanelScreenshot(View().GetHeader(), "preset_bar");
    SavePanelScreenshot(*editor, "main_view_piano_ipad");

    // The menu (from the menu button) lists the factory presets; the user section says there are none yet.
    std::vector<juce::String> headers;
    std::vector<juce::String> items;
    SetMenuRunner([&](const juce::PopupMenu& menu, juce::Component&, int) {
        for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
            (it.getItem().isSectionHeader ? headers : items).push_back(it.getItem().text);
        return 0;
    });
    Tap(bar.GetMenuButton());
    EXPECT_EQ(headers, (std::vector<juce::String> { " - FACTORY PRESETS - ", " - NO USER PRESETS - " }));
    EXPECT_EQ(items.size(), 4u) << "the four factory presets";

    // "Save" asks for a name; the preset is written into the user folder and loads back.
    Element& module = ScriptModule();
    const unsigned reverb = module.GetParameterIdByName("Reverb");
    ASSERT_NE(reverb, 0u);
    module.SetFloatParameter(reverb, 0.25f);
    ASSERT_NE(bar.GetSaveButton(), nullptr);
    Tap(*bar.GetSaveButton());
    FileSaverUI* dialog = bar.GetSaveDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->GetEditor().setText("Mine", true);
    PumpMessages(10);
    EXPECT_EQ(dialog->GetSaveButton().getButtonText(), "Save");
    SavePanelScreenshot(*editor, "preset_save_dialog");
    Tap(dialog->GetSaveButton());
    PumpMessages(400);

    const juce::File saved = juce::File(FileLocationsManager::DocumentsPath().ToJuce()).getChildFile("Mine.kszpreset");
    ASSERT_TRUE(saved.existsAsFile());
    EXPECT_EQ(bar.GetCurrentPreset().GetFileName(), String("Mine.kszpreset"));
    EXPECT_EQ(bar.GetLabel().getText(), "PRESET: Mine");

    module.SetFloatParameter(reverb, 0.75f);
    ASSERT_NEAR(module.GetFloatParameter(reverb), 0.75f, 1e-6f);
    // The menu lists the user presets after the factory ones: choose the last item.
    SetMenuRunner([](const juce::PopupMenu& menu, juce::Component&, int) {
        int last = 0;
        for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
            last = std::max(last, it.getItem().itemID);
        return last;
    });
    MouseDriver(bar).Click(bar.GetLabel().getBounds().getCentre().toFloat());
    // Loading rebuilds the script's parameters: looked up again.
    Element& loaded = ScriptModule();
    EXPECT_NEAR(loaded.GetFloatParameter(loaded.GetParameterIdByName("Reverb")), 0.25f, 1e-6f) << "the saved preset loaded back";
    EXPECT_EQ(bar.GetCurrentPreset().GetFileName(), String("Mine.kszpreset"));
}

TEST_F(PianoPanels, SavingStaysInTheUserFolderAndReplacesOnlyAfterOverride)
{
    ModulePresetDisplay& bar = PresetBar();
    const juce::File user(FileLocationsManager::DocumentsPath().ToJuce());
    ASSERT_TRUE(user.getChildFile("Kept.kszpreset").replaceWithText("kept"));

    // Texts the dialog never produces, and an existing preset without the override step.
    for (const juce::String& text : { user.getFullPathName() + "/../Outside", user.getFullPathName() + "/sub/Deep",
                                      user.getFullPathName() + "/Kept.kszpreset", juce::String("/tmp/Elsewhere") })
    {
        bar.OnSave(text);
        EXPECT_TRUE(bar.GetCurrentPreset().IsEmpty()) << text;
    }
    EXPECT_EQ(user.getChildFile("Kept.kszpreset").loadFileAsString(), "kept");
    EXPECT_FALSE(user.getSiblingFile("Outside.kszpreset").exists());

    // Through the dialog the button reads "Override" for that name: confirming replaces it.
    Tap(*bar.GetSaveButton());
    FileSaverUI* dialog = bar.GetSaveDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->GetEditor().setText("Kept", true);
    PumpMessages(10);
    EXPECT_EQ(dialog->GetSaveButton().getButtonText(), "Override");
    Tap(dialog->GetSaveButton());
    PumpMessages(400);
    EXPECT_TRUE(user.getChildFile("Kept.kszpreset").loadFileAsString().contains("ModulePreset"));
}

TEST_F(PianoPanels, OptionsPanelRetunesTheEngineAndSetsThePolyphony)
{
    auto& settings = plugin->GetOptionValues();
    // The options panel covers the keyboard while it is open.
    const auto a4 = [&] {
        PlayKeyBehindPanel(69, true);
        const std::vector<float> out = RenderLeft(*plugin, Frames(1.0));
        PlayKeyBehindPanel(69, false);
        (void) RenderLeft(*plugin, Frames(1.5));
        return PeakCents(std::vector<float>(out.begin() + static_cast<std::ptrdiff_t>(Frames(0.1)), out.end()), 440.0);
    };
    const double before = a4();
    EXPECT_NEAR(before, 0.0, 3.0);

    View().HandleMenuChoice(MainView::options);
    auto* options = dynamic_cast<MenuOptions*>(View().GetOptionsPanel());
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(editor->GetCurrentView(), options);
    PumpMessages(20);

    auto* tuning = dynamic_cast<juce::Slider*>(options->FindControl(OptionValues::GlobalTuning));
    ASSERT_NE(tuning, nullptr);
    // 445 Hz: the natural value through the slider's own mapping.
    auto* paramSlider = dynamic_cast<CustomParamSlider*>(tuning);
    ASSERT_NE(paramSlider, nullptr);
    tuning->setValue(tuning->getValueFromText("445"), juce::sendNotificationSync);
    ASSERT_NEAR(paramSlider->GetValue(), 445.0f, 0.5f);
    EXPECT_DOUBLE_EQ(settings.getDoubleValueFor(OptionValues::GlobalTuning), paramSlider->GetValue());
    (void) RenderLeft(*plugin, 512);
    const double retuned = a4();
    EXPECT_NEAR(retuned - before, 1200.0 * std::log2(paramSlider->GetValue() / 440.0), 3.0) << "the rendered A4 moves";

    // Polyphony: 20 to 100 in steps of 20, carried into the program by the script.
    auto* polyphony = dynamic_cast<juce::Slider*>(options->FindControl(OptionValues::Polyphony));
    ASSERT_NE(polyphony, nullptr) << "the script gave its polyphony";
    polyphony->setValue(47.0, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ(settings.getDoubleValueFor(OptionValues::Polyphony), 40.0);
    (void) RenderLeft(*plugin, 1024);
    PumpMessages(20);
    (void) RenderLeft(*plugin, 1024);
    Program* program = FindProgram(*plugin);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->GetPolyphony(), 40);
    SavePanelScreenshot(*options, "options_panel_global");

    // Channel toggles write their setting at once; Reset puts everything back.
    auto* channel3 = dynamic_cast<juce::Button*>(options->FindControl(OptionValues::ReceiveMidiChannel1 + 2));
    ASSERT_NE(channel3, nullptr);
    Tap(*channel3);
    EXPECT_FALSE(settings.getBoolValueFor(OptionValues::ReceiveMidiChannel1 + 2));
    options->GetTabs().setCurrentTabIndex(1);
    SavePanelScreenshot(*options, "options_panel_midi_audio");
    const juce::String version = options->GetVersionLabel()->getText();
    // Reset asks first: cancelling keeps the change, confirming resets.
    const auto answerReset = [&](int answer) {
        Tap(options->GetResetButton());
        auto* question = dynamic_cast<CustomAlertBox*>(options->GetResetQuestion());
        ASSERT_NE(question, nullptr);
        ASSERT_NE(question->GetEntryButton(answer), nullptr);
        Tap(*question->GetEntryButton(answer));
        PumpFor(CustomAlertBox::slideMs * 2);
    };
    answerReset(MenuOptions::resetCancelled);
    EXPECT_FALSE(settings.getBoolValueFor(OptionValues::ReceiveMidiChannel1 + 2));
    answerReset(MenuOptions::resetConfirmed);
    PumpMessages(20);
    EXPECT_TRUE(settings.getBoolValueFor(OptionValues::ReceiveMidiChannel1 + 2));
    EXPECT_DOUBLE_EQ(settings.getDoubleValueFor(OptionValues::GlobalTuning), settings.getDefaultValueForId(OptionValues::GlobalTuning));
    EXPECT_NEAR(paramSlider->GetValue(), settings.getDefaultValueForId(OptionValues::GlobalTuning), 0.01);
    EXPECT_EQ(options->GetVersionLabel()->getText(), version);

    // Close returns to the main view; the panel goes after its click.
    Tap(options->GetCloseButton());
    EXPECT_EQ(editor->GetCurrentView(), &View());
    PumpMessages(20);
    EXPECT_EQ(View().GetOptionsPanel(), nullptr);
}

} // namespace
} // namespace qel::test
