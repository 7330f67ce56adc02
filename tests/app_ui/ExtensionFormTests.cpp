// The extension's form of the piano's views, driven through real components: the editor root at
// the fixed editor size of its device, the menu with "Options..." alone, the options panel without
// the standalone's audio rows, and the text-input dialog's layout per device group.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "app/ui/FileSaverUI.h"
#include "app/ui/InputWindowUI.h"
#include "app/ui/MainViewIpad.h"
#include "app/ui/MenuOptions.h"
#include "tests/app_ui/AppUiTestSupport.h"
#include "tests/ui/UiTestSupport.h"

namespace qel::test
{
namespace
{

constexpr auto extensionForm = UiVariant::Form::extension;

/** The property rows of a panel, as "section:label", top to bottom. */
juce::StringArray RowsOf(juce::PropertyPanel& panel)
{
    std::vector<std::pair<int, juce::String>> rows;
    std::function<void(juce::Component&)> walk = [&](juce::Component& component) {
        for (auto* child : component.getChildren())
        {
            if (auto* row = dynamic_cast<juce::PropertyComponent*>(child))
                rows.emplace_back(panel.getLocalArea(row, row->getLocalBounds()).getY(), row->getName());
            else
                walk(*child);
        }
    };
    walk(panel);
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    juce::StringArray labels;
    for (const auto& row : rows)
        labels.add(row.second);
    return labels;
}

TEST(ExtensionForm, EditorRootTakesTheFixedSizeOfItsDevice)
{
    struct Case
    {
        const char* layout; // empty: the (virtual) display itself
        int type;
        bool iPad;
        bool withProgram; // the tone soundbank's program and its script page, for the screenshot
    };
    const Case cases[] {
        { "", DrawingUtilities::iPad, true, true }, // the virtual display is no device of the table
        { "iphone667", DrawingUtilities::iPhone667, false, true },
        { "iphone736", DrawingUtilities::iPhone736, false, false },
        { "iphone896", DrawingUtilities::iPhone896, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.layout);
        AppUiHarness harness(c.layout, c.withProgram, extensionForm);
        ASSERT_NE(harness.editor, nullptr);
        if (c.withProgram)
        {
            ASSERT_TRUE(PumpUntil([&] { return harness.plugin->IsReady(); }));
        }
        const auto& drawing = DrawingUtilities::Instance();
        ASSERT_EQ(drawing.mDeviceType, c.type);
        const juce::Rectangle<int> size = DrawingUtilities::ExtensionBoundsFor(c.type);

        MainView& view = harness.View();
        EXPECT_EQ(dynamic_cast<MainViewIpad*>(&view) != nullptr, c.iPad);
        EXPECT_EQ(harness.editor->getBounds(), size);
        // The view fills the editor's view area (an iPad layout scaled to the editor).
        const auto area = MyPluginUI::ViewAreaFor(size.getWidth(), size.getHeight(), c.iPad).logical;
        EXPECT_EQ(harness.editor->GetContentHolder().getBounds(), area);
        EXPECT_EQ(harness.editor->GetCurrentView(), &view);
        EXPECT_EQ(view.getBounds(), area);
        EXPECT_TRUE(view.getTransform().isIdentity());
        EXPECT_EQ(harness.editor->GetTransportBar(), nullptr) << "the host has the transport";
        EXPECT_EQ(ScriptProcessor::GetGlobalDeviceInfo().height, view.GetScriptDisplay().getHeight());

        // The header's drawables come from the device's "_AU" folder: the preferences icon shows.
        harness.editor->resized();
        const juce::Image shot = Snapshot(*harness.editor);
        const auto icon = harness.editor->getLocalArea(&view.GetPreferencesButton(), view.GetPreferencesButton().getLocalBounds());
        int lit = 0;
        for (int y = icon.getY(); y < icon.getBottom(); ++y)
            for (int x = icon.getX(); x < icon.getRight(); ++x)
                lit += shot.getPixelAt(x, y).getBrightness() > 0.5f ? 1 : 0;
        EXPECT_GT(lit, 20);

        EXPECT_TRUE(SaveScreenshot(*harness.editor, std::string("extension_editor_") + (*c.layout ? c.layout : "display"))
                        .existsAsFile());
    }
}

// The host decides the editor's size (1,024 x 768 at first, then whatever its window is): the
// piano's view fills it, as the standalone's view fills its window: the picture behind the knobs,
// the keyboard below them, and nowhere the root's own colour.
TEST(ExtensionForm, TheViewFillsWhateverSizeTheHostGivesAsInTheStandalone)
{
    struct Size
    {
        int width, height;
    };
    const juce::Colour unpainted(0xffff00ffu);
    const auto shoot = [&](UiVariant::Form form, Size size) {
        AppUiHarness harness("", false, form);
        harness.editor->setColour(MyPluginUI::backgroundColourId, unpainted);
        harness.editor->setSize(size.width, size.height);
        MainView& view = harness.View();
        EXPECT_TRUE(view.GetBackground().isVisible() && view.isParentOf(&view.GetBackground()));
        juce::Component* keyboard = view.GetKeyboardPanel();
        EXPECT_TRUE(keyboard != nullptr && keyboard->isVisible() && view.isParentOf(keyboard));
        EXPECT_TRUE(harness.editor->getLocalArea(&view, view.getLocalBounds()).contains(harness.editor->getLocalBounds()));
        // Everything of the header stays inside, at the right end as at the first size.
        const auto inside = view.getLocalBounds();
        EXPECT_TRUE(inside.contains(view.getLocalArea(&view.GetPreferencesButton(), view.GetPreferencesButton().getLocalBounds())));
        return Snapshot(*harness.editor);
    };
    for (const Size size : { Size { 1024, 768 }, Size { 800, 500 }, Size { 1400, 900 }, Size { 1500, 980 } })
    {
        SCOPED_TRACE(juce::String(size.width) + " x " + juce::String(size.height));
        const juce::Image editor = shoot(extensionForm, size);
        const juce::Image standalone = shoot(UiVariant::Form::standalone, size);
        ASSERT_EQ(editor.getBounds(), juce::Rectangle<int>(size.width, size.height));
        int probes = 0, same = 0, root = 0;
        for (int y = 0; y < size.height; y += 7)
            for (int x = 0; x < size.width; x += 7)
            {
                const juce::Colour a = editor.getPixelAt(x, y), b = standalone.getPixelAt(x, y);
                ++probes;
                root += a == unpainted ? 1 : 0;
                same += std::abs(a.getRed() - b.getRed()) + std::abs(a.getGreen() - b.getGreen())
                                    + std::abs(a.getBlue() - b.getBlue()) <= 24 ? 1 : 0;
            }
        EXPECT_EQ(root, 0) << "of " << probes << " probes show the root";
        EXPECT_GT(same, probes * 9 / 10) << "of " << probes << " probes agree with the standalone";
        SaveReviewImage(editor, "extension_editor_" + juce::String(size.width) + "x" + juce::String(size.height));
    }
}

TEST(ExtensionForm, MenuOffersOptionsAloneAndOpensThePanelOnTheViewStack)
{
    for (const char* layout : { "ipad", "iphone667" })
    {
        SCOPED_TRACE(layout);
        AppUiHarness harness(layout, false, extensionForm);
        MainView& view = harness.View();

        std::vector<std::pair<int, juce::String>> items;
        const MenuRunner previous = SetMenuRunner([&](const juce::PopupMenu& menu, juce::Component& target, int) {
            EXPECT_EQ(&target, &view.GetPreferencesButton());
            for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
                items.emplace_back(it.getItem().itemID, it.getItem().text);
            return items.empty() ? 0 : items.front().first;
        });
        view.buttonClicked(&view.GetPreferencesButton());
        SetMenuRunner(previous);

        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0], std::make_pair(int(MainView::options), juce::String("Options...")));
        auto* options = dynamic_cast<MenuOptions*>(harness.editor->GetCurrentView());
        ASSERT_NE(options, nullptr);
        EXPECT_EQ(options, view.GetOptionsPanel());
        EXPECT_EQ(harness.editor->GetViewStackSize(), 1u);

