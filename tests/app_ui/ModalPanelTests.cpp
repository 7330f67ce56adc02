/*
 * Exercises the alert box and the file saver inside a real editor built by a harness for a chosen
 * device layout. Clicks and slides run on the message loop, so the tests pump it between an action
 * and its check. A displayed panel is made with plain new and deletes itself once its closing
 * slide is over, which the tests observe through a SafePointer turning null. The file saver tests
 * share a fixture holding a preset folder and the list of paths the saver reported.
 */
#include <gtest/gtest.h>

#include "app/ui/CustomAlertBox.h"
#include "app/ui/FileSaverUI.h"
#include "tests/app_ui/AppUiTestSupport.h"
#include "tests/ui/UiTestSupport.h"

namespace qel::test
{
namespace
{

// JUCE gives -1 for a component that is no direct child, so a panel nested deeper or already
// removed counts as not in the editor.
bool InEditor(AppUiHarness& harness, juce::Component* component)
{
    return harness.editor->GetContentHolder().getIndexOfChildComponent(component) >= 0;
}

TEST(CustomAlertBox, PanelSizeByDeviceAndMessage)
{
    struct Case
    {
        const char* layout;
        const char* message;
        juce::Rectangle<float> panel;
    };
    // The top edge is written as the centre line minus half the height, rounded down: 353 / 2
    // gives 176, so the first panel starts at 384 - 176 = 208. Without a message the iPad panel is
    // 40 lower in height, 313, and starts at 384 - 156 = 228.
    const Case cases[] {
        { "ipad", "A question", { 312.0f, 384.0f - 176.0f, 400.0f, 353.0f } },
        { "ipad", "", { 312.0f, 384.0f - 156.0f, 400.0f, 313.0f } },
        { "iphone667", "A question", { 167.0f, 187.0f - 125.0f, 333.0f, 250.0f } },
    };
    for (const auto& c : cases)
    {
        AppUiHarness harness(c.layout);
        // This box is never displayed, so it never closes and deletes itself; the test owns it,
        // and it goes before the harness declared above it.
        auto box = std::make_unique<CustomAlertBox>(*harness.editor->GetEngineProxy(), "Title", c.message);
        for (int entry = 1; entry <= 3; ++entry)
            box->addEntry(entry, "Entry", entry == 1);
        EXPECT_EQ(box->GetPanel(), c.panel) << c.layout << " '" << c.message << "'";
        EXPECT_LT(box->getY(), 0); // waits above its place until shown
    }
}

TEST(CustomAlertBox, EntryReportsItsNumberThenTheBoxSlidesOutAndGoes)
{
    AppUiHarness harness("ipad");
    auto* box = new CustomAlertBox(*harness.editor->GetEngineProxy(), MyPluginUI::rateTitle, MyPluginUI::rateMessage);
    box->addEntry(1, "Rate Now", true);
    box->addEntry(2, "Later", false);
    std::vector<int> results;
    box->mResultSignal.Connect(&results, [&](int n) { results.push_back(n); });
    box->Display();
    ASSERT_TRUE(InEditor(harness, box));
    // Turns null when the box is deleted, which the raw pointer could not show.
    const juce::Component::SafePointer<CustomAlertBox> alive(box);

    PumpFor(CustomAlertBox::slideMs + 150);
    EXPECT_EQ(box->getY(), 0);
    SaveScreenshot(*harness.editor, "alert_box");

    // triggerClick posts a message, so nothing is reported until the loop is pumped. The pump is
    // kept short because the box must still be sliding out for the second click.
    box->GetEntryButton(2)->triggerClick();
    PumpFor(20);
    ASSERT_NE(alive, nullptr);
    EXPECT_TRUE(box->IsClosing());
    // A second entry during the closing slide still reports, without a new slide.
    box->GetEntryButton(1)->triggerClick();
    PumpFor(20);
    EXPECT_EQ(results, (std::vector<int> { 2, 1 }));

    ASSERT_TRUE(PumpUntil([&] { return alive == nullptr; }, 3000));
    // The main view and the standalone's transport bar alone.
    const auto& children = harness.editor->GetContentHolder().getChildren();
    // Two children left means the box took everything it had added to the content away with it.
    EXPECT_EQ(children.size(), 2);
    EXPECT_TRUE(children.contains(harness.editor->GetMainView()));
    EXPECT_TRUE(children.contains(harness.editor->GetTransportBar()));
}

TEST(CustomAlertBox, ComesBackOnTopAfterAViewSwitch)
{
    AppUiHarness harness("ipad");
    auto* box = new CustomAlertBox(*harness.editor->GetEngineProxy(), "Title", {});
    box->addEntry(1, "OK", false);
    box->Display();
    juce::Component other;
    harness.editor->SetView(&other);
    EXPECT_TRUE(InEditor(harness, box));
    // Among siblings JUCE paints a higher child index later, so the greater index means the box
    // lies in front of the new view.
    EXPECT_GT(harness.editor->GetContentHolder().getIndexOfChildComponent(box),
              harness.editor->GetContentHolder().getIndexOfChildComponent(&other));
    // Close only starts the slide; the box is still there for the pointer taken on the next line.
    box->Close();
    const juce::Component::SafePointer<CustomAlertBox> alive(box);
    ASSERT_TRUE(PumpUntil([&] { return alive == nullptr; }, 3000));
    harness.editor->RestoreView();
}

TEST(CustomAlertBox, AViewSwitchDuringTheClosingSlideKeepsItOnTopAndTheEditorTakesItWhenItGoesFirst)
{
    // Declared outside the inner scope so that it outlives the harness and can tell whether the
    // editor's end deleted the box.
    juce::Component::SafePointer<CustomAlertBox> alive;
    {
        AppUiHarness harness("ipad");
        auto* box = new CustomAlertBox(*harness.editor->GetEngineProxy(), "Title", {});
        box->addEntry(1, "OK", false);
        box->Display();
        alive = box;
        // Lets the opening slide finish first, so that the view switch below meets the closing
        // slide alone.
        PumpFor(CustomAlertBox::slideMs + 100);
        box->Close();
        juce::Component other;
        harness.editor->SetView(&other);
        EXPECT_TRUE(InEditor(harness, box)) << "a closing panel slides out over the new view";
        EXPECT_GT(harness.editor->GetContentHolder().getIndexOfChildComponent(box),
                  harness.editor->GetContentHolder().getIndexOfChildComponent(&other));
        harness.editor->RestoreView();
        // A second switch takes it out of the content while it still slides: the editor, going
        // first, deletes it all the same.
        harness.editor->GetContentHolder().removeChildComponent(box);
    }
    EXPECT_EQ(alive, nullptr);
    // Nothing of the panel's slide or its deferred end is left to run against the gone editor.
    PumpFor(CustomAlertBox::slideMs * 2);
}

class FileSaverTest : public ::testing::Test
{
protected:
    FileSaverTest() : harness("ipad")
    {
        folder = harness.startup.roots.root.getChildFile("presets");
        (void) folder.createDirectory();
    }

