#include "vfs/QelFS1IOFile.h"

#include <algorithm>

namespace qel::fs1
{

IOFile::IOFile(std::shared_ptr<FileSystem> system, FileSystem::NodePtr node)
    : fileSystem(std::move(system)), file(std::move(node))
{
}

IOFile::~IOFile()
{
    const std::lock_guard lock(fileSystem->Mutex());
    if (fileSystem->IsWritable() && file->inode->dirty && !file->inode->freed)
        file->inode->Store();
    file.reset();
}

bool IOFile::SetPosition(std::int64_t newPosition)
{
    position = static_cast<std::uint64_t>(std::max<std::int64_t>(newPosition, 0));
    return true;
}

bool IOFile::Skip(std::int64_t count)
{
    position += static_cast<std::uint64_t>(std::max<std::int64_t>(count, 0));
    return true;
}

std::int64_t IOFile::GetTotalLength()
{
    const std::lock_guard lock(fileSystem->Mutex());
    if (file->inode->freed)
        return 0;
    // A damaged stored size may announce more than a container opened for reading holds: its
    // readers are told no more than that (one being written grows with what is written).
    const std::uint64_t size = file->inode->record.size;
    return static_cast<std::int64_t>(fileSystem->IsWritable() ? size : std::min(size, fileSystem->Device().GetLength()));
}

bool IOFile::IsExhausted()
{
    return static_cast<std::int64_t>(position) >= GetTotalLength();
}

std::int32_t IOFile::Read(void* buffer, std::int32_t count)
{
    if (buffer == nullptr || count <= 0)
        return 0;
    const auto got = fileSystem->ReadData(*file, position, buffer, static_cast<std::uint64_t>(count));
    position += got;
    return static_cast<std::int32_t>(got);
}

bool IOFile::Write(const void* bytes, std::int32_t count)
{
    if (bytes == nullptr || count <= 0)
        return false;
    const auto start = std::min<std::uint64_t>(position, static_cast<std::uint64_t>(GetTotalLength()));
    const auto put = fileSystem->WriteData(*file, start, bytes, static_cast<std::uint64_t>(count));
    position = start + put;
    return put == static_cast<std::uint64_t>(count);
}

} // namespace qel::fs1
