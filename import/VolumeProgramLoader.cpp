/*
 * Turns a file inside a mounted volume into a Program by trying readers in a fixed order: the
 * importer callbacks, then a document zipped as an archive's first entry, then a plain document.
 * LoadVolumeProgram drives that chain and, whichever step answered, adds the path, display name
 * and description before clearing the modified flag. The callbacks sit in one mutex-guarded table
 * that is copied out for use, so they run without the lock held. InstallVolumeProgramLoader hooks
 * the chain into the volume layer and registers the importers.
 */
#include "import/ProgramImport.h"

#include <juce_core/juce_core.h>
#include <tinyxml2.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "engine/element/ElementDocument.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementProperty.h"
#include "engine/synth/Program.h"
#include "foundation/JuceInputStream.h"
#include "foundation/OutsideXml.h"
#include "import/ExsImport.h"
#include "import/LegacyProgram.h"
#include "import/SampleProgram.h"
#include "import/SfzImport.h"
#include "import/TridexImport.h"
#include "vfs/QelFS1Volume.h"
#include "vfs/Volume.h"
#include "vfs/VolumeHooks.h"

namespace qel
{

// Gates only the ".sfz" and ".exs" steps. It is read once per load, so a change takes effect from
// the next load on.
std::atomic<bool> ForeignProgramImportEnabled { false };

namespace
{

// Guards the table behind InstalledImporters. It is not recursive, so code holding it must not
// call ProgramImporters::Set or Get.
std::mutex importersLock;
// The table is built on first use, whatever the order of static initialisation. Touch the returned
// reference only while importersLock is held.
ProgramImporters& InstalledImporters()
{
    static ProgramImporters importers;
    return importers;
}

using OwnedProgram = std::unique_ptr<Program>;

// Takes over the raw pointer an importer returns. Null becomes an empty OwnedProgram, which the
// callers read as "this step has no answer".
OwnedProgram TakeProgram(Program* program)
{
    return OwnedProgram(program);
}

// Shared by the zipped and the plain document step, so both load under the same settings. For a
// zipped document the base folder is the one holding the archive, not a folder inside it.
ElementLoadContext ProgramLoadContext(const Path& path, bool streaming, ElementLoadListener* listener)
{
    ElementLoadContext context;
    context.baseFolder = path.GetParent().GetString();
    context.streaming = streaming;
    context.streamingGiven = true;
    context.loadConnections = true;
    context.listener = listener;
    return context;
}

// The importer steps; the first program wins.
OwnedProgram RunImporterSteps(Volume& volume, const Path& path, bool streaming, ElementLoadListener* listener)
{
    // Working on a copy lets an importer call Get or Set itself without deadlock, and keeps the
    // callbacks the same through this load even if another thread replaces them.
    const ProgramImporters importers = ProgramImporters::Get();
    const String extension = path.GetExtension();

    if (ForeignProgramImportEnabled.load())
    {
        // These two steps return whatever the importer gives. A null ends the importer steps here,
        // without trying the wrapper, legacy or sample steps, and LoadVolumeProgram goes on to the
        // zip probe.
        if (extension == ".sfz" && importers.sfz)
            return TakeProgram(importers.sfz(path, streaming, listener));
        if (extension == ".exs" && importers.exs)
            return TakeProgram(importers.exs(path, streaming, listener));
    }
    // Unlike the two steps above, a null result here falls through to the next step.
    if (importers.tridex)
        if (auto program = TakeProgram(importers.tridex(path, streaming, listener)))
            return program;
    if (importers.isLegacyMulti && importers.legacyMulti && importers.isLegacyMulti(path))
    {
        // Outside a container the samples are looked for two levels up: "Bank/Multis/A.x" gives
        // "Bank".
        Path samples = path.GetParent().GetParent();
        if (volume.GetKind() == Volume::Kind::Container)
        {
            // A container can name its sample folder in its metadata, relative to the volume root.
            // Without an entry, the folder of the file itself is used.
            const String folder = volume.GetMetadata("Sounds", "Samples", "");
            samples = folder.IsEmpty() ? path.GetParent() : volume.GetRootPath() / Path(folder);
        }
        if (auto program = TakeProgram(importers.legacyMulti(path, streaming, samples, listener)))
            return program;
    }
    if (importers.legacyPreset)
        if (auto program = TakeProgram(importers.legacyPreset(path, streaming, listener)))
            return program;
    return TakeProgram(CreateSampleProgram(path));
}

// Separates "try the next step" from "give up": after NotAnArchive the plain document is still
// tried, while Failed ends the whole load with null.
enum class ZipProbe
{
    NotAnArchive, // or no entry: the plain document step decides
    Loaded,
    Failed, // the first entry is too large or is no program
};

// A native document as the first entry of a zip archive.
ZipProbe LoadZippedDocument(const Path& path, bool streaming, ElementLoadListener* listener, OwnedProgram& result)
{
    auto stream = path.CreateInputStream();
    if (stream == nullptr)
        return ZipProbe::NotAnArchive;
    // Ownership passes down the chain: release() gives the raw stream to the wrapper, and the zip
    // object deletes the wrapper. A file that is no archive shows no entries, so getEntry(0) is
    // null.
    juce::ZipFile zip(new JuceInputStream(stream.release(), true), true);
    const juce::ZipFile::ZipEntry* entry = zip.getEntry(0);
    if (entry == nullptr)
        return ZipProbe::NotAnArchive;
    // The size comes from the archive: refuse what no program document needs before reading it.
    if (entry->uncompressedSize < 0 || static_cast<std::size_t>(entry->uncompressedSize) > maxProgramDocumentBytes)
        return ZipProbe::Failed;
    std::unique_ptr<juce::InputStream> entryStream(zip.createStreamForEntry(0));
    if (entryStream == nullptr)
        return ZipProbe::Failed;
    juce::MemoryBlock bytes;
    // The size in the archive is only a claim, so the read is bounded too. Asking for one byte
    // beyond the limit tells an entry of exactly the limit, which passes, from a longer one.
    entryStream->readIntoMemoryBlock(bytes, static_cast<::ssize_t>(maxProgramDocumentBytes) + 1);
    if (bytes.getSize() > maxProgramDocumentBytes)
        return ZipProbe::Failed;

    auto program = std::make_unique<Program>();
    ElementLoadContext context = ProgramLoadContext(path, streaming, listener);
    const std::string_view text(static_cast<const char*>(bytes.getData()), bytes.getSize());
    if (! ElementDocument::LoadFromDocument(*program, text, context))
        return ZipProbe::Failed;
    // Written only on success, so after any other outcome the caller's pointer is unchanged.
    result = std::move(program);
    return ZipProbe::Loaded;
}

// Reads at most limit bytes of a file; false when it is missing, unreadable or larger.
bool ReadCapped(const Path& path, std::size_t limit, std::string& text)
{
    auto stream = path.CreateInputStream();
    if (stream == nullptr)
        return false;
    // The sign is tested before the cast, as a negative length would turn into a huge unsigned
    // value. The limit must also fit a signed 32-bit count, which is what Read takes.
    const auto length = stream->GetTotalLength();
    if (length < 0 || static_cast<std::uint64_t>(length) > limit)
        return false;
    text.resize(static_cast<std::size_t>(length));
    if (length == 0)
        return true;
    const auto got = stream->Read(text.data(), static_cast<std::int32_t>(text.size()));
    if (got < 0)
        return false;
    // A short read shrinks the text to the bytes received, so no zero padding from the resize
    // reaches the parser.
    text.resize(static_cast<std::size_t>(got));
    return true;
}

// Fills in a description only when the program has none of its own. Every miss returns quietly, so
// a missing or oversized description file never makes the load fail.
void AddDescription(Volume& volume, Program& program, const Path& path)
{
    const ProgramImporters importers = ProgramImporters::Get();
    if (! importers.isVersion1Container || ! importers.isVersion1Container(volume) || program.HasProperty("description"))
        return;
    const Path descriptionFile = volume.GetRootPath() / Path("description.xml");
    if (! descriptionFile.GetInfo().exists)
        return;
    std::string xml;
    if (! ReadCapped(descriptionFile, maxDescriptionBytes, xml))
        return;
    const std::string text = FindProgramDescription(xml, path.GetString());
    if (! text.empty())
        program.SetProperty("description", ElementProperty(String(text.c_str()), true));
}

// Appends the text runs and "br" line feeds of a DESCRIPTION element.
void CollectDescription(const tinyxml2::XMLElement& description, std::string& text)
{
    // Only direct children count: text nested in another element is dropped, and so are comments.
    for (const tinyxml2::XMLNode* node = description.FirstChild(); node != nullptr; node = node->NextSibling())
    {
        if (const auto* run = node->ToText())
            text += run->Value();
        else if (const auto* element = node->ToElement(); element != nullptr && std::string_view(element->Name()) == "br")
            text += '\n';
    }
}

// Handles break tags that reach the text as literal characters, for example from a CDATA section,
// where the parser makes no element for CollectDescription to see.
void ReplaceBreakTags(std::string& text)
{
    // "<br/>" in any letter case; compared byte by byte, as the text need not be valid UTF-8.
    const auto isBreak = [&text](std::size_t i) {
        constexpr std::string_view tag = "<br/>";
        if (i + tag.size() > text.size())
            return false;
        // The length check above keeps i + k inside the text. The cast matters because
        // std::tolower is undefined for negative char values.
        for (std::size_t k = 0; k < tag.size(); ++k)
            if (std::tolower(static_cast<unsigned char>(text[i + k])) != tag[k])
                return false;
        return true;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (isBreak(i))
        {
            out += '\n';
            // Together with the loop's own increment this skips the five characters of the tag: a
            // match at index 1 sets i to 5, and the loop goes on at 6.
            i += 4;
            continue;
        }
        out += text[i];
    }
    text = std::move(out);
}

// The components after the first '/' of a path text, empty ones dropped.
std::vector<std::string> PathComponents(std::string_view full)
{
    std::vector<std::string> components;
    const auto slash = full.find('/');
    if (slash == std::string_view::npos)
        return components;
    std::string_view rest = full.substr(slash + 1);
    while (! rest.empty())
    {
        const auto next = rest.find('/');
        // When no slash is left, next is npos and the part is the whole remainder.
        // "$Bank/Pianos//Grand.qelp" gives "Pianos" and "Grand.qelp".
        const std::string_view part = rest.substr(0, next);
        if (! part.empty())
            components.emplace_back(part);
        if (next == std::string_view::npos)
            break;
        rest = rest.substr(next + 1);
    }
    return components;
}

} // namespace

// Replaces the whole table. To change one callback, Get a copy, edit it and Set it back; the lock
// is not held between the two calls, so installers should not run concurrently.
void ProgramImporters::Set(ProgramImporters importers)
{
    const std::scoped_lock scope(importersLock);
    InstalledImporters() = std::move(importers);
}

ProgramImporters ProgramImporters::Get()
{
    const std::scoped_lock scope(importersLock);
    return InstalledImporters();
}

// Drops the extension for the listed types only: "Grand.qelp" shows as "Grand", while "Grand.sfz"
// keeps its full name.
String ProgramDisplayName(const Path& path)
{
    const String extension = path.GetExtension();
    if (extension == ".qelwp" || extension == ".txp" || extension == ".TXp" || extension == ".qelp")
        return path.GetFileNameWithoutExtension();
    return path.GetFileName();
}

// Descends one PATH_NODE level per path component and reads the description of the deepest node
// reached. An empty result stands for unparsable XML as well as for no description.
std::string FindProgramDescription(std::string_view descriptionXml, const String& componentsPath)
{
    tinyxml2::XMLDocument document;
    if (! ParseOutsideXml(document, descriptionXml.data(), descriptionXml.size()).Parsed())
        return {};
    const tinyxml2::XMLElement* node = document.RootElement();
    if (node == nullptr)
        return {};

    // The components follow the first '/' of the full path ("$Bank/Pianos/Grand.qelp").
    for (const auto& component : PathComponents(componentsPath.CStr()))
    {
        const tinyxml2::XMLElement* match = nullptr;
        for (const auto* child = node->FirstChildElement("PATH_NODE"); child != nullptr;
             child = child->NextSiblingElement("PATH_NODE"))
        {
            const char* name = child->Attribute("Name");
            // A node without a Name is skipped, since comparing a std::string with null is
            // undefined. Among nodes of equal name the first wins.
            if (name != nullptr && component == name)
            {
                match = child;
                break;
            }
        }
        // An unmatched component stops the descent without failing it: if "Pianos" is listed but
        // "Grand.qelp" is not, the program gets the description of "Pianos".
        if (match == nullptr)
            break;
        node = match;
    }

    // There is no way back up: a matched node without a description gives none, even if its parent
    // has one.
    const tinyxml2::XMLElement* description = node->FirstChildElement("DESCRIPTION");
    if (description == nullptr)
        return {};
    std::string text;
    CollectDescription(*description, text);
    ReplaceBreakTags(text);
    return text;
}

// Returns a program the caller owns, or null when no step could read the file.
Program* LoadVolumeProgram(Volume& volume, const Path& relative, bool streaming, ElementLoadListener* listener)
{
    const Path path = volume.GetRootPath() / relative;

    OwnedProgram program = RunImporterSteps(volume, path, streaming, listener);

    // The zip probe runs only when no importer answered: a good importer result is never replaced.
    if (program == nullptr)
    {
        if (LoadZippedDocument(path, streaming, listener, program) == ZipProbe::Failed)
            return nullptr;
    }

    if (program == nullptr)
    {
        auto plain = std::make_unique<Program>();
        ElementLoadContext context = ProgramLoadContext(path, streaming, listener);
        if (! ElementDocument::LoadFromStream(*plain, path, context))
            return nullptr;
        program = std::move(plain);
    }

    program->SetProgramPath(path.GetString());
    // An id of 0 means the program has no such parameter, and the name is then left out.
    if (const auto id = program->GetParameterIdByName("DisplayName"); id != 0)
        program->SetStringParameter(id, ProgramDisplayName(path));
    AddDescription(volume, *program, path);
    // Must stay last, so that the path, name and description set above do not leave a freshly
    // loaded program marked as modified.
    program->ClearModifiedFlag();
    return program.release();
}

void InstallVolumeProgramLoader()
{
    VolumeHooks::SetProgramLoader(&LoadVolumeProgram);
    // Version-1 containers describe their programs in "description.xml".
    ProgramImporters importers = ProgramImporters::Get();
    // A predicate installed earlier is kept.
    if (! importers.isVersion1Container)
    {
        importers.isVersion1Container = [](Volume& volume) { return dynamic_cast<QelFS1Volume*>(&volume) != nullptr; };
        // Stored before the installers below run: writing this copy back after them would discard
        // the callbacks they add.
        ProgramImporters::Set(std::move(importers));
    }
    InstallSfzImporter();
    InstallExsImporter();
    InstallTridexImporter();
    InstallLegacyProgramImporters();
}

} // namespace qel
