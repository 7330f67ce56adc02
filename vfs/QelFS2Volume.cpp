/*
 * Mounts a container and answers path queries from it. Open builds the file system, checks its
 * structure, reads the manifest through the volume's own CreateInputStream and then sets the
 * content cipher. Queries go through Lookup, whose empty handle yields a null object, so a missing
 * entry needs no separate path. The methods that would change the container simply report failure.
 */
#include "vfs/QelFS2Volume.h"

#include "foundation/DefaultInputStream.h"
#include "vfs/QelFS2Directory.h"
#include "vfs/QelFS2File.h"
#include "vfs/QelFS2StructureCheck.h"

namespace qel
{
namespace
{

String FileNameOf(const Path& path)
{
    return path.GetNativePath().GetFileName();
}

} // namespace

// Failure to open is reported through valid and errorText, so the caller must check them after
// construction.
QelFS2Volume::QelFS2Volume(const Path& path, int creationFlags, const ContainerCipherSettings& settings)
    : Volume(FileNameOf(path), path, Kind::Container), flags(creationFlags & 0xFF)
{
    displayName = Path(name).GetFileNameWithoutExtension();
    readable = true;
    writable = (flags ^ 1) != 0;
    Open(path, settings);
}

QelFS2Volume::~QelFS2Volume()
{
    manifest.Clear();
    fileSystem.reset();
}

void QelFS2Volume::Open(const Path& path, const ContainerCipherSettings& settings)
{
    // Stays false until the last step, so each early return leaves the volume invalid with its
    // error text.
    valid = false;
    errorText = String();

    const Path resolved = path.Resolve();
    const String shownPath = resolved.GetString();
    const juce::String nativeText = path.GetNativePath().Resolve().GetString().ToJuce();
    const bool absolute = juce::File::isAbsolutePath(nativeText);
    // juce::File expects an absolute path, so a relative one is never passed to it and ends as
    // "not found".
    const juce::File containerFile = absolute ? juce::File(nativeText) : juce::File();
    if (!absolute || !containerFile.existsAsFile())
    {
        errorText = String("'%1' QFS not found").Arg(shownPath);
        return;
    }

    // Must be set before the manifest is read, because Lookup uses it. It also stays set when a
    // later step fails, so a non-null file system doesn't mean the volume is valid.
    fileSystem = std::make_unique<fs2::FileSystem>(containerFile, flags, settings);
    // The version is tested first; the structure check doesn't run on an unsupported one.
    if (!fileSystem->IsSupportedVersion() || !fs2::StructureCheck::Run(*fileSystem))
    {
        errorText = String("'%1' isn't a valid QFS").Arg(shownPath);
        return;
    }

    // A container without a manifest is still mounted, but then no content cipher is set.
    if (auto stream = CreateInputStream(Path(ContainerManifest::fileName)))
    {
        const bool read = manifest.Read(*stream);
        stream.reset();
        if (!read)
        {
            manifest.Clear();
            errorText = String("Can't read manifest in '%1'").Arg(shownPath);
            return;
        }
        // The manifest has been read by now, before this cipher takes effect. When the settings
        // have none for the container's name, the volume is still valid.
        if (const auto* content = settings.FindContentCipher(fileSystem->GetName()))
            fileSystem->SetCrypter(content->cipherName, content->key);
    }

    valid = true;
    errorText = String();
}

fs2::Handle<fs2::INode> QelFS2Volume::Lookup(const Path& relative) const
{
    // Null when the container file wasn't found; queries on such a volume then come back empty.
    if (fileSystem == nullptr)
        return {};
    const auto confined = ConfineRelativePath(relative);
    if (!confined)
        return {};
    return fileSystem->Find(confined->GetString().ToStdString());
}

void QelFS2Volume::GetChildren(const Path& relative, std::vector<Path>& children)
{
    // The cast gives null for a missing entry and for a file, so both add no children.
    const auto directory = std::dynamic_pointer_cast<fs2::Directory>(Lookup(relative).Get());
    if (directory == nullptr)
        return;
    const auto tree = directory->tree.Get();
    if (tree == nullptr)
        return;
    // Children are given as full paths below the volume's root, not relative to the folder asked
    // for.
    const Path folder = GetRootPath() / relative;
    tree->ForEachEntry([&](const fs2::BPTree::Entry& entry) {
        // An entry whose record can't be loaded is left out. Found paths are appended, so what the
        // caller's list already holds stays.
        if (const auto inode = entry.value.Get())
            children.push_back(folder / Path(String(inode->name)));
        return true;
    });
}

Path::Info QelFS2Volume::GetInfo(const Path& relative)
{
    const auto inode = Lookup(relative).Get();
    if (inode == nullptr)
        return {};
    Path::Info info;
    info.exists = true;
    info.isDirectory = inode->IsDirectory();
    info.isFile = true;
    info.isWritable = (flags ^ 1) != 0;
    return info;
}

String QelFS2Volume::GetMetadata(const String& section, const String& key, const String& defaultValue)
{
    return manifest.GetValue(section, key, defaultValue);
}

std::unique_ptr<InputStream> QelFS2Volume::CreateInputStream(const Path& relative)
{
    const auto file = std::dynamic_pointer_cast<fs2::File>(Lookup(relative).Get());
    if (file == nullptr)
        return nullptr;
    auto stream = file->CreateInputStream();
    if (stream == nullptr)
        return nullptr;
    // release gives up ownership, so the stream is no longer deleted by this method; null was
    // ruled out above.
    return std::make_unique<DefaultInputStream>(stream.release(), true);
}

std::unique_ptr<OutputStream> QelFS2Volume::CreateOutputStream(const Path& /*relative*/, int /*flags*/)
{
    return nullptr;
}

bool QelFS2Volume::CreateDirectory(const Path& /*relative*/, int /*flag*/)
{
    return false;
}

bool QelFS2Volume::Delete(const Path& /*relative*/, bool /*recursive*/)
{
    return false;
}

} // namespace qel
