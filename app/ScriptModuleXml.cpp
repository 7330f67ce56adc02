#include "app/ScriptModuleXml.h"

#include <tinyxml2.h>

#include <functional>
#include <string_view>

namespace qel::ScriptModuleXml
{

namespace
{
constexpr const char* scriptChildName = "script";
} // namespace

std::size_t HashScript(const String& text) noexcept
{
    return std::hash<std::string_view>()(std::string_view(text.CStr()));
}

void EnsureScript(tinyxml2::XMLElement& module, const String& script)
{
    tinyxml2::XMLElement* child = module.FirstChildElement(scriptChildName);
    if (child == nullptr)
        child = module.InsertNewChildElement(scriptChildName);
    else if (const char* text = child->GetText(); text != nullptr && text[0] != 0)
        return;
    child->SetText(script.CStr());
}

bool KeepInstalledScript(tinyxml2::XMLElement& module, const String& installedScript, std::size_t installedHash)
{
    if (installedScript.IsEmpty())
        return false;
    tinyxml2::XMLElement* script = module.FirstChildElement(scriptChildName);
    if (script == nullptr)
    {
        module.InsertNewChildElement(scriptChildName)->SetText(installedScript.CStr());
        return true;
    }
    const char* text = script->GetText();
    if (HashScript(String(text != nullptr ? text : "")) == installedHash)
        return false;
    script->SetText(installedScript.CStr());
    return true;
}

} // namespace qel::ScriptModuleXml
