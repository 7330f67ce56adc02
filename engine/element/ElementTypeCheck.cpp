#include "engine/element/ElementTypeCheck.h"

#include "engine/element/Element.h"
#include "engine/parameters/ElementFactory.h"

namespace qel
{
namespace
{
/** True when the name creates an element saved under the given type name. */
bool CreatesType(const ElementFactory& factory, const char* name, const char* typeName)
{
    const auto element = factory.Create(name);
    return element != nullptr && element->GetTypeName() == String(typeName);
}
} // namespace

bool CheckElementTypes(const ElementFactory& factory, std::span<const ElementTypeTable::Type> types,
                       std::span<const ElementTypeTable::Alias> aliases, std::ostream& report)
{
    std::size_t created = 0;
    for (const auto& type : types)
    {
        if (CreatesType(factory, type.typeName, type.typeName))
            ++created;
        else
            report << "element type " << type.typeName << " cannot be created\n";
    }
    bool aliasesHold = true;
    for (const auto& alias : aliases)
    {
        if (! CreatesType(factory, alias.oldName, alias.currentName))
        {
            report << "element type " << alias.oldName << " (old name of " << alias.currentName
                   << ") cannot be created\n";
            aliasesHold = false;
        }
    }
    report << created << " of " << types.size() << " element types\n";
    return created == types.size() && aliasesHold;
}

bool CheckElementTypes(const ElementFactory& factory, std::ostream& report)
{
    return CheckElementTypes(factory, ElementTypeTable::GetTypes(), ElementTypeTable::GetAliases(), report);
}

} // namespace qel
