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
}

NativeFS::NativeFS(const String& volumeName, const Path& volumeLocation)
    : Volume(volumeName, volumeLocation, Kind::NativeRoot)
{
    readable = true;
    writable = true;
    valid = true;
}

std::optional<juce::File> NativeFS::DeviceFile(const Path& relative) const
{
    // A name that is not UTF-8 names no file: the toolkit's file calls take it apart into names
    // it cannot rebuild, and some of them (the write-access check) then never end.
    const String& text = relative.GetString();
    if (!juce::CharPointer_UTF8::isValidString(text.CStr(), static_cast<int>(std::min<std::size_t>(text.GetLength(), 1u << 30))))
        return std::nullopt;
    const std::optional<Path> confined = ConfineRelativePath(relative);
    if (!confined)
        return std::nullopt;
    return juce::File((location / *confined).GetString().ToJuce());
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
        return { false, false, false, file->hasWriteAccess() };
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
    const std::optional<Path> confined = ConfineRelativePath(relative);
    // The volume's own root ("/" for the native root) is never deleted.
    if (!confined || confined->IsEmpty())
        return false;

    const juce::File file((location / *confined).GetString().ToJuce());
    return recursive ? file.deleteRecursively(false) : file.deleteFile();
}

//==================================================================================================

void VFSHolder::MountNativeRoot()
{
    std::unique_ptr<Volume> root = std::make_unique<NativeFS>("/", Path("/"));
    root->SetDisplayName("HD");
    Mount(root); // refused when "/" is mounted already; the copy is then discarded
}

} // namespace qel
