#pragma once

#include <cstdint>
#include <functional>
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

/** Where an opcode's value was written: a file of the document (0 the instrument itself, else an
    included one, see SfzDocument::files) and its 1-based line. */
struct SfzOrigin
{
    std::uint32_t file = 0;
    std::uint32_t line = 0;
};

/** Opcode name to where its value in a table was written; defaults have none. */
using SfzOrigins = std::map<std::string, SfzOrigin>;

/** The control opcode "default_path" in force where a region stands is stored in its table under
    this name, so that each region resolves its sample against the path written above it. */
inline constexpr const char* sfzDefaultPathOpcode = "default_path";

/** One group of an SFZ file: its merged opcodes (global, master, group) and its regions, each
    merged over the group. Regions before any group header form a group without header.
    regionOrigins holds one entry per region. */
struct SfzGroup
{
    bool hasHeader = false;
    /** False for a group header that no later header followed (the file ends in its section):
        such a group selects nothing and names nothing. */
    bool closed = true;
    SfzOpcodes opcodes;
    std::vector<SfzOpcodes> regions;
    std::vector<SfzOrigins> regionOrigins;
};

/** An SFZ file as text structure. Sample values are kept as written (see ResolveSfzSamplePath). */
struct SfzDocument
{
    bool hasControl = false;
    SfzOpcodes control;
    SfzOrigins controlOrigins;
    std::vector<SfzGroup> groups;
    /** Regions the file has past those kept in groups (beyond maxSfzRegions, or past the room
        maxSfzStoredBytes leaves), and groups whose every region is among them: counted, not kept. */
    std::size_t regionsLeftOut = 0;
    std::size_t groupsLeftOut = 0;
    /** What the kept tables take as counted against maxSfzStoredBytes. */
    std::size_t storedBytes = 0;
    /** The files the text came from: the instrument ("") first, then each included file as its
        reader named it. */
    std::vector<std::string> files{std::string()};
    /** One line per header skipped (unknown, or not closed by '>'), per directive refused and per
        line whose defines would expand past the bound. */
    std::vector<std::string> warnings;
    /** How many define names were looked up while expanding: at each '$' only the lengths of
        defined names that fit there are tried, not every define. */
    std::size_t defineLookups = 0;
    /** The work of expanding defines, in bytes: the bytes of each line with a '$' looked at
        (once to measure it, and again to build it when it fits) and the bytes it became. A line
        too large costs its bytes up to where it passes the bound, so the whole is at most three
        times the document's text (the files read, each as often as included, and what the
        defines add), which maxSfzExpandedBytes bounds. */
    std::size_t expansionWork = 0;
    /** The bytes of included files read: each file at most once. */
    std::size_t includeBytesRead = 0;
};

/** What reading an included file gave. */
struct SfzIncludeText
{
    enum class Outcome
    {
        read,
        /** Missing, refused or unreadable by the time it was read. */
        notRead,
        /** Longer than the bytes it was given: not read at all. */
        tooLarge,
    };
    Outcome outcome = Outcome::notRead;
    std::string text;
};

/** Finds and reads the files "#include" lines name, in two steps, so that an include refused by
    its name (a loop, the caps) is never read and a file is read at most once per document. */
struct SfzIncludeReader
{
    /** The name of the file an include names (as written between the quotes, defines expanded):
        its resolved path, the same for every spelling of one file; none when it is refused or
        missing. Reads nothing. */
    std::function<std::optional<std::string>(std::string_view file)> find;
    /** The text of the file find named, read only when it holds at most maxBytes (else
        tooLarge). */
    std::function<SfzIncludeText(const std::string& name, std::size_t maxBytes)> read;
};

/** Includes nest at most this deep; a deeper one is refused with a warning. */
inline constexpr int maxSfzIncludeDepth = 16;
/** At most this many includes are tried for one document, those refused included, and at most
    this much text is read in all (the files read, each as often as it is included, and what
    their defines add when expanded): a file may include another many times, or use a long define
    many times, but not to an unbounded size. */
