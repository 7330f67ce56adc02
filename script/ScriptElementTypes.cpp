#include "script/ScriptElementTypes.h"

#include "engine/parameters/ElementFactory.h"
#include "script/ScriptProcessor.h"

namespace qel
{

void RegisterScriptElementTypes(ElementFactory& factory)
{
    ElementFactory::Entry entry;
    entry.typeName = "ScriptProcessor";
    entry.displayName = "Script Processor";
    entry.creator = &ScriptProcessor::Create;
    entry.kind = 2;      // event processor
    entry.category = 10; // other
    entry.flags = 0x0100;
    factory.Register(entry);
}

} // namespace qel
