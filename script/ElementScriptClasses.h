#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/String.h"

namespace qel
{

class Element;

/** The classes under which elements reach scripts (the classes of the Lua table `qel`). */
enum class ScriptClass : std::uint8_t
{
    Element,
    ProcessingElement,
    EventProcessor,
    ControlSignalSource,
    BasicSynthElement,
    Synth,
    PartsGroup,
    Part,
    Program,
    Layer,
    VoiceSource,
    BusRouter,
    SignalConnection,
    Keygroup,
    Oscillator,
    SampleBasedOscillator,
    SamplePlayer,
};

inline constexpr std::size_t numScriptClasses = static_cast<std::size_t>(ScriptClass::SamplePlayer) + 1;

/** One ordered child list of an element, seen through plain function pointers: target answers the
    object that holds the list (the element converted to the list's class), or null when the element
    is not of that class; count and at read the list of such a target. An entry may be null (an
    empty slot). */
struct ScriptChildList
{
    void* (*target)(Element& element) = nullptr;
    std::size_t (*count)(const void* target) = nullptr;
    Element* (*at)(const void* target, std::size_t index) = nullptr;
};

/** The list of class Holder that GetList (a const member function answering a vector of
    element pointers) returns, for elements that convert to Holder. */
template <typename Holder, auto GetList>
ScriptChildList MakeScriptChildList()
{
    return {
        [](Element& element) -> void* { return dynamic_cast<Holder*>(&element); },
        [](const void* target) { return (static_cast<const Holder*>(target)->*GetList)().size(); },
        [](const void* target, std::size_t index) -> Element* {
            return (static_cast<const Holder*>(target)->*GetList)()[index];
        },
    };
}

/** The back links a script reads of synth-tree elements and oscillators. */
enum class ScriptLink : std::uint8_t
{
    Part,     ///< of a program
    Program,  ///< of a layer or a part
    Layer,    ///< of a keygroup
    Keygroup, ///< of an oscillator
};

/** A parameter-id constant of a script class (qel.Keygroup.Pan). */
struct ScriptConstant
{
    const char* name = nullptr;
    std::uint32_t value = 0;
};

/** What the element script API needs of the element classes that live in libraries above the
    script host (synth tree, oscillators). The script host links only the element model, so the
    program that links both installs these at start-up (see ElementApiSynthHooks.h); without them
    elements present themselves under the element model's classes and the synth-tree members raise
    their "doesn't have" errors.

    Thread safety: installed once at start-up, before any script runs; read by any thread.
*/
struct ScriptElementHooks
{
    /** The class whose engine type is exactly the element's dynamic type; Element for the others
        (effects, modulation sources of their own types, the script processor). */
    ScriptClass (*exactClass)(const Element& element) = nullptr;

    /** True when the element converts to the class (a dynamic conversion). */
    bool (*isKindOf)(const Element& element, ScriptClass kind) = nullptr;

    ScriptChildList inserts;       ///< insert-effect chain (the insert interface)
    ScriptChildList auxs;          ///< aux effects (the aux interface)
    ScriptChildList synthChildren; ///< a synth element's synth-tree children
    ScriptChildList sends;         ///< a synth element's bus routers
    ScriptChildList layers;        ///< a program's layers
    ScriptChildList keygroups;     ///< a layer's keygroups
    ScriptChildList oscillators;   ///< a keygroup's oscillators
    ScriptChildList parts;         ///< a parts group's parts; a synth's children

    /** The linked element or null (also for an element of another kind). */
    Element* (*link)(const Element& element, ScriptLink which) = nullptr;

    /** The display name of a synth-tree element or an oscillator; false for other elements. */
    bool (*displayName)(const Element& element, String& name) = nullptr;

    /** Parameter-id constants of the classes Keygroup, Oscillator and SamplePlayer (own ones;
        SamplePlayer also receives Oscillator's). Terminated by a null name. */
    const ScriptConstant* keygroupConstants = nullptr;
    const ScriptConstant* oscillatorConstants = nullptr;
    const ScriptConstant* samplePlayerConstants = nullptr;
};

/** Installs the hooks (copied). Start-up, before the first script is set up. */
void SetScriptElementHooks(const ScriptElementHooks& hooks);

/** The installed hooks; all null until SetScriptElementHooks. Any thread. */
[[nodiscard]] const ScriptElementHooks& GetScriptElementHooks() noexcept;

} // namespace qel
