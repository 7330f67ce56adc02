// The piano in the standalone's own window, as a user opens it: at each window size the editor
// gets the whole window above the status line, and the main view, the options panel, the About
// view and the audio settings each reach the window's right and bottom edges (no strip of
// another colour, such as the editor's scroll bars, along either edge). A window resized by the
// user lays the view out anew: no unpainted band, no scroll bar, the keyboard in sight with its
// bar's "Sustain" at the right end.

#include <gtest/gtest.h>

#include <vector>

#include <cstdlib>

#include "app/MyPluginPluginDefinition.h"
#include "app/ui/IOSAudioSettingsDisplay.h"
#include "app/ui/MidiKeyboardUI.h"
#include "plugin/framework/PluginFactory.h"
#include "plugin/standalone/StandalonePluginWindow.h"
#include "tests/app_ui/AppUiTestSupport.h"
#include "tests/ui/UiTestSupport.h"

namespace qel::test
{
namespace
{

/** The window's plugin: the piano over the test's roots. */
class StartupFactory final : public PluginFactory
{
public:
    explicit StartupFactory(PianoStartup& piano) : startup(piano) {}
    std::unique_ptr<Plugin> CreatePlugin(Plugin::PluginFormat format) override { return startup.Start(format); }

private:
    PianoStartup& startup;
};

/** The standalone window with the piano in a layout, its settings file in a temporary home. */
class PianoWindow
{
public:
    explicit PianoWindow(const juce::String& layout) : uiForm(UiVariant::Form::standalone, layout)
    {
        const char* home = std::getenv("HOME");
        oldHome = home != nullptr ? home : "";
        (void) startup.roots.root.getChildFile("home").createDirectory();
        setenv("HOME", startup.roots.root.getChildFile("home").getFullPathName().toRawUTF8(), 1);
        (void) juce::File(QEL_APP_UI_RESOURCES).copyDirectoryTo(startup.roots.root.getChildFile("resources/resource"));
        MyPluginUI::InstallAsEditor();
        MyPluginPluginDefinition::Install();
        PluginFactory::Install(&factory);
        {
            // The window's properties that a bare virtual display refuses are not fatal, as in the
            // program.
            juce::Component first;
            PutOnDesktop(first);
        }
        window = std::make_unique<StandalonePluginWindow>("KestrovaZell", juce::Colour(StandalonePluginWindow::defaultBackground));
        window->setVisible(true);
        PumpMessages(50);
    }

    ~PianoWindow()
    {
        window.reset();
        PluginFactory::Install(nullptr);
        PluginDefinition::Install(nullptr);
        setenv("HOME", oldHome.c_str(), 1);
    }

    [[nodiscard]] MyPluginUI* Editor() const
    {
        return dynamic_cast<MyPluginUI*>(window->GetWindowContent()->GetEditor());
    }

