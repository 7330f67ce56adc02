#pragma once

#include <cstddef>

#include "foundation/String.h"

namespace tinyxml2
{
class XMLElement;
}

namespace qel
{

/** How outside documents (presets, host state) are kept from bringing their own script: the
    script processor writes and reads its "script" child itself (in clear, or enciphered with a
    "pass"); this compares what arrives with the installed script and swaps it when it differs.

    Thread safety: pure functions on the caller's documents.
*/
namespace ScriptModuleXml
{

/** A hash of script text, for comparing without keeping copies. */
[[nodiscard]] std::size_t HashScript(const String& text) noexcept;

/** The plain text a stored "script" child carries: deciphered when it has a "pass". */
[[nodiscard]] String StoredScriptText(const tinyxml2::XMLElement& script);

/** The "script" child of module XML; null when it has none. */
[[nodiscard]] const tinyxml2::XMLElement* FindScript(const tinyxml2::XMLElement& module) noexcept;

/** Makes the module XML carry the installed script: an incoming "script" whose plain text hashes
    differently from installedHash (or a missing one) is replaced, in place, by a copy of
    installedScript (the installed module's own stored "script", pass included). True when the
    incoming script was replaced. Nothing changes while no script is installed (null). */
bool KeepInstalledScript(tinyxml2::XMLElement& module, const tinyxml2::XMLElement* installedScript,
                         std::size_t installedHash);

} // namespace ScriptModuleXml

} // namespace qel
