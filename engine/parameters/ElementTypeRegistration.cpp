#include "engine/parameters/ElementTypeRegistration.h"

#include <juce_core/juce_core.h>

namespace qel
{

bool ElementTypeRegistration::Register(ElementFactory& factory) const
{
    const bool registered = factory.SetBuiltInCreator(typeName, creator);

    // A name missing from the type table, or a second creator for one name: fix the source.
    jassert(registered);
    return registered;
}

void ElementTypeRegistration::RegisterAll(ElementFactory& factory,
                                          std::initializer_list<const ElementTypeRegistration*> types)
{
    for (const ElementTypeRegistration* type : types)
        if (type != nullptr)
            type->Register(factory);
}

} // namespace qel
