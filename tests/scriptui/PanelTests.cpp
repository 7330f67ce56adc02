/*
 * Checks script panels from the Lua side down to their components, then the lookup of resource
 * files that scripts name. Tests that need a script own a fresh ScriptUITree: Load runs a snippet,
 * Eval reads a result back as text, and Run returns the error message, empty on success. Grid
 * placement, wrapper layout and path normalising are called directly, without a tree. The refresh
 * test joins both sides: Lua sets the panel's properties, and an update record carries them to the
 * view.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/framework/EngineProxy.h"
#include "scriptui/Panel.h"
#include "scriptui/PanelComponent.h"
#include "scriptui/ScriptResources.h"
#include "scriptui/Viewport.h"
#include "scriptui/WidgetWrapper.h"
#include "ScriptUITestSupport.h"

namespace
{

using namespace qel::ScriptUI;
using qel::test::ScriptUITree;

// Candidate places start at (5, 5) and step by 120 across and 25 down. They are tried row by row,
// and the first one where the new child overlaps nothing wins.
TEST(ScriptPanel, GridPlacement)
{
    using R = juce::Rectangle<int>;
    struct Case
    {
        std::vector<R> taken;
        int w, h;
        juce::Point<int> expected;
    };
    std::vector<R> row;
    for (int c = 0; c < 6; ++c)
        row.emplace_back(120 * c + 5, 5, 100, 20);
    std::vector<R> tallRow;
    for (int c = 0; c < 6; ++c)
        tallRow.emplace_back(120 * c + 5, 5, 100, 95);
    // A full row of 20-high children ends at y = 25, so the next row is 30. With 95-high children
    // it ends at 100, so rows 30, 55 and 80 still overlap and 105 is the first free one. A
    // 350-wide child ends at x = 355, which leaves 365 as the next column; 400 more would reach
    // 765 there, past the 720 that the 715-wide case exactly fills, so that child drops to 105.
    // Below a child ending at y = 310, row 305 is too high and 330 is taken.
    const Case cases[] = {
        { {}, 100, 20, { 5, 5 } },
        { { R(5, 5, 100, 20) }, 100, 20, { 125, 5 } },
        { row, 100, 20, { 5, 30 } },
        { tallRow, 100, 95, { 5, 105 } },
        { { R(5, 5, 350, 95) }, 350, 95, { 365, 5 } },
        { { R(5, 5, 350, 95) }, 400, 95, { 5, 105 } },
        { {}, 715, 10, { 5, 5 } },
        // Wider than any cell: placed below every child instead of searching for ever.
        { {}, 800, 10, { 5, 5 } },
        { { R(5, 5, 350, 95), R(5, 300, 10, 10) }, 800, 10, { 5, 330 } },
        // Zero-sized rectangles take no room.
        { { R(5, 5, 0, 0) }, 100, 20, { 5, 5 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(Panel::FindGridPosition(c.taken, c.w, c.h), c.expected) << c.w << "x" << c.h;
}

TEST(ScriptPanel, AddingChildrenFromLua)
{
    ScriptUITree tree;
    ASSERT_TRUE(tree.Load(R"(
        p = _Panel("P")
        a = _TestKnob("A", 0, 0, 1); a.size = { 100, 20 }; a.pos = { 300, 300 }
        b = _TestKnob("B", 0, 0, 1); b.size = { 100, 20 }
        local _ = p + a
        _ = p + b
        b.pos = { 40, 50 }
        v = _Viewport("V")
        _ = v + a
        _ = v + p
        p.backgroundColour = "red"
        p.extra = 5
        function p:Hello() return "hi " .. self.name end
    )")) << tree.Log();
    // Adding a child places it: a loses its own 300, 300 to the first cell, while b keeps 40, 50
    // because that was set after the addition.
    EXPECT_EQ(tree.Eval("table.concat(a.pos, ',') .. ' ' .. table.concat(b.pos, ',')"), "5,5 40,50");
    EXPECT_EQ(tree.Eval("p.width .. 'x' .. p.height .. ' ' .. tostring(p.showLabel)"), "350x95 false");
    // An unset colour reads as an empty string, hence nothing between the last two bars.
    EXPECT_EQ(tree.Eval("p.backgroundColour .. '|' .. v.scrollBarThumbColour .. '|'"), "red||");
    EXPECT_EQ(tree.Eval("p.extra .. ' ' .. p:Hello()"), "5 hi P");
    EXPECT_EQ(tree.Eval("p.nothing"), "nil");
    EXPECT_NE(tree.Run("p.name = 'x'").find("property 'name' is read only"), std::string::npos);
    // Unlike a panel, which accepted the field and the function above, a viewport rejects members
    // it does not know.
    EXPECT_NE(tree.Run("v.extra = 1").find("no writable member 'extra'"), std::string::npos);

    // The list is in order of creation, and v is the last widget the snippet makes.
    auto* viewport = dynamic_cast<Viewport*>(tree.Widgets().GetWidgets().back().get());
    ASSERT_NE(viewport, nullptr);
    // The earlier v + a has no lasting effect: the content is p, and p still holds both knobs.
    EXPECT_EQ(viewport->GetContent()->GetName(), "P");
    const auto* panel = dynamic_cast<const Panel*>(viewport->GetContent());
    ASSERT_EQ(panel->GetChildren().size(), 2u);
    // The extent is the furthest right and bottom edge plus a margin of 5. Here b decides both: 40
    // + 100 + 5 = 145 and 50 + 20 + 5 = 75.
    EXPECT_EQ(panel->GetChildrenExtent(), juce::Point<int>(145, 75));
}

TEST(ScriptPanel, TheScriptFrameworkBuildsOnTheMainPanel)
{
    // The snippet covers two ways to build a widget: a method call on a panel, and a table whose
    // named field x ends up as a property of the widget.
    ScriptUITree tree;
    // The framework's factories call the kinds' constructors; the test kind stands in for them.
    ASSERT_TRUE(tree.Load(R"(
        _FloatKnob = _TestKnob
        _FloatSlider = function(name, default, min, max) return _TestKnob(name, default, min, max) end
        local p = Panel("Sub")
        k = p:Knob("Gain", 0.5, 0, 1)
        s = Slider{ "Pan", 0, -1, 1, x = 200 }
    )")) << tree.Log();
    EXPECT_EQ(tree.Eval("__mainPanel.backgroundColour"), "00000000");
    EXPECT_EQ(tree.Eval("s.x"), "200");
    EXPECT_EQ(tree.Eval("k.value"), "0.5");
    // Making the knob also registers a processor parameter under the knob's name.
    EXPECT_NE(tree.processor->GetParameterIdByName("Gain"), 0u);
}

TEST(ScriptPanel, WrapperLayout)
{
    auto inner = std::make_shared<juce::Component>();
    auto view = MakeView(qel::String("Gain"), inner);
    view->setBounds(0, 0, 100, 80);
    EXPECT_EQ(view->GetLabel().getText(), "Gain");
    EXPECT_EQ(view->GetLabel().getBounds(), juce::Rectangle<int>(0, 0, 100, 20));
    // The label takes the top 20 pixels and a gap of 5 follows, so the inner component gets 80 -
    // 25 = 55.
    EXPECT_EQ(inner->getBounds(), juce::Rectangle<int>(0, 25, 100, 55));
    view->GetLabel().setVisible(false);
    // Hiding a child does not make JUCE lay out its parent again, so the test asks for it.
    view->resized();
    EXPECT_EQ(inner->getBounds(), juce::Rectangle<int>(0, 0, 100, 80));
}

TEST(ScriptPanel, FullRefreshAppliesTheModel)
{
    ScriptUITree tree;
    ASSERT_TRUE(tree.Load(R"(
        p = _Panel("P")
        p.bounds = { 10, 20, 200, 100 }
        p.alpha = 0.5
        p.backgroundColour = "#00ff00"
        p.displayText = "text"
        p.showLabel = true
    )")) << tree.Log();
    auto* panel = dynamic_cast<Panel*>(tree.Widgets().GetWidgets().back().get());
    ASSERT_NE(panel, nullptr);
    qel::EngineProxy proxy { nullptr, &tree.engine, true };
    std::shared_ptr<WidgetWrapper> view = panel->CreateView(proxy, tree.processor->GetPath());
    ASSERT_NE(view, nullptr);
    // One Refresh record brings over bounds, alpha, text, label visibility and colour together.
    panel->ApplyToView(*view, UpdateRecord { UpdateKind::Refresh, panel, 0 });
    EXPECT_EQ(view->getBounds(), juce::Rectangle<int>(10, 20, 200, 100));
    EXPECT_FLOAT_EQ(view->getAlpha(), 0.5f);
    EXPECT_EQ(view->GetDisplayText(), "text");
    EXPECT_TRUE(view->GetLabel().isVisible());
    // The colour is set on the inner component, not on the wrapper around it.
    EXPECT_EQ(view->GetInner()->findColour(Panel::kBackgroundColourId), juce::Colour(0xFF00FF00));

    // A colour that no longer parses is removed from the control at the next refresh.
    ASSERT_EQ(tree.Run("p.backgroundColour = 'nonsense'"), "");
    panel->ApplyToView(*view, UpdateRecord { UpdateKind::Refresh, panel, 0 });
    EXPECT_FALSE(view->GetInner()->isColourSpecified(Panel::kBackgroundColourId));
}

// Only a segment that is exactly two dots is refused; "..hidden" is an ordinary name. Absolute
// paths stay absolute.
TEST(ScriptResources, PathsAreNormalisedAndConfined)
{
    struct Case
    {
        const char* in;
        const char* out; // null: refused
    };
    const Case cases[] = {
        { "img/knob.png", "img/knob.png" }, { "./img//knob.png", "img/knob.png" }, { "img\\knob.png", "img/knob.png" },
        { "/abs/x.png", "/abs/x.png" },     { "../secret", nullptr },             { "img/../../x", nullptr },
        { "a/./b/", "a/b" },                { "..hidden/x", "..hidden/x" },
    };
    for (const Case& c : cases)
    {
        const auto result = ScriptResources::Normalise(qel::String(c.in));
        if (c.out == nullptr)
            EXPECT_FALSE(result.has_value()) << c.in;
        else
            EXPECT_EQ(result.value_or(qel::String("<refused>")), c.out) << c.in;
    }
}

TEST(ScriptResources, SearchPlacesAndMissingFiles)
{
    ScriptUITree tree;
    ASSERT_TRUE(tree.Load("x = 1")) << tree.Log();
    tree.processor->SetProperty(qel::String("ScriptPath"), qel::ElementProperty(qel::String("/scripts/main.lua")));
    ScriptResources resources(*tree.processor);
    const auto candidates = resources.GetCandidates(qel::String("img/a.png"));
    EXPECT_EQ(candidates[0].GetString(), "img/a.png");
    // The second candidate is relative to the folder of ScriptPath, here /scripts.
    EXPECT_EQ(candidates[1].GetString(), "/scripts/img/a.png");
    EXPECT_TRUE(candidates[2].IsEmpty() && candidates[3].IsEmpty() && candidates[4].IsEmpty());
    // A path that climbs upwards gets no candidate beside the script.
    EXPECT_TRUE(resources.GetCandidates(qel::String("../a.png"))[1].IsEmpty());
    EXPECT_EQ(resources.ResolveScriptPath(qel::String("img/a.png")), "img/a.png");

    EXPECT_EQ(resources.LoadScriptSVG(qel::String()), nullptr);
    // An empty name yields null without a message. This has to be checked before the failing loads
    // below, which write to the same log.
    EXPECT_EQ(tree.Log().find("Cannot"), std::string::npos);
    EXPECT_EQ(resources.LoadScriptSVG(qel::String("nowhere.svg")), nullptr);
    EXPECT_FALSE(resources.LoadScriptImage(qel::String("nowhere.png")).isValid());
    const std::string log = tree.Log();
    EXPECT_NE(log.find("Cannot findSVGimage: nowhere.svg"), std::string::npos) << log;
    EXPECT_NE(log.find("Cannot find image: nowhere.png"), std::string::npos) << log;
    EXPECT_EQ(resources.LoadScriptFont(qel::String("nowhere.ttf")), nullptr);
}

} // namespace
