/*
 * Runs the engine's two-argument overload on the shared element factory, printing to standard
 * output, and turns success into exit code 0, failure into 1.
 */
#include "ElementTypeCheck.h"

#include "engine/element/ElementTypeCheck.h"
#include "engine/parameters/ElementFactory.h"

#include <iostream>

namespace qel
{

int CheckElementTypes()
{
    return CheckElementTypes(ElementFactory::Instance(), std::cout) ? 0 : 1;
}

} // namespace qel
