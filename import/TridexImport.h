#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "foundation/String.h"
#include "vfs/Path.h"

namespace qel
{

class ElementLoadListener;
class Program;

/** A wrapper file larger than this is not read. */
inline constexpr std::size_t maxTridexFileBytes = 16u << 20;

/** A Tridex program wrapper as read: its document, the "Program" node inside it, and the file
    names of the containers it needs. */
struct TridexWrapper
{
    std::unique_ptr<tinyxml2::XMLDocument> document;
    tinyxml2::XMLElement* program = nullptr; ///< the root's first "Program" child, or null
    /** The file name of each "NeededFS" "Source", in order; only plain names ("", ".", ".." and
        names that are no file name dropped): a wrapper names containers, not where they are. */
    std::vector<String> neededContainers;
};

/** The text of a wrapper file as UTF-8 when it is UTF-16: with a byte-order mark, or without one
    when the zero bytes of plain text stand at every other place. None for any other text. */
[[nodiscard]] std::optional<std::string> TridexUtf16Text(std::span<const std::uint8_t> bytes);

/** Parses a wrapper (entities processed, whitespace kept); when that fails and utf16Retry is
    set, parses the UTF-16 text transcoded once more. None unless the root is "TridexProgram".
    Any thread. */
[[nodiscard]] std::optional<TridexWrapper> ReadTridexWrapper(std::span<const std::uint8_t> bytes, bool utf16Retry);

/** The wrapper file at path as a program, or null: the containers it needs that are not mounted
    yet are looked for by name in the configured sound-bank folders only (a bounded search) and
    mounted read-only; then its "Program" node is loaded, with the wrapper's path and the
    streaming flag, into a new detached program. Null when the file is no wrapper (a ".txp" file
    in UTF-16 is read too), has no "Program" node, or the program does not load. The loading
    thread; mounts volumes, which stay mounted. */
[[nodiscard]] Program* ImportTridexProgram(const Path& path, bool streaming, ElementLoadListener* listener);

/** Makes ImportTridexProgram the loader's wrapper step when none is set. Start-up, message thread. */
void InstallTridexImporter();

} // namespace qel
