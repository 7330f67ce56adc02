#include "vfs/QelFS1Volume.h"

#include "vfs/MultiFile.h"
#include "vfs/QelFS1FileSystem.h"
#include "vfs/QelFS1IOFile.h"

namespace qel
{
namespace
{

// The relative part as the file system takes it; nothing when it climbs above the root.
std::optional<std::string> Fs1Relative(const Path& relative)
{
    const auto confined = Volume::ConfineRelativePath(relative);
    if (!confined)
        return std::nullopt;
    return confined->GetString().ToStdString();
}

// A folder tree deeper than this is damaged (a folder naming one of its ancestors).
constexpr int fs1MaximumDepth = 64;

} // namespace

QelFS1Volume::QelFS1Volume(const Path& path, int flags, const ContainerCipherSettings& settings)
    : Volume(path.GetNativePath().GetFileName(), path, Kind::Container)
{
    displayName = Path(name).GetFileNameWithoutExtension();
    readable = true;
    writable = (flags & ReadOnlyAccess) == 0;

    const auto info = path.GetInfo();
    if (!info.exists || info.isDirectory)
        return;
    writable = writable && info.isWritable;

    auto device = std::make_unique<fs1::BlockDevice>(path, writable);
    writable = writable && device->IsWritable();
    partSize = device->Header().partSize;
    if (name == legacyBankName)
    {
        displayName = "Folkora loops";
        device->SetCrypter("blowfish", settings.legacyBankPassPhrase);
    }
    auto table = std::make_unique<fs1::INodeTable>(std::move(device));
    if (!table->Open())
        return;
    fileSystem = std::make_shared<fs1::FileSystem>(std::move(table));

    if (const auto stream = CreateInputStream(Path(ContainerManifest::fileName)))
    {
        if (manifest.Read(*stream))
            if (const auto* cipher = settings.FindContentCipher(name.ToStdString()))
            {
                const std::lock_guard lock(fileSystem->Mutex());
                fileSystem->Device().SetCrypter(cipher->cipherName, cipher->key);
            }
    }
    valid = true;
}

QelFS1Volume::~QelFS1Volume()
{
    fileSystem.reset();
}

void QelFS1Volume::GetChildren(const Path& relative, std::vector<Path>& children)
{
    const auto inside = Fs1Relative(relative);
    if (!readable || fileSystem == nullptr || !inside)
        return;
    const Path folder = GetRootPath() / relative;
    for (const auto& entry : fileSystem->List(*inside))
        children.push_back(folder / Path(String(entry)));
}

Path::Info QelFS1Volume::GetInfo(const Path& relative)
{
    const auto inside = Fs1Relative(relative);
    if (!readable || fileSystem == nullptr || !inside)
        return {};
    const auto entry = fileSystem->GetInfo(*inside);
    Path::Info info;
    info.exists = entry.exists;
    info.isFile = entry.exists; // folders count as files too
    info.isDirectory = entry.isFolder;
    info.isWritable = entry.exists && writable;
    return info;
}

String QelFS1Volume::GetMetadata(const String& section, const String& key, const String& defaultValue)
{
    return manifest.GetValue(section, key, defaultValue);
}

std::int64_t QelFS1Volume::GetFileSize()
{
    if (fileSystem == nullptr)
        return 0;
    if (partSize != 0)
        return MultiFile(location, partSize, MultiFile::Mode::Read).GetTotalLength();
    const auto stream = location.GetNativePath().CreateInputStream();
    return stream != nullptr ? stream->GetTotalLength() : 0;
}

std::unique_ptr<InputStream> QelFS1Volume::CreateInputStream(const Path& relative)
{
    const auto inside = Fs1Relative(relative);
    if (!readable || fileSystem == nullptr || !inside)
        return nullptr;
    auto file = fileSystem->OpenFile(*inside);
    if (file == nullptr)
        return nullptr;
    return std::make_unique<fs1::IOFile>(fileSystem, std::move(file));
}

std::unique_ptr<OutputStream> QelFS1Volume::CreateOutputStream(const Path& relative, int flags)
{
    const auto inside = Fs1Relative(relative);
    if (!writable || fileSystem == nullptr || !inside)
        return nullptr;
    auto file = fileSystem->OpenFile(*inside);
    if (file == nullptr)
        file = fileSystem->CreateFile(*inside);
    if (file == nullptr)
        return nullptr;
    // Replacing empties the file, so a shorter new content leaves no old bytes behind it.
    if ((flags & KeepExistingContent) == 0 && !fileSystem->Truncate(*file))
        return nullptr;
    auto stream = std::make_unique<fs1::IOFile>(fileSystem, std::move(file));
    if ((flags & KeepExistingContent) != 0)
        stream->SetPosition(stream->GetTotalLength());
    return stream;
}

bool QelFS1Volume::CreateDirectory(const Path& relative, int recursive)
{
    const auto inside = Fs1Relative(relative);
    if (!writable || fileSystem == nullptr || !inside)
        return false;
    if (recursive != 0)
    {
        // Every folder on the way, from the top down.
        for (auto slash = inside->find('/', 1); slash != std::string::npos; slash = inside->find('/', slash + 1))
        {
            const auto upper = inside->substr(0, slash);
            if (fileSystem->OpenFolder(upper) == nullptr)
                fileSystem->CreateFolder(upper);
        }
    }
    if (fileSystem->OpenFolder(*inside) != nullptr)
        return true;
    return fileSystem->CreateFolder(*inside) != nullptr;
}

bool QelFS1Volume::DeleteBelow(const std::string& relative, int depth)
{
    if (depth > fs1MaximumDepth)
        return false;
    for (const auto& entry : fileSystem->List(relative))
        DeleteBelow(relative.empty() ? entry : relative + "/" + entry, depth + 1);
    return fileSystem->Delete(relative);
}

bool QelFS1Volume::Delete(const Path& relative, bool recursive)
{
    const auto inside = Fs1Relative(relative);
    if (!writable || fileSystem == nullptr || !inside)
        return false;
    if (recursive)
        return DeleteBelow(*inside, 0);
    return fileSystem->Delete(*inside);
}

} // namespace qel
