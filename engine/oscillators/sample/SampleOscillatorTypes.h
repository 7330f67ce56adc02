#pragma once

namespace qel
{

class ElementFactory;

/** The sample-playback oscillators' list of built-in element types: hands their creators to the factory. Programs pass it to RegisterBuiltInElementTypes at start-up. Message thread, may
    allocate. */
void RegisterSampleOscillatorTypes(ElementFactory& factory);

} // namespace qel
