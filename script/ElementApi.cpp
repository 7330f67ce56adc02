#include "script/ElementApi.h"

#include <array>
#include <exception>
#include <mutex>
#include <new>
#include <typeinfo>

#include "engine/element/ControlSignalSource.h"
#include "engine/element/EventProcessor.h"
#include "engine/element/ProcessingElement.h"
#include "engine/element/SignalConnection.h"
#include "script/LuaBinding.h"
#include "script/ScriptProcessor.h"

namespace qel
{

namespace elementapi
{
constexpr std::array<const char*, numScriptClasses> classNames {
    "Element", "ProcessingElement", "EventProcessor", "ControlSignalSource", "BasicSynthElement", "Synth",
    "PartsGroup", "Part", "Program", "Layer", "VoiceSource", "BusRouter", "SignalConnection", "Keygroup",
    "Oscillator", "SampleBasedOscillator", "SamplePlayer",
};

// Registry keys of the class metatables: the addresses of these bytes.
constexpr std::array<char, numScriptClasses> classKeys {};
constexpr char elementMarker = 0;

/** What an element userdata holds. */
struct ElementValue
{
    std::weak_ptr<Element> element;
};

ElementValue* ToElementValue(lua_State* L, int index) noexcept
{
    if (lua_type(L, index) != LUA_TUSERDATA || ! lua_getmetatable(L, index))
        return nullptr;
    lua_pushlightuserdata(L, const_cast<char*>(&elementMarker));
    lua_rawget(L, -2);
    const bool isElement = lua_toboolean(L, -1) != 0;
    lua_pop(L, 2);
    return isElement ? static_cast<ElementValue*>(lua_touserdata(L, index)) : nullptr;
}

void PushClassMetatable(lua_State* L, ScriptClass kind)
{
    lua_pushlightuserdata(L, const_cast<char*>(&classKeys[static_cast<std::size_t>(kind)]));
    lua_rawget(L, LUA_REGISTRYINDEX);
}

// Drops the weak reference and leaves an expired one behind: a second call releases nothing,
// and the value then answers as an element that is gone. Any other value raises an error.
int ElementGc(lua_State* L) noexcept
{
    ElementValue* value = ToElementValue(L, 1);
    if (value == nullptr)
        return luaL_error(L, "not an element");
    value->element.reset();
    return 0;
}

// __index(value, key), upvalues: getters, methods. Unknown names read as nil.
int ElementIndex(lua_State* L) noexcept
{
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(1));
    if (! lua_isnil(L, -1))
    {
        lua_pushvalue(L, 1);
        lua_call(L, 1, 1);
        return 1;
    }
    lua_pop(L, 1);
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(2));
    return 1;
}

// __newindex(value, key, v), upvalues: getters, setters.
int ElementNewIndex(lua_State* L) noexcept
{
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(2));
    if (! lua_isnil(L, -1))
    {
        lua_pushvalue(L, 1);
        lua_pushvalue(L, 3);
        lua_call(L, 2, 0);
        return 0;
    }
    const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : "?";
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(1));
    if (! lua_isnil(L, -1))
        lua_pushfstring(L, "property '%s' is read only", key);
    else
        lua_pushfstring(L, "no writable member '%s'", key);
    return lua_error(L);
}

// Elements define no operators: equality of two distinct userdata and conversion to text fail.
int NoSuchOperator(lua_State* L) noexcept
{
    lua_pushstring(L, "No such operator defined");
    return lua_error(L);
}

int NoStatic(lua_State* L) noexcept
{
    const char* key = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : "?";
    lua_pushfstring(L, "no static '%s' in class '%s'", key, lua_tostring(L, lua_upvalueindex(1)));
    return lua_error(L);
}

void SetStaticLookup(lua_State* L, const char* className)
{
    lua_newtable(L);
    lua_pushstring(L, className);
    lua_pushcclosure(L, &NoStatic, 1);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
}

