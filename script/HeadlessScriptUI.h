#pragma once

#include <atomic>
#include <deque>
#include <vector>

#include <lua.hpp>

#include "script/ScriptWidgetManager.h"

namespace qel
{

/** The script UI without a screen: the widget constructors record what the script declares, and
    parameter widgets become script parameters of the processor, so an app without the script
    page (or a test) can already read and write a script's controls.

    Widgets are Lua tables whose fields hold the properties the script assigns; "value" of a
    parameter widget reads and writes the recorded value, and "changed" is the callback run when
    the value changes from outside the script.

    Threading: as ScriptWidgetManager.
*/
class HeadlessScriptUI final : public ScriptUIBinding
{
public:
    std::unique_ptr<ScriptWidgetManager> Bind(ScriptProcessor& processor, LuaManager& manager) override;
};

/** The widget model the headless script UI binds. */
class HeadlessWidgetManager final : public ScriptWidgetManager
{
public:
    struct DeclaredWidget
    {
        String kind; // "Knob", "Menu", "Panel", ...
        String name;
        int parameter = -1; // index among the parameter widgets, -1 for none
    };

    HeadlessWidgetManager(ScriptProcessor& processor, lua_State* state);
    ~HeadlessWidgetManager() override;

    [[nodiscard]] std::size_t GetNumParameterWidgets() const noexcept override { return parameters.size(); }
    [[nodiscard]] const ScriptWidgetParameter* GetParameterWidget(std::size_t index) const noexcept override;
    [[nodiscard]] double GetValue(std::size_t index) const noexcept override;
    void SetValue(std::size_t index, double value) override;
    void SaveWidgets(tinyxml2::XMLElement& xml) override;
    void LoadWidgets(const tinyxml2::XMLElement& xml) override;
    [[nodiscard]] bool HasPerformanceView() const noexcept override;

    /** Every widget the script declared, in declaration order. */
    [[nodiscard]] const std::vector<DeclaredWidget>& GetDeclaredWidgets() const noexcept { return declared; }

private:
    friend struct HeadlessWidgetCalls;

    /** Stores a value clamped to the widget's range (bools 0 or 1, ints rounded). */
    double Clamp(std::size_t index, double value) const noexcept;

    ScriptProcessor& processor;
    lua_State* state;
    std::vector<DeclaredWidget> declared;
    std::vector<ScriptWidgetParameter> parameters;
    std::vector<int> widgetReferences; // registry references of the parameter widgets' tables
    std::deque<std::atomic<double>> values; // a deque: growing never moves the atomics
    std::vector<bool> persistent;
};

} // namespace qel
