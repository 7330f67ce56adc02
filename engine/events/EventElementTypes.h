#pragma once

namespace qel
{

class ElementFactory;

/** The MIDI event processors' list of built-in element types: hands their creators to the
    factory. Programs pass it to RegisterBuiltInElementTypes at start-up. Message thread, may
    allocate. */
void RegisterEventElementTypes(ElementFactory& factory);

} // namespace qel
