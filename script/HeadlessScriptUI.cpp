#include "script/HeadlessScriptUI.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <tinyxml2.h>

#include "script/LuaBinding.h"
#include "script/StoredWidgetValues.h"
#include "script/LuaManager.h"
#include "script/ScriptProcessor.h"

namespace qel
{

namespace headlessui
{

// The widget constructors. A widget is a proxy table: its properties live in `props`, "value"
// goes to the widget model for parameter widgets, "persistent" is told to it as well.
constexpr const char* kConstructors = R"lua(
local wm = __WidgetManager
local declare, get, set, persist = wm.declare, wm.get, wm.set, wm.persist

local function proxy(kind, name, extra)
    local props = { kind = kind, name = name, persistent = true }
    for k, v in pairs(extra or {}) do props[k] = v end
    local index
    local widget = setmetatable({}, {
        __index = function(_, key)
            if key == "value" and index then return get(index) end
            return props[key]
        end,
        __newindex = function(_, key, v)
            if key == "value" and index then set(index, v)
            else
                if key == "persistent" and index then persist(index, v and true or false) end
                props[key] = v
            end
        end,
        __add = function(panel, child)
            props.children = props.children or {}
            props.children[#props.children + 1] = child
            return panel
        end,
    })
    return widget, function(valueKind, default, min, max)
        index = declare(widget, kind, name, valueKind, default, min, max)
        if not index then props.value = default end
        return widget
    end
end

local function plain(kind, name, extra)
    local widget, make = proxy(kind, name, extra)
    return make()
end

local function number(kind, valueKind, fallbackMax)
    return function(name, default, min, max, vertical)
        min = min or 0
        max = max or fallbackMax
        local widget, make = proxy(kind, name, { vertical = vertical })
        return make(valueKind, default or min, min, max)
    end
end

local function list(kind)
    return function(name, entries, default)
        local widget, make = proxy(kind, name, { entries = entries })
        return make("int", default or 1, 1, math.max(#(entries or {}), 1))
    end
end

_PushButton = function(name) return plain("PushButton", name) end
_OnOffButton = function(name, default)
    local widget, make = proxy("OnOffButton", name)
    return make("bool", default and 1 or 0, 0, 1)
end
_FloatKnob = number("Knob", "float", 1)
_IntKnob = number("Knob", "int", 127)
_FloatSlider = number("Slider", "float", 1)
_IntSlider = number("Slider", "int", 127)
_FloatSpinner = number("NumBox", "float", 1)
_IntSpinner = number("NumBox", "int", 127)
_Menu = list("Menu")
_MultiStateButton = list("MultiStateButton")
_Label = function(name) return plain("Label", name, { text = name }) end
_Image = function(path) return plain("Image", path) end
_XY = function(name, x, y) return plain("XY", name) end
_AudioMeter = function(name, element, vertical, bus, useOutput)
    return plain("AudioMeter", name, { element = element, vertical = vertical, bus = bus, useOutput = useOutput })
end
_Panel = function(name) return plain("Panel", name) end
_FloatTable = function(name, size, default, min, max)
    local values = {}
    for i = 1, size or 0 do values[i] = default end
    return plain("Table", name, { length = size, min = min, max = max, values = values })
end
_IntTable = _FloatTable
_FileSelector = function(name) return plain("FileSelector", name) end
__mainPanel = plain("Panel", "main")
)lua";

constexpr const char* kManagerKey = "__HeadlessWidgetManager";

} // namespace headlessui

// The Lua side of the widget model. Lua errors unwind with longjmp: each function finishes its
// C++ work in a block and raises only after it has closed.
struct HeadlessWidgetCalls
{
    static HeadlessWidgetManager& Self(lua_State* L)
    {
        return *static_cast<HeadlessWidgetManager*>(lua_touserdata(L, lua_upvalueindex(1)));
    }

    static std::size_t CheckIndex(lua_State* L, const HeadlessWidgetManager& self)
    {
        const lua_Integer index = luaL_checkinteger(L, 1);
        if (index < 1 || static_cast<std::size_t>(index) > self.parameters.size())
            luaL_error(L, "no such widget parameter");
        return static_cast<std::size_t>(index - 1);
    }

    // declare(widget, kind, name, valueKind, default, min, max) -> parameter index (from 1) or nil
    static int Declare(lua_State* L)
    {
        HeadlessWidgetManager& self = Self(L);
        const char* kind = luaL_checkstring(L, 2);
        const char* name = lua_isstring(L, 3) ? lua_tostring(L, 3) : "";
        const char* valueKind = lua_isstring(L, 4) ? lua_tostring(L, 4) : nullptr;
        const double defaultValue = luaL_optnumber(L, 5, 0.0);
        const double minimum = luaL_optnumber(L, 6, 0.0);
        const double maximum = luaL_optnumber(L, 7, 1.0);
        int reference = LUA_NOREF;
        if (valueKind != nullptr)
        {
            lua_pushvalue(L, 1);
            reference = luaL_ref(L, LUA_REGISTRYINDEX);
        }
        const char* failure = nullptr;
        int index = -1;
        {
            try
            {
                HeadlessWidgetManager::DeclaredWidget widget { String(kind), String(name), -1 };
                if (valueKind != nullptr)
                {
                    ScriptWidgetParameter parameter;
                    parameter.name = String(name);
                    parameter.kind = std::strcmp(valueKind, "bool") == 0  ? ScriptWidgetValueKind::Bool
                                     : std::strcmp(valueKind, "int") == 0 ? ScriptWidgetValueKind::Int
                                                                          : ScriptWidgetValueKind::Float;
                    parameter.defaultValue = defaultValue;
                    parameter.minimum = minimum;
                    parameter.maximum = maximum;
                    if (self.processor.HasParameterNamed(parameter.name))
                        failure = "parameter name already in use";
                    else
                    {
                        index = static_cast<int>(self.parameters.size());
                        self.parameters.push_back(parameter);
                        self.values.emplace_back(0.0);
                        self.values.back().store(self.Clamp(static_cast<std::size_t>(index), defaultValue));
                        self.persistent.push_back(true);
                        self.widgetReferences.push_back(reference);
                        reference = LUA_NOREF;
                        widget.parameter = index;
                        self.processor.AddScriptParameter(parameter, static_cast<std::size_t>(index));
                    }
                }
                if (failure == nullptr)
                    self.declared.push_back(widget);
            }
            catch (const std::exception&)
            {
                failure = "unable to create the widget";
            }
        }
        luaL_unref(L, LUA_REGISTRYINDEX, reference);
        if (failure != nullptr)
        {
            lua_pushstring(L, failure);
            return lua_error(L);
        }
        if (index < 0)
            return 0;
        lua_pushinteger(L, index + 1);
        return 1;
    }

    static int HasParameter(lua_State* L)
    {
        HeadlessWidgetManager& self = Self(L);
        const char* name = luaL_checkstring(L, 1);
        bool inUse = false;
        {
            try
            {
                inUse = self.processor.HasParameterNamed(String(name));
            }
            catch (const std::exception&)
            {
                inUse = false;
            }
        }
        lua_pushboolean(L, inUse ? 1 : 0);
        return 1;
    }

    static int Get(lua_State* L)
    {
        HeadlessWidgetManager& self = Self(L);
        const std::size_t index = CheckIndex(L, self);
        const double value = self.values[index].load();
        if (self.parameters[index].kind == ScriptWidgetValueKind::Bool)
            lua_pushboolean(L, value != 0.0);
        else
            lua_pushnumber(L, value);
        return 1;
    }

    static int Set(lua_State* L)
    {
        HeadlessWidgetManager& self = Self(L);
        const std::size_t index = CheckIndex(L, self);
        double value = 0.0;
        if (lua_isboolean(L, 2))
            value = lua_toboolean(L, 2) ? 1.0 : 0.0;
        else if (lua_isnumber(L, 2))
            value = lua_tonumber(L, 2);
        else
            return luaL_error(L, "value should be a number");
        self.values[index].store(self.Clamp(index, value));
        return 0;
    }

    static int Persist(lua_State* L)
    {
        HeadlessWidgetManager& self = Self(L);
        const std::size_t index = CheckIndex(L, self);
        self.persistent[index] = lua_toboolean(L, 2) != 0;
        return 0;
    }
};

std::unique_ptr<ScriptWidgetManager> HeadlessScriptUI::Bind(ScriptProcessor& processor, LuaManager& manager)
{
    lua_State* L = manager.GetState();
    auto widgets = std::make_unique<HeadlessWidgetManager>(processor, L);

    lua_newtable(L);
    const std::pair<const char*, lua_CFunction> calls[] = {
        { "declare", &HeadlessWidgetCalls::Declare },
        { "get", &HeadlessWidgetCalls::Get },
        { "set", &HeadlessWidgetCalls::Set },
        { "persist", &HeadlessWidgetCalls::Persist },
        { "hasParameter", &HeadlessWidgetCalls::HasParameter },
    };
    for (const auto& [name, function] : calls)
    {
        lua_pushlightuserdata(L, widgets.get());
        lua_pushcclosure(L, function, 1);
        lua_setfield(L, -2, name);
    }
    lua_setglobal(L, "__WidgetManager");

    if (luaL_loadbuffer(L, headlessui::kConstructors, std::strlen(headlessui::kConstructors), "=widgets") != 0)
        throw lua::Error(L);
    lua::ProtectedCall(L, 0, 0);
    return widgets;
}

HeadlessWidgetManager::HeadlessWidgetManager(ScriptProcessor& owner, lua_State* luaState)
    : processor(owner), state(luaState)
{
}

HeadlessWidgetManager::~HeadlessWidgetManager()
{
    for (const int reference : widgetReferences)
        luaL_unref(state, LUA_REGISTRYINDEX, reference);
}

const ScriptWidgetParameter* HeadlessWidgetManager::GetParameterWidget(std::size_t index) const noexcept
{
    return index < parameters.size() ? &parameters[index] : nullptr;
}

double HeadlessWidgetManager::GetValue(std::size_t index) const noexcept
{
    return index < values.size() ? values[index].load() : 0.0;
}

double HeadlessWidgetManager::Clamp(std::size_t index, double value) const noexcept
{
    const ScriptWidgetParameter& parameter = parameters[index];
    if (! std::isfinite(value))
        value = parameter.defaultValue;
    switch (parameter.kind)
    {
        case ScriptWidgetValueKind::Bool: return value != 0.0 ? 1.0 : 0.0;
        case ScriptWidgetValueKind::Int: value = std::round(value); break;
        case ScriptWidgetValueKind::Float: break;
    }
    if (parameter.minimum <= parameter.maximum)
        value = std::clamp(value, parameter.minimum, parameter.maximum);
    return value;
}

void HeadlessWidgetManager::SetValue(std::size_t index, double value)
{
    if (index >= parameters.size())
        return;
    const double clamped = Clamp(index, value);
    if (values[index].load() == clamped)
        return;
    values[index].store(clamped);

    lua_rawgeti(state, LUA_REGISTRYINDEX, widgetReferences[index]);
    lua_getfield(state, -1, "changed");
    if (lua_type(state, -1) != LUA_TFUNCTION)
    {
        lua_pop(state, 2);
        return;
    }
    lua_insert(state, -2); // callback, widget
    LuaManager::BudgetedCall(state, 1, 0);
}

void HeadlessWidgetManager::SaveWidgets(tinyxml2::XMLElement& xml)
{
    for (std::size_t i = 0; i < parameters.size(); ++i)
    {
        if (! persistent[i])
            continue;
        tinyxml2::XMLElement* entry = xml.InsertNewChildElement("Value");
        entry->SetAttribute("name", parameters[i].name.CStr());
        char text[32];
        if (parameters[i].kind == ScriptWidgetValueKind::Float)
            std::snprintf(text, sizeof text, "%.8g", values[i].load());
        else
            std::snprintf(text, sizeof text, "%d", static_cast<int>(values[i].load()));
        entry->SetAttribute("value", text);
    }
}

void HeadlessWidgetManager::LoadWidgets(const tinyxml2::XMLElement& xml)
{
    ForEachStoredWidgetValue(xml, [this](const char* name, double value) {
        for (std::size_t i = 0; i < parameters.size(); ++i)
            if (persistent[i] && parameters[i].name == name)
                SetValue(i, value);
    });
}

bool HeadlessWidgetManager::HasPerformanceView() const noexcept
{
    return processor.HasProgramUI();
}

} // namespace qel
