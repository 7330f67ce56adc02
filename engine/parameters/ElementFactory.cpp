/*
 * Keeps the element types and their old names in two maps and builds elements from a type name.
 * The constructor fills both maps from ElementTypeTable, leaving the creators null; the lists run
 * by AddTypeList then supply creators through SetBuiltInCreator, and until that has happened
 * Create returns null for the type. Queries about an entry go through FindEntry, which translates
 * an old name before it searches, whereas the registration calls use the name exactly as given.
 */
#include "engine/parameters/ElementFactory.h"

#include <algorithm>

#include "engine/parameters/ElementTypeTable.h"

namespace qel
{

ElementFactory& ElementFactory::Instance()
{
    static ElementFactory factory;
    return factory;
}

ElementFactory::ElementFactory()
{
    // The null creator marks a type that is known but cannot be built yet: its display name, kind
    // and category can be queried while CanCreate still says false.
    for (const auto& type : ElementTypeTable::GetTypes())
        Register(Entry{type.typeName, type.displayName, nullptr, type.kind, type.category, type.flags});

    for (const auto& alias : ElementTypeTable::GetAliases())
        aliases[alias.oldName] = alias.currentName;
}

ElementFactory::~ElementFactory() = default;

// The result refers either into aliases or to the argument itself, so it must not outlive the name
// passed in.
const String& ElementFactory::Resolve(const String& name) const
{
    const auto alias = aliases.find(name);
    return alias != aliases.end() ? alias->second : name;
}

std::shared_ptr<Element> ElementFactory::Create(const String& typeName) const
{
    const Entry* entry = FindEntry(typeName);
    if (entry == nullptr || entry->creator == nullptr)
        return nullptr;

    // The creator gets the name as asked for: creators serving several names read it.
    return entry->creator(typeName);
}

String ElementFactory::ResolveAlias(const String& name) const
{
    return Resolve(name);
}

const ElementFactory::Entry* ElementFactory::FindEntry(const String& typeName) const
{
    // For example, "EQ" is first turned into "ParametricEQ", and that name is then searched in
    // entries.
    const auto entry = entries.find(Resolve(typeName));
    return entry != entries.end() ? &entry->second : nullptr;
}

bool ElementFactory::CanCreate(const String& typeName) const
{
    const Entry* entry = FindEntry(typeName);
    return entry != nullptr && entry->creator != nullptr;
}

String ElementFactory::GetDisplayName(const String& typeName) const
{
    const Entry* entry = FindEntry(typeName);
    return entry != nullptr ? entry->displayName : String();
}

std::int32_t ElementFactory::GetKind(const String& typeName) const
{
    const Entry* entry = FindEntry(typeName);
    return entry != nullptr ? entry->kind : -1;
}

std::int32_t ElementFactory::GetCategory(const String& typeName) const
{
    const Entry* entry = FindEntry(typeName);
    return entry != nullptr ? entry->category : -1;
}

std::vector<String> ElementFactory::GetTypeNames() const
{
    std::vector<String> names;
    names.reserve(entries.size());
    for (const auto& entry : entries)
        names.push_back(entry.first);
    return names;
}

void ElementFactory::Register(const Entry& entry)
{
    entries.try_emplace(entry.typeName, entry);
}

bool ElementFactory::SetBuiltInCreator(const String& typeName, Creator creator)
{
    const auto entry = entries.find(typeName);
    if (entry == entries.end() || creator == nullptr)
        return false;

    if (entry->second.creator == nullptr)
        entry->second.creator = creator;

    return entry->second.creator == creator;
}

void ElementFactory::AddTypeList(ElementTypeList list)
{
    if (list == nullptr || std::find(listsAdded.begin(), listsAdded.end(), list) != listsAdded.end())
        return;

    // Recorded before it runs, so a list that adds a list which adds it back ends there.
    listsAdded.push_back(list);
    list(*this);
}

void RegisterBuiltInElementTypes(std::initializer_list<ElementTypeList> lists)
{
    ElementFactory& factory = ElementFactory::Instance();
    // Lists run in the order given. As the first creator for a name stays, that order decides
    // which one is kept if two lists offer different ones.
    for (const ElementTypeList list : lists)
        factory.AddTypeList(list);
}

} // namespace qel
