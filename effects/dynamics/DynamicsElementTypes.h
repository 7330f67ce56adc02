#pragma once

namespace qel
{

class ElementFactory;

/** Hands the dynamics, rack and analysis effects to the factory. Start-up, message thread. */
void RegisterDynamicsElementTypes(ElementFactory& factory);

} // namespace qel
