// The members of Element that walk the tree: names, type, the links up (parent, part, program,
// layer, keygroup) and the tables of children, modulation sources and parts. None of them raises
// an error; a destroyed element answers "", nil or an empty table.

#include "engine/element/ControlSignalSource.h"
#include "engine/element/ProcessingElement.h"
#include "script/ElementApi.h"

namespace qel
{

namespace elementtreemembers
{
/** name and type: the element's text, "" for a destroyed element. */
template <const String& (Element::*Get)() const noexcept>
int Text(lua_State* L) noexcept
{
    const Element* element = ToElement(L, 1);
    if (element == nullptr)
        lua_pushliteral(L, "");
    else
        elementapi::PushText(L, (element->*Get)());
    return 1;
}

int DisplayName(lua_State* L) noexcept
{
    const Element* element = ToElement(L, 1);
    const ScriptElementHooks& hooks = GetScriptElementHooks();
    String name;
    if (element == nullptr || hooks.displayName == nullptr || ! hooks.displayName(*element, name))
        lua_pushliteral(L, "");
    else
        elementapi::PushText(L, name);
    return 1;
}

int Parent(lua_State* L) noexcept
{
    const Element* element = ToElement(L, 1);
    PushElement(L, element != nullptr ? element->GetParent() : nullptr);
    return 1;
}

template <ScriptLink which>
int Link(lua_State* L) noexcept
{
    const Element* element = ToElement(L, 1);
    const ScriptElementHooks& hooks = GetScriptElementHooks();
    PushElement(L, element != nullptr && hooks.link != nullptr ? hooks.link(*element, which) : nullptr);
    return 1;
}

/** A table name -> element; a later entry of the same name replaces an earlier one. */
template <typename List>
void PushByName(lua_State* L, const List& list)
{
    lua_newtable(L);
    for (const auto& entry : list)
    {
        if (entry == nullptr)
            continue;
        elementapi::PushText(L, entry->GetName());
        PushElement(L, &*entry);
        lua_rawset(L, -3);
    }
}

int Children(lua_State* L) noexcept
{
    const Element* element = ToElement(L, 1);
    if (element == nullptr)
    {
        lua_pushnil(L);
        return 1;
    }
    lua_newtable(L);
    // Signal connections, parameter envelopes and other plain elements are left out.
    for (const ElementPtr& child : element->GetChildList())
        if (dynamic_cast<const ProcessingElement*>(child.get()) != nullptr)
        {
            elementapi::PushText(L, child->GetName());
            PushElement(L, child.get());
            lua_rawset(L, -3);
        }
    return 1;
}

int Modulations(lua_State* L) noexcept
{
    const auto* element = dynamic_cast<const ProcessingElement*>(ToElement(L, 1));
    if (element == nullptr)
        lua_pushnil(L);
    else
        PushByName(L, element->GetControlSignalSources());
    return 1;
}

int Parts(lua_State* L) noexcept
{
    Element* element = ToElement(L, 1);
    const ScriptChildList& parts = GetScriptElementHooks().parts;
    void* target = element != nullptr && parts.target != nullptr ? parts.target(*element) : nullptr;
    if (target == nullptr)
    {
        lua_pushnil(L);
        return 1;
    }
    lua_newtable(L);
    const std::size_t count = parts.count(target);
    for (std::size_t i = 0; i < count; ++i)
    {
        PushElement(L, parts.at(target, i));
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}
} // namespace elementtreemembers

namespace elementapi
{
void AddTreeMembers(lua_State* L, const MemberTables& members)
{
    namespace m = elementtreemembers;
    SetFunctions(L, members.getters,
                 {
                     { "name", &m::Text<&Element::GetName> },
                     { "type", &m::Text<&Element::GetTypeName> },
                     { "parent", &m::Parent },
                     { "children", &m::Children },
                     { "modulations", &m::Modulations },
                     { "displayName", &m::DisplayName },
                     { "part", &m::Link<ScriptLink::Part> },
                     { "program", &m::Link<ScriptLink::Program> },
                     { "parts", &m::Parts },
                     { "layer", &m::Link<ScriptLink::Layer> },
                     { "keygroup", &m::Link<ScriptLink::Keygroup> },
                 });
}
} // namespace elementapi

} // namespace qel
