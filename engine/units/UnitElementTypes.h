#pragma once

namespace qel
{

class ElementFactory;

/** Registers the utility units ("Metronome", "SamplePlayback") with the factory. */
void RegisterUnitElementTypes(ElementFactory& factory);

} // namespace qel
