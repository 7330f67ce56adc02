#pragma once

namespace qel
{

class ElementFactory;

/** The element library's list of built-in element types ("Engine"): hands their creators to the
    factory. Programs pass it to RegisterBuiltInElementTypes at start-up. Message thread, may
    allocate. */
void RegisterElementModelTypes(ElementFactory& factory);

} // namespace qel
