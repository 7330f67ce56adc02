/*
 * Gives the tests three value widget kinds and two ways to run Lua: Run turns a thrown lua::Error
 * into its message, and Eval goes through Run to park a result in the global __result before
 * reading it back as text.
 */
#include "ScriptUITestSupport.h"

namespace qel::test
{

namespace
{
// Takes Lua numbers for both instantiations; the cast to int drops a fraction, so 3.7 becomes 3.
template <typename T>
TestValueWidget<T>* Make(lua_State* L, String name, lua_Number value, lua_Number low, lua_Number high)
{
    return ScriptUI::AdoptWidget(
        L, std::make_shared<TestValueWidget<T>>(name, static_cast<T>(value), static_cast<T>(low), static_cast<T>(high)));
}

TestValueWidget<bool>* MakeSwitch(lua_State* L, String name, bool value)
{
    return ScriptUI::AdoptWidget(L, std::make_shared<TestValueWidget<bool>>(name, value, false, true));
}
} // namespace

void RegisterTestKinds(lua_State* L)
{
    lua::Class<TestValueWidget<float>, ScriptUI::ValueWidget<float>>(L, "TestKnob").Commit();
    lua::Class<TestValueWidget<int>, ScriptUI::ValueWidget<int>>(L, "TestCount").Commit();
    lua::Class<TestValueWidget<bool>, ScriptUI::ValueWidget<bool>>(L, "TestSwitch").Commit();
    lua::DefGlobal(L, "_TestKnob", &Make<float>);
    lua::DefGlobal(L, "_TestCount", &Make<int>);
    lua::DefGlobal(L, "_TestSwitch", &MakeSwitch);
}

std::string ScriptUITree::Run(const std::string& chunk)
{
    try
    {
        processor->GetLuaManager()->DoString(String(chunk), "=test");
        return "";
    }
    catch (const lua::Error& error)
    {
        std::string message = error.what();
        // A failed chunk may leave values on the stack, so it is emptied; the caller's own entries
        // go too.
        lua_settop(State(), 0);
        return message;
    }
}

std::string ScriptUITree::Eval(const std::string& expression)
{
    const std::string result = Run("__result = tostring(" + expression + ")");
    if (! result.empty())
        return "error: " + result;
    lua_getglobal(State(), "__result");
    // The text is copied before the pop because the pointer belongs to the Lua value.
    std::string text = lua_tostring(State(), -1) != nullptr ? lua_tostring(State(), -1) : "";
    lua_pop(State(), 1);
    return text;
}

} // namespace qel::test
