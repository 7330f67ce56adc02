#include "app/ScriptModuleXml.h"

#include <tinyxml2.h>

namespace qel::ScriptModuleXml
{

namespace
{
constexpr const char* scriptChildName = "script";
} // namespace

const tinyxml2::XMLElement* FindScript(const tinyxml2::XMLElement& module) noexcept
{
    return module.FirstChildElement(scriptChildName);
}

void KeepInstalledScript(tinyxml2::XMLElement& module, const tinyxml2::XMLElement* installedScript)
{
    tinyxml2::XMLElement* incoming = module.FirstChildElement(scriptChildName);
    if (installedScript == nullptr)
    {
        if (incoming != nullptr)
            module.DeleteChild(incoming);
        return;
    }
    tinyxml2::XMLNode* copy = installedScript->DeepClone(module.GetDocument());
    if (incoming == nullptr)
        module.InsertEndChild(copy);
    else
    {
        module.InsertAfterChild(incoming, copy);
        module.DeleteChild(incoming);
    }
}

} // namespace qel::ScriptModuleXml
