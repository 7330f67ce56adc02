#pragma once

// The element script API: how elements, their members and their child collections appear in a
// script's Lua state.
//
// An element reaches Lua as a userdata holding a weak reference: it never keeps the element alive,
// and once the element is destroyed every member answers as for a missing element. Each push makes
// a new userdata; its metatable is the one of the element's script class (ElementScriptClasses.h).
//
// Thread safety: registration on the thread that builds the Lua state; the members run on the
// thread that runs the script (the audio thread within the block, the loading or saving thread in
// _onLoad and _onSave), which holds the tree unchanged for the length of a call.

#include <lua.hpp>

#include <initializer_list>
#include <memory>

#include "script/ElementScriptClasses.h"

namespace qel
{

class Element;
class ScriptProcessor;

/** The version of this API, published as __API_VERSION__. */
inline constexpr int scriptApiVersion = 20;

/** Binds the element API into the processor's Lua state: the classes of `qel` with their
    constants, `Event`, the collection classes and the globals `this`, `__ScriptProcessor`,
    `Synth`, `Part`, `Program`, `Layer`, `__API_VERSION__`, `__SCRIPT_API_VERSION__` and `System`.
    Once per state, after the Lua manager opened its libraries. Loading thread; allocates. */
void RegisterElementScriptAPI(lua_State* L, ScriptProcessor& processor);

/** The element behind a Lua value: null when the value is not an element, or its element has been
    destroyed. The tree keeps the element alive; do not keep the pointer beyond the call. */
[[nodiscard]] Element* ToElement(lua_State* L, int index) noexcept;

/** True when the value is an element userdata (alive or not). */
[[nodiscard]] bool IsElementValue(lua_State* L, int index) noexcept;

/** Pushes an element value, or nil for null or an element without a live shared owner. */
void PushElement(lua_State* L, const Element* element);

/** The class an element presents itself under, and the class tests of the members. */
[[nodiscard]] ScriptClass GetScriptClass(const Element& element) noexcept;
[[nodiscard]] bool IsKindOf(const Element& element, ScriptClass kind) noexcept;

/** The registered name of a class ("Keygroup"). */
[[nodiscard]] const char* GetScriptClassName(ScriptClass kind) noexcept;

/** Pushes the namespace table `qel`, creating the global when it does not exist yet. */
void PushQelNamespace(lua_State* L);

namespace elementapi
{
/** Gives a class table the binding's static lookup: reading a name it does not hold raises
    "no static '<name>' in class '<class>'". The table is on top of the stack. */
void SetStaticLookup(lua_State* L, const char* className);

struct NamedFunction
{
    const char* name;
    lua_CFunction function;
};

/** Stores each function under its name in the table at the given stack index. */
void SetFunctions(lua_State* L, int table, std::initializer_list<NamedFunction> functions);

/** Pushes an engine text as a Lua string of the same bytes. */
void PushText(lua_State* L, const String& text);

/** For a method bound with a fixed number of script arguments: raises the binding's
    "No matching overload found, candidates:" error with the signature unless the call passes
    exactly that many arguments after an element. */
void CheckMethodCall(lua_State* L, int arguments, const char* signature);

/** Raises "std::runtime_error: '<text>'" as a bound function's runtime error does. */
[[noreturn]] void RaiseRuntimeError(lua_State* L, const char* text);

/** Stack indices of the member tables of class Element while they are filled: property getters
    (called with the element), property setters (element, value) and methods. Every element class
    shares them. */
struct MemberTables
{
    int getters = 0;
    int setters = 0;
    int methods = 0;
};

// The members of class Element, by group. A new group adds a function here and a call in
// RegisterElementMetatables (ElementApi.cpp).
void AddTreeMembers(lua_State* L, const MemberTables& members);
void AddParameterMembers(lua_State* L, const MemberTables& members);
void AddCollectionMembers(lua_State* L, const MemberTables& members);
/** loadSample, loadImpulse, getSliceInfo, purged, sampleInfo, numSlices, ravodadInfo and output
    (ScriptCommandApi.cpp). */
void AddCommandMembers(lua_State* L, const MemberTables& members);

/** Registers qel.MidiEvent (also the class of events inside sequences). */
void RegisterMidiEventClass(lua_State* L);

/** Registers the ten collection classes as globals. */
void RegisterCollections(lua_State* L);
} // namespace elementapi

} // namespace qel