void SetFunctions(lua_State* L, int table, std::initializer_list<NamedFunction> functions)
{
    for (const NamedFunction& f : functions)
    {
        lua_pushcfunction(L, f.function);
        lua_setfield(L, table, f.name);
    }
}

void PushText(lua_State* L, const String& text)
{
    lua_pushlstring(L, text.CStr(), text.GetLength());
}

void CheckMethodCall(lua_State* L, int arguments, const char* signature)
{
    if (lua_gettop(L) == arguments + 1 && (lua_isnil(L, 1) || ToElementValue(L, 1) != nullptr))
        return;
    lua_pushfstring(L, "No matching overload found, candidates:\n%s", signature);
    lua_error(L);
}

void RaiseRuntimeError(lua_State* L, const char* text)
{
    lua_pushfstring(L, "std::runtime_error: '%s'", text);
    lua_error(L);
    std::terminate(); // lua_error does not return
}

/** One metatable per class, all sharing the member tables (every member lives on Element). */
void RegisterElementMetatables(lua_State* L)
{
    lua_newtable(L);
    lua_newtable(L);
    lua_newtable(L);
    const MemberTables members { lua_gettop(L) - 2, lua_gettop(L) - 1, lua_gettop(L) };
    AddTreeMembers(L, members);
    AddParameterMembers(L, members);
    AddCollectionMembers(L, members);
    AddCommandMembers(L, members);
    // One function object for every class: Lua 5.1 calls __eq only when both operands share it,
    // so two elements of different classes reach it too.
    lua_pushcfunction(L, &NoSuchOperator);
    const int noOperator = lua_gettop(L);

    for (std::size_t i = 0; i < numScriptClasses; ++i)
    {
        lua_pushlightuserdata(L, const_cast<char*>(&classKeys[i]));
        lua_newtable(L);
        lua_pushlightuserdata(L, const_cast<char*>(&elementMarker));
        lua_pushboolean(L, 1);
        lua_rawset(L, -3);
        lua_pushstring(L, classNames[i]);
        lua_setfield(L, -2, "__name");
        lua_pushvalue(L, members.getters);
        lua_pushvalue(L, members.methods);
        lua_pushcclosure(L, &ElementIndex, 2);
        lua_setfield(L, -2, "__index");
        lua_pushvalue(L, members.getters);
        lua_pushvalue(L, members.setters);
        lua_pushcclosure(L, &ElementNewIndex, 2);
        lua_setfield(L, -2, "__newindex");
        lua_pushvalue(L, noOperator);
        lua_setfield(L, -2, "__eq");
        lua_pushvalue(L, noOperator);
        lua_setfield(L, -2, "__tostring");
        lua_pushcfunction(L, &ElementGc);
        lua_setfield(L, -2, "__gc");
        lua::ProtectMetatable(L, -1, classNames[i]);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    lua_pop(L, 4);
}

void SetConstants(lua_State* L, const ScriptConstant* constants)
{
    for (const ScriptConstant* c = constants; c != nullptr && c->name != nullptr; ++c)
    {
        lua_pushnumber(L, static_cast<lua_Number>(c->value));
        lua_setfield(L, -2, c->name);
    }
}

/** The class tables of `qel`, in registration order; a class holds its bases' constants. */
void RegisterClassTables(lua_State* L)
{
    const ScriptElementHooks& hooks = GetScriptElementHooks();
    PushQelNamespace(L);
    for (std::size_t i = 0; i < numScriptClasses; ++i)
    {
        const auto kind = static_cast<ScriptClass>(i);
        lua_newtable(L);
        if (kind == ScriptClass::Keygroup)
            SetConstants(L, hooks.keygroupConstants);
        if (kind == ScriptClass::Oscillator || kind == ScriptClass::SampleBasedOscillator
            || kind == ScriptClass::SamplePlayer)
            SetConstants(L, hooks.oscillatorConstants);
        if (kind == ScriptClass::SamplePlayer)
            SetConstants(L, hooks.samplePlayerConstants);
        SetStaticLookup(L, classNames[i]);
        lua_setfield(L, -2, classNames[i]);
        // The two interface classes follow ControlSignalSource, as they are registered.
        if (kind == ScriptClass::ControlSignalSource)
            for (const char* name : { "HasAuxEffectsInterface", "HasInsertEffectsInterface" })
            {
                lua_newtable(L);
                SetStaticLookup(L, name);
                lua_setfield(L, -2, name);
            }
    }
    lua_pop(L, 1);
}

void RegisterEventClass(lua_State* L)
{
    struct Status
    {
        const char* name;
        int value;
    };
    static constexpr Status statuses[] = { { "NoteOn", 0x90 },        { "NoteOff", 0x80 },   { "ControlChange", 0xB0 },
                                           { "ProgramChange", 0xC0 }, { "PitchBend", 0xE0 }, { "PolyAfterTouch", 0xA0 },
                                           { "AfterTouch", 0xD0 } };
    lua_newtable(L);
    for (const Status& s : statuses)
    {
        lua_pushnumber(L, s.value);
        lua_setfield(L, -2, s.name);
    }
    SetStaticLookup(L, "Event");
    lua_setglobal(L, "Event");
}

/** The nearest ancestor of the processor that converts to the class, as a global (nil if none). */
void SetAncestorGlobal(lua_State* L, const ScriptProcessor& processor, ScriptClass kind, const char* name)
{
    const Element* found = nullptr;
    for (const Element* e = processor.GetParent(); e != nullptr && found == nullptr; e = e->GetParent())
        if (IsKindOf(*e, kind))
            found = e;
    PushElement(L, found);
    lua_setglobal(L, name);
}

void SetSystemTable(lua_State* L)
{
    const ScriptProcessor::GlobalDeviceInfo info = ScriptProcessor::GetGlobalDeviceInfo();
    lua_newtable(L);
    lua_pushnumber(L, info.width);
    lua_setfield(L, -2, "deviceWidth");
    lua_pushnumber(L, info.height);
    lua_setfield(L, -2, "deviceHeight");
    lua_pushnumber(L, info.width);
    lua_setfield(L, -2, "defaultWidth");
    lua_pushnumber(L, info.height);
    lua_setfield(L, -2, "defaultHeight");
    const std::pair<const char*, const String*> texts[] = { { "device", &info.device },
                                                            { "pluginFormat", &info.pluginFormat },
                                                            { "cpuType", &info.cpuType },
                                                            { "platformName", &info.platformName } };
    for (const auto& [field, text] : texts)
    {
        lua_pushlstring(L, text->CStr(), text->GetLength());
        lua_setfield(L, -2, field);
    }
    lua_getfield(L, -1, "defaultWidth");
    lua_setfield(L, -2, "maxWidth");
    lua_getfield(L, -1, "defaultHeight");
    lua_setfield(L, -2, "maxHeight");
    lua_setglobal(L, "System");
}

std::mutex& DeviceInfoLock()
{
    static std::mutex lock;
    return lock;
}

ScriptProcessor::GlobalDeviceInfo& DeviceInfo()
{
    static ScriptProcessor::GlobalDeviceInfo info;
    return info;
}
} // namespace elementapi

