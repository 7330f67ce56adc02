// The Lua side of the buttons, menus and spinners: tables of snippet -> expected value or error,
// each run in a fresh script state with every widget kind.

#include <gtest/gtest.h>

#include "scriptui/PushButton.h"
#include "scriptui/WidgetKinds.h"
#include "tests/scriptui/ScriptUITestSupport.h"

namespace qel::test
{
namespace
{

TEST(PushButtonLua, PropertiesPushAndErrors)
{
    RunWidgetLuaCases(R"(b = _PushButton("Go"); count = 0
b.changed = function(w) count = count + 1; last = w end)",
                 {
                     { "", "b.width .. 'x' .. b.height .. ' ' .. tostring(b.showLabel)", "110x20 false" },
                     { "", "b.normalImage .. '|' .. b.font .. '|' .. b.fontSize", "||0" },
                     { "", "b.triggeredOnMouseDown", "false" },
                     { "b.normalImage = 'n.png'; b.pressedImage = 'p.png'", "b.normalImage .. b.pressedImage", "n.pngp.png" },
                     { "b.overImage = 'o.png'", "b.overImage", "o.png" },
                     { "b.dragAndDropFilepath = 'a.wav'", "b.dragAndDropFilepath", "a.wav" },
                     { "b.triggeredOnMouseDown = true", "b.triggeredOnMouseDown", "true" },
                     { "b.fontSize = 18; b.font = 'f.ttf'", "b.fontSize .. b.font", "18f.ttf" },
                     { "b.backgroundColourOff = 'red'", "b.backgroundColourOff .. '|' .. b.textColourOn", "red|" },
                     { "b.textColourOff = '#112233'", "b.textColourOff", "#112233" },
                     { "b:push(false)", "count", "0" },
                     { "b:push(true)", "count .. ' ' .. tostring(last == b)", "1 true" },
                     { "b:push(true); b:push(true)", "count", "2" },
                     { "b.changed = 5; b:push(true)", "count", "0" }, // not a function: skipped
                     { "b.changed = function() error('boom') end; b:push(true)", "", "error: boom" },
                     { "b.fontSize = 'big'", "", "error: No matching overload" },
                 });
}

// A click delivered by the host calls the script outside any script call: the callback runs under
// the state's budget; a push from inside the script's own call counts against that call.
TEST(PushButtonLua, ChangedCallbacksRunUnderTheBudget)
{
    ScriptUITree tree;
    for (const auto kinds : ScriptUI::AllWidgetKinds())
        tree.binding.AddKinds(kinds);
    tree.processor->settings.instructionBudget = 100000;
    ASSERT_TRUE(tree.Load("b = _PushButton('Go')\nb.changed = function() while true do end end")) << tree.Log();
    lua_State* L = tree.State();
    lua_getglobal(L, "b");
    const lua::Holder* holder = lua::ToHolder(L, -1);
    ASSERT_NE(holder, nullptr);
    auto* button = static_cast<ScriptUI::PushButton*>(lua::CastHolder(L, *holder, &lua::ClassId<ScriptUI::PushButton>::tag));
    lua_pop(L, 1);
    ASSERT_NE(button, nullptr);
    try
    {
        button->Push(true);
        ADD_FAILURE() << "the callback returned";
    }
    catch (const lua::Error& error)
    {
        EXPECT_NE(std::string(error.what()).find("infinite loop?"), std::string::npos) << error.what();
        lua_pop(L, 1);
    }
    EXPECT_EQ(lua_gethook(L), nullptr);
    EXPECT_NE(tree.Run("b:push(true)").find("infinite loop?"), std::string::npos);
}

TEST(OnOffButtonLua, PropertiesValueAndErrors)
{
    RunWidgetLuaCases(R"(t = _OnOffButton("Mute", true); count = 0
t.changed = function(w) count = count + 1 end)",
                 {
                     { "", "t.width .. 'x' .. t.height .. ' ' .. tostring(t.showLabel)", "110x20 false" },
                     { "", "tostring(t.value) .. ' ' .. tostring(t.default)", "true true" },
                     { "", "tostring(t.min) .. ' ' .. tostring(t.max)", "false true" },
                     { "t.value = false", "tostring(t.value) .. ' ' .. count", "false 1" },
                     { "t.value = true", "count", "0" }, // unchanged: no call
                     { "t.overPressedImage = 'op.png'", "t.overPressedImage", "op.png" },
                     { "t.textColourOn = 'blue'", "t.textColourOn", "blue" },
                     { "t.max = false", "", "error: read only" },
                 });
}

