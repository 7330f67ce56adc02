#include "import/SfzParser.h"

#include "vfs/NativePathLimit.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <optional>
#include <stdlib.h>
#include <unordered_map>
#include <utility>

namespace qel
{

namespace
{

bool IsBlank(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view text) noexcept
{
    while (! text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (! text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Where each opcode name before an '=' starts, and the '=' itself.
struct OpcodeMark
{
    std::size_t nameStart;
    std::size_t equals;
};

// Stores the name=value pairs of one run of opcode text, and where they were written.
void ScanOpcodes(std::string_view text, SfzOpcodes* table, SfzOrigins* origins, SfzOrigin origin)
{
    std::vector<OpcodeMark> marks;
    for (std::size_t equals = text.find('='); equals != std::string_view::npos; equals = text.find('=', equals + 1))
    {
        std::size_t start = equals;
        while (start > 0 && ! IsBlank(text[start - 1]))
            --start;
        marks.push_back({start, equals});
    }
    if (table == nullptr)
        return;
    for (std::size_t i = 0; i < marks.size(); ++i)
    {
        const std::string_view name = text.substr(marks[i].nameStart, marks[i].equals - marks[i].nameStart);
        const std::size_t valueStart = marks[i].equals + 1;
        const std::size_t valueEnd = i + 1 < marks.size() ? std::max(marks[i + 1].nameStart, valueStart) : text.size();
        if (name.empty())
            continue;
        (*table)[std::string(name)] = std::string(Trim(text.substr(valueStart, valueEnd - valueStart)));
        if (origins != nullptr)
            (*origins)[std::string(name)] = origin;
    }
}

bool IsDefineNameChar(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A line's first word when it is a directive ("#define", "#include"), else empty.
std::string_view DirectiveOf(std::string_view line) noexcept
{
    line = Trim(line);
    if (line.empty() || line.front() != '#')
        return {};
    std::size_t end = 1;
    while (end < line.size() && ! IsBlank(line[end]) && line[end] != '"')
        ++end;
    return line.substr(0, end);
}

enum class Section
{
    none,
    skipped,
    control,
    global,
    master,
    group,
    region,
    // A region past the kept ones: counted, its opcodes not stored.
    leftOutRegion,
};

// One level of opcodes (global, master, group or region) with where each value was written.
struct Table
{
    SfzOpcodes opcodes;
    SfzOrigins origins;
};

// What a table takes as counted against maxSfzStoredBytes.
std::size_t StoredBytes(const SfzOpcodes& table) noexcept
{
    std::size_t bytes = 0;
    for (const auto& [name, value] : table)
        bytes += name.size() + value.size() + sfzStoredEntryBytes;
    return bytes;
}

std::size_t StoredBytes(const SfzOrigins& origins) noexcept
{
    std::size_t bytes = 0;
    for (const auto& entry : origins)
        bytes += entry.first.size() + sfzStoredEntryBytes;
    return bytes;
}

// The UTF-8 byte-order mark some editors write at the start of a file.
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// Define names are hashed as polynomials modulo two primes, so that the hash of each longer
// prefix of a line's run of name characters follows from the one before it: trying every length
// at a '$' costs one step a length, not a new hash of the whole name.
class NameHashing
{
public:
    [[nodiscard]] std::uint64_t Get() const noexcept { return (low << 32) | high; }

    void Add(char c) noexcept
    {
        const auto byte = static_cast<std::uint64_t>(static_cast<unsigned char>(c));
        low = (low * lowBase + byte) % lowPrime;
        high = (high * highBase + byte) % highPrime;
    }

    [[nodiscard]] static std::uint64_t Of(std::string_view name) noexcept
    {
        NameHashing hashing;
        for (const char c : name)
            hashing.Add(c);
        return hashing.Get();
    }

private:
    static constexpr std::uint64_t lowPrime = 4294967291u; // 2^32 - 5
    static constexpr std::uint64_t highPrime = 4294967279u; // 2^32 - 17
    static constexpr std::uint64_t lowBase = 1000003u;
    static constexpr std::uint64_t highBase = 998244353u;
    std::uint64_t low = 0;
    std::uint64_t high = 0;
};

// A define's name with its hash, kept so that the table never hashes a name again.
struct DefineName
{
    std::string name;
    std::uint64_t hash;
};

// A slice of a line with its hash, to look a define up without copying or hashing it again.
struct HashedName
{
    std::string_view name;
    std::uint64_t hash;
};

struct NameHash
{
    using is_transparent = void;
    std::size_t operator()(const DefineName& name) const noexcept { return name.hash; }
    std::size_t operator()(const HashedName& name) const noexcept { return name.hash; }
};

struct NameEqual
{
    using is_transparent = void;
    bool operator()(const DefineName& a, const DefineName& b) const noexcept { return a.name == b.name; }
    bool operator()(const DefineName& a, const HashedName& b) const noexcept { return a.name == b.name; }
    bool operator()(const HashedName& a, const DefineName& b) const noexcept { return a.name == b.name; }
};

class SfzReader
{
public:
    explicit SfzReader(const SfzIncludeReader& reader) : includes(reader) {}

    SfzDocument Read(std::string_view text, std::string_view name)
    {
        expandedBytes = text.size();
        // The instrument is on its own chain: an include that comes back to it is a loop.
        if (! name.empty())
            chain.emplace_back(name);
        ReadText(text, 0, 0);
        CloseSection();
        if (section == Section::group)
            document.groups.back().closed = false;
        return std::move(document);
    }

private:
    void ReadText(std::string_view text, std::uint32_t file, int depth)
    {
        if (text.substr(0, byteOrderMark.size()) == byteOrderMark)
            text.remove_prefix(byteOrderMark.size());
        const std::string clean = StripSfzComments(text);
        std::string_view rest = clean;
        std::uint32_t line = 0;
        while (! rest.empty())
        {
            const auto end = rest.find('\n');
            origin = {file, ++line};
            ReadDirectiveOrLine(rest.substr(0, end), depth);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    }

    // A file of nothing but faults keeps a bounded list.
    void AddWarning(std::string text)
    {
        if (document.warnings.size() < maxSfzWarnings)
            document.warnings.push_back(std::move(text));
        else if (document.warnings.size() == maxSfzWarnings)
            document.warnings.push_back("more warnings left out");
    }

    void Warn(const std::string& text)
    {
        AddWarning(text + " (" + DescribeSfzOrigin(document, origin) + ")");
    }

    void ReadDirectiveOrLine(std::string_view line, int depth)
    {
        const std::string_view directive = DirectiveOf(line);
        if (directive.empty())
        {
            if (const auto expanded = Expand(line))
                ReadLine(*expanded);
            return;
        }
        std::string_view rest = Trim(Trim(line).substr(directive.size()));
        if (directive == "#define")
            Define(rest);
        else if (directive == "#include")
        {
            if (const auto expanded = Expand(rest))
                Include(*expanded, depth);
        }
        else
            Warn("directive " + std::string(directive) + " not read");
    }

    void Define(std::string_view rest)
    {
        std::size_t end = 0;
        if (! rest.empty() && rest.front() == '$')
            for (end = 1; end < rest.size() && IsDefineNameChar(rest[end]);)
                ++end;
        if (end < 2 || (end < rest.size() && ! IsBlank(rest[end])))
        {
            Warn("#define without a $NAME not read");
            return;
        }
        const std::string_view name = rest.substr(0, end);
        const auto [entry, added] = defines.insert_or_assign(DefineName{std::string(name), NameHashing::Of(name)},
                                                             std::string(Trim(rest.substr(end))));
        if (added)
            ++nameLengths[name.size()];
    }

    // The define whose name is the longest that starts line at its '$': a name is '$' and name
    // characters, so only the lengths of defined names up to the run of such characters there
    // (and no longer than the longest name) are looked up, longest first.
    const std::pair<const DefineName, std::string>* LongestDefineAt(std::string_view line)
    {
        const std::size_t longest = nameLengths.empty() ? 0 : nameLengths.rbegin()->first;
        prefixHashes.clear();
        NameHashing hashing;
        hashing.Add(line[0]);
        prefixHashes.push_back(hashing.Get());
        while (prefixHashes.size() < std::min(line.size(), longest) && IsDefineNameChar(line[prefixHashes.size()]))
        {
            hashing.Add(line[prefixHashes.size()]);
            prefixHashes.push_back(hashing.Get());
        }
        for (auto length = nameLengths.upper_bound(prefixHashes.size()); length != nameLengths.begin();)
        {
            --length;
            ++document.defineLookups;
            const HashedName name{line.substr(0, length->first), prefixHashes[length->first - 1]};
            if (const auto found = defines.find(name); found != defines.end())
                return &*found;
        }
        return nullptr;
    }

    // The line with every defined name replaced, the longest name that fits at each '$' first;
    // none when the text it adds would take the document past maxSfzExpandedBytes. The line is
    // measured before it is built, and the measure stops where it passes the bound: a line too
    // large costs what it holds, not what it would become.
    std::optional<std::string> Expand(std::string_view line)
    {
        if (defines.empty() || line.find('$') == std::string_view::npos)
            return std::string(line);
        const std::size_t room = maxSfzExpandedBytes - std::min(expandedBytes, maxSfzExpandedBytes);
        std::size_t grown = 0;
        const bool fits = ForEachDefineUse(line,
                                           [&](std::string_view, const std::string* value, std::size_t nameSize)
                                           {
                                               if (value == nullptr || value->size() <= nameSize)
                                                   return true;
                                               grown += value->size() - nameSize;
                                               return grown <= room;
                                           });
        if (! fits)
        {
            Warn("line not read: with its defines expanded the text is too large");
            return std::nullopt;
        }
        std::string out;
        out.reserve(line.size() + grown);
        (void)ForEachDefineUse(line,
                               [&](std::string_view plain, const std::string* value, std::size_t)
                               {
                                   out += plain;
                                   if (value != nullptr)
                                       out += *value;
                                   return true;
                               });
        document.expansionWork += out.size();
        expandedBytes += grown;
        return out;
    }

    // Walks the line, telling use each run of plain text and the define that follows it (null
    // after the last run) with the length of the name it replaces; stops, giving false, when use
    // does.
    template <typename Use>
    bool ForEachDefineUse(std::string_view line, Use&& use)
    {
        std::size_t plainStart = 0;
        for (std::size_t i = 0; i < line.size();)
        {
            ++document.expansionWork;
            const auto* match = line[i] == '$' ? LongestDefineAt(line.substr(i)) : nullptr;
            if (match == nullptr)
            {
                ++i;
                continue;
            }
            const std::size_t nameSize = match->first.name.size();
            if (! use(line.substr(plainStart, i - plainStart), &match->second, nameSize))
                return false;
            i += nameSize;
            plainStart = i;
        }
        return use(line.substr(plainStart), nullptr, 0);
    }

    // An include is refused by its name (the caps, a loop) before its file is read, and each file
    // is read at most once: its text (or that it was too large, or did not read) is kept by the
    // name the reader found it by. Every include that names a file counts toward the cap.
    void Include(std::string_view rest, int depth)
    {
        const auto open = rest.find('"');
        const auto close = open == std::string_view::npos ? open : rest.find('"', open + 1);
        if (close == std::string_view::npos || close == open + 1)
        {
            Warn("#include without a quoted file name not read");
            return;
        }
        const std::string name(rest.substr(open + 1, close - open - 1));
        const auto refuse = [&](const char* why) { Warn("#include \"" + name + "\" not read: " + why); };
        constexpr const char* missing = "the file is missing or outside the instrument's folders";
        if (! includes.find || ! includes.read)
            return refuse("includes are not read here");
        if (depth + 1 > maxSfzIncludeDepth || includeCount >= maxSfzIncludes)
            return refuse("too many includes");
        ++includeCount;
        const std::optional<std::string> found = includes.find(name);
        if (! found)
            return refuse(missing);
        if (std::find(chain.begin(), chain.end(), *found) != chain.end())
            return refuse("it includes itself");
        const std::size_t room = maxSfzExpandedBytes - std::min(expandedBytes, maxSfzExpandedBytes);
        auto known = filesRead.find(*found);
        if (known == filesRead.end())
        {
            // The room only shrinks: a file too large for it now is too large for every later include.
            known = filesRead.emplace(*found, includes.read(*found, room)).first;
            if (known->second.outcome == SfzIncludeText::Outcome::read)
                document.includeBytesRead += known->second.text.size();
        }
        const SfzIncludeText& included = known->second;
        if (included.outcome == SfzIncludeText::Outcome::notRead)
            return refuse(missing);
        if (included.outcome == SfzIncludeText::Outcome::tooLarge || included.text.size() > room)
            return refuse("the included text is too large");
        expandedBytes += included.text.size();
        const auto file = static_cast<std::uint32_t>(document.files.size());
        document.files.push_back(*found);
        const SfzOrigin from = origin;
        chain.push_back(*found);
        ReadText(included.text, file, depth + 1);
        chain.pop_back();
        origin = from;
    }

    void ReadLine(std::string_view line)
    {
        for (;;)
        {
            const auto open = line.find('<');
            Scan(line.substr(0, open));
            if (open == std::string_view::npos)
                return;
            const auto close = line.find('>', open + 1);
            if (close == std::string_view::npos)
            {
                CloseSection();
                AddWarning("header without '>' skipped: " + std::string(line.substr(open)));
                section = Section::skipped;
                return;
            }
            OpenSection(line.substr(open + 1, close - open - 1));
            line = line.substr(close + 1);
        }
    }

    void Scan(std::string_view text)
    {
        switch (section)
        {
            case Section::control:
                ScanOpcodes(text, &document.control, &document.controlOrigins, origin);
                break;
            case Section::global:
                ScanOpcodes(text, &global.opcodes, &global.origins, origin);
                break;
            case Section::master:
                ScanOpcodes(text, &master.opcodes, &master.origins, origin);
                break;
            case Section::group:
                ScanOpcodes(text, &document.groups.back().opcodes, &groupOrigins, origin);
                break;
            case Section::region:
                ScanOpcodes(text, &region.opcodes, &region.origins, origin);
                break;
            case Section::none:
            case Section::skipped:
            case Section::leftOutRegion:
                ScanOpcodes(text, nullptr, nullptr, origin);
                break;
        }
    }

    const Table& GroupParent() const { return hasMaster ? master : global; }

    void CloseSection()
    {
        if (section == Section::region)
        {
            SfzGroup& group = document.groups.back();
            const std::size_t bytes = StoredBytes(region.opcodes) + StoredBytes(region.origins) +
                                      (group.regions.empty() ? StoredBytes(group.opcodes) : 0);
            if (bytes > maxSfzStoredBytes - document.storedBytes)
                LeaveRegionOut();
            else
            {
                document.storedBytes += bytes;
                ++storedRegions;
                group.regions.push_back(std::move(region.opcodes));
                group.regionOrigins.push_back(std::move(region.origins));
            }
        }
        region = {};
    }

    // A region that is counted, not kept; once the tables have no room for one, none after it is
    // kept either, so the regions kept are the file's first ones.
    void LeaveRegionOut()
    {
        if (storedRegions < maxSfzRegions && keepsRegions)
            AddWarning("regions not read from here on: with their opcodes the document would take more than " +
                       std::to_string(maxSfzStoredBytes >> 20) + " MB (" + DescribeSfzOrigin(document, regionStart) +
                       ")");
        keepsRegions = false;
        ++document.regionsLeftOut;
        if (document.groups.back().regions.empty() && ! groupLeftOut)
        {
            ++document.groupsLeftOut;
            groupLeftOut = true;
        }
    }

    // Whether the region about to open is kept: within the cap, and within the room the tables
    // have left, counting the copy of its group's opcodes it starts from (and the group's own when
    // this is its first kept region).
    bool KeepsNextRegion() const noexcept
    {
        if (! keepsRegions || storedRegions >= maxSfzRegions)
            return false;
        const SfzGroup& group = document.groups.back();
        const std::size_t bytes = StoredBytes(group.opcodes) * (group.regions.empty() ? 2 : 1) +
                                  StoredBytes(groupOrigins);
        return bytes <= maxSfzStoredBytes - document.storedBytes;
    }

    void OpenGroup(bool hasHeader)
    {
        const Table& parent = GroupParent();
        // A group that no region came to selects and plays nothing: only the one the file ends
        // with is kept (a file of empty groups takes no more room than one of them).
        if (! document.groups.empty() && document.groups.back().regions.empty())
            document.groups.pop_back();
        document.groups.push_back({hasHeader, true, parent.opcodes, {}, {}});
        groupOrigins = parent.origins;
        inGroup = true;
        groupLeftOut = false;
    }

    void OpenSection(std::string_view name)
    {
        CloseSection();
        if (name == "global")
            section = Section::global;
        else if (name == "master")
        {
            master = global;
            hasMaster = true;
            inGroup = false;
            section = Section::master;
        }
        else if (name == "group")
        {
            OpenGroup(true);
            section = Section::group;
        }
        else if (name == "region")
        {
            if (! inGroup)
                OpenGroup(false);
            regionStart = origin;
            if (! KeepsNextRegion())
            {
                LeaveRegionOut();
                section = Section::leftOutRegion;
                return;
            }
            region = {document.groups.back().opcodes, groupOrigins};
            // The control's path as it stands here: a later control section does not reach back.
            if (const auto path = document.control.find(sfzDefaultPathOpcode); path != document.control.end())
            {
                region.opcodes[sfzDefaultPathOpcode] = path->second;
                region.origins[sfzDefaultPathOpcode] = document.controlOrigins[sfzDefaultPathOpcode];
            }
            section = Section::region;
        }
        else if (name == "control")
        {
            // Each control section starts without a default path of its own.
            document.control.erase(sfzDefaultPathOpcode);
            document.controlOrigins.erase(sfzDefaultPathOpcode);
            document.hasControl = true;
            section = Section::control;
        }
        else
        {
            AddWarning("section <" + std::string(name) + "> skipped");
            section = Section::skipped;
        }
    }

    const SfzIncludeReader& includes;
    SfzDocument document;
    Table global{SfzDefaultOpcodes(), {}};
    Table master;
    Table region;
    SfzOrigins groupOrigins;
    std::unordered_map<DefineName, std::string, NameHash, NameEqual> defines;
    // How many defined names there are of each length.
    std::map<std::size_t, std::size_t> nameLengths;
    // The hashes of the name at a '$' of each length from 1, while looking it up.
    std::vector<std::uint64_t> prefixHashes;
    std::vector<std::string> chain;
    // Each included file as it was read, by the name the reader found it by.
    std::map<std::string, SfzIncludeText> filesRead;
    std::size_t expandedBytes = 0;
    std::size_t storedRegions = 0;
    int includeCount = 0;
    // False once a region had no room: no later region is kept.
    bool keepsRegions = true;
    // Whether the current group was counted among the groups left out.
    bool groupLeftOut = false;
    SfzOrigin origin;
    // Where the current region's header stands.
    SfzOrigin regionStart;
    bool hasMaster = false;
    bool inGroup = false;
    Section section = Section::none;
};

// The components of a '/'-separated text after its root, and the root ("/", "$Name", "C:" or "");
// both are views into the text, which outlives them.
struct SplitPath
{
    std::string_view root;
    std::vector<std::string_view> components;
};

SplitPath Split(std::string_view text)
{
    SplitPath split;
    if (! text.empty() && text.front() == '/')
    {
        split.root = "/";
        text.remove_prefix(1);
    }
    else if (! text.empty() && text.front() == '$')
    {
        const auto slash = text.find('/');
        split.root = text.substr(0, slash);
        text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
    }
    else if (text.size() >= 2 && text[1] == ':' &&
             ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')))
    {
        split.root = text.substr(0, 2);
        text.remove_prefix(2);
    }
    while (! text.empty())
    {
        const auto slash = text.find('/');
        const std::string_view part = text.substr(0, slash);
        if (part == "..")
        {
            if (! split.components.empty())
                split.components.pop_back();
        }
        else if (! part.empty() && part != ".")
            split.components.emplace_back(part);
        text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
    }
    return split;
}

} // namespace

namespace sfz_parser
{

// A native path ("/...") as the file system opens it: its symbolic links resolved, for the part of
// it that exists; the rest kept as written. Other volumes' paths are returned as they are. A
// prefix of the folded path resolves exactly when every part of it exists, so the longest one
// that does is found by halving: a path of many missing folders costs a few look-ups, not one a
// folder.
String ResolveLinks(const String& folded)
{
    const std::string text = folded.CStr();
    if (text.empty() || text.front() != '/')
        return folded;
    // Where the first k parts end, for k from 1; none (the root alone) always resolves.
    std::vector<std::size_t> partEnds;
    for (std::size_t i = 1; i < text.size(); ++i)
        if (text[i] == '/')
            partEnds.push_back(i);
    partEnds.push_back(text.size());
    const auto resolved = [&](std::size_t parts) -> std::optional<std::string>
    {
        const std::string prefix = parts == 0 ? std::string("/") : text.substr(0, partEnds[parts - 1]);
        char* real = ::realpath(prefix.c_str(), nullptr);
        if (real == nullptr)
            return std::nullopt;
        std::string result = real;
        std::free(real);
        return result;
    };
    std::size_t low = 0; // resolves
    std::size_t high = partEnds.size() + 1; // past the last that may
    std::optional<std::string> found = resolved(partEnds.size());
    if (found)
        low = partEnds.size();
    else
    {
        high = partEnds.size();
        found = resolved(0);
        while (high - low > 1)
        {
            const std::size_t middle = low + (high - low) / 2;
            if (auto real = resolved(middle))
            {
                low = middle;
                found = std::move(real);
            }
            else
                high = middle;
        }
    }
    if (! found)
        return folded;
    const std::size_t restStart = low == 0 ? 0 : partEnds[low - 1];
    return FoldSfzPath(String((*found + text.substr(restStart)).c_str()));
}

} // namespace sfz_parser

const SfzOpcodes& SfzDefaultOpcodes()
{
    static const SfzOpcodes defaults = []
    {
        SfzOpcodes table{
            {"lokey", "0"},
            {"hikey", "127"},
            {"lovel", "1"},
            {"hivel", "127"},
            {"pitch_keytrack", "100"},
            {"bend_up", "200"},
            {"trigger", "attack"},
            {"loop_mode", "no_loop"},
            {"ampeg_sustain", "100"},
            {"ampeg_release", "0.05"},
            {"pitcheg_sustain", "100"},
            {"fileg_sustain", "100"},
            {"volume", "0"},
            {"pan", "0"},
        };
        for (const char* zero :
             {"ampeg_delay",     "ampeg_start",   "ampeg_attack",   "ampeg_hold",    "ampeg_decay",
              "pitcheg_delay",   "pitcheg_start", "pitcheg_attack", "pitcheg_hold",  "pitcheg_decay",
              "pitcheg_release", "pitcheg_depth", "fileg_delay",    "fileg_start",   "fileg_attack",
              "fileg_hold",      "fileg_decay",   "fileg_release",  "fileg_depth",   "fillfo_delay",
              "fillfo_fade",     "fillfo_freq",   "pitchlfo_delay", "pitchlfo_fade", "pitchlfo_freq"})
            table.emplace(zero, "0");
        return table;
    }();
    return defaults;
}

std::string StripSfzComments(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c == '\r')
        {
            out += '\n';
            if (next == '\n')
                ++i;
        }
        else if (c == '/' && next == '/')
        {
            out += ' ';
            while (i + 1 < text.size() && text[i + 1] != '\n' && text[i + 1] != '\r')
                ++i;
        }
        else if (c == '/' && next == '*')
        {
            out += ' ';
            i += 2;
            while (i < text.size() && ! (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '/'))
            {
                if (text[i] == '\n')
                    out += '\n';
                ++i;
            }
            ++i; // onto the closing '/' (or past the end of an unclosed comment)
        }
        else
            out += c;
    }
    return out;
}

SfzDocument ParseSfz(std::string_view text, const SfzIncludeReader& includes, std::string_view name)
{
    return SfzReader(includes).Read(text, name);
}

std::string DescribeSfzOrigin(const SfzDocument& document, const SfzOrigin& origin)
{
    std::string text;
    if (origin.file != 0 && origin.file < document.files.size())
        text = document.files[origin.file] + ", ";
    return text + "line " + std::to_string(origin.line);
}

String FoldSfzPath(const String& text)
{
    const SplitPath split = Split(text.CStr());
    std::string out(split.root);
    out.reserve(text.GetLength());
    for (const auto& component : split.components)
    {
        if (! out.empty() && out.back() != '/')
            out += '/';
        out += component;
    }
    return String(out.c_str());
}

bool SfzPathIsInside(const String& path, const String& folder)
{
    const SplitPath inner = Split(path.CStr());
    const SplitPath outer = Split(folder.CStr());
    if (inner.root != outer.root || inner.components.size() < outer.components.size())
        return false;
    for (std::size_t i = 0; i < outer.components.size(); ++i)
        if (inner.components[i] != outer.components[i])
            return false;
    return true;
}

Path JoinSfzSamplePath(const Path& sfzFolder, std::string_view defaultPath, std::string_view value)
{
    const Path sample(String(std::string(value).c_str()));
    if (sample.IsEmpty() || sample.IsAbsolute())
        return sample;
    // The default path is a prefix of the text, not a folder: "pre" and "1.wav" name "pre1.wav".
    const Path prefixed(String((std::string(defaultPath) + std::string(value)).c_str()));
    return prefixed.IsAbsolute() ? prefixed : sfzFolder / prefixed;
}

std::optional<Path> ResolveSfzSamplePath(const Path& sfzFolder, std::string_view defaultPath, std::string_view value,
                                         const std::vector<Path>& allowedFolders)
{
    const Path joined = JoinSfzSamplePath(sfzFolder, defaultPath, value);
    // Past the system's limit the text names no file: it is refused before it is folded or its
    // links are looked up (one system call per missing part).
    if (joined.IsEmpty() || ! FitsNativePathLimit(joined.GetString().View()))
        return std::nullopt;
    const String folded = FoldSfzPath(joined.GetString());
    const String opened = sfz_parser::ResolveLinks(folded);
    const String folder = FoldSfzPath(sfzFolder.GetString());
    // The instrument's folder and the one above it: programs and samples often sit side by side.
    std::vector<String> inside{folder};
    // Never the whole native file system (nor a drive): a volume's own root is fine.
    if (const String parent = FoldSfzPath((Path(folder) / Path("..")).GetString());
        ! Split(parent.CStr()).components.empty() || parent.StartsWith("$"))
        inside.push_back(parent);
    for (const auto& allowed : allowedFolders)
        if (! allowed.IsEmpty())
            inside.push_back(FoldSfzPath(allowed.GetString()));
    for (const auto& allowed : inside)
        if (SfzPathIsInside(opened, sfz_parser::ResolveLinks(allowed)))
            return Path(folded);
    return std::nullopt;
}

} // namespace qel
