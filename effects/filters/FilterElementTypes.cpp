#include "effects/filters/FilterElementTypes.h"

#include "effects/filters/FilterTypeTable.h"
#include "engine/parameters/ElementTypeRegistration.h"

void qel::RegisterFilterElementTypes(ElementFactory& factory)
{
    for (const FilterTypeRow& row : GetFilterTypes())
        if (row.registration != nullptr)
            row.registration->Register(factory);
}
