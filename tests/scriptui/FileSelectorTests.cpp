// The script file selector: its path rules and styles from Lua, and on the page the file dialog
// (a scripted stand-in) and prev/next reaching "pathSelected" and "pathActivated".

#include <gtest/gtest.h>

#include <deque>

#include "plugin/framework/EngineProxy.h"
#include "script/ScriptCommandHooks.h"
#include "scriptui/FileSelector.h"
#include "scriptui/FileSelectorComponent.h"
#include "scriptui/ScriptUIContent.h"
#include "scriptui/WidgetKinds.h"
#include "scriptui/WidgetWrapper.h"
#include "tests/scriptui/ScriptPageTestSupport.h"
#include "tests/scriptui/ScriptUITestSupport.h"
#include "ui/UiTestSupport.h"
#include "ui/widgets/QelLookAndFeel.h"
#include "vfs/VFSHolder.h"

namespace qel::test
{
namespace
{

/** Answers each browse with the next scripted path ("" dismisses). */
class ScriptedChooser final : public ScriptFileChooser
{
public:
    void Browse(Mode, const String&, const Path&, const String&, std::function<void(const String&)> done) override
    {
        const String answer = answers.empty() ? String() : answers.front();
        if (! answers.empty())
            answers.pop_front();
        done(answer);
    }
    std::deque<String> answers;
};

struct FileSelectorFixture : ScriptPageFixture
{
    FileSelectorFixture()
    {
        VFSHolder::GetInstance().MountNativeRoot(); // device paths need their volume
        for (const auto kinds : ScriptUI::AllWidgetKinds())
            tree.binding.AddKinds(kinds);
        for (const char* name : { "a.wav", "b.aif", "c.mid", "sub/d.wav" })
        {
            (void) folder.getChildFile(name).getParentDirectory().createDirectory();
            (void) folder.getChildFile(name).replaceWithText("x");
        }
        previous = ScriptCommandHooks::Get().fileChooser;
        ScriptCommandHooks::Get().fileChooser = chooser;
    }
    ~FileSelectorFixture() override
    {
        page.reset();
        ScriptCommandHooks::Get().fileChooser = previous;
        (void) folder.deleteRecursively();
    }

    [[nodiscard]] std::string At(const char* name) const
    {
        return folder.getChildFile(name).getFullPathName().toStdString();
    }

    /** Loads a selector "f" rooted at the folder, counting the script's calls. */
    void LoadSelector(const std::string& extra = "")
    {
        ASSERT_TRUE(tree.Load("f = _FileSelector('Files'); local _ = __mainPanel + f\nselected = ''; activated = ''\n"
                              "f.pathSelected = function(w) selected = selected .. w.filepath:match('[^/]+$') .. ' ' end\n"
                              "f.pathActivated = function(w) activated = activated .. w.filepath:match('[^/]+$') .. ' ' end\n"
                              "f.basepath = '" + At("") + "'; f.filetype = '*.wav;*.aif'\n" + extra))
            << tree.Log();
    }

    [[nodiscard]] ScriptUI::FileSelectorComponent* Browser()
    {
        lua_getglobal(tree.State(), "f");
        auto* widget = lua::Stack<ScriptUI::Widget*>::Get(tree.State(), -1);
        lua_pop(tree.State(), 1);
        auto view = page->FindView(*widget);
        return view != nullptr ? dynamic_cast<ScriptUI::FileSelectorComponent*>(view->GetInner()) : nullptr;
    }

    void Blocks()
    {
        PumpMessages();
        tree.Render(256);
    }

