#pragma once

namespace qel
{

class ElementFactory;

/** Adds the script processor ("ScriptProcessor", shown as "Script Processor") to the factory;
    the application calls it when it builds its plugin. Message thread, before any concurrent use
    of the factory. */
void RegisterScriptElementTypes(ElementFactory& factory);

} // namespace qel
