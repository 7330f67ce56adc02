#pragma once

#include <cstddef>

#include "foundation/String.h"

namespace tinyxml2
{
class XMLElement;
}

namespace qel
{

/** How a script module's XML carries its script text, in one place: today the plain "script"
    child that the script processor reads. When the script storage format changes, only these
    two functions change.

    Thread safety: pure functions on the caller's document.
*/
namespace ScriptModuleXml
{

/** A hash of script text, for comparing without keeping copies. */
[[nodiscard]] std::size_t HashScript(const String& text) noexcept;

/** Writes the module's script text into its XML when the element's own save did not. */
void EnsureScript(tinyxml2::XMLElement& module, const String& script);

/** Makes the module XML carry the installed script: a "script" child whose text hashes
    differently from installedHash (or a missing one) is replaced by installedScript. True when
    the incoming text was replaced. Nothing changes while no script is installed. */
bool KeepInstalledScript(tinyxml2::XMLElement& module, const String& installedScript, std::size_t installedHash);

} // namespace ScriptModuleXml

} // namespace qel
