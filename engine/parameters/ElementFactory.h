#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

#include "foundation/String.h"

namespace qel
{

class Element;
class ElementFactory;

/** One library's list of built-in element types: hands the factory the creator of every type the
    library builds (see "How built-in types reach the factory" below). */
using ElementTypeList = void (*)(ElementFactory& factory);

/** The process-wide registry that turns an element type name (the name of the element's XML
    element) into a new element. It also maps the old type names of earlier documents to current
    ones, and lets the application add types of its own ("ScriptProcessor").

    From construction on the factory holds an entry for each of the 148 built-in types of
    ElementTypeTable (name, display name, kind, category, flags) and the 20 old names. A built-in
    entry can create elements only once its type has handed over its creator; a type that is not
    part of the program keeps an entry without creator, and creating it gives none.

    How built-in types reach the factory. Nothing registers itself while static objects are
    initialised: the linker drops an object file of a static library that nothing names, and such
    a type would vanish without a trace. Instead the chain is explicit:
    1. A type's own .cpp states its creator with QEL_REGISTER_ELEMENT(TypeName, creator), a
       constant record and no code (ElementTypeRegistration.h).
    2. Each library that builds element types owns one list function, for example
       `void RegisterEffectElementTypes(ElementFactory&)` in its file EffectElementTypes.cpp,
       which declares its types' records (QEL_DECLARE_ELEMENT) and registers each one. Naming a
       record there is what keeps the type's object file in every program. A list may first add
       the lists of the element libraries below it.
    3. Each program, once at start-up and before any element is created from a name, calls
       RegisterBuiltInElementTypes with the lists of the libraries it links. Adding a list again
       does nothing, so every start-up path may call it.
    A test in each program sweeps the table: every type with a creator must create an element of
    its own type name, and the count of built and listed types is logged.

    Threading: Create, ResolveAlias and the Find/Get queries only read, from any thread at once.
    Register, SetBuiltInCreator and AddTypeList change the factory and must run before any
    concurrent use (start-up, message thread); the factory has no lock.
*/
class ElementFactory
{
public:
    /** Builds a new element; it receives the name the caller asked for, which for an old name is
        the old name. Returns none for a name it does not serve. */
    using Creator = std::shared_ptr<Element> (*)(const String& typeName);

    struct Entry
    {
        String typeName;
        String displayName;
        Creator creator = nullptr;
        std::int32_t kind = 0;
        std::int32_t category = 0;
        std::uint16_t flags = 0;
    };

    /** The one process-wide factory, built on the first call (safe when two threads make it
        together) and destroyed at process exit. */
    static ElementFactory& Instance();

    /** A factory holding the built-in table, no creators. Only Instance's factory is shared;
        other instances are for tests. Message thread, may allocate. */
    ElementFactory();
    ~ElementFactory();

    ElementFactory(const ElementFactory&) = delete;
    ElementFactory& operator=(const ElementFactory&) = delete;

    //==============================================================================================
    // Creation and names. Any thread.

    /** A new element without parent, or none for an unknown name, an entry without creator, or a
        creator that does not serve the name. An old name is looked up under its current name
        (one step only); the creator still receives the name as given. Names are case-sensitive.
        Exceptions from the element's constructor propagate. May allocate. */
    [[nodiscard]] std::shared_ptr<Element> Create(const String& typeName) const;

    /** The current type name for an old one; any other name unchanged. */
    [[nodiscard]] String ResolveAlias(const String& name) const;

    /** The entry for a name, old names resolved as Create does, or nullptr. The pointer stays
        valid as long as the factory. */
    [[nodiscard]] const Entry* FindEntry(const String& typeName) const;

    /** True when Create would call a creator for the name. */
    [[nodiscard]] bool CanCreate(const String& typeName) const;

    /** Entry fields by name (old names resolved); the empty String, -1 and -1 for an unknown name. */
    [[nodiscard]] String GetDisplayName(const String& typeName) const;
    [[nodiscard]] std::int32_t GetKind(const String& typeName) const;
    [[nodiscard]] std::int32_t GetCategory(const String& typeName) const;

    /** Every registered type name in byte order. May allocate. */
    [[nodiscard]] std::vector<String> GetTypeNames() const;

    //==============================================================================================
    // Registration. Start-up only, before concurrent use; may allocate.

    /** Adds the entry under its type name. A name already registered, built-in ones included,
        keeps its entry and the new one is dropped. */
    void Register(const Entry& entry);

    /** Gives a built-in entry its creator. True when the entry now has this creator (also when
        it had it already); false for a name without entry, for a null creator, and when the
        entry has another creator already (the first one stays). Old names are not accepted. */
    bool SetBuiltInCreator(const String& typeName, Creator creator);

    /** Runs a library's list on this factory, once: a list added before is not run again. */
    void AddTypeList(ElementTypeList list);

private:
    // Destroyed in reverse order: the old names first, then the entries.
    std::map<String, Entry> entries;
    std::map<String, String> aliases;
    std::vector<ElementTypeList> listsAdded;

    [[nodiscard]] const String& Resolve(const String& name) const;
};

/** The start-up entry of every program: adds each library's list to the process-wide factory
    (ElementFactory::AddTypeList). Pass the lists of all element libraries the program links:
        qel::RegisterBuiltInElementTypes({ &qel::RegisterSynthElementTypes,
                                           &qel::RegisterEffectElementTypes });
    Message thread, before any element is created from a name; may allocate. */
void RegisterBuiltInElementTypes(std::initializer_list<ElementTypeList> lists);

} // namespace qel
