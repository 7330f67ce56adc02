/*
 * Loads a Program from a wrapper XML file: the bytes are read and parsed, the root is checked, the
 * containers it needs are mounted, and its Program element is loaded. The parse step yields a
 * wrapper that owns the XML document and points into it, so the wrapper has to stay alive until
 * loading ends. Mounting comes before loading, and a container that can't be found doesn't stop
 * the import. The import function is reached through the importer table once the install function
 * has put it there.
 */
#include "import/TridexImport.h"

#include <juce_core/juce_core.h>

#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementLoadListener.h"
#include "engine/element/SoundBankFolders.h"
#include "engine/synth/Program.h"
#include "foundation/InputStream.h"
#include "foundation/OutsideXml.h"
#include "import/BoundedFileSearch.h"
#include "import/ProgramImport.h"
#include "vfs/SearchPaths.h"
#include "vfs/VFSHolder.h"

namespace qel
{

namespace tridex_import
{

// An empty name, as left by a missing Source, is refused here, so it never becomes a file search.
bool IsPlainName(const String& name)
{
    return ! name.IsEmpty() && name != "." && name != ".." && ! name.IndexOf('/') && ! name.IndexOf('\\');
}

// Reports a parent before its children, in document order; the recursion goes as deep as the
// elements nest.
void Announce(const tinyxml2::XMLElement& element, ElementLoadListener& listener)
{
    listener.OnDocumentElement(element);
    for (const auto* child = element.FirstChildElement(); child != nullptr; child = child->NextSiblingElement())
        Announce(*child, listener);
}

/** Mounts a needed container found by name in the sound-bank folders; nothing when it is mounted
    already or found nowhere. */
void MountNeeded(const String& name, const std::vector<SearchPath>& folders, FileSearchBudget& budget)
{
    if (VFSHolder::GetInstance().FindVolume(name) != nullptr)
        return;
    for (const SearchPath& folder : folders)
    {
        const Path found = FindFileBelow(Path(folder.path), name, budget);
        if (found.IsEmpty())
            continue;
        String error;
        (void)found.Mount(Volume::ReadOnlyAccess, error);
        // The first match ends the search even when mounting it fails; the error text is dropped
        // and the import goes on.
        return;
    }
}

} // namespace tridex_import

std::optional<std::string> TridexUtf16Text(std::span<const std::uint8_t> bytes)
{
    const std::size_t size = bytes.size();
    if (size < 2)
        return std::nullopt;

    juce::MemoryBlock data;
    const bool markLittle = bytes[0] == 0xFF && bytes[1] == 0xFE;
    const bool markBig = bytes[0] == 0xFE && bytes[1] == 0xFF;
    if (! markLittle && ! markBig)
    {
        // Plain text in UTF-16 has a zero in every code unit's high byte: every other byte.
        std::size_t zeroAtOdd = 0;
        std::size_t zeroAtEven = 0;
        // A last odd byte belongs to no code unit and is left out of the counts.
        for (std::size_t i = 0; i + 1 < size; i += 2)
        {
            zeroAtEven += bytes[i] == 0 ? 1 : 0;
            zeroAtOdd += bytes[i + 1] == 0 ? 1 : 0;
        }
        const std::size_t units = size / 2;
        // At least three quarters of the units need a zero on one side and fewer than a quarter on
        // the other. "<T" as 3C 00 54 00 has 2 units, 2 zeros at odd places and none at even: 8 >=
        // 6 and 0 < 2, so little-endian.
        const bool little = zeroAtOdd * 4 >= units * 3 && zeroAtEven * 4 < units;
        const bool big = zeroAtEven * 4 >= units * 3 && zeroAtOdd * 4 < units;
        if (! little && ! big)
            return std::nullopt;
        // JUCE recognises UTF-16 by its byte-order mark and would otherwise read the bytes as
        // 8-bit text, so the missing mark is put in front.
        const std::uint8_t mark[2] = {static_cast<std::uint8_t>(little ? 0xFF : 0xFE),
                                      static_cast<std::uint8_t>(little ? 0xFE : 0xFF)};
        data.append(mark, 2);
    }
    data.append(bytes.data(), size);
    return juce::String::createStringFromData(data.getData(), static_cast<int>(data.getSize())).toStdString();
}

// None when the text doesn't parse or the root has another name. A wrapper without a Program
// element is still returned, with a null program.
std::optional<TridexWrapper> ReadTridexWrapper(std::span<const std::uint8_t> bytes, bool utf16Retry)
{
    TridexWrapper wrapper;
    wrapper.document = std::make_unique<tinyxml2::XMLDocument>(true, tinyxml2::PRESERVE_WHITESPACE);
    tinyxml2::XMLDocument& document = *wrapper.document;
    if (! ParseOutsideXml(document, reinterpret_cast<const char*>(bytes.data()), bytes.size()).Parsed())
    {
        const std::optional<std::string> text = utf16Retry ? TridexUtf16Text(bytes) : std::nullopt;
        // The failed first parse is cleared before the converted text is parsed into the same
        // document.
        document.Clear();
        if (! text || ! ParseOutsideXml(document, text->data(), text->size()).Parsed())
            return std::nullopt;
    }

    tinyxml2::XMLElement* const root = document.FirstChildElement();
    if (root == nullptr || std::string_view(root->Name()) != "TridexProgram")
        return std::nullopt;

    for (const auto* needed = root->FirstChildElement("NeededFS"); needed != nullptr;
         needed = needed->NextSiblingElement("NeededFS"))
    {
        Path source(needed->Attribute("Source") != nullptr ? needed->Attribute("Source") : "");
        source.NormalizeVolumePrefix();
        const String name = source.GetFileName();
        if (tridex_import::IsPlainName(name))
            wrapper.neededContainers.push_back(name);
    }
    wrapper.program = root->FirstChildElement("Program");
    return wrapper;
}

Program* ImportTridexProgram(const Path& path, bool streaming, ElementLoadListener* listener)
{
    auto stream = path.CreateInputStream();
    if (stream == nullptr)
        return nullptr;
    const auto length = stream->GetTotalLength();
    // The length is checked before the buffer is allocated from it.
    if (length <= 0 || static_cast<std::uint64_t>(length) > maxTridexFileBytes)
        return nullptr;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    const auto got = stream->Read(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    if (got <= 0)
        return nullptr;
    // A short read leaves only the bytes received to be parsed.
    bytes.resize(static_cast<std::size_t>(got));

    std::optional<TridexWrapper> wrapper = ReadTridexWrapper(bytes, path.GetExtension().ToLower() == ".txp");
    if (! wrapper)
        return nullptr;
    // Listeners get the elements before ProgramPath and Streaming are set below.
    if (listener != nullptr)
        tridex_import::Announce(*wrapper->document->FirstChildElement(), *listener);

    const std::vector<SearchPath> folders = ReadSearchPaths(SoundBankFolders::preferenceKey);
    // One budget is shared by the searches for all needed containers.
    FileSearchBudget budget;
    for (const String& name : wrapper->neededContainers)
        tridex_import::MountNeeded(name, folders, budget);

    if (wrapper->program == nullptr)
        return nullptr;
    wrapper->program->SetAttribute("ProgramPath", path.GetString().CStr());
    wrapper->program->SetAttribute("Streaming", streaming ? 1 : 0);

    auto program = std::make_unique<Program>();
    ElementLoadContext context;
    context.baseFolder = path.GetParent().GetString();
    context.loadConnections = true;
    context.listener = listener;
    if (! program->LoadAndResolve(*wrapper->program, context, -1))
        return nullptr;

    // Done after loading, so the file name replaces a display name the load has set; id 0 means
    // there is no such parameter.
    if (const auto id = program->GetParameterIdByName("DisplayName"); id != 0)
        program->SetStringParameter(id, path.GetFileName());
    // Ownership passes to the caller; on the earlier failure return the unique_ptr deletes the
    // program.
    return program.release();
}

// Changes a copy of the table and sets it back whole, which keeps the other importers. With a
// tridex importer already present, the call does nothing.
void InstallTridexImporter()
{
    ProgramImporters importers = ProgramImporters::Get();
    if (importers.tridex)
        return;
    importers.tridex = &ImportTridexProgram;
    ProgramImporters::Set(std::move(importers));
}

} // namespace qel