inline constexpr int maxSfzIncludes = 1024;
inline constexpr std::size_t maxSfzExpandedBytes = 16u << 20;
/** At most this many regions are kept in the document; later ones are counted, not stored. */
inline constexpr std::size_t maxSfzRegions = 8192;
/** Every kept region holds its own copy of the opcodes in force where it stands, and every kept
    group its copy of the global and master ones: these tables take at most this much in all, each
    entry counted with its name and value and sfzStoredEntryBytes for its place. The region that
    would take more, and every region after it, is counted, not kept, with a warning. */
inline constexpr std::size_t maxSfzStoredBytes = 64u << 20;
inline constexpr std::size_t sfzStoredEntryBytes = 96;
/** At most this many warnings are kept, then one saying more were left out. */
inline constexpr std::size_t maxSfzWarnings = 100;

/** The text position "line N" of an origin, with the included file's name in front. */
[[nodiscard]] std::string DescribeSfzOrigin(const SfzDocument& document, const SfzOrigin& origin);

/** The defaults every region starts from before the file's global opcodes. */
[[nodiscard]] const SfzOpcodes& SfzDefaultOpcodes();

/** The text with line comments (from "//" to the line end) and block comments (slash-star to
    star-slash, across lines) removed, each replaced by one space with the line ends inside it
    kept, and "\r\n" and a lone '\r' made '\n'. */
[[nodiscard]] std::string StripSfzComments(std::string_view text);

/** Parses SFZ text. A leading UTF-8 byte-order mark (of the text or of an included file) is
    skipped. Headers stand anywhere on a line (several may share one); "<global>", "<master>" (a
    level between global and group), "<group>", "<region>" and "<control>" are read, the opcodes
    of any other header's section are skipped with a warning. A group no region follows before
    the next group is left out, except the one the text ends with. Each "<control>" header starts
    without a default path. An opcode's value runs up to the next opcode name on the line, so
    values keep inner spaces. A line "#define $NAME value" makes every later "$NAME" (the longest
    defined name at a '$') read as the value; a line whose expansion would take the document past
    maxSfzExpandedBytes is not read, with a warning (it is measured before it is built). A line
    "#include "file"" reads the file through includes in its place (none given: refused), each
    file at most once on the include chain, which starts with name (the instrument's own, as
    includes name files; empty: none), within the bounds above; a file is read at most once, and
    only for an include that its name, the caps and the chain let through. Regions past
    maxSfzRegions, or past the room of maxSfzStoredBytes, are counted (regionsLeftOut) without
    their opcodes being kept. Refused directives are warnings. Never fails. */
[[nodiscard]] SfzDocument ParseSfz(std::string_view text, const SfzIncludeReader& includes = {},
                                   std::string_view name = {});

/** The text a region's sample value names, before it is folded: backslashes become '/'; a
    relative value follows the control's default path as text (a default path "Samples/pre" and
    "1.wav" give "Samples/pre1.wav"), joined to the SFZ file's folder unless that text is
    absolute; an absolute value is taken as written. */
[[nodiscard]] Path JoinSfzSamplePath(const Path& sfzFolder, std::string_view defaultPath, std::string_view value);

/** Where a region's sample (or an included file) is read: the joined text (JoinSfzSamplePath),
    refused when it is past the system's limit (FitsNativePathLimit), else folded and accepted
    only inside the SFZ file's folder, that folder's parent (the common "../Samples/" layout) or
    one of allowedFolders. A symbolic link on the native file system is resolved first, so a link
    pointing outside is refused too. None when refused or empty. */
[[nodiscard]] std::optional<Path> ResolveSfzSamplePath(const Path& sfzFolder, std::string_view defaultPath,
                                                       std::string_view value, const std::vector<Path>& allowedFolders);

/** Lexical folding of "." and ".." in a '/'-separated path whose first component (the volume:
    "/" or "$Name") is never climbed into; ".." at the root is dropped. */
[[nodiscard]] String FoldSfzPath(const String& text);

/** True when path lies at or below folder (both folded, compared by whole components). */
[[nodiscard]] bool SfzPathIsInside(const String& path, const String& folder);

} // namespace qel
