#include "engine/element/ElementTypeCheck.h"

#include "engine/element/Element.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ElementTypeTable.h"

namespace qel
{
namespace
{
/** True when the name creates an element saved under its current type name. */
bool CreatesItsType(const ElementFactory& factory, const String& name)
{
    const auto element = factory.Create(name);
    return element != nullptr && element->GetTypeName() == factory.ResolveAlias(name);
}
} // namespace

bool CheckElementTypes(const ElementFactory& factory, std::span<const char* const> mustBuild, std::ostream& report)
{
    bool passed = true;
    int built = 0;
    for (const auto& type : ElementTypeTable::GetTypes())
    {
        if (! factory.CanCreate(type.typeName))
            continue;
        ++built;
        if (! CreatesItsType(factory, type.typeName))
        {
            report << "element type " << type.typeName << " is registered but cannot be created\n";
            passed = false;
        }
    }
    for (const char* name : mustBuild)
    {
        if (! CreatesItsType(factory, name))
        {
            report << "element type " << name << " must be built but cannot be created\n";
            passed = false;
        }
    }
    report << built << " of " << ElementTypeTable::GetTypes().size() << " element types built\n";
    return passed;
}

} // namespace qel
