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
    by the installed program's own, and the document cannot move the script elsewhere either.

    Thread safety: pure functions on the caller's documents.
*/
namespace ScriptModuleXml
{

/** The "script" child of module XML; null when it has none. */
[[nodiscard]] const tinyxml2::XMLElement* FindScript(const tinyxml2::XMLElement& module) noexcept;

/** Makes the module XML carry the installed module's script, in place:
    - the incoming "script" (or its absence) is replaced by a copy of the installed module's
      stored "script" (pass included), whatever its text;
    - the "ScriptPath" and "OriginalProgramPath" properties, which decide where the script lives,
      which module preset replaces it and which folders and containers it may reach, are taken
      from the installed module (removed when it has none).
    The document keeps its other properties, its parameter and widget values and its state. While
    no module with a script is installed (null) the incoming "script" is removed, so the module
    XML carries none and does not load as a script. */
void KeepInstalledScript(tinyxml2::XMLElement& module, const tinyxml2::XMLElement* installedModule);

} // namespace ScriptModuleXml

} // namespace qel
