#pragma once

// A script processor bound to the real script UI, with a small value widget kind of the tests'
// own ("_TestKnob", "_TestSwitch", "_TestCount"), and helpers to run Lua in its state.

#include <memory>
#include <string>

#include "script/LuaBinding.h"
#include "script/LuaManager.h"
#include "script/ScriptTestTree.h"
#include "scriptui/LuaScriptUI.h"
#include "scriptui/LuaStack.h"
#include "scriptui/ScriptUIApi.h"
#include "scriptui/ValueWidget.h"
#include "scriptui/WidgetManager.h"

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

} // namespace qel::test
