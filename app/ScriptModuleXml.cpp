#include "app/ScriptModuleXml.h"

#include <tinyxml2.h>

namespace qel::ScriptModuleXml
{

namespace
{
constexpr const char* scriptChildName = "script";
constexpr const char* propertiesChildName = "Properties";
constexpr const char* placeProperties[] = { "ScriptPath", "OriginalProgramPath" };

void TakeInstalledPlace(tinyxml2::XMLElement& module, const tinyxml2::XMLElement& installedModule)
{
    const tinyxml2::XMLElement* installed = installedModule.FirstChildElement(propertiesChildName);
    tinyxml2::XMLElement* incoming = module.FirstChildElement(propertiesChildName);
    for (const char* name : placeProperties)
    {
        const char* value = installed != nullptr ? installed->Attribute(name) : nullptr;
        if (value == nullptr)
        {
            if (incoming != nullptr)
                incoming->DeleteAttribute(name);
            continue;
        }
        if (incoming == nullptr)
        {
            incoming = module.GetDocument()->NewElement(propertiesChildName);
            module.InsertFirstChild(incoming);
        }
        incoming->SetAttribute(name, value);
    }
}
} // namespace

const tinyxml2::XMLElement* FindScript(const tinyxml2::XMLElement& module) noexcept
{
    return module.FirstChildElement(scriptChildName);
}

void KeepInstalledScript(tinyxml2::XMLElement& module, const tinyxml2::XMLElement* installedModule)
{
    tinyxml2::XMLElement* incoming = module.FirstChildElement(scriptChildName);
    const tinyxml2::XMLElement* installedScript = installedModule != nullptr ? FindScript(*installedModule) : nullptr;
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
    TakeInstalledPlace(module, *installedModule);
}

} // namespace qel::ScriptModuleXml