void ScriptProcessor::SetGlobalDeviceInfo(const GlobalDeviceInfo& info)
{
    const std::lock_guard<std::mutex> guard(elementapi::DeviceInfoLock());
    elementapi::DeviceInfo() = info;
}

ScriptProcessor::GlobalDeviceInfo ScriptProcessor::GetGlobalDeviceInfo()
{
    const std::lock_guard<std::mutex> guard(elementapi::DeviceInfoLock());
    return elementapi::DeviceInfo();
}

ScriptClass GetScriptClass(const Element& element) noexcept
{
    const ScriptElementHooks& hooks = GetScriptElementHooks();
    if (hooks.exactClass != nullptr)
        if (const ScriptClass kind = hooks.exactClass(element); kind != ScriptClass::Element)
            return kind;
    // Only the exact engine type has a class of its own: a derived type without a registration
    // (an LFO, an effect, the script processor) presents itself as Element.
    const std::type_info& type = typeid(element);
    if (type == typeid(SignalConnection))
        return ScriptClass::SignalConnection;
    if (type == typeid(ControlSignalSource))
        return ScriptClass::ControlSignalSource;
    if (type == typeid(EventProcessor))
        return ScriptClass::EventProcessor;
    if (type == typeid(ProcessingElement))
        return ScriptClass::ProcessingElement;
    return ScriptClass::Element;
}

