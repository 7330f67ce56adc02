// The script parameters: one element parameter per parameter widget, read from and written to
// the widget model. Writes from outside the script's block wait for the next block, so the
// widgets' callbacks always run on the audio thread.

#include "script/ScriptProcessor.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ParameterRegistry.h"

namespace qel
{

bool ScriptProcessor::HasParameterNamed(const String& name) const
{
    return GetParameterIdByName(name.CStr()) != 0;
}

namespace scriptwidgetparameters
{

template <typename T>
T Read(const ScriptProcessor& processor, std::size_t index) noexcept
{
    if constexpr (std::is_same_v<T, bool>)
        return processor.GetScriptBoolParameter(index);
    else if constexpr (std::is_same_v<T, int>)
        return processor.GetScriptIntParameter(index);
    else
        return processor.GetScriptFloatParameter(index);
}

template <typename T>
void Write(ScriptProcessor& processor, std::size_t index, T value)
{
    if constexpr (std::is_same_v<T, bool>)
        processor.SetScriptBoolParameter(index, value);
    else if constexpr (std::is_same_v<T, int>)
        processor.SetScriptIntParameter(index, value);
    else
        processor.SetScriptFloatParameter(index, value);
}

// Registers the description and binds a record of it to the widget's value. The host may
// automate script parameters; they belong to the element, not its voices.
template <typename T>
std::uint32_t Bind(ScriptProcessor& processor, ParameterDescription<T>& description, std::size_t index)
{
    description.SetFlags(static_cast<std::uint16_t>(description.GetFlags() | ParameterFlags::Exported));
    ParameterRegistry& registry = ParameterRegistry::GetInstance();
    std::uint32_t id = 0;
    if constexpr (std::is_same_v<T, bool>)
        id = registry.RegisterBool(description);
    else if constexpr (std::is_same_v<T, int>)
        id = registry.RegisterInt(description);
    else
        id = registry.RegisterFloat(description);
    auto record = std::make_unique<ParameterInfo<T>>(
        *registry.Find<T>(id),
        [&processor, index](ElementState*, const ParameterInfoBase::IndexArguments&, T value) {
            Write(processor, index, value);
        },
        [&processor, index](const ElementState*, const ParameterInfoBase::IndexArguments&) {
            return Read<T>(processor, index);
        });
    if constexpr (std::is_same_v<T, bool>)
        processor.AddBoolParameterInfo(std::move(record));
    else if constexpr (std::is_same_v<T, int>)
        processor.AddIntParameterInfo(std::move(record));
    else
        processor.AddFloatParameterInfo(std::move(record));
    return id;
}

} // namespace scriptwidgetparameters

std::uint32_t ScriptProcessor::AddScriptParameter(const ScriptWidgetParameter& widget, std::size_t index)
{
    std::uint32_t id = 0;
    switch (widget.kind)
    {
        case ScriptWidgetValueKind::Bool:
        {
            ParameterDescription<bool> description(widget.name, widget.defaultValue != 0.0, ParameterAccess::ReadWrite,
                                                   ParameterScope::Element);
            id = scriptwidgetparameters::Bind(*this, description, index);
            break;
        }
        case ScriptWidgetValueKind::Int:
        {
            ParameterDescription<int> description(widget.name, static_cast<int>(std::lround(widget.defaultValue)),
                                                  static_cast<int>(std::lround(widget.minimum)),
                                                  static_cast<int>(std::lround(widget.maximum)), ParameterUnit::Generic,
                                                  0, ParameterAccess::ReadWrite, ParameterScope::Element);
            id = scriptwidgetparameters::Bind(*this, description, index);
            break;
        }
        case ScriptWidgetValueKind::Float:
        {
            ParameterDescription<float> description(widget.name, static_cast<float>(widget.minimum),
                                                    static_cast<float>(widget.maximum), ParameterUnit::Generic, 0,
                                                    nullptr, ParameterAccess::ReadWrite, ParameterScope::Element,
                                                    static_cast<float>(widget.defaultValue));
            id = scriptwidgetparameters::Bind(*this, description, index);
            break;
        }
    }
    if (widgetParameterIds.size() <= index)
        widgetParameterIds.resize(index + 1, 0);
    widgetParameterIds[index] = id;
    scriptParameterIds.push_back(static_cast<std::int32_t>(id));
    return id;
}

void ScriptProcessor::RemoveScriptParameters()
{
    ParameterRegistry& registry = ParameterRegistry::GetInstance();
    for (const std::uint32_t id : widgetParameterIds)
    {
        if (id == 0)
            continue;
        RemoveParameterInfo(id);
        std::erase(scriptParameterIds, static_cast<std::int32_t>(id));
        registry.Unregister(id);
    }
    widgetParameterIds.clear();
}

bool ScriptProcessor::GetScriptBoolParameter(std::size_t index) const noexcept
{
    return luaManager != nullptr && widgetManager != nullptr && widgetManager->GetValue(index) != 0.0;
}

int ScriptProcessor::GetScriptIntParameter(std::size_t index) const noexcept
{
    return luaManager != nullptr && widgetManager != nullptr
               ? static_cast<int>(std::lround(widgetManager->GetValue(index)))
               : 0;
}

float ScriptProcessor::GetScriptFloatParameter(std::size_t index) const noexcept
{
    return luaManager != nullptr && widgetManager != nullptr ? static_cast<float>(widgetManager->GetValue(index))
                                                             : 0.0f;
}

template <typename T>
void ScriptProcessor::SetScriptParameter(std::size_t index, T value)
{
    if (luaManager == nullptr || index >= widgetParameterIds.size())
        return;
    if (luaManager->renderContext == nullptr)
    {
        // From the host, a preset or the UI: the value comes back here at the next block.
        const std::uint32_t id = widgetParameterIds[index];
        if constexpr (std::is_same_v<T, bool>)
            SetBoolParameterDeferred(id, value, true);
        else if constexpr (std::is_same_v<T, int>)
            SetIntParameterDeferred(id, value, true);
        else
            SetFloatParameterDeferred(id, value, true);
        return;
    }
    if (errorFlag || widgetManager == nullptr)
        return;
    try
    {
        // The widget's callback runs in the state: one protected entry like every other.
        LuaManager::Protected(luaManager->GetState(),
                              [&](lua_State*) { widgetManager->SetValue(index, static_cast<double>(value)); });
    }
    catch (const lua::Error& error)
    {
        HandleScriptError(error.GetState(), false);
    }
    catch (...)
    {
        HandleScriptError(nullptr, false);
    }
}

void ScriptProcessor::SetScriptBoolParameter(std::size_t index, bool value) { SetScriptParameter(index, value); }
void ScriptProcessor::SetScriptIntParameter(std::size_t index, int value) { SetScriptParameter(index, value); }
void ScriptProcessor::SetScriptFloatParameter(std::size_t index, float value) { SetScriptParameter(index, value); }

} // namespace qel