TEST(MultiStateButtonLua, ItemsRangesAndErrors)
{
    RunWidgetLuaCases(R"(m = _MultiStateButton("Mode", { "a", "b", 3, "c" }, 2)
e = _MultiStateButton("Empty", {}, 1)
hi = _MultiStateButton("High", { "x", "y" }, 9)
lo = _MultiStateButton("Low", { "x", "y" }, -4))",
                 {
                     { "", "m.length .. ' ' .. m.value .. ' ' .. m.min .. '..' .. m.max", "2 2 1..2" },
                     { "", "m.selectedText .. m.text .. m:getText(1)", "bba" },
                     { "", "'[' .. m:getText(0) .. m:getText(3) .. ']'", "[]" },
                     { "", "e.length .. ' ' .. e.value .. ' ' .. e.min .. '..' .. e.max .. ' [' .. e.selectedText .. ']'",
                       "0 1 1..1 []" },
                     { "", "hi.value .. ' ' .. lo.value", "2 1" },
                     { "", "m.width .. 'x' .. m.height .. ' ' .. tostring(m.showLabel)", "110x45 true" },
                     { "", "m.backgroundColour .. ' ' .. m.textColour", "darkgrey white" },
                     { "", "e:addItem('p') .. e:addItem('q') .. e:addItem('r') .. ' ' .. e.max", "123 3" },
                     { "m:clear()", "m.length .. ' ' .. m.min .. '..' .. m.max", "0 1..1" },
                     { "m:setItem(2, 'B')", "m:getText(2)", "B" },
                     { "m:setItem(0, 'x')", "", "error: index out of bounds" },
                     { "m:setItem(3, 'x')", "", "error: index out of bounds" },
                     { "m.selected = 1", "m.value .. m.selectedText", "1a" },
                     { "m.length = 4", "", "error: read only" },
                     { "m.text = 'x'", "", "error: read only" },
                 });
}

TEST(MenuLua, ItemsSelectionStyleAndErrors)
{
    RunWidgetLuaCases(R"(m = _Menu("Wave", { "A", "B", "C" }, 5); z = _Menu("Zero", { "A" }, 0)
count = 0; m.changed = function(w) count = count + 1 end)",
                 {
                     { "", "m.value .. ' ' .. z.value", "3 1" },
                     { "m.value = 2", "m.selectedText .. ' ' .. count", "B 1" },
                     { "m.value = 7", "m.value .. ' ' .. count", "3 0" }, // clamped to 3: unchanged
                     { "m.value = 1; m.value = 1", "count", "1" },
                     { "", "m.width .. 'x' .. m.height .. ' ' .. m.textColour", "110x45 white" },
                     { "", "m.fontSize", "13" },
                     { "m.fontSize = 9", "m.fontSize", "9" },
                     { "m.fontSize = 9; m.fontSize = 0", "m.fontSize", "13" },
                     { "", "tostring(m.displayArrow) .. string.format(' %.2f', m.minimumHorizontalScale)", "true 0.70" },
                     { "", "tostring(m.hierarchical) .. ' ' .. m.menuHeight", "false 0" },
                     { "m.items = { 'x', 'y' }", "#m.items .. ' ' .. m.items[2] .. ' ' .. m.max", "2 y 2" },
                     { "m.items = { 1, 'y' }", "m.length", "3" }, // no leading string: unchanged
                     { "m.items = 'x'", "m.length", "3" },
                     { "m:clear(); m:addItem('only')", "m.length .. ' ' .. m.min .. '..' .. m.max", "1 1..1" },
                     { "m:clear()", "m.min .. '..' .. m.max", "1..1" }, // never ends below its start
                     { "m:setItem(4, 'x')", "", "error: index out of bounds" },
                     { "m.displayArrow = false", "m.displayArrow", "false" },
                     { "m.menuHeight = 'tall'", "", "error: No matching overload" },
                     { "m.arrowColour = 'red'; m.outlineColour = 'blue'", "m.arrowColour .. m.outlineColour", "redblue" },
                 });
}

