#pragma once

namespace qel
{

class ElementFactory;

/** The modulation sources' list of built-in element types: hands their creators to the factory. Programs pass it to RegisterBuiltInElementTypes at start-up. Message thread, may
    allocate. */
void RegisterModulationElementTypes(ElementFactory& factory);

} // namespace qel
