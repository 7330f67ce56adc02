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

// A device path by its parts: its first k parts for k from 1 ("/a", "/a/b", ... the whole path
// last), none being the root. A prefix exists only when every shorter one does, so the longest
// that exists is found by halving: a few look-ups for a path of 2,000 missing folders, where the
// toolkit's own walks (its write-access check, its making of folders) call themselves once per
// missing folder, with a copy of the path each.
class NativeFsParts
{
public:
    explicit NativeFsParts(const juce::File& file) : text(file.getFullPathName().toStdString())
    {
        for (std::size_t i = 1; i < text.size(); ++i)
            if (text[i] == '/')
                ends.push_back(i);
        if (text.size() > 1)
            ends.push_back(text.size());
    }

    [[nodiscard]] std::size_t Count() const noexcept { return ends.size(); }

    [[nodiscard]] juce::File Prefix(std::size_t parts) const
    {
        return juce::File(juce::String::fromUTF8(parts == 0 ? "/" : text.substr(0, ends[parts - 1]).c_str()));
    }

    // How many leading parts exist.
    [[nodiscard]] std::size_t Existing() const
    {
        std::size_t low = 0; // exists
        std::size_t high = Count() + 1; // past the whole path
        while (high - low > 1)
        {
            const std::size_t middle = low + (high - low) / 2;
            if (::access(text.substr(0, ends[middle - 1]).c_str(), F_OK) == 0)
                low = middle;
            else
                high = middle;
        }
        return low;
    }

private:
    std::string text;
    std::vector<std::size_t> ends;
};

// Whether a missing entry could be made: the toolkit's answer for the nearest entry above it
// that exists.
bool NativeFsCouldCreate(const juce::File& missing)
{
    const NativeFsParts parts(missing);
    return parts.Prefix(parts.Existing()).hasWriteAccess();
}

// Makes the folder and every missing one above it, from the top down: the toolkit then makes each
// beside a parent that exists. True when the folder exists afterwards.
bool NativeFsMakeFolders(const juce::File& folder)
{
    const NativeFsParts parts(folder);
    for (std::size_t made = parts.Existing() + 1; made <= parts.Count(); ++made)
        if (!parts.Prefix(made).createDirectory().wasOk())
            return false;
    return folder.isDirectory();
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

    if (!file->exists() && NativeFsMakeFolders(file->getParentDirectory()))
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
    return folder && NativeFsMakeFolders(*folder);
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
