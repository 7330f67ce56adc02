// The members of Element that read and write parameters: numParams, setParameter, getParameter,
// hasParameter, getParameterConnections and parameterDefinitions. None raises an error: a key or
// value of the wrong type, or a name no parameter has, is ignored (nil, false or nothing).
//
// Writes go to the voice-template state at once while the script is ready, and wait as pending
// values for the element's next block while it is not (main chunk, _onLoad, _onSave), unless the
// parameter takes script writes at once (flag Immediate). Scripts never write read-only
// parameters, and numbers are kept inside the description's range.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/ParameterConnection.h"
#include "engine/element/ParameterInfo.h"
#include "engine/parameters/ParameterDescription.h"
#include "script/ElementApi.h"
#include "script/LuaManager.h"

namespace qel
{

namespace scriptparameters
{
/** The parameter id a key names: a name (exact, through the element), or a number with its
    fraction dropped; 0 for anything else and for numbers below 1. */
std::uint32_t ResolveKey(lua_State* L, const Element& element, int index)
{
    if (lua_type(L, index) == LUA_TSTRING)
        return element.GetParameterIdByName(lua_tostring(L, index));
    if (lua_type(L, index) == LUA_TNUMBER)
    {
        const lua_Number n = lua_tonumber(L, index);
        return n >= 1.0 && n < 4294967296.0 ? static_cast<std::uint32_t>(n) : 0;
    }
    return 0;
}

/** Writes are deferred while the script is being set up or restored. */
bool DefersWrites(lua_State* L, const ParameterInfoBase& record) noexcept
{
    const LuaManager* manager = LuaManager::FromState(L);
    const bool ready = manager == nullptr || manager->ready;
    return ! ready && (record.GetFlags() & ParameterFlags::Immediate) == 0;
}

bool Writable(const ParameterInfoBase& record) noexcept
{
    return (record.GetFlags() & ParameterFlags::ReadOnly) == 0;
}

template <typename T>
T Clamped(double value, const ParameterDescription<T>& description) noexcept
{
    const auto low = static_cast<double>(description.GetMin());
    const auto high = static_cast<double>(description.GetMax());
    if (low <= high)
        value = std::clamp(value, low, high);
    if constexpr (std::is_same_v<T, int>)
        value = std::clamp(value, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX));
    return static_cast<T>(value);
}

int NumParams(lua_State* L) noexcept
{
    const Element* element = ToElement(L, 1);
    if (element == nullptr)
        lua_pushnil(L);
    else
        lua_pushnumber(L, static_cast<lua_Number>(element->GetNumParameters()));
    return 1;
}

int SetParameter(lua_State* L) noexcept
{
    elementapi::CheckMethodCall(L, 2, "void setParameter(Element&, luabind::object, luabind::object)");
    Element* element = ToElement(L, 1);
    if (element == nullptr)
        return 0;
    const std::uint32_t id = ResolveKey(L, *element, 2);
    if (id == 0)
        return 0;

    switch (lua_type(L, 3))
    {
    case LUA_TNUMBER:
    {
        const double value = lua_tonumber(L, 3);
        if (! std::isfinite(value))
            return 0;
        if (ParameterInfo<float>* record = element->GetFloatParameterInfo(id))
        {
            if (Writable(*record))
                element->SetFloatParameterDeferred(id, Clamped(value, record->GetTypedDescription()),
                                                   DefersWrites(L, *record));
        }
        else if (ParameterInfo<int>* intRecord = element->GetIntParameterInfo(id); intRecord != nullptr)
        {
            if (Writable(*intRecord))
                element->SetIntParameterDeferred(id, Clamped(std::trunc(value), intRecord->GetTypedDescription()),
                                                 DefersWrites(L, *intRecord));
        }
        break;
    }
    case LUA_TBOOLEAN:
        if (ParameterInfo<bool>* record = element->GetBoolParameterInfo(id); record != nullptr && Writable(*record))
            element->SetBoolParameterDeferred(id, lua_toboolean(L, 3) != 0, DefersWrites(L, *record));
        break;
    case LUA_TSTRING:
        if (ParameterInfo<String>* record = element->GetStringParameterInfo(id); record != nullptr && Writable(*record))
        {
            std::size_t length = 0;
            const char* text = lua_tolstring(L, 3, &length);
            element->SetStringParameterDeferred(id, String(std::string_view(text, length)), DefersWrites(L, *record));
        }
        break;
    default:
        break;
    }
    return 0;
}

int GetParameter(lua_State* L) noexcept
{
    elementapi::CheckMethodCall(L, 1, "void getParameter(Element&, luabind::object)");
    const Element* element = ToElement(L, 1);
    const std::uint32_t id = element != nullptr ? ResolveKey(L, *element, 2) : 0;
    if (id == 0)
        lua_pushnil(L);
    else if (const ParameterInfo<float>* f = element->GetFloatParameterInfo(id))
        lua_pushnumber(L, f->GetValue(*element));
    else if (const ParameterInfo<int>* i = element->GetIntParameterInfo(id))
        lua_pushnumber(L, i->GetValue(*element));
    else if (const ParameterInfo<bool>* b = element->GetBoolParameterInfo(id))
        lua_pushboolean(L, b->GetValue(*element) ? 1 : 0);
    else if (const ParameterInfo<String>* s = element->GetStringParameterInfo(id))
        elementapi::PushText(L, s->GetValue(*element));
    else
        lua_pushnil(L);
    return 1;
}

int HasParameter(lua_State* L) noexcept
{
    elementapi::CheckMethodCall(L, 1, "bool hasParameter(Element&, luabind::object)");
    const Element* element = ToElement(L, 1);
    const std::uint32_t id = element != nullptr ? ResolveKey(L, *element, 2) : 0;
    const bool has = id != 0
                     && (element->GetFloatParameterInfo(id) != nullptr || element->GetIntParameterInfo(id) != nullptr
                         || element->GetBoolParameterInfo(id) != nullptr
                         || element->GetStringParameterInfo(id) != nullptr);
    lua_pushboolean(L, has ? 1 : 0);
    return 1;
}

int GetParameterConnections(lua_State* L) noexcept
{
    elementapi::CheckMethodCall(L, 1, "void getParameterConnections(Element&, luabind::object)");
    const Element* element = ToElement(L, 1);
    const std::uint32_t id = element != nullptr ? ResolveKey(L, *element, 2) : 0;
    const ElementParamEnvelope* envelope = id != 0 ? element->GetParameterEnvelope(id) : nullptr;
    if (envelope == nullptr
        || (envelope->GetConnectionList(false).empty() && envelope->GetConnectionList(true).empty()))
    {
        lua_pushnil(L);
        return 1;
    }
    lua_newtable(L);
    int key = 1;
    for (const bool edition : { false, true }) // modulation routes (mode 0), then edition routes (mode 1)
        for (const ParameterConnection* connection : envelope->GetConnectionList(edition))
        {
            PushElement(L, connection);
            lua_rawseti(L, -2, key++);
        }
    return 1;
}

template <typename T>
void SetRange(lua_State* L, const ParameterDescription<T>& description)
{
    lua_pushnumber(L, static_cast<lua_Number>(description.GetMin()));
    lua_setfield(L, -2, "min");
    lua_pushnumber(L, static_cast<lua_Number>(description.GetMax()));
    lua_setfield(L, -2, "max");
    lua_pushnumber(L, static_cast<lua_Number>(description.GetDefault()));
    lua_setfield(L, -2, "default");
}

/** One definition table on top of the stack; false (nothing pushed) for an unlisted kind. */
bool PushDefinition(lua_State* L, const Element& element, std::uint32_t id, int kind)
{
    const ParameterInfoBase* record = element.FindParameterInfo(id);
    if (record == nullptr || kind < 0 || kind > 3)
        return false;
    static constexpr const char* typeNames[] = { "float", "int", "bool", "string" };
    const ParameterDescriptionBase& description = record->GetDescription();
    lua_newtable(L);
    elementapi::PushText(L, description.GetName());
    lua_setfield(L, -2, "name");
    lua_pushnumber(L, id);
    lua_setfield(L, -2, "id");
    lua_pushstring(L, typeNames[kind]);
    lua_setfield(L, -2, "type");
    if (const ParameterInfo<float>* f = kind == 0 ? element.GetFloatParameterInfo(id) : nullptr)
        SetRange(L, f->GetTypedDescription());
    else if (const ParameterInfo<int>* i = kind == 1 ? element.GetIntParameterInfo(id) : nullptr)
        SetRange(L, i->GetTypedDescription());
    else if (const ParameterInfo<bool>* b = kind == 2 ? element.GetBoolParameterInfo(id) : nullptr)
    {
        lua_pushboolean(L, 0);
        lua_setfield(L, -2, "min");
        lua_pushboolean(L, 1);
        lua_setfield(L, -2, "max");
        lua_pushboolean(L, b->GetTypedDescription().GetDefault() ? 1 : 0);
        lua_setfield(L, -2, "default");
    }
    else if (const ParameterInfo<String>* s = kind == 3 ? element.GetStringParameterInfo(id) : nullptr)
    {
        elementapi::PushText(L, s->GetTypedDescription().GetDefault());
        lua_setfield(L, -2, "default");
    }
    elementapi::PushText(L, description.GetDisplayName());
    lua_setfield(L, -2, "displayName");
    elementapi::PushText(L, description.GetDescriptionText());
    lua_setfield(L, -2, "description");
    lua_pushboolean(L, (description.GetFlags() & ParameterFlags::ReadOnly) != 0 ? 1 : 0);
    lua_setfield(L, -2, "readOnly");
    lua_pushboolean(L, (description.GetFlags() & ParameterFlags::Saved) != 0 ? 1 : 0);
    lua_setfield(L, -2, "serialize");
    return true;
}

int ParameterDefinitions(lua_State* L) noexcept
{
    const Element* element = ToElement(L, 1);
    if (element == nullptr)
    {
        lua_pushnil(L);
        return 1;
    }
    lua_newtable(L);
    // Keys are positions in the element's list; an unlisted kind leaves its key empty.
    for (std::size_t i = 0; i < element->GetNumParameters(); ++i)
    {
        const Element::ParameterEntry entry = element->GetParameterEntry(i);
        if (PushDefinition(L, *element, entry.id, entry.kind))
            lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}
} // namespace scriptparameters

namespace elementapi
{
void AddParameterMembers(lua_State* L, const MemberTables& members)
{
    namespace p = scriptparameters;
    SetFunctions(L, members.getters,
                 { { "numParams", &p::NumParams }, { "parameterDefinitions", &p::ParameterDefinitions } });
    SetFunctions(L, members.methods,
                 {
                     { "setParameter", &p::SetParameter },
                     { "getParameter", &p::GetParameter },
                     { "hasParameter", &p::HasParameter },
                     { "getParameterConnections", &p::GetParameterConnections },
                 });
}
} // namespace elementapi

} // namespace qel
