// The script page through real components under the virtual display: a script's knob appears,
// turning it with the mouse reaches the script at the next block, automation moves it, and the
// page follows reloads made on another thread.

#include <thread>

#include <gtest/gtest.h>

#include "plugin/framework/EngineProxy.h"
#include "scriptui/JuceLabel.h"
#include "scriptui/Knob.h"
#include "scriptui/Label.h"
#include "scriptui/Panel.h"
#include "scriptui/ScriptUIContent.h"
#include "scriptui/UIKnob.h"
#include "scriptui/WidgetWrapper.h"
#include "tests/scriptui/ScriptPageTestSupport.h"
#include "tests/scriptui/ScriptUITestSupport.h"
#include "ui/UiTestSupport.h"
#include "ui/widgets/ParamLabel.h"
#include "ui/widgets/ParamSlider.h"
#include "ui/widgets/QelLookAndFeel.h"

namespace qel::test
{
namespace
{

using ScriptUI::ScriptUIContent;
using ScriptUI::UIKnob;

constexpr const char* PolyphonyScript = R"(
count = 0
k = _FloatKnob("Polyphony", 8, 1, 64)
local _ = __mainPanel + k
k.bounds = { 10, 10, 60, 70 }
k.changed = function(w) count = count + 1 end
)";

struct PageFixture : ScriptPageFixture
{
    PageFixture()
    {
        tree.binding.AddKinds(&ScriptUI::RegisterKnobs);
        tree.binding.AddKinds(&ScriptUI::RegisterLabels);
    }

    [[nodiscard]] UIKnob* KnobView(const char* global = "k")
    {
        lua_getglobal(tree.State(), global);
        auto* widget = lua::Stack<ScriptUI::Knob<float>*>::Get(tree.State(), -1);
        lua_pop(tree.State(), 1);
        return dynamic_cast<UIKnob*>(page->FindView(*widget).get());
    }

};

TEST_F(PageFixture, ShowsTheScriptsKnobAndSizesAnUnsizedRoot)
{
    ASSERT_TRUE(tree.Load(PolyphonyScript)) << tree.Log();
    Show();
    ASSERT_EQ(page->GetViews().size(), 2u); // root panel and knob
    EXPECT_EQ(page->getWidth(), 720);
    EXPECT_EQ(page->getHeight(), 85);
    EXPECT_EQ(tree.Eval("__mainPanel.width .. 'x' .. __mainPanel.height"), "720x85");

    UIKnob* knob = KnobView();
    ASSERT_NE(knob, nullptr);
    EXPECT_EQ(knob->getBounds(), juce::Rectangle<int>(10, 10, 60, 70));
    EXPECT_TRUE(knob->isVisible());
    EXPECT_TRUE(knob->GetControl().isEnabled()); // bound to the knob's parameter
    SaveScreenshot(*page, "scriptui_page_knob");

    // A property the script changes reaches the view within one tick.
    EXPECT_EQ(tree.Run("k.visible = false"), "");
    page->DrainUpdates();
    EXPECT_FALSE(knob->isVisible());
}

TEST_F(PageFixture, TurningTheKnobChangesTheScriptValueAtTheNextBlock)
{
    ASSERT_TRUE(tree.Load(PolyphonyScript)) << tree.Log();
    Show();
    UIKnob* knob = KnobView();
    ASSERT_NE(knob, nullptr);
    ParamSlider& control = knob->GetControl();

    MouseDriver mouse(control);
    const auto centre = control.getLocalBounds().getCentre().toFloat();
    mouse.DragAlong(centre, centre.translated(0.0f, -60.0f), 6);
    PumpMessages();

    tree.Render(256);
    EXPECT_GT(std::stod(tree.Eval("k.value")), 8.0);
    EXPECT_NE(tree.Eval("count"), "0");
}

TEST_F(PageFixture, AutomationOfTheParameterMovesTheKnob)
{
    ASSERT_TRUE(tree.Load(PolyphonyScript)) << tree.Log();
    Show();
    UIKnob* knob = KnobView();
    ASSERT_NE(knob, nullptr);
    const auto id = static_cast<unsigned>(std::stoul(tree.Eval("k.paramId")));
    const double before = knob->GetControl().getValue();

    tree.processor->SetFloatParameter(id, 64.0f);
    PumpMessages();
    EXPECT_GT(knob->GetControl().getValue(), before);
    EXPECT_DOUBLE_EQ(knob->GetControl().getValue(), knob->GetControl().getMaximum());
}

TEST_F(PageFixture, ReloadOnAnotherThreadRebuildsOnTheMessageThread)
{
    ASSERT_TRUE(tree.Load(PolyphonyScript)) << tree.Log();
    Show();
    ASSERT_EQ(page->GetViews().size(), 2u);

    // The loading thread reloads while the page is up; the page detaches at once and builds the
    // new views only when the message loop runs again.
    std::thread loader([this] {
        tree.processor->SetScript(String(R"(
a = _FloatKnob("A", 0, 0, 1)
b = _FloatKnob("B", 0, 0, 1)
local _ = __mainPanel + a
local _ = __mainPanel + b
)"));
    });
    loader.join();
    PumpMessages(20);
    EXPECT_EQ(page->GetViews().size(), 3u);
    ASSERT_NE(KnobView("b"), nullptr);
    EXPECT_TRUE(KnobView("b")->isVisible());

    // Updates keep flowing to the new views.
    EXPECT_EQ(tree.Run("b.alpha = 0.5"), "");
    page->DrainUpdates();
    EXPECT_NEAR(KnobView("b")->getAlpha(), 0.5f, 0.01f);
}

TEST_F(PageFixture, ALabelChangedTenThousandTimesNeverBlocksTheScriptAndEndsUpShown)
{
    ASSERT_TRUE(tree.Load(R"(l = _Label("Status"); local _ = __mainPanel + l)")) << tree.Log();
    Show();
    lua_getglobal(tree.State(), "l");
    auto* label = lua::Stack<ScriptUI::Label*>::Get(tree.State(), -1);
    lua_pop(tree.State(), 1);
    auto view = page->FindView(*label);
    ASSERT_NE(view, nullptr);
    auto* text = dynamic_cast<ScriptUI::JuceLabel*>(view->GetInner());
    ASSERT_NE(text, nullptr);

    // The script thread writes while the page drains; a write never waits for the page.
    std::atomic<bool> done { false };
    std::thread script([&] {
        for (int i = 0; i < 10000; ++i)
            label->SetText(String("Status %1").Arg(i));
        done = true;
    });
    while (! done.load())
        page->DrainUpdates();
    script.join();
    page->DrainUpdates();
    EXPECT_EQ(text->getText(), "Status 9999");
    EXPECT_EQ(tree.Widgets().GetDroppedChanges(), 0u);
}

TEST_F(PageFixture, EmptyPageAndErrorFrame)
{
    Show(); // no script yet: nothing to show, default preferred size
    EXPECT_TRUE(page->GetViews().empty());
    EXPECT_EQ(page->GetPreferredWidth(), 720);
    EXPECT_EQ(page->GetPreferredHeight(), 480);

    EXPECT_FALSE(tree.Load("error('broken')"));
    PumpMessages();
    page->setSize(200, 100);
    EXPECT_EQ(ProbePixel(*page, 1, 50), juce::Colour(0xff8b0000));
    SaveScreenshot(*page, "scriptui_page_error");

    ASSERT_TRUE(tree.Load(PolyphonyScript)) << tree.Log();
    PumpMessages();
    EXPECT_NE(ProbePixel(*page, 1, 50), juce::Colour(0xff8b0000));
}

} // namespace
} // namespace qel::test
