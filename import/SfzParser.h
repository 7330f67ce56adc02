#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/String.h"
#include "vfs/Path.h"

namespace qel
{

/** Opcode name to value text; a later value for a name replaces the earlier one. */
using SfzOpcodes = std::map<std::string, std::string>;

/** One group of an SFZ file: its merged opcodes (global, master, group) and its regions, each
    merged over the group. Regions before any group header form a group without header. */
struct SfzGroup
{
    bool hasHeader = false;
    SfzOpcodes opcodes;
    std::vector<SfzOpcodes> regions;
};

/** An SFZ file as text structure. Sample values are kept as written (see ResolveSfzSamplePath). */
struct SfzDocument
{
    bool hasControl = false;
    SfzOpcodes control;
    std::vector<SfzGroup> groups;
    /** One line per header skipped (unknown, or not closed by '>'). */
    std::vector<std::string> warnings;
};

/** The defaults every region starts from before the file's global opcodes. */
[[nodiscard]] const SfzOpcodes& SfzDefaultOpcodes();

/** The text with line comments (from "//" to the line end) and block comments (slash-star to
    star-slash, across lines) removed, each replaced by one space with the line ends inside it
    kept, and "\r\n" and a lone '\r' made '\n'. */
[[nodiscard]] std::string StripSfzComments(std::string_view text);

/** Parses SFZ text. Headers stand anywhere on a line (several may share one); "<global>",
    "<master>" (a level between global and group), "<group>", "<region>" and "<control>" are read,
    the opcodes of any other header's section are skipped with a warning. An opcode's value runs
    up to the next opcode name on the line, so values keep inner spaces. Never fails. */
[[nodiscard]] SfzDocument ParseSfz(std::string_view text);

/** Where a region's sample is read: backslashes become '/'; a relative value is joined to the
    SFZ file's folder and the control's default path and folded, never climbing above the root of
    its volume; an absolute value is folded and accepted only inside one of allowedFolders or the
    SFZ file's own folder. None when refused or empty. */
[[nodiscard]] std::optional<Path> ResolveSfzSamplePath(const Path& sfzFolder, std::string_view defaultPath,
                                                       std::string_view value, const std::vector<Path>& allowedFolders);

/** Lexical folding of "." and ".." in a '/'-separated path whose first component (the volume:
    "/" or "$Name") is never climbed into; ".." at the root is dropped. */
[[nodiscard]] String FoldSfzPath(const String& text);

/** True when path lies at or below folder (both folded, compared by whole components). */
[[nodiscard]] bool SfzPathIsInside(const String& path, const String& folder);

} // namespace qel