    // The returned pointer is good until the saver has closed, as it then deletes itself. With
    // proposeFreeName a name already taken in the folder gets a number: "MyPreset" becomes
    // "MyPreset(2)".
    FileSaverUI* Open(bool proposeFreeName)
    {
        auto* saver = new FileSaverUI(*harness.editor->GetEngineProxy(), Path(folder.getFullPathName().toRawUTF8()),
                                      "MyPreset", ".kszpreset", proposeFreeName, "Save Preset As...");
        saver->mSaveSignal.Connect(&saved, [this](juce::String path) { saved.add(path); });
        saver->Display();
        return saver;
    }

    void Type(FileSaverUI& saver, const juce::String& text)
    {
        // false keeps JUCE from notifying listeners, so the callback is made by hand and the saver
        // has reacted by the time Type returns, with no pumping.
        saver.GetEditor().setText(text, false);
        saver.textEditorTextChanged(saver.GetEditor());
    }

    AppUiHarness harness;
    juce::File folder;
    juce::StringArray saved;
};

TEST_F(FileSaverTest, NamesLoseForbiddenCharactersAndExistingFilesAskToOverride)
{
    (void) folder.getChildFile("MyPreset.kszpreset").create();
    // The existing file has to be made before this, since the free name is proposed from what the
    // folder holds when the saver opens.
    FileSaverUI* saver = Open(true);
    EXPECT_EQ(saver->GetEditor().getText(), "MyPreset(2)");

    Type(*saver, "a/b:c<>\"\\|?*d");
    EXPECT_EQ(saver->GetEditor().getText(), "abcd");
    // Each one left out once, in the order typed.
    EXPECT_TRUE(saver->GetNotice().isVisible());
    EXPECT_EQ(saver->GetNotice().getText(), "A file name cannot hold \"/\", \":\", \"<\", \">\", \"\"\", \"\\\", \"|\", \"?\" or \"*\"");
    EXPECT_EQ(saver->GetSaveButton().getButtonText(), "Save");

    // The typed name has no extension, yet it matches MyPreset.kszpreset: the saver compares with
    // the extension added.
    Type(*saver, "MyPreset");
    EXPECT_EQ(saver->GetSaveButton().getButtonText(), "Override");
    SaveScreenshot(*saver, "file_saver");

    Type(*saver, "");
    EXPECT_FALSE(saver->GetSaveButton().isEnabled());

    Type(*saver, "Mine");
    saver->GetSaveButton().triggerClick();
    PumpFor(20);
    // Comparing the whole list also proves that the path was reported once, in full and with its
    // extension.
    EXPECT_EQ(saved, juce::StringArray(folder.getChildFile("Mine.kszpreset").getFullPathName()));
    const juce::Component::SafePointer<FileSaverUI> alive(saver);
    ASSERT_TRUE(PumpUntil([&] { return alive == nullptr; }, 3000));
}

TEST_F(FileSaverTest, ReturnWithAnEmptyNameSavesNothing)
{
    FileSaverUI* saver = Open(false);
    Type(*saver, "");
    // Return reaches the saver directly, past the disabled save button, so the empty name has to
    // be refused here too; the saver closes all the same.
    saver->textEditorReturnKeyPressed(saver->GetEditor());
    EXPECT_TRUE(saved.isEmpty());
    const juce::Component::SafePointer<FileSaverUI> alive(saver);
    ASSERT_TRUE(PumpUntil([&] { return alive == nullptr; }, 3000));
}

TEST_F(FileSaverTest, CancelClosesWithoutSaving)
{
    FileSaverUI* saver = Open(false);
    saver->GetClearButton().triggerClick();
    PumpFor(20);
    EXPECT_TRUE(saver->GetEditor().getText().isEmpty());
    saver->GetCancelButton().triggerClick();
    // The click above is only posted, so the saver still exists when this pointer is taken.
    const juce::Component::SafePointer<FileSaverUI> alive(saver);
    ASSERT_TRUE(PumpUntil([&] { return alive == nullptr; }, 3000));
    // Checked after the saver is gone, so a save reported during the closing slide would be caught
    // as well.
    EXPECT_TRUE(saved.isEmpty());
}

// The name field shows whole letters: the tails of "g" and "y" reach below the line of "a" and
// "o" ("Evening Bright" must not read "Evenina Briaht").
TEST(FileSaverUI, TheNameFieldShowsTheDescenders)
{
    AppUiHarness harness("ipad");
    auto* dialog = new FileSaverUI(*harness.editor->GetEngineProxy(), Path(harness.startup.roots.root.getFullPathName().toRawUTF8()),
                                   "Evening Bright", ".kszpreset", false, "Save Preset As...");
    const juce::Component::SafePointer<FileSaverUI> alive(dialog);
    juce::TextEditor& field = dialog->GetEditor();
    // The lowest row holding ink of the text in the field (the field's fill is even).
    const auto lowestInk = [&](const juce::String& text) {
        field.setText(text, false);
        const juce::Image shot = Snapshot(field);
        // A pixel near the corner, away from the letters, stands for the field's fill.
        const juce::Colour fill = shot.getPixelAt(2, 2);
        int lowest = -1;
        for (int y = 0; y < shot.getHeight(); ++y)
            for (int x = 0; x < shot.getWidth() - 100; ++x) // left of the "Clear" button
            {
                const juce::Colour c = shot.getPixelAt(x, y);
                // The threshold passes over faint antialiased edges; a field with no ink leaves
                // the result at -1.
                if (std::abs(c.getBrightness() - fill.getBrightness()) > 0.25f)
                    lowest = std::max(lowest, y);
            }
        return lowest;
    };
    const int plain = lowestInk("aaaa oooo");
    const int tails = lowestInk("gggg yyyy");
    ASSERT_GT(plain, 0);
    // With "aaaa oooo" ending at row 20, say, "gggg yyyy" has to reach row 23 or lower.
    EXPECT_GE(tails - plain, 3) << "the descenders are cut off at row " << tails;
    // Ink on the very last row would mean the tails run into the field's edge.
    EXPECT_LT(tails, field.getHeight() - 1);
    field.setText("Evening Bright", false);
    SaveScreenshot(field, "file_saver_name_field");
    // Never displayed, so it does not delete itself; it has to go before the harness does.
    delete dialog;
}

} // namespace
} // namespace qel::test
