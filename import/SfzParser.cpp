#include "import/SfzParser.h"

#include <cstddef>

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

// Stores the name=value pairs of one run of opcode text.
void ScanOpcodes(std::string_view text, SfzOpcodes* table)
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
    }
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
};

class SfzReader
{
public:
    SfzDocument Read(std::string_view text)
    {
        const std::string clean = StripSfzComments(text);
        std::string_view rest = clean;
        while (! rest.empty())
        {
            const auto end = rest.find('\n');
            ReadLine(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
        CloseSection();
        return std::move(document);
    }

private:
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
                document.warnings.push_back("header without '>' skipped: " + std::string(line.substr(open)));
                section = Section::skipped;
                return;
            }
            OpenSection(line.substr(open + 1, close - open - 1));
            line = line.substr(close + 1);
        }
    }

    void Scan(std::string_view text) { ScanOpcodes(text, CurrentTable()); }

    SfzOpcodes* CurrentTable()
    {
        switch (section)
        {
            case Section::control:
                return &document.control;
            case Section::global:
                return &global;
            case Section::master:
                return &master;
            case Section::group:
                return &document.groups.back().opcodes;
            case Section::region:
                return &region;
            case Section::none:
            case Section::skipped:
                break;
        }
        return nullptr;
    }

    const SfzOpcodes& GroupParent() const { return hasMaster ? master : global; }

    void CloseSection()
    {
        if (section == Section::region)
            document.groups.back().regions.push_back(std::move(region));
        region.clear();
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
            document.groups.push_back({true, GroupParent(), {}});
            inGroup = true;
            section = Section::group;
        }
        else if (name == "region")
        {
            if (! inGroup)
            {
                document.groups.push_back({false, GroupParent(), {}});
                inGroup = true;
            }
            region = document.groups.back().opcodes;
            section = Section::region;
        }
        else if (name == "control")
        {
            document.hasControl = true;
            section = Section::control;
        }
        else
        {
            document.warnings.push_back("section <" + std::string(name) + "> skipped");
            section = Section::skipped;
        }
    }

    SfzDocument document;
    SfzOpcodes global = SfzDefaultOpcodes();
    SfzOpcodes master;
    SfzOpcodes region;
    bool hasMaster = false;
    bool inGroup = false;
    Section section = Section::none;
};

// The components of a '/'-separated text after its root, and the root ("/", "$Name", "C:" or "").
struct SplitPath
{
    std::string root;
    std::vector<std::string> components;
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
        split.root = std::string(text.substr(0, slash));
        text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
    }
    else if (text.size() >= 2 && text[1] == ':' &&
             ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')))
    {
        split.root = std::string(text.substr(0, 2));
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

SfzDocument ParseSfz(std::string_view text)
{
    return SfzReader().Read(text);
}

String FoldSfzPath(const String& text)
{
    const SplitPath split = Split(text.CStr());
    std::string out = split.root;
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

std::optional<Path> ResolveSfzSamplePath(const Path& sfzFolder, std::string_view defaultPath, std::string_view value,
                                         const std::vector<Path>& allowedFolders)
{
    const Path sample(String(std::string(value).c_str()));
    if (sample.IsEmpty())
        return std::nullopt;
    if (! sample.IsAbsolute())
    {
        Path joined = sfzFolder;
        if (! defaultPath.empty())
            joined = joined / Path(String(std::string(defaultPath).c_str()));
        joined = joined / sample;
        // Folded within the SFZ file's volume: ".." never climbs above its root.
        return Path(FoldSfzPath(joined.GetString()));
    }
    const String folded = FoldSfzPath(sample.GetString());
    if (SfzPathIsInside(folded, sfzFolder.GetString()))
        return Path(folded);
    for (const auto& folder : allowedFolders)
        if (! folder.IsEmpty() && SfzPathIsInside(folded, folder.GetString()))
            return Path(folded);
    return std::nullopt;
}

} // namespace qel
