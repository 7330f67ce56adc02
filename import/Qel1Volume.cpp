/*
 * Serves a legacy sound bank through the volume interface. Construction parses the bank into a
 * header, a program tree and a map from file name to part and byte position, and later calls
 * answer from those. Listing, info and program loading branch on the header version: below 3 they
 * walk the tree and read the bank file at a node's offset, from 3 on they go to the presets folder
 * beside it. Sample readers come from the file map for either kind. The map and the installed
 * converter each have their own lock.
 */
#include "import/Qel1Volume.h"

#include "engine/sample/Qel1SampleReader.h"
#include "engine/sample/SampleException.h"
#include "engine/synth/Program.h"
#include "import/ProgramImport.h"
#include "vfs/VFSHolder.h"

namespace qel
{

namespace
{

// Split banks are numbered from 1; a later part beyond this is not looked for by the first.
constexpr int maxBankParts = 99;

// Guards the installed converter alone. LoadProgram holds it just long enough to copy the
// function, so a long conversion does not hold up other loads.
std::mutex converterLock;
Qel1Volume::Converter& InstalledConverter()
{
    static Qel1Volume::Converter converter;
    return converter;
}

// Empty pieces are dropped: "a//b/" gives "a" and "b", and an empty path gives no components,
// which makes Walk return the root.
std::vector<std::string> RelativeComponents(const Path& relative)
{
    std::vector<std::string> components;
    for (const String& piece : relative.GetString().Split('/'))
        if (! piece.IsEmpty())
            components.push_back(piece.ToStdString());
    return components;
}

// The bank's name of a version-3 part: the file name without extension, less its last
// character (its part number).
String BankNameOf(const Path& file)
{
    String name = file.GetFileNameWithoutExtension();
    // "Keys2.dat" gives "Keys"; an empty name has no last character to drop, hence the test.
    if (! name.IsEmpty())
        name.Truncate(name.GetLength() - 1);
    return name;
}

} // namespace

bool Qel1VolumeCreator::CanOpen(const Path& path)
{
    auto stream = path.CreateInputStream();
    return stream != nullptr && IsLegacyBank(*stream);
}

std::unique_ptr<Volume> Qel1VolumeCreator::Create(const Path& path, int)
{
    return std::make_unique<Qel1Volume>(path);
}

void Qel1Volume::SetConverter(Converter converter)
{
    const std::scoped_lock scope(converterLock);
    InstalledConverter() = std::move(converter);
}

Qel1Volume::Qel1Volume(const Path& file)
    : Volume(file.GetNativePath().GetFileName(), file, Kind::Container)
{
    displayName = file.GetNativePath().GetFileNameWithoutExtension();
    programs.name = "Programs";
    if (! AddPart(location, true))
        return;
    valid = true;
    readable = true;
    if (header.version < 3)
        return;

    const String bankName = BankNameOf(location);
    Volume* first = VFSHolder::GetInstance().FindVolume(bankName + "1.dat");
    if (first == nullptr)
    {
        // The name without the part number is also what PresetsPath builds its folder from, so it
        // is set whichever part is mounted while part 1 is absent.
        displayName = bankName;
        // The first part takes in the later parts that were mounted before it.
        if (name == bankName + "1.dat")
            for (int part = 2; part <= maxBankParts; ++part)
                if (auto* sibling = dynamic_cast<Qel1Volume*>(VFSHolder::GetInstance().FindVolume(
                        bankName + String(std::to_string(part)) + ".dat")))
                    AddPart(sibling->GetLocation(), false);
        return;
    }
    // A volume of that name but of another class makes the cast null, and this bank then stays
    // valid with its own files.
    if (auto* firstPart = dynamic_cast<Qel1Volume*>(first))
    {
        firstPart->AddPart(location, false);
        files.clear();
        // With the error text emptied as well, mergedIntoAnother is what tells this case from a
        // bank that could not be read.
        valid = false;
        mergedIntoAnother = true;
        errorText = String();
    }
}

bool Qel1Volume::AddPart(const Path& partFile, bool first)
{
    // Opening and parsing come before any member is touched, so a part that fails leaves the
    // header, the tree and the map as they were.
    auto stream = partFile.CreateInputStream();
    if (stream == nullptr)
        return false;
    LegacyBankPart part;
    if (! ReadLegacyBankPart(*stream, part))
        return false;
    if (first)
    {
        // Written without the lock because only the constructor passes first as true, before other
        // threads can hold this volume.
        header = part.header;
        programs = std::move(part.programs);
    }
    // Taken after the parsing, so lookups on other threads wait for the insertions but not for
    // file reading. Each entry keeps its own part's path, since a position has meaning only within
    // that file.
    const std::scoped_lock scope(filesLock);
    for (auto& [fileName, position] : part.files)
        files.insert_or_assign(std::move(fileName), FileEntry { partFile, position });
    return true;
}

// Hands out a copy, so the caller can go on to open the part after the lock is released, even if
// another part then replaces the entry.
std::optional<Qel1Volume::FileEntry> Qel1Volume::FindFile(const std::string& escapedName)
{
    const std::scoped_lock scope(filesLock);
    const auto found = files.find(escapedName);
    if (found == files.end())
        return std::nullopt;
    return found->second;
}

std::vector<std::pair<std::string, Qel1Volume::FileEntry>> Qel1Volume::ListFiles()
{
    const std::scoped_lock scope(filesLock);
    return { files.begin(), files.end() };
}

const LegacyProgramNode* Qel1Volume::Walk(const Path& relative) const
{
    const LegacyProgramNode* node = &programs;
    for (const std::string& component : RelativeComponents(relative))
        if ((node = node->FindChild(component)) == nullptr)
            return nullptr;
    return node;
}

Path Qel1Volume::PresetsPath(const Path& relative) const
{
    // For "/banks/Keys1.dat" shown as "Keys", the relative path "Bass/A" gives "/banks/Keys
    // Presets/Presets/Bass/A". The join checks nothing, so callers pass a path that
    // ConfineRelativePath has accepted.
    const Path folder = location.GetParent() / Path(displayName + " Presets") / Path("Presets");
    return relative.IsEmpty() ? folder : folder / relative;
}

void Qel1Volume::GetChildren(const Path& relative, std::vector<Path>& children)
{
    const auto confined = ConfineRelativePath(relative);
    if (! confined)
        return;
    const Path base = confined->IsEmpty() ? GetRootPath() : GetRootPath() / *confined;
    if (header.version >= 3)
    {
        std::vector<Path> presets;
        PresetsPath(*confined).GetChildren(presets);
        // Only the last name of each entry on disk is kept and set under the volume's root, so
        // callers get bank paths and not paths into the presets folder.
        for (const Path& child : presets)
            children.push_back(base / Path(child.GetFileName()));
        return;
    }
    if (const LegacyProgramNode* node = Walk(*confined))
        for (const LegacyProgramNode& child : node->children)
            if (child.name != "." && child.name != "..")
                children.push_back(base / Path(String(child.name)));
}

// Programs and folders are tried first, samples second. A sample matches by its last component, so
// "x/y/a.wav" exists as soon as "a.wav" is in the map.
Path::Info Qel1Volume::GetInfo(const Path& relative)
{
    const auto confined = ConfineRelativePath(relative);
    if (! confined)
        return {};
    if (header.version >= 3)
    {
        Path::Info info = PresetsPath(*confined).GetInfo();
        info.isWritable = false; // nothing is ever written through a bank
        if (info.exists)
            return info;
    }
    else if (const LegacyProgramNode* node = Walk(*confined))
        return Path::Info { true, ! node->children.empty(), true, false };

    if (FindFile(confined->GetFileName().ToStdString()))
        return Path::Info { true, false, true, false };
    return {};
}

std::unique_ptr<InputStream> Qel1Volume::CreateInputStream(const Path&)
{
    return nullptr;
}

std::unique_ptr<OutputStream> Qel1Volume::CreateOutputStream(const Path&, int)
{
    return nullptr;
}

bool Qel1Volume::CreateDirectory(const Path&, int)
{
    return false;
}

bool Qel1Volume::Delete(const Path&, bool)
{
    return false;
}

SampleReader* Qel1Volume::CreateSampleReader(const Path& relative)
{
    const auto entry = FindFile(relative.GetFileName().ToStdString());
    if (! entry)
        return nullptr;
    auto stream = entry->part.CreateInputStream();
    if (stream == nullptr)
        return nullptr;
    try
    {
        return new Qel1SampleReader(relative.GetFileName(), stream.release(), entry->dataPosition, true);
    }
    catch (const SampleException&)
    {
        return nullptr; // the reader has deleted the stream it owned
    }
}

Program* Qel1Volume::LoadProgram(const Path& relative, bool streaming, ElementLoadListener* listener)
{
    const auto confined = ConfineRelativePath(relative);
    if (! confined)
        return nullptr;
    std::unique_ptr<InputStream> stream;
    if (header.version >= 3)
    {
        stream = PresetsPath(*confined).CreateInputStream();
        if (stream == nullptr)
            return nullptr;
        stream->SetByteSwap(true);
    }
    else
    {
        const LegacyProgramNode* node = Walk(*confined);
        if (node == nullptr || ! node->isProgram)
            return nullptr;
        // Each load opens its own stream, so loads running at the same time do not move each
        // other's read position.
        stream = location.CreateInputStream();
        if (stream == nullptr || ! stream->SetPosition(node->offset))
            return nullptr;
    }

    Converter converter;
    {
        const std::scoped_lock scope(converterLock);
        converter = InstalledConverter();
    }
    if (! converter)
        return nullptr;
    std::unique_ptr<Program> program(converter(*confined, *stream, streaming, header.version, GetRootPath(), listener));
    // The presets folder of a version-3 bank holds preset files as well as multis.
    if (program == nullptr && header.version >= 3)
        if (const auto importers = ProgramImporters::Get(); importers.legacyPreset)
            program.reset(importers.legacyPreset(PresetsPath(*confined), streaming, listener));
    if (program == nullptr)
        return nullptr;
    const String programPath = (GetRootPath() / *confined).GetString();
    // The path is kept in the program and also in its "ProgramPath" parameter where it has one; id
    // 0 means no parameter has that name.
    program->SetProgramPath(programPath);
    if (const auto id = program->GetParameterIdByName("ProgramPath"); id != 0)
        program->SetStringParameter(id, programPath);
    return program.release();
}

} // namespace qel
