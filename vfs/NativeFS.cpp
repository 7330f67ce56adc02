#include "vfs/NativeFS.h"

#include "foundation/DefaultInputStream.h"
#include "foundation/DefaultOutputStream.h"
#include "vfs/RegularFileInputStream.h"
#include "vfs/VFSHolder.h"

#include <algorithm>

namespace qel
{

namespace
{
constexpr int outputBufferBytes = 32768;

// Whether a missing entry could be made: the toolkit's answer for the nearest entry above it
// that exists. The toolkit's own check for a missing file calls itself once per missing folder,
// with a copy of the path each; this walk holds one at a time.
bool NativeFsCouldCreate(const juce::File& missing)
{
    juce::File above = missing.getParentDirectory();
    while (!above.exists())
    {
        juce::File next = above.getParentDirectory();
        if (next == above)
            return false;
        above = std::move(next);
    }
    return above.hasWriteAccess();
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
