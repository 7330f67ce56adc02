#pragma once

namespace qel
{

class ElementFactory;

/** Hands the modulation effects to the factory. Start-up, message thread. */
void RegisterModulationEffectTypes(ElementFactory& factory);

} // namespace qel
