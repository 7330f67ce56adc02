#pragma once

namespace qel
{

class ElementFactory;

/** The sequencers' list of built-in element types: hands their creators to the factory. Programs
    pass it to RegisterBuiltInElementTypes at start-up. Message thread, may allocate. */
void RegisterSequencerElementTypes(ElementFactory& factory);

} // namespace qel
