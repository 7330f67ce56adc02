/*
 * Ties a script widget to one parameter of its processor, from registration to removal.
 * RegisterParameter publishes the id last, and a nonzero id is what the destructor and the label
 * update rely on. The setters for export, mapper and unit store their value first and then call a
 * virtual hook, so the hook already reads the new value.
 */
#include "scriptui/ParamWidget.h"

#include <stdexcept>

#include "engine/parameters/ParameterRegistry.h"
#include "script/LuaBinding.h"
#include "script/ScriptProcessor.h"
#include "scriptui/WidgetManager.h"

namespace qel::ScriptUI
{

// "Gain (dB)" becomes "Gain__x0028_dB_x0029_". The mapping is not unique: "a b" and "a/b" both
// give "a_b".
String ParamWidget::MakeParameterName(const String& widgetName)
{
    std::string text;
    for (const char* c = widgetName.CStr(); *c != 0; ++c)
    {
        switch (*c)
        {
            case ' ':
            case '/':
            case '<':
            case '>': text += '_'; break;
            case '(': text += "_x0028_"; break;
            case ')': text += "_x0029_"; break;
            default: text += *c; break;
        }
    }
    return String(text);
}

ParamWidget::~ParamWidget()
{
    // The processor normally removes the script parameters before the widgets die; a widget
    // that outlives that (or dies first) removes its own, and only when the processor still
    // holds it, so an id is never unregistered twice.
    const std::uint32_t id = GetParamId();
    WidgetManager* manager = GetOwner();
    if (id == 0 || manager == nullptr)
        return;
    ScriptProcessor& processor = manager->GetProcessor();
    // The lookups are separate for each value type, so all three are asked before the id counts as
    // gone.
    const bool held = processor.GetFloatParameterInfo(id) != nullptr || processor.GetIntParameterInfo(id) != nullptr
                      || processor.GetBoolParameterInfo(id) != nullptr;
    if (! held)
        return;
    processor.RemoveParameterInfo(id);
    ParameterRegistry::GetInstance().Unregister(id);
}

void ParamWidget::SetExported(bool value)
{
    exported.store(value, std::memory_order_relaxed);
    OnExportedChanged();
}

void ParamWidget::SetMapper(std::int32_t value)
{
    // The check comes before the store, so a rejected value leaves the old mapper in place and the
    // hook does not run.
    if (value < 0 || value > Mapper::kLast)
        throw std::runtime_error("invalid mapper type");
    mapper.store(value, std::memory_order_relaxed);
    OnMapperChanged();
}

void ParamWidget::SetUnit(std::int32_t value)
{
    if (value < 0 || value > kLastUnitCode)
        throw std::runtime_error("invalid unit type");
    unit.store(value, std::memory_order_relaxed);
    OnUnitChanged();
}

void ParamWidget::OnDisplayNameChanged()
{
    // Before registration the id is 0 and there is no label to set. Only the label follows the
    // display name; the parameter's name stays.
    if (const std::uint32_t id = GetParamId(); id != 0)
        ParameterRegistry::GetInstance().SetLabel(id, GetDisplayName());
}

void ParamWidget::RegisterParameter(const ScriptWidgetParameter& parameter)
{
    WidgetManager* manager = GetOwner();
    if (manager == nullptr)
        return;
    declared = parameter;
    // Read before the widget is added, so it equals the widget's own place in the list: 3 when
    // three are there already. If AddScriptParameter throws, the widget is not listed and its id
    // stays 0.
    const std::size_t index = manager->GetNumParameterWidgets();
    const std::uint32_t id = manager->GetProcessor().AddScriptParameter(declared, index);
    manager->AddParameterWidget(*this);
    // The release store pairs with the acquire in GetParamId(): a thread that sees the id also
    // sees the completed description in declared.
    paramId.store(id, std::memory_order_release);
}

void ParamWidget::PushToLua(lua_State* L)
{
    lua::Stack<ParamWidget*>::Push(L, this);
}

} // namespace qel::ScriptUI