bool IsKindOf(const Element& element, ScriptClass kind) noexcept
{
    switch (kind)
    {
    case ScriptClass::Element:
        return true;
    case ScriptClass::ProcessingElement:
        return dynamic_cast<const ProcessingElement*>(&element) != nullptr;
    case ScriptClass::EventProcessor:
        return dynamic_cast<const EventProcessor*>(&element) != nullptr;
    case ScriptClass::ControlSignalSource:
        return dynamic_cast<const ControlSignalSource*>(&element) != nullptr;
    case ScriptClass::SignalConnection:
        return dynamic_cast<const SignalConnection*>(&element) != nullptr;
    default:
        break;
    }
    const ScriptElementHooks& hooks = GetScriptElementHooks();
    return hooks.isKindOf != nullptr && hooks.isKindOf(element, kind);
}

const char* GetScriptClassName(ScriptClass kind) noexcept
{
    return elementapi::classNames[static_cast<std::size_t>(kind)];
}

Element* ToElement(lua_State* L, int index) noexcept
{
    const elementapi::ElementValue* value = elementapi::ToElementValue(L, index);
    // The tree owns the element; the lock only tells whether it still lives.
    return value != nullptr ? value->element.lock().get() : nullptr;
}

bool IsElementValue(lua_State* L, int index) noexcept
{
    return elementapi::ToElementValue(L, index) != nullptr;
}

void PushElement(lua_State* L, const Element* element)
{
    // No C++ object may live across the Lua calls below: a memory error unwinds with longjmp.
    if (element == nullptr || element->weak_from_this().expired())
    {
        lua_pushnil(L);
        return;
    }
    void* memory = lua_newuserdata(L, sizeof(elementapi::ElementValue));
    new (memory) elementapi::ElementValue { const_cast<Element*>(element)->weak_from_this() };
    elementapi::PushClassMetatable(L, GetScriptClass(*element));
    lua_setmetatable(L, -2);
}

void PushQelNamespace(lua_State* L)
{
    lua_getglobal(L, "qel");
    if (lua_istable(L, -1))
        return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setglobal(L, "qel");
}

void RegisterElementScriptAPI(lua_State* L, ScriptProcessor& processor)
{
    elementapi::RegisterElementMetatables(L);
    elementapi::RegisterClassTables(L);
    elementapi::RegisterMidiEventClass(L);
    elementapi::RegisterEventClass(L);
    elementapi::RegisterCollections(L);

    PushElement(L, &processor);
    lua_setglobal(L, "this");
    PushElement(L, &processor);
    lua_setglobal(L, "__ScriptProcessor");

    lua_pushnumber(L, scriptApiVersion);
    lua_setglobal(L, "__API_VERSION__");
    lua_pushnumber(L, processor.apiVersion);
    lua_setglobal(L, "__SCRIPT_API_VERSION__");
    elementapi::SetSystemTable(L);

    elementapi::SetAncestorGlobal(L, processor, ScriptClass::Layer, "Layer");
    elementapi::SetAncestorGlobal(L, processor, ScriptClass::Program, "Program");
    elementapi::SetAncestorGlobal(L, processor, ScriptClass::Part, "Part");
    elementapi::SetAncestorGlobal(L, processor, ScriptClass::Synth, "Synth");
}

} // namespace qel
