#pragma once

namespace qel
{

class ElementFactory;

/** Hands the built filter and equaliser effects (the rows of GetFilterTypes that have a
    registration) to the factory. Start-up, message thread. */
void RegisterFilterElementTypes(ElementFactory& factory);

} // namespace qel
