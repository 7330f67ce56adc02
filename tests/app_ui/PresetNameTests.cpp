// A preset name with letters outside ASCII, typed key by key into the real save dialog, keeps them
// in the file's name (in the user folder and in the plug-in's copy), in the menu and its tick right
// after the save, and in the label after a reload; a character no file name can hold is left out
// with a word to the user; a preset saved by an older build under a twice-encoded name still loads.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/FileLocations.h"
#include "app/ui/FileSaverUI.h"
#include "app/ui/ModulePresetDisplay.h"
#include "tests/app_ui/AppUiTestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/views/MenuRunner.h"

namespace qel::test
{
namespace
{

// "Süße Nacht Ré ½" as UTF-8 bytes, written out so that no source encoding stands between.
const std::string presetNameUtf8 = "S\xC3\xBC\xC3\x9F"
                                   "e Nacht R\xC3\xA9 \xC2\xBD";

juce::String PresetNameText()
{
    return juce::String::fromUTF8(presetNameUtf8.c_str());
}

/** The bytes of text read as Latin-1 and written as UTF-8 again: how an older build named it. */
std::string PresetNameTwiceEncoded(const std::string& text)
{
    std::string twice;
    for (const unsigned char byte : text)
    {
        if (byte < 0x80)
        {
            twice += static_cast<char>(byte);
            continue;
        }
        twice += static_cast<char>(0xC0 | (byte >> 6));
        twice += static_cast<char>(0x80 | (byte & 0x3F));
    }
    return twice;
}

/** The names of the folder's entries, as bytes. */
std::set<std::string> PresetNameFilesIn(const juce::File& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.getFullPathName().toStdString()))
        names.insert(entry.path().filename().string());
    return names;
}

/** The editor over the tone soundbank's program, on the desktop so that keys reach it. */
class PresetName : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(harness.startup.soundbankWritten) << harness.startup.soundbankError;
        ASSERT_TRUE(harness.startup.LoadProgram(*harness.plugin));
        PutOnDesktop(*harness.editor);
        PumpFor(50);
        for (auto* child : harness.View().GetHeader().getChildren())
            if (auto* found = dynamic_cast<ModulePresetDisplay*>(child))
                bar = found;
        ASSERT_NE(bar, nullptr);
        ASSERT_NE(bar->GetSaveButton(), nullptr);
    }

    void TearDown() override { SetMenuRunner({}); }

    /** A key as the window's peer delivers it to the focused component. */
    void Key(const juce::KeyPress& key)
    {
        ASSERT_NE(harness.editor->getPeer(), nullptr);
        (void) harness.editor->getPeer()->handleKeyPress(key);
        PumpFor(10);
    }
    void Type(const juce::String& text)
    {
        for (int i = 0; i < text.length(); ++i)
            Key(juce::KeyPress(0, {}, text[i]));
    }

    FileSaverUI& OpenSaveDialog()
    {
        bar->GetSaveButton()->triggerClick();
        PumpFor(CustomAlertBox::slideMs + 100);
        FileSaverUI* dialog = bar->GetSaveDialog();
        EXPECT_NE(dialog, nullptr);
        return *dialog;
    }

    /** Opens the preset menu from the label; keeps the items' texts and the ticked ones, and
        chooses the item whose text is choose (none when empty). */
    void OpenMenu(const juce::String& choose = {})
    {
        items.clear();
        ticked.clear();
        SetMenuRunner([&](const juce::PopupMenu& menu, juce::Component&, int) {
            int chosen = 0;
            for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
            {
                const auto& item = it.getItem();
                if (item.isSectionHeader)
                    continue;
                items.push_back(item.text);
                if (item.isTicked)
                    ticked.push_back(item.text);
                if (item.text == choose)
                    chosen = item.itemID;
            }
            return chosen;
        });
        MouseDriver(*bar).Click(bar->GetLabel().getBounds().getCentre().toFloat());
        PumpFor(50);
    }

    AppUiHarness harness { "ipad", true };
    ModulePresetDisplay* bar = nullptr;
    std::vector<juce::String> items;
    std::vector<juce::String> ticked;
};

