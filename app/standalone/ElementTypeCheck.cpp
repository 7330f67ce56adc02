#include "ElementTypeCheck.h"

#include "engine/element/Element.h"
#include "engine/parameters/ElementFactory.h"
#include "engine/parameters/ElementTypeTable.h"

#include <iostream>

namespace qel
{

int CheckElementTypes()
{
    const auto& factory = ElementFactory::Instance();
    int built = 0;
    int failed = 0;
    for (const auto& type : ElementTypeTable::GetTypes())
    {
        if (! factory.CanCreate(type.typeName))
            continue;
        ++built;
        const auto element = factory.Create(type.typeName);
        if (element == nullptr || element->GetTypeName() != String(type.typeName))
        {
            std::cerr << "element type " << type.typeName << " is registered but cannot be created\n";
            ++failed;
        }
    }
    std::cout << built << " of " << ElementTypeTable::GetTypes().size() << " element types built\n";
    return failed == 0 ? 0 : 1;
}

} // namespace qel
