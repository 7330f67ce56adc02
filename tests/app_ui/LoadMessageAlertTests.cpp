/*
 * Loads an instrument with a missing sample through a whole editor and reads the warning that
 * comes up, then checks the wording of such a box from plain message lists without any window. The
 * first test depends on its order: editor on the desktop, import switched on, files written, load
 * requested, then messages pumped until the part has its program and again until an alert is
 * modal. The second calls only Compose, so it covers sorting, duplicates and the line limit
 * without loading anything.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/ui/LoadMessageAlert.h"
#include "engine/synth/Part.h"
#include "engine/synth/Program.h"
#include "import/ProgramImport.h"
#include "tests/app_ui/AppUiTestSupport.h"
#include "tests/import/TestWav.h"
#include "tests/ui/UiTestSupport.h"

namespace
{

using qel::LoadMessageAlert;

/** The modal alert window on top once the message loop has shown one (null after the time). */
juce::AlertWindow* WaitForAlertWindow(int milliseconds = 20000)
{
    juce::AlertWindow* alert = nullptr;
    (void)qel::test::PumpUntil(
        [&]
        {
            // The cast gives null both for no modal component and for one of another kind, so the
            // wait goes on until an alert window is on top.
            alert = dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
            return alert != nullptr;
        },
        milliseconds);
    return alert;
}

// Holds the global import switch on for one scope, so an ASSERT that leaves the test early still
// turns it off. The destructor sets false and does not restore an earlier value, so two of these
// must not be nested.
class ScopedForeignImport
{
public:
    ScopedForeignImport() { qel::ForeignProgramImportEnabled = true; }
    ~ScopedForeignImport() { qel::ForeignProgramImportEnabled = false; }
    // A copy would switch the import off when it is destroyed, while the first object still needs
    // it on.
    ScopedForeignImport(const ScopedForeignImport&) = delete;
    ScopedForeignImport& operator=(const ScopedForeignImport&) = delete;
};

} // namespace

// An instrument that names a sample which is not there loads, and the editor of the app and of
// the plug-in says so: one warning with the number of samples not found and the name.
TEST(LoadMessageAlert, AnSfzNamingAMissingSampleShowsTheCountAndTheName)
{
    for (const auto form : {qel::UiVariant::Form::standalone, qel::UiVariant::Form::extension})
    {
        SCOPED_TRACE(form == qel::UiVariant::Form::standalone ? "standalone" : "plug-in");
        qel::test::AppUiHarness harness("iphone", false, form);
        qel::test::PutOnDesktop(*harness.editor); // the warning opens a window of its own
        const ScopedForeignImport foreign;
        const juce::File folder = harness.startup.roots.root.getChildFile("Instruments");
        ASSERT_TRUE(folder.createDirectory());
        qel::test::WriteTestWav(folder.getChildFile("here.wav"), 500, 60, 0, 0);
        const juce::File sfz = folder.getChildFile("Lost.sfz");
        // Two regions, one with its file and one without, so the count must be 1 and the sample
        // that exists must not be named.
        ASSERT_TRUE(sfz.replaceWithText("<region> sample=here.wav key=60\n<region> sample=gone.wav key=61\n"));

        auto& loader = harness.plugin->GetProgramLoader();
        ASSERT_TRUE(loader.loadprogram(qel::MyPlugin::partPath, qel::Path(qel::String(sfz.getFullPathName()))));
        auto* part = dynamic_cast<qel::Part*>(harness.plugin->GetEngine()->FindElement(qel::MyPlugin::partPath));
        ASSERT_NE(part, nullptr);
        // A true result from the load call is not taken as the end of the load: messages are
        // pumped until the part holds a program.
        ASSERT_TRUE(qel::test::PumpUntil([&] { return part->GetProgram() != nullptr; }));

        auto* alert = WaitForAlertWindow();
        ASSERT_NE(alert, nullptr) << "the load's problems are shown";
        EXPECT_EQ(alert->getName(), "Sample Not Found");
        // The window's description is its title and its text.
        const juce::String text = alert->getDescription();
        EXPECT_TRUE(text.contains("1 sample was not found: " + folder.getChildFile("gone.wav").getFullPathName()))
            << text;
        EXPECT_FALSE(text.contains("here.wav")) << text;
        if (form == qel::UiVariant::Form::standalone)
            (void)qel::test::SavePanelScreenshot(*alert, "load-message-alert");
        // The first box has to be gone before the next search, or it would be found again. That
        // search is kept to 300 ms because finding nothing uses up the whole time.
        alert->exitModalState(0);
        qel::test::PumpFor(50);
        EXPECT_EQ(WaitForAlertWindow(300), nullptr) << "one load, one box";
    }
}

// What the box says for messages that arrive together.
TEST(LoadMessageAlert, TheBoxLeadsWithTheMessagesNearestTheRootAndCountsTheRest)
{
    using Messages = std::vector<LoadMessageAlert::Message>;
    const auto lines = [](int count)
    {
        // Each message gets its own keygroup path and file name, so none of them counts as a
        // repeat of another.
        Messages messages;
        for (int i = 0; i < count; ++i)
            messages.push_back({"/qel/Part/Lost.sfz/Layer/Keygroup " + juce::String(i) + "/Player/", "Sample Not Found",
                                "Couldn't load the file 'gone" + juce::String(i) + ".wav'"});
        return messages;
    };
    Messages missing = lines(10);
    // Added last on purpose: its path is the shortest, so it reaches the first line only if
    // Compose sorts by nearness to the root.
    missing.push_back({"/qel/Part/Lost.sfz/", "Sample Not Found", "10 samples were not found: gone0.wav, ..."});
    Messages mixed = lines(1);
    mixed.push_back({"/qel/Part/Lost.sfz/", "File Format", "section <curve> skipped"});
    mixed.push_back(mixed.front()); // reported twice, shown once

    struct Case
    {
        const char* what;
        Messages messages;
        juce::String title;
        juce::StringArray lines;
    };
    // The second case has 11 messages: the summary and gone0 to gone6 fill eight lines, and the
    // remaining 11 - 8 = 3 are counted in a ninth. In the third case the two titles differ, so the
    // box is called Error and each line carries its own title.
    const Case cases[] = {
        {"one message", lines(1), "Sample Not Found", {"Couldn't load the file 'gone0.wav'"}},
        {"summary first, the rest counted",
         missing,
         "Sample Not Found",
         {"10 samples were not found: gone0.wav, ...", "Couldn't load the file 'gone0.wav'",
          "Couldn't load the file 'gone1.wav'", "Couldn't load the file 'gone2.wav'",
          "Couldn't load the file 'gone3.wav'", "Couldn't load the file 'gone4.wav'",
          "Couldn't load the file 'gone5.wav'", "Couldn't load the file 'gone6.wav'", "and 3 more messages"}},
        {"titles differ: each line names its own",
         mixed,
         "Error",
         {"File Format: section <curve> skipped", "Sample Not Found: Couldn't load the file 'gone0.wav'"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto box = LoadMessageAlert::Compose(c.messages);
        EXPECT_EQ(box.title, c.title);
        EXPECT_EQ(box.text, c.lines.joinIntoString("\n"));
    }
}