TEST_F(PresetName, TypedLettersKeepTheirNameThroughTheFileTheMenuAndAReload)
{
    FileSaverUI& dialog = OpenSaveDialog();
    ASSERT_TRUE(dialog.GetEditor().hasKeyboardFocus(false)) << "the name field takes the keys";
    dialog.GetClearButton().triggerClick();
    PumpFor(20);
    EXPECT_FALSE(dialog.GetNotice().isVisible()) << "nothing was left out yet";

    // A slash cannot be part of a file name: it is left out, and the dialog says so.
    Type(PresetNameText().upToFirstOccurrenceOf(" R", false, false) + "/");
    EXPECT_EQ(dialog.GetEditor().getText(), PresetNameText().upToFirstOccurrenceOf(" R", false, false));
    EXPECT_TRUE(dialog.GetNotice().isVisible());
    EXPECT_EQ(dialog.GetNotice().getText(), "A file name cannot hold \"/\"");
    EXPECT_TRUE(dialog.getLocalBounds().contains(dialog.GetNotice().getBounds()));
    EXPECT_FALSE(dialog.GetNotice().getBounds().intersects(dialog.GetEditor().getBounds()));
    EXPECT_FALSE(dialog.GetNotice().getBounds().intersects(dialog.GetSaveButton().getBounds()));
    Type(PresetNameText().fromFirstOccurrenceOf("Nacht", false, false));
    EXPECT_EQ(dialog.GetEditor().getText(), PresetNameText());
    SavePanelScreenshot(*harness.editor, "preset_save_dialog_left_out");
    Key(juce::KeyPress(juce::KeyPress::returnKey));
    PumpFor(CustomAlertBox::slideMs + 400);

    // The file's name is the name's own UTF-8 bytes, in the user folder and in the plug-in's copy.
    const std::string fileName = presetNameUtf8 + ".kszpreset";
    const juce::File user(FileLocationsManager::DocumentsPath().ToJuce());
    const juce::File shared = FileLocationsManager::internalDocumentsPathAppGroup();
    for (const juce::File& folder : { user, shared })
    {
        const auto names = PresetNameFilesIn(folder);
        EXPECT_EQ(names.count(fileName), 1u) << folder.getFullPathName();
        EXPECT_EQ(names.count(PresetNameTwiceEncoded(fileName)), 0u) << folder.getFullPathName();
    }
    EXPECT_EQ(bar->GetLabel().getText(), "PRESET: " + PresetNameText());

    // Right after the save the menu lists the name and ticks it.
    OpenMenu();
    EXPECT_NE(std::find(items.begin(), items.end(), PresetNameText()), items.end());
    EXPECT_EQ(ticked, std::vector<juce::String> { PresetNameText() });

    // Another preset saved, then the first one again from the menu.
    FileSaverUI& second = OpenSaveDialog();
    second.GetEditor().setText("Other", true);
    PumpFor(20);
    second.GetSaveButton().triggerClick();
    PumpFor(CustomAlertBox::slideMs + 400);
    ASSERT_EQ(bar->GetLabel().getText(), "PRESET: Other");
    OpenMenu(PresetNameText());
    EXPECT_EQ(bar->GetCurrentPreset().GetFileName().View(), fileName);
    EXPECT_EQ(bar->GetLabel().getText(), "PRESET: " + PresetNameText());
    OpenMenu();
    EXPECT_EQ(ticked, std::vector<juce::String> { PresetNameText() });
}

TEST_F(PresetName, APresetSavedUnderATwiceEncodedNameStillLoads)
{
    // Saved the right way first, then renamed as an older build named the file.
    FileSaverUI& dialog = OpenSaveDialog();
    dialog.GetEditor().setText(PresetNameText(), true);
    PumpFor(20);
    dialog.GetSaveButton().triggerClick();
    PumpFor(CustomAlertBox::slideMs + 400);
    const std::filesystem::path user = FileLocationsManager::DocumentsPath().ToStdString();
    const std::string garbled = PresetNameTwiceEncoded(presetNameUtf8);
    std::filesystem::rename(user / (presetNameUtf8 + ".kszpreset"), user / (garbled + ".kszpreset"));

    // The menu shows what the file is called and loads it; the label shows the name inside it.
    const juce::String listed = juce::String::fromUTF8(garbled.c_str());
    OpenMenu(listed);
    EXPECT_NE(std::find(items.begin(), items.end(), listed), items.end());
    EXPECT_EQ(bar->GetCurrentPreset().GetFileName().View(), garbled + ".kszpreset");
    EXPECT_EQ(bar->GetLabel().getText(), "PRESET: " + PresetNameText());
    OpenMenu();
    EXPECT_EQ(ticked, std::vector<juce::String> { listed });
}

} // namespace
} // namespace qel::test
