#pragma once

#include <lua.hpp>

namespace qel
{

/** The script API of background commands, MIDI sequences and MIDI events:
    - globals _browseForFile, _loadState, _saveState, _loadData, _saveData, _loadMidi, _saveMidi,
      _createMidiFile, _purge and getLocation;
    - in the table qel (created when absent): AsyncCommand, MidiEvent, MidiSequence,
      AsyncScriptCommand and the command classes, each with its members.
    Posting functions find the Lua manager through the state and elements through
    ScriptCommandHooks::toElement. Loading thread, once per Lua state; allocates. */
void RegisterScriptCommandApi(lua_State* L);

/** The members scripts reach on every element (Element's methods and properties), as plain Lua C
    functions called with the element first. The element API adds them to its Element class:
    methods loadSample, loadImpulse, getSliceInfo; read-only properties purged, sampleInfo,
    numSlices, ravodadInfo; the read-write property output (getter and setter). */
struct ScriptElementCommandMember
{
    enum class Kind
    {
        method,
        getter,
        setter
    };
    const char* name;
    Kind kind;
    lua_CFunction function;
};

/** The table of those members, terminated by an entry with a null name. */
const ScriptElementCommandMember* GetScriptElementCommandMembers() noexcept;

} // namespace qel
