#pragma once

namespace tinyxml2
{
class XMLElement;
}

namespace qel
{

/** How outside documents (presets, host state) are kept from bringing their own script: the
    script processor writes and reads its "script" child itself (in clear, or enciphered with a
    "pass"); whatever "script" a document carries is never read, compared or run, only replaced
    by the installed program's own.

    Thread safety: pure functions on the caller's documents.
*/
namespace ScriptModuleXml
{

/** The "script" child of module XML; null when it has none. */
[[nodiscard]] const tinyxml2::XMLElement* FindScript(const tinyxml2::XMLElement& module) noexcept;

/** Makes the module XML carry the installed script: the incoming "script" (or its absence) is
    replaced, in place, by a copy of installedScript (the installed module's own stored "script",
    pass included), whatever its text. The document keeps its widget values and state. While no
    script is installed (null) the incoming "script" is removed, so the module XML carries none
    and does not load as a script. */
void KeepInstalledScript(tinyxml2::XMLElement& module, const tinyxml2::XMLElement* installedScript);

} // namespace ScriptModuleXml

} // namespace qel
