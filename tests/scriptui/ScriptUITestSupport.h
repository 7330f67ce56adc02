#pragma once

// A script processor bound to the real script UI, with a small value widget kind of the tests'
// own ("_TestKnob", "_TestSwitch", "_TestCount"), and helpers to run Lua in its state.

#include <initializer_list>
#include <memory>
#include <string>

#include "script/LuaBinding.h"
#include "script/LuaManager.h"
#include "script/ScriptTestTree.h"
#include "scriptui/LuaScriptUI.h"
#include "scriptui/LuaStack.h"
#include "scriptui/ScriptUIApi.h"
#include "scriptui/ValueWidget.h"
#include "scriptui/WidgetKinds.h"
#include "scriptui/WidgetManager.h"

#include <gtest/gtest.h>

namespace qel::test
{

/** A value widget whose change notification calls "changed", like every concrete value kind. */
template <typename T>
class TestValueWidget final : public ScriptUI::ValueWidget<T>
{
public:
    using ScriptUI::ValueWidget<T>::ValueWidget;
    void NotifyChanged() override { this->CallChanged(); }
    void PushToLua(lua_State* L) override { lua::Stack<TestValueWidget*>::Push(L, this); }
};

/** Registers "TestKnob" (float), "TestCount" (int) and "TestSwitch" (bool) with their factories. */
void RegisterTestKinds(lua_State* L);

/** An engine tree whose script processor binds the script UI. */
struct ScriptUITree : ScriptTestTree
{
    ScriptUITree()
    {
        binding.AddKinds(&RegisterTestKinds);
        processor->uiBinding = &binding;
    }

    [[nodiscard]] ScriptUI::WidgetManager& Widgets() const
    {
        return *dynamic_cast<ScriptUI::WidgetManager*>(processor->GetWidgetManager());
    }

    [[nodiscard]] lua_State* State() const { return processor->GetLuaManager()->GetState(); }

    /** Runs chunk; "" on success, else the error text. */
    std::string Run(const std::string& chunk);

    /** Evaluates expression and returns tostring of its value, or "error: " and the message. */
    std::string Eval(const std::string& expression);

    ScriptUI::LuaScriptUI binding;
};

/** One row of a widget class's Lua table: a setup run first, then an expression whose value (by
    tostring) must be the expected text; an expected text starting "error: " means the setup must
    fail with the rest in its message. */
struct WidgetLuaCase
{
    const char* setup;
    const char* expression;
    const char* expected;
};

/** Runs each case in a fresh state with every widget kind and the prelude loaded. */
inline void RunWidgetLuaCases(const char* prelude, std::initializer_list<WidgetLuaCase> cases)
{
    for (const WidgetLuaCase& c : cases)
    {
        ScriptUITree tree;
        for (const auto kinds : ScriptUI::AllWidgetKinds())
            tree.binding.AddKinds(kinds);
        ASSERT_TRUE(tree.Load(prelude)) << tree.Log();
        const std::string setup = tree.Run(c.setup);
        const std::string expected = c.expected;
        if (expected.rfind("error: ", 0) == 0)
        {
            EXPECT_FALSE(setup.empty()) << c.setup;
            EXPECT_NE(setup.find(expected.substr(7)), std::string::npos) << c.setup << " -> " << setup;
            continue;
        }
        ASSERT_EQ(setup, "") << c.setup;
        EXPECT_EQ(tree.Eval(c.expression), expected) << c.setup << " | " << c.expression;
    }
}

} // namespace qel::test