        options->GetCloseButton().triggerClick();
        PumpMessages(20);
        EXPECT_EQ(harness.editor->GetCurrentView(), &view);
        EXPECT_EQ(view.GetOptionsPanel(), nullptr);
    }
}

TEST(ExtensionForm, ReopenedEditorIsFreshAndWorksWithThePlugin)
{
    // A host closes and opens the view as it likes; the plugin lives on.
    AppUiHarness harness("iphone667", false, extensionForm);
    harness.View().HandleMenuChoice(MainView::options);
    harness.editor.reset();
    EXPECT_EQ(harness.plugin->GetMainWindow(), nullptr);

    harness.editor.reset(dynamic_cast<MyPluginUI*>(harness.plugin->CreateMainPluginWindow()));
    ASSERT_NE(harness.editor, nullptr);
    EXPECT_EQ(harness.plugin->GetMainWindow(), harness.editor.get());
    EXPECT_EQ(harness.editor->GetCurrentView(), &harness.View());
    EXPECT_EQ(harness.editor->getBounds(), juce::Rectangle<int>(667, 205));

    harness.View().HandleMenuChoice(MainView::options);
    auto* options = dynamic_cast<MenuOptions*>(harness.View().GetOptionsPanel());
    ASSERT_NE(options, nullptr);
    options->GetCloseButton().triggerClick();
    PumpMessages(20);
    EXPECT_EQ(harness.editor->GetCurrentView(), &harness.View());
}