    PianoStartup startup { false };
    ScopedUiForm uiForm;
    StartupFactory factory { startup };
    std::string oldHome;
    std::unique_ptr<StandalonePluginWindow> window;
};

/** The share of probes along the editor's right and bottom edges (the outer 20 pixels) where the
    window shows what the editor (its views and what floats over them) draws itself. */
double EdgeAgreement(juce::Component& windowContent, juce::Component& editorContent, juce::Rectangle<int> editor)
{
    const juce::Image shown = Snapshot(windowContent);
    const juce::Image drawn = Snapshot(editorContent);
    int probes = 0, same = 0;
    const auto probe = [&](int x, int y) {
        ++probes;
        const juce::Colour a = shown.getPixelAt(x, y), b = drawn.getPixelAt(x, y);
        if (std::abs(a.getRed() - b.getRed()) <= 8 && std::abs(a.getGreen() - b.getGreen()) <= 8
            && std::abs(a.getBlue() - b.getBlue()) <= 8)
            ++same;
    };
    for (const int inset : { 1, 10, 19 })
    {
        for (int y = 0; y < editor.getHeight(); y += 8)
            probe(editor.getRight() - inset, y);
        for (int x = 0; x < editor.getWidth(); x += 8)
            probe(x, editor.getBottom() - inset);
    }
    return probes > 0 ? static_cast<double>(same) / probes : 0.0;
}

TEST(WindowFill, EveryViewReachesTheWindowsEdgesAtEveryWindowSize)
{
    for (const char* layout : { "ipad", "iphone667", "800x400" })
    {
        SCOPED_TRACE(layout);
        PianoWindow piano(layout);
        MyPluginUI* editor = piano.Editor();
        ASSERT_NE(editor, nullptr);
        auto& content = *piano.window->GetWindowContent();
        const auto size = DrawingUtilities::Instance().getPluginBounds().withZeroOrigin();
        EXPECT_EQ(editor->getBounds(), size) << "the editor gets its whole size in the window";
        EXPECT_FALSE(editor->GetViewport().getVerticalScrollBar().isVisible());
        EXPECT_FALSE(editor->GetViewport().getHorizontalScrollBar().isVisible());

        MainView& main = *editor->GetMainView();
        editor->setColour(MyPluginUI::backgroundColourId, juce::Colour(0xffff00ffu));
        const auto check = [&](juce::Component& view, const char* name) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(view.isVisible());
            EXPECT_TRUE(editor->getLocalArea(&view, view.getLocalBounds()).contains(size));
            // The window shows what the editor draws, and the editor nowhere its own colour.
            EXPECT_GE(EdgeAgreement(content, *editor, size), 0.95);
            const juce::Image shot = Snapshot(*editor);
            int root = 0;
            for (int y = 0; y < shot.getHeight(); y += 3)
                for (int x = 0; x < shot.getWidth(); x += 3)
                    root += shot.getPixelAt(x, y) == juce::Colour(0xffff00ffu) ? 1 : 0;
            EXPECT_EQ(root, 0);
            SavePanelScreenshot(content, juce::String("window_") + name + "_" + layout);
        };

        check(main, "main_view");

        main.HandleMenuChoice(MainView::options);
        ASSERT_NE(main.GetOptionsPanel(), nullptr);
        PumpMessages(20);
        check(*main.GetOptionsPanel(), "options_panel");
        editor->RestoreView();

        main.HandleMenuChoice(MainView::about);
        ASSERT_NE(main.GetAboutView(), nullptr);
        check(*main.GetAboutView(), "about_view");
        editor->RestoreView();

        // The menu's "Audio/MIDI Preferences...": the window asks the editor to show its panel.
        main.HandleMenuChoice(MainView::audioMidiPreferences);
        PumpMessages(20);
        juce::Component* settings = nullptr;
        for (auto* child : editor->GetContentHolder().getChildren())
            if (dynamic_cast<IOSAudioSettingsDisplay*>(child) != nullptr)
                settings = child;
        ASSERT_NE(settings, nullptr);
        check(*settings, "audio_settings");
    }
}

TEST(WindowFill, TheViewFollowsTheWindowsSizeWithTheKeyboardInSight)
{
    PianoWindow piano("");
    MyPluginUI* editor = piano.Editor();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(DrawingUtilities::Instance().IsIpad());
    const juce::Colour unpainted(0xffff00ffu);
    editor->setColour(MyPluginUI::backgroundColourId, unpainted);
    auto& content = *piano.window->GetWindowContent();
    const auto& definition = PluginDefinition::Get();
    EXPECT_TRUE(definition.IsResizable());
    EXPECT_LE(definition.GetMinimumEditorWidth(), 800);
    EXPECT_LE(definition.GetMinimumEditorHeight(), 600);

    struct Size
    {
        int width, height;
    };
    for (const Size size : { Size { 800, 600 }, Size { 1024, 768 }, Size { 1600, 1000 } })
    {
        const juce::String name = juce::String(size.width) + "x" + juce::String(size.height);
        SCOPED_TRACE(name);
        piano.window->setContentComponentSize(size.width, size.height + StandaloneWindowContent::statusHeight);
        PumpMessages(20);
        ASSERT_EQ(editor->getBounds(), juce::Rectangle<int>(size.width, size.height)) << "the editor takes the window";
        EXPECT_FALSE(editor->GetViewport().getVerticalScrollBar().isVisible());
        EXPECT_FALSE(editor->GetViewport().getHorizontalScrollBar().isVisible());

        MainView& main = *editor->GetMainView();
        EXPECT_TRUE(editor->getLocalArea(&main, main.getLocalBounds()).contains(editor->getLocalBounds()));
        // The keyboard: inside the window, below the script area, most of the lower part.
        juce::Component* keyboard = main.GetKeyboardPanel();
        ASSERT_NE(keyboard, nullptr);
        EXPECT_TRUE(keyboard->isShowing());
        const auto keys = editor->getLocalArea(keyboard, keyboard->getLocalBounds());
        EXPECT_TRUE(editor->getLocalBounds().expanded(1).contains(keys)) << keys.toString(); // scaled: a point's rounding
        EXPECT_GE(keys.getHeight(), size.height / 2);
        // The keyboard bar's "Sustain" keeps to the window's right end.
        auto* panel = dynamic_cast<MidiKeyboardUI*>(keyboard);
        ASSERT_NE(panel, nullptr);
        const auto sustain = editor->getLocalArea(&panel->GetSustainButton(), panel->GetSustainButton().getLocalBounds());
        EXPECT_GE(sustain.getRight(), size.width - 12) << sustain.toString();
        EXPECT_LE(sustain.getRight(), size.width) << sustain.toString();

        // No row or column of the window shows the editor's own colour, and the keys show light.
        const juce::Image shot = Snapshot(content);
        int rootRows = 0, rootColumns = 0;
        for (int y = 0; y < size.height; ++y)
        {
            int root = 0;
            for (int x = 0; x < size.width; x += 4)
                root += shot.getPixelAt(x, y) == unpainted ? 1 : 0;
            rootRows += root > 0 ? 1 : 0;
        }
        for (int x = 0; x < size.width; ++x)
        {
            int root = 0;
            for (int y = 0; y < size.height; y += 4)
                root += shot.getPixelAt(x, y) == unpainted ? 1 : 0;
            rootColumns += root > 0 ? 1 : 0;
        }
        EXPECT_EQ(rootRows, 0);
        EXPECT_EQ(rootColumns, 0);
        int light = 0, probes = 0;
        for (int x = keys.getX() + 2; x < keys.getRight(); x += 5, ++probes)
            light += shot.getPixelAt(x, keys.getBottom() - 6).getBrightness() > 0.7f ? 1 : 0;
        EXPECT_GT(light, probes / 2) << "the white keys' front edges";
        SaveReviewImage(shot, "window_resized_" + name);
    }
}


TEST(WindowFill, TheFileMenuEndsWithQuit)
{
    PianoWindow piano("ipad");
    std::vector<juce::String> items;
    const juce::PopupMenu menu = piano.window->getMenuForIndex(0, "File");
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        if (! it.getItem().isSeparator)
            items.push_back(it.getItem().text);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back(), "Quit");
    EXPECT_EQ(items.front(), "Audio and MIDI Settings...");
}

} // namespace
} // namespace qel::test
