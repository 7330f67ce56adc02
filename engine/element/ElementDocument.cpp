#include "engine/element/ElementDocument.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <tinyxml2.h>

#include "engine/element/Element.h"
#include "engine/element/ElementLoadContext.h"
#include "engine/element/ElementLoadVisitor.h"
#include "engine/element/ElementSaveContext.h"
#include "engine/element/SoundBankFolders.h"
#include "foundation/InputStream.h"
#include "foundation/OutsideXml.h"
#include "vfs/Path.h"
#include "vfs/VFSHolder.h"
#include "vfs/Volume.h"

namespace qel
{

namespace
{

// Containers named with this prefix may be stored under the name without it.
constexpr const char* shortenedPrefix = "ZQ_";

// The volume layer's text for a container that is not there.
String NotFoundMessage(const Path& source)
{
    return String("Unable to mount the Volume from '%1' (File not found)").Arg(source.GetString());
}

} // namespace

bool ElementDocument::LoadFromStream(Element& element, const Path& path, ElementLoadContext& context)
{
    const std::unique_ptr<InputStream> stream = path.CreateInputStream();
    if (stream == nullptr)
        return false;

    const std::int64_t length = stream->GetTotalLength();
    if (length <= 0 || length > std::numeric_limits<std::int32_t>::max())
        return false;

    std::string bytes(static_cast<std::size_t>(length), '\0');
    std::int64_t filled = 0;
    while (filled < length)
    {
        const std::int32_t read = stream->Read(bytes.data() + filled, static_cast<std::int32_t>(length - filled));
        if (read <= 0)
            break;
        filled += read;
    }
    if (filled == 0)
        return false;
    bytes.resize(static_cast<std::size_t>(filled));

    ElementLoadContext local = context;
    local.baseFolder = path.GetParent().GetString();
    return LoadFromDocument(element, bytes, local);
}

bool ElementDocument::LoadFromDocument(Element& element, std::string_view bytes, ElementLoadContext& context)
{
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (const OutsideXmlResult parsed = ParseOutsideXml(document, bytes.data(), bytes.size()); ! parsed.Parsed())
    {
        if (! parsed.message.empty())
            element.ReportErrorMessage(errorTitle, parsed.message.c_str());
        return false;
    }

    if (context.listener != nullptr)
    {
        ElementLoadVisitor visitor(*context.listener);
        document.Accept(&visitor);
    }

    const tinyxml2::XMLElement* root = document.RootElement();
    if (root == nullptr)
        return false;
    const bool legacy = String(root->Name()) != rootName;

    const std::vector<SearchPath> folders = ReadSearchPaths(SoundBankFolders::preferenceKey);
    for (const tinyxml2::XMLElement* needed = root->FirstChildElement(neededVolumeName); needed != nullptr;
         needed = needed->NextSiblingElement(neededVolumeName))
        MountNeededVolume(element, *needed, legacy, folders);

    const tinyxml2::XMLElement* xml = root->FirstChildElement();
    if (xml == nullptr || String(xml->Name()) != element.GetTypeName())
        return false;

    const int version = legacy ? ElementLoadContext::legacyLayout : ElementLoadContext::currentLayout;
    return element.LoadAndResolve(*xml, context, version);
}

void ElementDocument::MountNeededVolume(Element& element, const tinyxml2::XMLElement& needed, bool legacy,
                                        const std::vector<SearchPath>& folders)
{
    const char* sourceText = needed.Attribute(sourceAttribute);
    Path source(sourceText != nullptr ? sourceText : "");
    if (legacy)
        source.NormalizeVolumePrefix();

    const String volumeName = source.GetFileName();
    if (!volumeName.IsEmpty() && VFSHolder::GetInstance().FindVolume(volumeName) != nullptr)
        return;

    // The document's own path is used only when it lies inside the user's folders.
    Path container;
    if (SoundBankFolders::Contains(folders, source))
    {
        Path folded = source;
        folded.Normalize(true);
        if (const Path::Info info = folded.GetInfo(); info.exists && info.isFile)
            container = folded;
    }

    for (String name = volumeName; container.IsEmpty();)
    {
        container = SoundBankFolders::Find(folders, name);
        if (!container.IsEmpty() || !name.StartsWith(shortenedPrefix))
            break;
        name = name.Mid(String(shortenedPrefix).GetLength());
    }

    if (container.IsEmpty())
    {
        element.ReportErrorMessage(errorTitle, NotFoundMessage(source));
        return;
    }

    String error;
    // Soundbanks are never written through a document that needs them.
    if (!container.Mount(Volume::ReadOnlyAccess, error))
        element.ReportErrorMessage(errorTitle, error);
}

std::string ElementDocument::SaveToDocument(Element& element, ElementSaveContext& context)
{
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    tinyxml2::XMLElement* root = document.NewElement(rootName);
    document.InsertEndChild(root);
    element.SaveToXml(*root, context);

    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    return std::string(printer.CStr(), static_cast<std::size_t>(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0));
}

} // namespace qel
