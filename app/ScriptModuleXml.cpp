#include "app/ScriptModuleXml.h"

#include <tinyxml2.h>

#include <functional>
#include <string_view>

#include "script/ScriptCipher.h"

namespace qel::ScriptModuleXml
{

namespace
{
constexpr const char* scriptChildName = "script";
constexpr const char* passAttributeName = "pass";
} // namespace

std::size_t HashScript(const String& text) noexcept
{
    return std::hash<std::string_view>()(std::string_view(text.CStr()));
}

String StoredScriptText(const tinyxml2::XMLElement& script)
{
    const char* stored = script.GetText();
    const String text(stored != nullptr ? stored : "");
    const char* pass = script.Attribute(passAttributeName);
    if (pass == nullptr || pass[0] == 0)
        return text;
    const String password = DecipherScriptText(String(pass), ScriptCipherSettings::Get().passPhrase);
    return DecipherScriptText(text, password.ToStdString());
}

const tinyxml2::XMLElement* FindScript(const tinyxml2::XMLElement& module) noexcept
{
    return module.FirstChildElement(scriptChildName);
}

bool KeepInstalledScript(tinyxml2::XMLElement& module, const tinyxml2::XMLElement* installedScript,
                         std::size_t installedHash)
{
    if (installedScript == nullptr)
        return false;
    tinyxml2::XMLElement* incoming = module.FirstChildElement(scriptChildName);
    if (incoming != nullptr && HashScript(StoredScriptText(*incoming)) == installedHash)
        return false;

    tinyxml2::XMLNode* copy = installedScript->DeepClone(module.GetDocument());
    if (incoming == nullptr)
        module.InsertEndChild(copy);
    else
    {
        module.InsertAfterChild(incoming, copy);
        module.DeleteChild(incoming);
    }
    return true;
}

} // namespace qel::ScriptModuleXml
