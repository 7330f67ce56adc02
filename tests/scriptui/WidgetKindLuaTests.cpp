// The Lua side of the widget kinds: one table per class of snippet -> expected value or error,
// each run in a fresh script state.

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "scriptui/Knob.h"
#include "scriptui/Label.h"
#include "scriptui/LuaSlider.h"
#include "scriptui/Table.h"
#include "tests/scriptui/ScriptUITestSupport.h"

namespace qel::test
{
namespace
{

TEST(KnobLua, PropertiesDefaultsAndErrors)
{
    RunWidgetLuaCases(R"(k = _FloatKnob("Cutoff", 0.5, 0, 1); n = _IntKnob("Voices", 8, 1, 64))",
             {
                 { "", "k.width .. 'x' .. k.height", "110x45" },
                 { "", "k.showLabel", "true" },
                 { "", "k.showValue", "true" },
                 { "", "k.showPopupDisplay", "true" },
                 { "", "k.value .. ' ' .. k.min .. ' ' .. k.max", "0.5 0 1" },
                 { "", "n.value", "8" },
                 { "k.fillColour = 'red'", "k.fillColour", "red" },
                 { "", "k.outlineColour", "" },
                 { "k.stripImage = 'knob.png'", "k.stripImage", "knob.png" },
                 { "k:setStripImage('strip.png', 0)", "k.stripImage", "strip.png" },
                 { "k.showValue = false", "k.showValue", "false" },
                 { "k.value = 3", "k.value", "1" }, // clamped
                 { "count = 0; k.changed = function(w) count = count + 1 end; k.value = 0.25", "count", "1" },
                 { "k.min = 3", "", "error: read only" },
                 { "_FloatKnob('Cutoff', 0, 0, 1)", "", "error: parameter 'Cutoff' already used" },
             });
}

// The cases share one knob and run in order. A frame count of 0 is taken as 1 and 12 stays 12; the
// plain property assignment comes last to show that it clears the 12 left by the row before.
TEST(KnobLua, StripFramesFollowTheSetter)
{
    ScriptUITree tree;
    tree.binding.AddKinds(&ScriptUI::RegisterKnobs);
    ASSERT_TRUE(tree.Load(R"(k = _FloatKnob("Cutoff", 0.5, 0, 1))")) << tree.Log();
    lua_getglobal(tree.State(), "k");
    // Fetches the C++ object behind the Lua value, so the frame count can be read directly.
    auto* knob = lua::Stack<ScriptUI::Knob<float>*>::Get(tree.State(), -1);
    lua_pop(tree.State(), 1);

    const struct
    {
        const char* chunk;
        std::optional<int> frames;
    } cases[] = {
        { "k:setStripImage('s.png', 0)", 1 },
        { "k:setStripImage('s.png', 12)", 12 },
        { "k.stripImage = 's.png'", std::nullopt },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(tree.Run(c.chunk), "");
        EXPECT_EQ(knob->GetStripFrames(), c.frames) << c.chunk;
    }
}

// The last factory argument decides the default size: false gives 110x45, true gives 55x95. A
// slider accepts setStripImage and keeps its value, yet reading stripImage gives nil.
TEST(SliderLua, PropertiesDefaultsAndErrors)
{
    RunWidgetLuaCases(R"(h = _FloatSlider("Pan", 0, -1, 1, false); v = _IntSlider("Steps", 4, 1, 16, true))",
             {
                 { "", "h.width .. 'x' .. h.height", "110x45" },
                 { "", "v.width .. 'x' .. v.height", "55x95" },
                 { "", "v.value .. ' ' .. v.min .. ' ' .. v.max", "4 1 16" },
                 { "h.thumbColour = 'white'", "h.thumbColour", "white" },
                 { "", "h.trackColour", "" },
                 { "h.handleImage = 'handle.png'", "h.handleImage", "handle.png" },
                 { "h.backgroundImage = 'back.png'", "h.backgroundImage", "back.png" },
                 { "h:setStripImage('strip.png', 8)", "h.value", "0" },
                 { "", "h.stripImage", "nil" }, // sliders have no such property
                 { "v.value = 40", "v.value", "16" },
             });
}

// Indices run from 1 to length. Writes to 0 and 5 on a four-entry table call nothing, and reads
// there give the declared 0.5. Unlike a knob's value, an entry is not clamped: 2.0 in a 0 to 1
// table reads back as 2, and writing it again makes no second call. Growing to 6 fills entry 6
// with 0.5, and setRange(1, 0) swaps its ends.
TEST(TableLua, ValuesRangeStyleAndErrors)
{
    RunWidgetLuaCases(R"(t = _FloatTable("Steps", 4, 0.5, 0, 1); calls = ""
t.changed = function(w, i) calls = calls .. i end)",
             {
                 { "", "t:getValue(1) .. ' ' .. t:getValue(4) .. ' ' .. t.length", "0.5 0.5 4" },
                 { "", "t.width .. 'x' .. t.height .. ' ' .. tostring(t.showLabel)", "230x45 false" },
                 { "", "t.fillStyle .. ' ' .. tostring(t.drawInnerEdge) .. ' ' .. tostring(t.showPopupDisplay)",
                   "gloss true false" },
                 { "t:setValue(0, 1); t:setValue(5, 1)", "t:getValue(0) .. ' ' .. t:getValue(5) .. calls", "0.5 0.5" },
                 { "t:setValue(2, 2.0)", "t:getValue(2) .. ' ' .. calls", "2 2" },
                 { "t:setValue(2, 2.0); t:setValue(2, 2.0)", "calls", "2" },
                 { "t:setValue(2, 0.3, false)", "calls", "" },
                 { "t.length = 6", "t:getValue(6) .. ' ' .. t.length", "0.5 6" },
                 { "t.length = 2", "t.length", "2" },
                 { "t:setValue(1, 0.75); t:setRange(1, 0)", "t.min .. ' ' .. t.max .. ' ' .. t:getValue(1)", "0 1 0.75" },
                 { "t.default = 7", "t.default", "1" },
                 { "t.fillStyle = 'glossy'", "t.fillStyle", "gloss" },
                 { "t.fillStyle = 'solid'", "t.fillStyle", "solid" },
                 { "t.fillStyle = 'Solid'", "", "error: not a valid fillStyle: 'gloss' or 'solid'" },
                 { "t.sliderColour = 'red'", "t.sliderColour", "red" },
                 { "t.min = 1", "", "error: read only" },
             });
}

// The text limit is 1023 bytes and a character is kept whole. 1022 letters plus a three-byte UTF-8
// character make 1025 bytes; cutting at 1023 would split that character, so 1022 remain. The
// fontSize row has nothing after "error: ", so any failure message matches.
TEST(LabelLua, PropertiesDefaultsAndTextLimit)
{
    RunWidgetLuaCases(R"(l = _Label("Title"))",
             {
                 { "", "l.text", "Title" },
                 { "", "l.width .. 'x' .. l.height", "110x20" },
                 { "", "l.showLabel", "false" },
                 { "", "l.fontSize", "14" },
                 { "", "l.editable", "false" },
                 { "", "l.minimumHorizontalScale", "0" },
                 { "l.text = string.rep('a', 2000)", "#l.text", "1023" },
                 { "l.text = string.rep('a', 1022) .. '\\226\\130\\172'", "#l.text", "1022" },
                 { "l.align = 'topLeft'", "l.align", "topLeft" },
                 { "l.textColour = '#ff0000'", "l.textColour", "#ff0000" },
                 { "l.fontSize = 'big'", "", "error: " },
             });
}

// The numbers are sums of JUCE justification flags: centred is 4 + 32 = 36 and topLeft is 1 + 8 =
// 9. Names are case-sensitive, and an unknown or empty one falls back to 33, the same as left.
TEST(LabelLua, AlignmentNamesMapToJustifications)
{
    const struct
    {
        const char* align;
        int flags;
    } cases[] = { { "centred", 36 }, { "left", 33 }, { "right", 34 },       { "top", 12 },
                  { "bottom", 20 },  { "topLeft", 9 }, { "bottomRight", 18 }, { "Centred", 33 },
                  { "", 33 } };
    for (const auto& c : cases)
        EXPECT_EQ(ScriptUI::Label::JustificationOf(String(c.align)).getFlags(), c.flags) << c.align;
}

TEST(TableState, SavesAndLoadsTheValuesAttribute)
{
    ScriptUITree tree;
    tree.binding.AddKinds(&ScriptUI::RegisterTables);
    // The callback is set after the first writes, so calls stays empty until LoadState runs.
    ASSERT_TRUE(tree.Load(R"(t = _FloatTable("My Steps", 3, 0, 0, 1); t:setValue(1, 0.5, false); t:setValue(2, 0.25, false)
calls = ""; t.changed = function(w, i) calls = calls .. i end)"))
        << tree.Log();
    lua_getglobal(tree.State(), "t");
    auto* table = lua::Stack<ScriptUI::Table<float>*>::Get(tree.State(), -1);
    lua_pop(tree.State(), 1);

    tinyxml2::XMLDocument doc;
    // The element is not inserted into the tree, but doc still owns its memory and has to outlive
    // node.
    tinyxml2::XMLElement* node = doc.NewElement("ScriptData");
    table->SaveState(*node);
    // The space in the widget's name becomes an underscore, since an XML attribute name cannot
    // contain one.
    EXPECT_STREQ(node->Attribute("My_Steps"), "0.500000 0.250000 0.000000");

    // Loading stops at the first entry that is not a number: 1 replaces 0.5, x leaves 0.25, and
    // the 3 after it is not applied, so entry three stays 0.
    node->SetAttribute("My_Steps", "1 x 3");
    table->LoadState(*node);
    EXPECT_EQ(tree.Eval("t:getValue(1) .. ' ' .. t:getValue(2) .. ' ' .. t:getValue(3)"), "1 0.25 0");
    EXPECT_EQ(tree.Eval("calls"), "1");
}

} // namespace
} // namespace qel::test