TEST(ExtensionForm, OptionsPanelHasTheExtensionsSectionsAndRowsInOrder)
{
    struct Case
    {
        const char* layout;
        const char* midiRows;
        juce::Rectangle<int> reset, close;
    };
    const Case cases[] {
        // iPads keep "Reset" and "Close" at the top, as on the short editors of hosts.
        { "ipad", "Receive Events From Channels", { 685, 3, 155, 50 }, { 855, 3, 155, 50 } },
        { "iphone667", "Receive Events From Channels| ", { 667 - 134, 3, 64, 32 }, { 667 - 67, 3, 64, 32 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.layout);
        AppUiHarness harness(c.layout, false, extensionForm);
        if (DrawingUtilities::Instance().IsIpad())
            harness.editor->setSize(1024, 768); // as the plug-in's editor opens
        auto& settings = harness.plugin->GetOptionValues();
        settings.setValueFor(OptionValues::Polyphony, 60.0, false);
        settings.setValueFor(OptionValues::PedalNoise, -6.0, false);
        settings.setValueFor(OptionValues::ReceiveMidiChannel1 + 2, false, false);
        harness.View().HandleMenuChoice(MainView::options);
        auto* options = dynamic_cast<MenuOptions*>(harness.View().GetOptionsPanel());
        ASSERT_NE(options, nullptr);

        EXPECT_EQ(options->GetGlobalPanel().getSectionNames().joinIntoString("|"), "Global|Misc");
        EXPECT_EQ(options->GetMidiAudioPanel().getSectionNames().joinIntoString("|"), "MIDI");
        EXPECT_EQ(RowsOf(options->GetGlobalPanel()).joinIntoString("|"),
                  "Global Tuning|Polyphony Amount|Sustain Pedal Noise Volume|Version ");
        EXPECT_EQ(RowsOf(options->GetMidiAudioPanel()).joinIntoString("|"), c.midiRows);

        // No audio preferences and no background audio; every channel, starting in its setting.
        EXPECT_EQ(options->GetOpenButton(), nullptr);
        EXPECT_EQ(options->FindControl(OptionValues::AudioBackground), nullptr);
        for (int channel = 1; channel <= 16; ++channel)
        {
            auto* toggle = dynamic_cast<juce::Button*>(options->FindControl(OptionValues::ReceiveMidiChannel1 + channel - 1));
            ASSERT_NE(toggle, nullptr) << channel;
            EXPECT_EQ(toggle->getButtonText(), juce::String(channel));
            EXPECT_EQ(toggle->getToggleState(), channel != 3) << channel;
        }
        ASSERT_NE(options->GetVersionLabel(), nullptr);
        EXPECT_TRUE(options->GetVersionLabel()->getText().endsWith(") "));
        EXPECT_EQ(options->GetResetButton().getBounds(), c.reset);
        EXPECT_EQ(options->GetCloseButton().getBounds(), c.close);

        options->GetTabs().setCurrentTabIndex(1);
        SavePanelScreenshot(*options, juce::String("extension_options_midi_") + c.layout);
        options->GetTabs().setCurrentTabIndex(0);
        SavePanelScreenshot(*options, juce::String("extension_options_global_") + c.layout);
    }
}

TEST(ExtensionForm, ScriptOnlyRowsStayAwayUntilTheScriptGaveTheirSettings)
{
    AppUiHarness harness("ipad", false, extensionForm);
    harness.View().HandleMenuChoice(MainView::options);
    auto* options = dynamic_cast<MenuOptions*>(harness.View().GetOptionsPanel());
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(RowsOf(options->GetGlobalPanel()).joinIntoString("|"), "Global Tuning|Version ");
}

/** The dialog as the preset bar opens it, with nothing to save to. */
class TestInputWindow final : public InputWindowUI
{
public:
    using InputWindowUI::InputWindowUI;
    void save(const juce::String&) override {}
};

TEST(ExtensionForm, TextInputDialogLaysOutByDeviceGroupAndForm)
{
    struct Case
    {
        const char* layout;
        UiVariant::Form form;
        juce::Rectangle<float> panel;
        juce::Rectangle<int> cancel, save, editor, clear;
    };
    const auto standalone = UiVariant::Form::standalone;
    const Case cases[] {
        // iPad in the plug-in's editor of 1024 x 768: e = 34, panel height h - 87.
        { "ipad", extensionForm, { 34, 29, 952, 681 }, { 844, 215, 110, 56 }, { 734, 215, 110, 56 },
          { 66, 137, 888, 32 }, { 858, 139, 94, 28 } },
        // iPad standalone in a 1024 x 768 window: panel height h / 4 + 56.
        { "1024x768", standalone, { 34, 29, 952, 248 }, { 844, 215, 110, 56 }, { 734, 215, 110, 56 },
          { 66, 137, 888, 32 }, { 858, 139, 94, 28 } },
        // Small iPhone in the extension, 667 x 205: the panel fills the dialog.
        { "iphone667", extensionForm, { 0, 0, 667, 205 }, { 539, 96, 96, 32 }, { 443, 96, 96, 32 },
          { 32, 48, 603, 32 }, { 539, 50, 94, 28 } },
        // Small iPhone standalone, 667 x 375: e = 33, g = 150.
        { "iphone667", standalone, { 33, 0, 594, 150 }, { 499, 96, 96, 32 }, { 403, 96, 96, 32 },
          { 65, 48, 530, 32 }, { 499, 50, 94, 28 } },
        // Large iPhone in the extension, 736 x 339: e = 36, g = 135.6 (the panel keeps the fraction).
        { "iphone736", extensionForm, { 36, 0, 648, static_cast<float>(0.4 * 339) }, { 556, 103, 96, 32 },
          { 460, 103, 96, 32 }, { 68, 39, 584, 32 }, { 556, 41, 94, 28 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.layout) + (c.form == extensionForm ? " extension" : " standalone"));
        AppUiHarness harness(c.layout, false, c.form);
        if (DrawingUtilities::Instance().IsIpad())
            harness.editor->setSize(1024, 768); // as the plug-in's editor opens
        auto* dialog = new TestInputWindow(*harness.editor->GetEngineProxy(), "Piano 1", "Save Preset");
        const juce::Component::SafePointer<InputWindowUI> alive(dialog);
        EXPECT_EQ(dialog->getLocalBounds(), harness.editor->GetViewBounds()) << "the dialog covers the editor's views";
        EXPECT_EQ(dialog->GetPanel(), c.panel);
        EXPECT_EQ(dialog->GetCancelButton().getBounds(), c.cancel);
        EXPECT_EQ(dialog->GetSaveButton().getBounds(), c.save);
        EXPECT_EQ(dialog->GetEditor().getBounds(), c.editor);
        EXPECT_EQ(dialog->GetClearButton().getBounds(), c.clear);
        {
            // The save dialog's word on characters left out: inside the panel, clear of the controls.
            FileSaverUI saver(*harness.editor->GetEngineProxy(), Path(harness.startup.roots.root.getFullPathName().toRawUTF8()),
                              "Piano 1", ".kszpreset", false, "Save Preset As...");
            const juce::Rectangle<int> notice = saver.GetNotice().getBounds();
            EXPECT_TRUE(saver.GetPanel().toNearestInt().contains(notice)) << notice.toString();
            for (juce::Component* control : { static_cast<juce::Component*>(&saver.GetEditor()), static_cast<juce::Component*>(&saver.GetSaveButton()),
                                              static_cast<juce::Component*>(&saver.GetCancelButton()) })
                EXPECT_FALSE(notice.intersects(control->getBounds())) << notice.toString();
            EXPECT_GE(notice.getWidth(), 300);
        }

        dialog->Display();
        PumpFor(CustomAlertBox::slideMs + 150);
        if (c.form == extensionForm)
            SaveScreenshot(*harness.editor, std::string("extension_input_dialog_") + c.layout);
        dialog->GetCancelButton().triggerClick();
        ASSERT_TRUE(PumpUntil([&] { return alive == nullptr; }, 5000)) << "cancel closes and deletes the dialog";
    }
}

} // namespace
} // namespace qel::test