    juce::File folder = juce::File::createTempFile("scriptui-files");
    std::shared_ptr<ScriptedChooser> chooser = std::make_shared<ScriptedChooser>();
    std::shared_ptr<ScriptFileChooser> previous;
};

TEST_F(FileSelectorFixture, PathRulesStylesAndErrors)
{
    LoadSelector();
    const struct
    {
        std::string chunk;
        std::string expression;
        std::string expected;
    } cases[] = {
        { "", "f.width .. 'x' .. f.height .. ' ' .. tostring(f.showLabel)", "350x95 false" },
        { "", "f.columnWidth .. ' ' .. f.rowHeight .. ' ' .. tostring(f.displayExtension)", "120 20 true" },
        { "", "f.fillStyle .. ' ' .. tostring(f.allowDnD) .. ' ' .. tostring(f.invertColourOnSelection)",
          "gloss true false" },
        { "f.fillStyle = 'solidity'", "f.fillStyle", "solid" },
        { "f.fillStyle = 'Solid'", "", "error: not a valid fillStyle: 'gloss' or 'solid'" },
        // Relative paths must be found beside the script; a folder is needed for the base.
        { "f.basepath = 'a.wav'", "f.basepath == '" + At("") + "'", "true" },
        // A file given by its absolute native path is taken even as the base.
        { "f.basepath = '" + At("a.wav") + "'", "f.basepath == '" + At("a.wav") + "'", "true" },
        { "f.filepath = '" + At("missing.wav") + "'", "f.filepath", "" },
        { "f.filepath = '" + At("sub/d.wav") + "'", "f.filepath == '" + At("sub/d.wav") + "'", "true" },
        { "f.textColour = 'red'", "f.textColour .. '|' .. f.arrowColour", "red|" },
        { "f.pathSelected = 5", "f.pathSelected", "5" },
    };
    for (const auto& c : cases) // one state: each case builds on the ones before
    {
        const std::string setup = tree.Run(c.chunk);
        if (c.expected.rfind("error: ", 0) == 0)
        {
            EXPECT_NE(setup.find(c.expected.substr(7)), std::string::npos) << c.chunk << " -> " << setup;
            continue;
        }
        ASSERT_EQ(setup, "") << c.chunk;
        EXPECT_EQ(tree.Eval(c.expression), c.expected) << c.chunk;
    }
    EXPECT_NE(tree.Log().find("FilesSelector invalid path: " + At("missing.wav")), std::string::npos) << tree.Log();
}

TEST_F(FileSelectorFixture, TheDialogSelectsAndMatchingFilesActivate)
{
    LoadSelector();
    Show();
    auto* browser = Browser();
    ASSERT_NE(browser, nullptr);
    SaveScreenshot(*page, "scriptui_page_file_selector");

    chooser->answers = { String(At("c.mid")), String(At("a.wav")), String() };
    MouseDriver mouse(*browser);
    for (int click = 0; click < 3; ++click)
    {
        mouse.Click({ 20.0f, 10.0f });
        Blocks();
    }
    // The MIDI file is selected but not activated; the dismissed dialog reports nothing.
    EXPECT_EQ(tree.Eval("selected"), "c.mid a.wav ");
    EXPECT_EQ(tree.Eval("activated"), "a.wav ");
    EXPECT_EQ(tree.Eval("f.filepath == '" + At("a.wav") + "'"), "true");
}

TEST_F(FileSelectorFixture, PreviousAndNextStepThroughMatchingFiles)
{
    LoadSelector("f.filepath = '" + At("a.wav") + "'");
    Show();
    // Below the root, depth first with folders first: sub/d.wav, a.wav, b.aif, c.mid (no match).
    EXPECT_EQ(tree.Run("f:next()"), "");
    page->DrainUpdates();
    Blocks();
    EXPECT_EQ(tree.Eval("selected"), "b.aif ");
    EXPECT_EQ(tree.Run("f:next()"), ""); // only c.mid follows: nothing
    page->DrainUpdates();
    Blocks();
    EXPECT_EQ(tree.Eval("selected"), "b.aif ");
    for (const char* expected : { "b.aif a.wav ", "b.aif a.wav d.wav " })
    {
        EXPECT_EQ(tree.Run("f:prev()"), "");
        page->DrainUpdates();
        Blocks();
        EXPECT_EQ(tree.Eval("selected"), expected);
    }
    // Two steps before the script's next block: both reports read the selection then current.
    EXPECT_EQ(tree.Run("selected = ''; f:next(); f:next()"), "");
    page->DrainUpdates();
    Blocks();
    EXPECT_EQ(tree.Eval("selected"), "b.aif b.aif ");
    EXPECT_EQ(tree.Eval("activated"), "");
}

} // namespace
} // namespace qel::test
