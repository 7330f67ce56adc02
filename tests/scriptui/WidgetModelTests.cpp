/*
 * Checks what a script sees of its widgets, and what the host and the parameter registry see of
 * them. The table tests hand rows to RunCases, which loads the same three widgets into a new tree
 * per row, runs the snippet, evaluates the expression and compares text. Three tests keep one tree
 * alive across steps, because they look at what remains after a failed declaration, a host write
 * or a hundred reloads.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/parameters/ParameterRegistry.h"
#include "scriptui/Panel.h"
#include "scriptui/UIManager.h"
#include "ScriptUITestSupport.h"

namespace
{

using qel::test::ScriptUITree;

// The expression is evaluated only if the snippet ran without an error, so rows that expect a
// failing snippet leave it empty.
struct Case
{
    const char* snippet; // run first (may be empty)
    const char* expression; // evaluated afterwards
    const char* expected; // tostring of the value, or "error: " and the message's tail
};

// Runs each case in a fresh state: a script that declares a knob k, a count c, a switch s.
void RunCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.snippet) + " => " + c.expression);
        ScriptUITree tree;
        // The variable calls counts changes of k and c together; s has no callback. If loading
        // fails, the ASSERT returns from RunCases and the rows after this one do not run.
        ASSERT_TRUE(tree.Load(R"(
            k = _TestKnob("Knob", 0.5, 0, 1)
            c = _TestCount("Count", 3, 1, 8)
            s = _TestSwitch("Switch", false)
            calls = 0
            k.changed = function(w) calls = calls + 1; last = w.value end
            c.changed = function(w) calls = calls + 1; last = w.value end
        )")) << tree.Log();
        const std::string run = tree.Run(c.snippet);
        const std::string result = run.empty() ? tree.Eval(c.expression) : "error: " + run;
        const std::string expected = c.expected;
        // Only the text after the seven characters of "error: " is searched for, anywhere in the
        // result, since Lua may put a chunk position in front of it. A failing expression
        // satisfies such a row as well as a failing snippet.
        if (expected.rfind("error: ", 0) == 0)
            EXPECT_NE(result.find(expected.substr(7)), std::string::npos) << result;
        else
            EXPECT_EQ(result, expected);
    }
}

// Some values have two names, such as pos and position: 7 + 100 * 9 gives 907. Sizes drop their
// fraction, so 12.9 becomes 12. A bounds table with one bad entry is refused as a whole, leaving
// 0,0,0,0 with neither 1 nor 2 applied. The changed property also takes a value that is no
// function, such as 5, and reads it back.
TEST(ScriptWidget, BaseProperties)
{
    RunCases({
        { "", "k.name", "Knob" },
        { "", "k.tooltip", "Knob" },
        { "", "k.displayName == ''", "true" },
        { "", "k.alpha", "1" },
        { "", "tostring(k.visible) .. tostring(k.enabled) .. tostring(k.showLabel)", "truetruetrue" },
        { "", "tostring(k.interceptsMouseClicks) .. tostring(k.persistent)", "truetrue" },
        { "k.x = 7; k.y = 9", "k.pos[1] + 100 * k.position[2]", "907" },
        { "k.size = { 60, 70 }", "k.width .. 'x' .. k.h", "60x70" },
        { "k.bounds = { 1, 2, 3, 4 }", "table.concat(k.bounds, ',')", "1,2,3,4" },
        { "k.w = 12.9", "k.width", "12" },
        { "k.size = 5", "", "error: Widget setSize expects a table" },
        { "k.pos = 'x'", "", "error: Widget setSize expects a table" },
        { "k.bounds = { 1, 2, 'x', 4 }", "", "error: unable to make cast" },
        { "pcall(function() k.bounds = { 1, 2, 'x', 4 } end)", "table.concat(k.bounds, ',')", "0,0,0,0" },
        { "k.name = 'other'", "", "error: property 'name' is read only" },
        { "k.displayName = 'Gain'; k.displayText = 'dB'", "k.displayName .. k.displayText", "GaindB" },
        { "k.changed = 5", "k.changed", "5" },
        { "k.changed = nil", "k.changed", "nil" },
        { "", "k == k and not (k == c)", "true" },
        { "", "__mainPanel.name == '' and __mainPanel.width == 0 and not __mainPanel.showLabel", "true" },
    });
}

// Assigning value clamps, and calls changed only on a real change: 2 becomes 1 with one call, and
// a second 2 adds none. With a second argument setValue skips the clamp, so 5 stays 5, and that
// argument decides whether changed runs. setRange sorts its ends, and a NaN low end becomes the
// other one; default is clamped to the current range.
TEST(ScriptWidget, ValuesRangesAndCallbacks)
{
    RunCases({
        { "k.value = 2", "k.value .. ' ' .. calls", "1 1" },
        { "k.value = 2; k.value = 2", "calls", "1" },
        { "k.value = 0.5", "calls", "0" },
        { "k.value = 0/0", "k.value", "1" }, // NaN clamps to max
        { "k:setValue(-3)", "k.value .. ' ' .. calls", "0 1" },
        { "k:setValue(5, false)", "k.value .. ' ' .. calls", "5 0" },
        { "k:setValue(5, true)", "k.value .. ' ' .. calls", "5 1" },
        { "k:setRange(10, 0)", "k.min .. ' ' .. k.max .. ' ' .. k.value", "0 10 0.5" },
        { "k:setRange(0/0, 3)", "k.min .. ' ' .. k.max", "3 3" },
        { "k.default = 20", "k.default", "1" },
        { "k:setRange(10, 0); k.default = 20", "k.default", "10" },
        { "c.value = 2.7", "c.value", "2" },
        { "c.value = 100", "c.value .. ' ' .. calls", "8 1" },
        { "s.value = true", "s.value", "true" },
        { "s.value = 1", "s.value", "true" },
        { "k.min = 3", "", "error: property 'min' is read only" },
        { "k.showPopupDisplay = false", "k.showPopupDisplay", "false" },
        { "k:setValue('x')", "", "error: No matching overload found, candidates:" },
    });
}

// The two refused mappers differ in what they leave: 10 keeps the old 0, while Exponential on a 0
// to 1 range raises its error yet reads back as 1. Exponential needs a range above zero, so the
// passing row moves to 1..2 first. The last row counts Unit entries equal to 4, 6 or 8 and expects
// none.
TEST(ScriptWidget, ParamWidgetProperties)
{
    RunCases({
        { "", "k.paramId > 0 and c.paramId ~= k.paramId", "true" },
        { "k.mapper = Mapper.Cubic", "k.mapper", "7" },
        { "k.mapper = 10", "", "error: invalid mapper type" },
        { "k.mapper = -1", "", "error: invalid mapper type" },
        { "pcall(function() k.mapper = 10 end)", "k.mapper", "0" },
        { "k.mapper = Mapper.Exponential", "", "error: Exponential Mapper range should be strictly positive" },
        { "pcall(function() k.mapper = Mapper.Exponential end)", "k.mapper", "1" },
        { "k:setRange(1, 2); k.mapper = Mapper.Exponential; k:setRange(2, 4)", "k.min", "2" },
        { "k.mapper = Mapper.Exponential", "", "error: Exponential" },
        { "k.unit = Unit.Decibels", "k.unit", "9" },
        { "k.unit = 17", "", "error: invalid unit type" },
        { "k.exported = true", "k.exported", "true" },
        { "k.paramId = 3", "", "error: property 'paramId' is read only" },
        { "", "Mapper.Quintic .. ' ' .. Unit.QelFilter .. ' ' .. Unit.MidiKey", "9 10 16" },
        { "", "RectanglePlacement.Centred .. ' ' .. RectanglePlacement.DoNotResize", "36 768" },
        { "n = 0; for _, v in pairs(Unit) do if v == 4 or v == 6 or v == 8 then n = n + 1 end end", "n", "0" },
    });
}

TEST(ScriptWidget, DeclarationErrorsLeaveNothingBehind)
{
    ScriptUITree tree;
    // The raw string has the delimiter x because a closing parenthesis followed by a quote, as in
    // the widget name, would end a plain one.
    ASSERT_TRUE(tree.Load(R"x(g = _TestKnob("Gain (dB)", 0, 0, 1))x")) << tree.Log();
    const std::size_t widgets = tree.Widgets().GetWidgets().size();
    const std::size_t parameters = tree.Widgets().GetNumParameterWidgets();
    EXPECT_EQ(tree.Eval("g.paramId ~= 0"), "true");
    // A space becomes an underscore and the parentheses become _x0028_ and _x0029_. Gain_(dB)
    // encodes to the same name, so declaring it next fails as a duplicate though the two names
    // differ.
    EXPECT_NE(tree.processor->GetParameterIdByName("Gain__x0028_dB_x0029_"), 0u);

    EXPECT_NE(tree.Eval(R"x(_TestKnob("Gain_(dB)", 0, 0, 1))x").find("parameter 'Gain_(dB)' already used"), std::string::npos);
    EXPECT_EQ(tree.Widgets().GetWidgets().size(), widgets);
    EXPECT_EQ(tree.Widgets().GetNumParameterWidgets(), parameters);

    // Without a manager the factories make nothing.
    ASSERT_EQ(tree.Run(R"(debug.getregistry().__WidgetManager = nil)"), "");
    EXPECT_EQ(tree.Eval(R"(_TestKnob("Other", 0, 0, 1))"), "nil");
    EXPECT_EQ(tree.Eval(R"(_Panel("P"))"), "nil");
    // Widgets() goes through the processor, so the manager can still be asked after its Lua
    // registry entry is gone.
    EXPECT_EQ(tree.Widgets().GetWidgets().size(), widgets);
}

// Six hex digits get a full alpha of FF, and eight start with the alpha: 80ff0000 gives
// 0x80FF0000. The # is optional and case does not matter; other lengths such as #fff, and unknown
// names, give no colour.
TEST(ScriptWidget, ParseColour)
{
    using qel::ScriptUI::Widget;
    struct ColourCase
    {
        const char* text;
        std::optional<std::uint32_t> argb;
    };
    const ColourCase cases[] = {
        { "#FF0000", 0xFFFF0000u }, { "ff0000", 0xFFFF0000u },  { "80ff0000", 0x80FF0000u }, { "#80Ff0000", 0x80FF0000u },
        { "12345", std::nullopt },  { "nocolour", std::nullopt }, { "", std::nullopt },      { "white", 0xFFFFFFFFu },
        { "#fff", std::nullopt },   { "gg0000", std::nullopt },
    };
    for (const ColourCase& c : cases)
        EXPECT_EQ(Widget::ParseColour(qel::String(c.text)), c.argb) << c.text;
}

TEST(ScriptWidget, HostAndScriptReachEachOtherThroughTheParameter)
{
    ScriptUITree tree;
    ASSERT_TRUE(tree.Load(R"(
        k = _TestKnob("Level", 0.5, 0, 1)
        seen = {}
        k.changed = function(w) seen[#seen + 1] = w.value end
    )")) << tree.Log();
    const std::uint32_t id = tree.processor->GetParameterIdByName("Level");
    ASSERT_NE(id, 0u);

    // The script's value is the parameter's value.
    ASSERT_EQ(tree.Run("k.value = 0.25"), "");
    EXPECT_FLOAT_EQ(tree.processor->GetFloatParameter(id), 0.25f);

    // A host write reaches the widget at the next block and runs "changed" once.
    tree.processor->SetFloatParameterDeferred(id, 0.75f, true);
    tree.Render(64);
    EXPECT_EQ(tree.Eval("k.value"), "0.75");
    // The first of the two entries is the script's own write of 0.25.
    EXPECT_EQ(tree.Eval("#seen .. ' ' .. seen[#seen]"), "2 0.75");
}

TEST(ScriptWidget, ReloadingLeavesTheRegistryAsItWas)
{
    ScriptUITree tree;
    // Lua takes no bare expression as a statement, so each + is assigned to _ to make it run.
    const char* script = R"(
        local a = _TestKnob("A", 0, 0, 1)
        local b = _TestCount("B", 1, 1, 4)
        local p = _Panel("P")
        local _ = __mainPanel + p
        _ = p + a
        _ = p + b
    )";
    auto& registry = qel::ParameterRegistry::GetInstance();
    std::vector<std::uint32_t> earlier;
    std::size_t parameters = 0;
    for (int load = 0; load < 100; ++load)
    {
        ASSERT_TRUE(tree.Load(script)) << tree.Log();
        const std::uint32_t a = tree.processor->GetParameterIdByName("A");
        const std::uint32_t b = tree.processor->GetParameterIdByName("B");
        ASSERT_TRUE(registry.IsRegistered(a) && registry.IsRegistered(b));
        // An id from an earlier load may be handed out again, so it may be registered if it is a
        // or b now; otherwise it must have been released.
        for (const std::uint32_t id : earlier)
            ASSERT_TRUE(id == a || id == b || ! registry.IsRegistered(id)) << "load " << load << " id " << id;
        earlier.push_back(a);
        earlier.push_back(b);
        if (load == 0)
            parameters = tree.processor->GetNumParameters();
        ASSERT_EQ(tree.processor->GetNumParameters(), parameters);
    }
    // A script without widgets releases the last ones too.
    ASSERT_TRUE(tree.Load("x = 1")) << tree.Log();
    for (const std::uint32_t id : earlier)
        EXPECT_FALSE(registry.IsRegistered(id)) << id;
}

} // namespace
