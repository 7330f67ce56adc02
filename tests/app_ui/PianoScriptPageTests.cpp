// The piano's script page inside the app's editor over the real sampled bank: the script's knobs
// appear, and turning the "Polyphony" knob with the mouse sets the program's voice limit.

#include <gtest/gtest.h>

#include "app/ui/MainViewSlots.h"
#include "app/ui/ScriptDisplay.h"
#include "engine/synth/Program.h"
#include "scriptui/ScriptUIContent.h"
#include "scriptui/UIKnob.h"
#include "scriptui/WidgetManager.h"
#include "tests/app/RealPianoSupport.h"
#include "tests/app_ui/AppUiTestSupport.h"
#include "ui/UiTestSupport.h"
#include "ui/widgets/ParamSlider.h"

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
    [[nodiscard]] ScriptUI::UIKnob* Knob(const char* name) const
    {
        auto* page = Page();
        if (page == nullptr || page->GetProcessor() == nullptr)
            return nullptr;
        const auto id = page->GetProcessor()->GetParameterIdByName(name);
        for (const auto& view : page->GetViews())
            if (auto* knob = dynamic_cast<ScriptUI::UIKnob*>(view.get()))
                if (id != 0 && knob->GetControl().GetParameterIndex() == id)
                    return knob;
        return nullptr;
    }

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
    mouse.Press(centre);
    for (int step = 1; step <= 20; ++step)
        mouse.Drag(centre.translated(0.0f, -10.0f * static_cast<float>(step)));
    mouse.Release(centre.translated(0.0f, -200.0f));
    PumpMessages(20);

    (void) RenderLeft(*app.plugin, 2048);
    EXPECT_EQ(program->GetPolyphony(), 100);
    SavePanelScreenshot(*app.editor, "app_ui_piano_script_page_turned");
}

} // namespace
} // namespace qel::test
