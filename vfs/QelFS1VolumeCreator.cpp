#include "vfs/QelFS1VolumeCreator.h"

#include "vfs/QelFS1Volume.h"

#include <cstring>

namespace qel
{

bool QelFS1VolumeCreator::CanOpen(const Path& path)
{
    const auto stream = path.CreateInputStream();
    if (stream == nullptr)
        return false;
    char magic[6] {};
    if (stream->Read(magic, 5) != 5)
        return false;
    // Compared as text ending at the first zero byte.
    return std::strcmp(magic, "QelFS") == 0 || std::strcmp(magic, "QEL S") == 0;
}

std::unique_ptr<Volume> QelFS1VolumeCreator::Create(const Path& path, int flags)
{
    return std::make_unique<QelFS1Volume>(path, flags);
}

} // namespace qel
