#include "vfs/NativeFS.h"

#include "foundation/DefaultInputStream.h"
#include "foundation/DefaultOutputStream.h"
#include "vfs/RegularFileInputStream.h"
#include "vfs/VFSHolder.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qel
{

namespace
{
constexpr int outputBufferBytes = 32768;

// Whether a missing entry could be made: the toolkit's answer for the nearest entry above it
// that exists. A prefix of the path exists only when every shorter one does, so that entry is
// found by halving: a few look-ups for a path of 2,000 missing folders. (The toolkit's own check
// calls itself once per missing folder, with a copy of the path each.)
bool NativeFsCouldCreate(const juce::File& missing)
{
    const std::string text = missing.getFullPathName().toStdString();
    // Where the first k parts end, for k from 1; the root alone always exists.
    std::vector<std::size_t> partEnds;
    for (std::size_t i = 1; i < text.size(); ++i)
        if (text[i] == '/')
            partEnds.push_back(i);
    const auto prefix = [&](std::size_t parts) { return parts == 0 ? std::string("/") : text.substr(0, partEnds[parts - 1]); };
    std::size_t low = 0; // exists
    std::size_t high = partEnds.size() + 1; // the missing entry itself
    while (high - low > 1)
    {
        const std::size_t middle = low + (high - low) / 2;
        if (::access(prefix(middle).c_str(), F_OK) == 0)
            low = middle;
        else
            high = middle;
    }
    return juce::File(juce::String::fromUTF8(prefix(low).c_str())).hasWriteAccess();
}
} // namespace

NativeFS::NativeFS(const String& volumeName, const Path& volumeLocation)
    : Volume(volumeName, volumeLocation, Kind::NativeRoot)
{
    readable = true;
    writable = true;
    valid = true;
}

std::optional<juce::File> NativeFS::DeviceFile(const Path& relative) const
{
    // A path past the system's limit names no file, so no file call sees it, nor the folding
    // below (a document may name one of any length).
    const String& text = relative.GetString();
    if (!FitsNativePathLimit(text.View()))
        return std::nullopt;
    // A name that is not UTF-8 names no file: the toolkit's file calls take it apart into names
    // it cannot rebuild, and some of them (the write-access check) then never end.
    if (!juce::CharPointer_UTF8::isValidString(text.CStr(), static_cast<int>(text.GetLength())))
        return std::nullopt;
    const std::optional<Path> confined = ConfineRelativePath(relative);
    if (!confined)
        return std::nullopt;
    const Path device = location / *confined;
    if (!FitsNativePathLimit(device.GetString().View()))
        return std::nullopt;
    return juce::File(device.GetString().ToJuce());
}

void NativeFS::GetChildren(const Path& relative, std::vector<Path>& children)
{
    const auto folder = DeviceFile(relative);
    if (!folder || !folder->isDirectory())
        return;

    const Path base = GetRootPath() / relative;
    for (const juce::DirectoryEntry& entry :
         juce::RangedDirectoryIterator(*folder, false, "*",
                                       juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
        children.push_back(base / Path(String(entry.getFile().getFileName())));
}

Path::Info NativeFS::GetInfo(const Path& relative)
{
    const auto file = DeviceFile(relative);
    if (!file)
        return {};
    if (!file->exists())
        return { false, false, false, NativeFsCouldCreate(*file) };
    const bool folder = file->isDirectory();
    return { true, folder, !folder, file->hasWriteAccess() };
}

Path NativeFS::GetNativePath(const Path& relative)
{
    const auto file = DeviceFile(relative);
    return file ? Path(String(file->getFullPathName())) : Path();
}

std::unique_ptr<InputStream> NativeFS::CreateInputStream(const Path& relative)
{
    const auto file = DeviceFile(relative);
    if (!file)
        return nullptr;
    // Only regular files: a FIFO or a device named by a document or a state must never hold the
    // reading thread in open() or feed it endless data.
    auto stream = RegularFileInputStream::Open(*file);
    if (stream == nullptr)
        return nullptr;
    return std::make_unique<DefaultInputStream>(stream.release(), true);
}

std::unique_ptr<OutputStream> NativeFS::CreateOutputStream(const Path& relative, int flags)
{
    const auto file = DeviceFile(relative);
    // Replacing a folder by a file would delete the folder when it is empty.
    if (!file || file->isDirectory())
        return nullptr;

    if ((flags & KeepExistingContent) == 0 && !file->deleteFile() && file->existsAsFile())
    {
        juce::FileOutputStream truncating(*file);
        if (truncating.openedOk())
        {
            truncating.setPosition(0);
            truncating.truncate();
        }
    }

    if (!file->exists())
        file->create(); // a failure shows when the stream opens

    // The toolkit opens at the end of an existing file, so kept content is followed by new data.
    auto stream = std::make_unique<juce::FileOutputStream>(*file, outputBufferBytes);
    if (stream->failedToOpen())
        return nullptr;
    return std::make_unique<DefaultOutputStream>(stream.release(), true);
}

bool NativeFS::CreateDirectory(const Path& relative, int)
{
    const auto folder = DeviceFile(relative);
    return folder && folder->createDirectory().wasOk();
}

bool NativeFS::Delete(const Path& relative, bool recursive)
{
    const auto file = DeviceFile(relative);
    // The volume's own root ("/" for the native root) is never deleted.
    if (!file || ConfineRelativePath(relative)->IsEmpty())
        return false;
    return recursive ? file->deleteRecursively(false) : file->deleteFile();
}

//==================================================================================================

void VFSHolder::MountNativeRoot()
{
    std::unique_ptr<Volume> root = std::make_unique<NativeFS>("/", Path("/"));
    root->SetDisplayName("HD");
    Mount(root); // refused when "/" is mounted already; the copy is then discarded
}

} // namespace qel