TEST(SpinnerLua, PropertiesDefaultsAndErrors)
{
    RunWidgetLuaCases(R"(s = _FloatSpinner("Tune", 0.5, 0, 1); n = _IntSpinner("Octave", 2, -3, 3))",
                 {
                     { "", "s.width .. 'x' .. s.height .. ' ' .. tostring(s.showLabel)", "110x20 true" },
                     { "", "s.fontSize .. string.format(' %.2f', s.minimumHorizontalScale)", "14 0.70" },
                     { "", "tostring(s.hitTestOnlyOnText) .. ' ' .. tostring(s.showPopupDisplay)", "true true" },
                     { "", "n.value .. ' ' .. n.min .. ' ' .. n.max", "2 -3 3" },
                     { "n.value = 9", "n.value", "3" },
                     { "s.align = 'topLeft'; s.font = 'x.ttf'", "s.align .. s.font", "topLeftx.ttf" },
                     { "s.backgroundImage = 'b.png'", "s.backgroundImage", "b.png" },
                     { "s.textColour = 'red'", "s.textColour .. '|' .. s.backgroundColour", "red|" },
                     { "s.hitTestOnlyOnText = false", "s.hitTestOnlyOnText", "false" },
                     { "_IntSpinner('Tune', 0, 0, 1)", "", "error: parameter 'Tune' already used" },
                 });
}

TEST(ImageAndSVGLua, PropertiesAndComparedSetters)
{
    RunWidgetLuaCases(R"(i = _Image("Logo"); v = _SVG("Shape"))",
                 {
                     { "", "i.width .. 'x' .. i.height .. ' ' .. tostring(i.showLabel)", "0x0 false" },
                     { "", "i.rectanglePlacement .. ' ' .. v.rectanglePlacement", "292 292" },
                     { "", "'[' .. i.image .. v.svg .. ']'", "[]" },
                     { "i.image = 'logo.png'; i.rectanglePlacement = RectanglePlacement.StretchToFit",
                       "i.image .. ' ' .. i.rectanglePlacement", "logo.png 64" },
                     { "v.svg = 'shape.svg'", "v.svg .. ' ' .. tostring(v.showLabel)", "shape.svg false" },
                     { "i.rectanglePlacement = 'wide'", "", "error: No matching overload" },
                 });
}

TEST(XYAndAudioMeterLua, PropertiesAndStripFrames)
{
    RunWidgetLuaCases(R"(a = _FloatKnob("A", 0, 0, 1); b = _FloatKnob("B", 0, 0, 1)
xy = _XY("Pad", "A", "B"); m = _AudioMeter("Level", nil, true, 0, true))",
                 {
                     { "", "xy.paramX .. xy.paramY .. ' ' .. xy.width .. 'x' .. xy.height", "AB 0x0" },
                     { "xy.paramY = 'A'", "xy.paramX .. xy.paramY", "AA" },
                     { "xy.handleImage = 'h.png'; xy.handleColour = 'red'", "xy.handleImage .. xy.handleColour", "h.pngred" },
                     { "", "tostring(m.displayScale) .. tostring(m.displayAsMono) .. tostring(m.showLabel)",
                       "falsefalsefalse" },
                     { "m.displayScale = true; m['0dBColour'] = 'yellow'", "tostring(m.displayScale) .. m['0dBColour']",
                       "trueyellow" },
                     { "m:setStripImage('bar.png', 4)", "m.width", "0" },
                 });
}

} // namespace
} // namespace qel::test
